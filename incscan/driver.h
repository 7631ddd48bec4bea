// driver.h: the run settings, the lists filled from the command line, and the three
// diagnostic routines every other module of the scanner reports through.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "registry.h"

constexpr int MAX_INCLUDE_DIRS = 64;   // include_dirs entries; the walk ends after them

struct run_settings {
    std::string object_prefix;                      // -p
    std::string object_suffix = ".o";               // -o
    std::string delimiter_line = "# DO NOT DELETE"; // -s
    int line_width = 78;                            // -w
    bool append_old = false;                        // -a
    bool verbose = false;                           // -v
    bool warn_multiple = false;                     // -m
    bool has_makefile_name = false;                 // -f given
    std::string makefile_name;                      // -f
    bool has_system_dir = false;                    // -Y given
    std::string system_dir;                         // -Y (may be empty)
};

extern run_settings settings;
extern const char* program_name;
extern std::vector<std::string> include_dirs;   // -I directories, then the system ones
extern std::vector<std::string> source_files;   // command-line order
extern bool output_started;                     // a dependency entry has been written
extern include_record predefined_record;        // built-in and -D definitions

[[noreturn]] void report_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void handle_signal(int signo);

// Splits the argument file into words; the result starts with program_name.
std::vector<std::string> read_argument_file(const char* name);

// Reads the words after the program name into settings, include_dirs and source_files,
// then appends the system include directories.
void read_arguments(const std::vector<std::string>& args);

int incscan_main(int argc, char** argv);

// Back to the state at process start (tests only).
void driver_reset();
