// directive.h: the reduced preprocessor: active and inactive text, classification
// of directive lines, and the following of #include.
#pragma once
#include <string>
#include <string_view>

struct source_buffer;
struct include_record;
struct include_registry;
struct macro_store;

// The words of directive_names have the codes 0 to 14, in their order; the others are
// results of classification.
enum directive_code : int {
    DIR_INCLUDE_INCOMPLETE = -2,   // #include whose operand gives no file name
    DIR_UNKNOWN = -1,
    DIR_IF = 0,
    DIR_IFDEF = 1,
    DIR_IFNDEF = 2,
    DIR_ELSE = 3,
    DIR_ENDIF = 4,
    DIR_DEFINE = 5,
    DIR_UNDEF = 6,
    DIR_INCLUDE = 7,               // an angle include, in active text
    DIR_LINE = 8,
    DIR_PRAGMA = 9,
    DIR_ERROR = 10,
    DIR_IDENT = 11,
    DIR_SCCS = 12,
    DIR_ELIF = 13,                 // in inactive text: its condition is true
    DIR_EJECT = 14,
    DIR_IF_FALSE = 15,
    DIR_ELIF_FALSE = 16,
    DIR_INCLUDE_QUOTED = 17,
};

extern const char* const directive_names[];   // 15 words, then nullptr

// Index of the first entry of list equal to text, searching up to the first null or
// empty entry; -1 when there is none.
int string_index(std::string_view text, const char* const* list);

// Interprets buffer as the text of current, reached from the source root, and every
// file its active text includes. With warn_multiple a file including the same header
// twice is reported.
int scan_file(include_registry& registry, macro_store& macros, source_buffer* buffer,
              include_record* current, include_record* root, int depth, bool warn_multiple);
directive_code classify_directive(macro_store& macros, char* line, source_buffer* buffer,
                                  include_record* root, include_record* current, bool parse,
                                  std::string* operand);
