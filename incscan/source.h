// source.h: one file's whole text in memory, and the reader that hands out its
// directive lines with comments and continuations removed in place.
#pragma once
#include <vector>

struct source_buffer {
    char* position;            // where the next search for a directive line starts
    char* text;                // the whole file followed by a null
    char* end;                 // the terminating null
    int line;                  // newlines passed so far
    std::vector<char> storage; // owns text; never resized once lines point into it
};

source_buffer* open_source(const char* path);
void close_source(source_buffer* buffer);
char* next_directive(source_buffer* buffer);
