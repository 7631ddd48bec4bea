// makefile.h: the backup and rewrite of the Makefile, and the dependency lines.
#pragma once

struct include_record;

char* object_base_name(const char* name);
void prepare_makefile(const char* delimiter, const char* name);
void write_dependency(include_record* record, include_record* source, const char* base);
void list_dependencies(include_record* record, include_record* source, const char* base);

// The name the finished output is reported under: the Makefile's, or "-".
const char* makefile_output_name();

// Back to the state at process start (tests only).
void makefile_reset();
