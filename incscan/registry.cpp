// registry.cpp: placeholder until the include registry lands.
#include "registry.h"

bool trace_search = false;

include_record* register_file(const char*, const char*) { return nullptr; }
include_record* find_include(const char*, const char*, bool) { return nullptr; }
void normalize_path(char*) {}
bool is_symlink_dir(const char*, const char*) { return false; }
void link_include(include_record*, include_record*) {}
void clear_listing_marks() {}
char* copy_string(const char*) { return nullptr; }
int string_index(const char*, const char* const*) { return -1; }
int registry_count() { return 0; }
include_record* registry_at(int) { return nullptr; }
void registry_reset() {}
