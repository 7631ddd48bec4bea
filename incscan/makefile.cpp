// makefile.cpp: placeholder until the Makefile writer lands.
#include "makefile.h"

char* object_base_name(const char*) { return nullptr; }
void prepare_makefile(const char*, const char*) {}
void write_dependency(include_record*, include_record*, const char*) {}
void list_dependencies(include_record*, include_record*, const char*) {}
const char* makefile_output_name() { return "-"; }
void makefile_reset() {}
