// source.cpp: placeholder until the source reader lands.
#include "source.h"

source_buffer* open_source(const char*) { return nullptr; }
void close_source(source_buffer* buffer) { delete buffer; }
char* next_directive(source_buffer*) { return nullptr; }
