// directive.cpp: placeholder until the directive interpreter lands.
#include "directive.h"

const char* const directive_names[] = {"if", "ifdef", "ifndef", "else", "endif", "define",
    "undef", "include", "line", "pragma", "error", "ident", "sccs", "elif", "eject", nullptr};

int scan_file(source_buffer*, include_record*, include_record*, int) { return -1; }
int skip_block(source_buffer*, include_record*, include_record*) { return -1; }
int classify_directive(char*, source_buffer*, include_record*, include_record*, bool, std::string*)
{ return DIR_UNKNOWN; }
void enter_include(source_buffer*, include_record*, include_record*, const char*, bool) {}
