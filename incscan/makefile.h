// makefile.h: the dependency writer: the backup and rewrite of the Makefile, and the
// dependency lines written into it.
#pragma once
#include <cstdio>
#include <string>

#include "options.h"

struct include_record;

struct dependency_writer {
    FILE* out = nullptr;                    // the new Makefile, or the standard output
    bool owns_out = false;                  // out was opened here and is closed by finish_makefile
    std::string output_name = "-";          // what a failed write is reported as
    output_layout layout;
    include_record* current_source = nullptr;   // owner of the open dependency line
    long long current_width = 0;            // its length, leading newline included
    bool output_started = false;            // a dependency entry has been written
};

// The name without its last suffix: "src/main.c" gives "src/main".
std::string object_base_name(const char* name);

// Makes w write the Makefile name (nullptr: "Makefile", else "makefile"; "-": the
// standard output) laid out as w.layout says, after copying the old text up to the
// delimiter line. The old Makefile stays as its backup.
void prepare_makefile(dependency_writer& w, const char* name);
void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base);
void list_dependencies(dependency_writer& w, include_record* record, include_record* source,
                       const char* base);
// Ends the last dependency line and writes everything out; a write that fails ends the run.
void finish_makefile(dependency_writer& w);
