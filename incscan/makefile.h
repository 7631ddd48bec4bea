// makefile.h: the dependency writer: the backup and rewrite of the Makefile, and the
// dependency lines written into it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

struct include_record;

constexpr size_t WRITER_BUFFER_SIZE = 64 * 1024;   // bytes held before they are written out

struct dependency_writer {
    FILE* out = nullptr;                    // the new Makefile's temporary, or the standard output
    bool owns_out = false;                  // out was opened here and is closed by finish_makefile
    std::atomic<int> out_fd{-1};            // the standard output's descriptor, which the signal
                                            // path writes; -1 while writing a file
    std::string output_name = "-";          // the Makefile; what a failed write is reported as
    int lock_fd = -1;                       // the previous Makefile, locked for the whole run
    int new_lock_fd = -1;                   // the temporary, locked apart from out so that the
                                            // lock outlasts closing out
    long lock_timeout_ms = 60000;           // how long to wait for the lock before giving up

    // The temporary the new Makefile is built in. Its name is in place before the file
    // exists, so that the signal path can remove it with unlink(2) alone.
    std::unique_ptr<char[]> temp_name;
    std::atomic<bool> temp_made{false};
    // The result is in place (or the old Makefile stays, being the same): a signal
    // held off until then comes too late to undo the run.
    std::atomic<bool> committed{false};
    // Whether the new text so far equals the old file's first `compared` bytes.
    bool same_as_old = true;
    long long compared = 0;
    output_layout layout;
    const void* current_source = nullptr;   // the source whose dependency line is open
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
    std::string quoted_path, quoted_base;   // names quoted for make, when they need it
};

// The name without its last suffix: "src/main.c" gives "src/main".
std::string object_base_name(const char* name);

// Makes w write the Makefile name (nullptr: "Makefile", else "makefile"; "-": the
// standard output) laid out as w.layout says, after copying the old text up to the
// delimiter line. The Makefile must be a regular file; it is locked for the run, so
// runs on one Makefile follow one another. The new text goes into a temporary beside
// it, which finish_makefile puts in its place.
void prepare_makefile(dependency_writer& w, const char* name);
void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base);
// A name as make reads it back, written as the compiler's -M output writes it: a blank
// or a tab gets a backslash (and the backslashes before it are doubled), '#' a
// backslash, '$' a second '$'. Other names are given back as they are; scratch holds
// the quoted text when one is made.
std::string_view make_name(std::string_view name, std::string& scratch);
// One entry naming path (already as make reads it, see make_name) for the source
// identified by `source` (any address that stands for it): appended to its open line, or
// opening a new one. The object name made from base is quoted here.
void write_entry(dependency_writer& w, std::string_view path, const void* source,
                 const char* base);
// A line "path:" of its own, so that make does not fail when a header disappears.
void write_phony_target(dependency_writer& w, const std::string& path);
void list_dependencies(dependency_writer& w, include_record* record, include_record* source,
                       const char* base);
// Writes out what is pending, with every signal held off meanwhile.
void writer_flush(dependency_writer& w);
// For a signal handler, with async-signal-safe calls alone: removes the temporary, or
// writes the pending pieces to the standard output.
void writer_abandon_on_signal(const dependency_writer& w);
// For a run that ends before finish_makefile: removes the temporary, so the Makefile
// stays as it was, or writes out what is pending on the standard output.
void writer_abandon(dependency_writer& w);
// Ends the last dependency line and writes everything out. The new Makefile then takes
// the old one's name in one rename, the old one becoming the backup, unless the text is
// the same, which leaves both untouched. A write that failed ends the run with the
// Makefile as it was.
void finish_makefile(dependency_writer& w);
