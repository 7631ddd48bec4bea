// makefile.h: the dependency writer: the backup and rewrite of the Makefile, and the
// dependency lines written into it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

struct include_record;

constexpr size_t WRITER_BUFFER_SIZE = 64 * 1024;   // bytes held before they are written out

struct dependency_writer {
    FILE* out = nullptr;                    // the new Makefile, or the standard output
    bool owns_out = false;                  // out was opened here and is closed by finish_makefile
    std::atomic<int> out_fd{-1};            // out's descriptor while the signal path may write it
    std::string output_name = "-";          // what a failed write is reported as
    std::string backup_name;                // the previous Makefile's name while the run lasts
    int lock_fd = -1;                       // the previous Makefile, locked for the whole run
    int new_lock_fd = -1;                   // the new one, locked apart from out so that the
                                            // lock outlasts closing out
    output_layout layout;
    include_record* current_source = nullptr;   // owner of the open dependency line
    long long current_width = 0;            // its length, leading newline included
    bool output_started = false;            // a dependency entry has been written
    std::vector<include_record*> listed;    // the records marked LISTED since the last clearing
    bool write_failed = false;              // some bytes did not reach out

    // Whole pieces (an entry, a comment block, a piece of the old text) wait here; the
    // count is stored only after a piece's bytes are in, so a signal handler that
    // writes the first `pending` bytes never writes part of a piece.
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(WRITER_BUFFER_SIZE);
    std::atomic<size_t> pending{0};
    std::string piece;                      // where a piece is put together
};

// The name without its last suffix: "src/main.c" gives "src/main".
std::string object_base_name(const char* name);

// Makes w write the Makefile name (nullptr: "Makefile", else "makefile"; "-": the
// standard output) laid out as w.layout says, after copying the old text up to the
// delimiter line. The Makefile must be a regular file; it is locked for the run, so
// runs on one Makefile follow one another, and the old text stays as its backup.
void prepare_makefile(dependency_writer& w, const char* name);
void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base);
void list_dependencies(dependency_writer& w, include_record* record, include_record* source,
                       const char* base);
// Writes out what is pending, with every signal held off meanwhile.
void writer_flush(dependency_writer& w);
// For a signal handler: writes the pending pieces with write(2) alone.
void writer_write_pending(const dependency_writer& w);
// Ends the last dependency line and writes everything out. A write that failed ends the
// run, with the previous Makefile put back in its place.
void finish_makefile(dependency_writer& w);
