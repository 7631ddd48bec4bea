// directive.h: the reduced preprocessor: active and inactive text, classification
// of directive lines, and the following of #include.
#pragma once
#include <string>

struct source_buffer;
struct include_record;

constexpr int DIR_INCLUDE_INCOMPLETE = -2;
constexpr int DIR_UNKNOWN = -1;
constexpr int DIR_IF = 0;
constexpr int DIR_IFDEF = 1;
constexpr int DIR_IFNDEF = 2;
constexpr int DIR_ELSE = 3;
constexpr int DIR_ENDIF = 4;
constexpr int DIR_DEFINE = 5;
constexpr int DIR_UNDEF = 6;
constexpr int DIR_INCLUDE = 7;
constexpr int DIR_LINE = 8;
constexpr int DIR_PRAGMA = 9;
constexpr int DIR_ERROR = 10;
constexpr int DIR_IDENT = 11;
constexpr int DIR_SCCS = 12;
constexpr int DIR_ELIF = 13;
constexpr int DIR_EJECT = 14;
constexpr int DIR_IF_FALSE = 15;
constexpr int DIR_ELIF_FALSE = 16;
constexpr int DIR_INCLUDE_QUOTED = 17;

extern const char* const directive_names[];   // 15 words, then nullptr

int scan_file(source_buffer* buffer, include_record* current, include_record* root, int depth);
int skip_block(source_buffer* buffer, include_record* current, include_record* root);
int classify_directive(char* line, source_buffer* buffer, include_record* root,
                       include_record* current, bool parse, std::string* operand);
void enter_include(source_buffer* buffer, include_record* current, include_record* root,
                   const char* name, bool quoted);
