// options.h: the command line, or the argument file that replaces it, read into one
// run_settings value. Reads no file but the argument file and hands nothing on: the
// driver gives the -D texts to the macro store and the directories to the registry.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

constexpr int MAX_INCLUDE_DIRS = 64;   // include_dirs entries, system ones included

struct output_layout {                              // what the dependency writer writes
    std::string object_prefix;                      // -p
    std::string object_suffix = ".o";               // -o
    std::string delimiter_line = "# DO NOT DELETE"; // -s
    int line_width = 78;                            // -w
    bool append_old = false;                        // -a
    bool verbose = false;                           // -v
};

// -x and its companions, given outside an option bracket.
struct exact_options {
    bool on = false;                                // -x (or any -x... below)
    std::string compiler = "cc";                    // -xcc=COMPILER
    bool system_headers = false;                    // -xsys
    bool phony = false;                             // -xphony
    bool write_d = false;                           // -xd
    int jobs = 1;                                   // -xjN
};

// A word inside an option bracket, as given; source says which source_files entry it
// also became (-1: none).
struct compiler_word {
    std::string text;
    long source = -1;
};

struct run_settings {
    output_layout layout;
    bool warn_multiple = false;                     // -m
    bool has_makefile_name = false;                 // -f given
    std::string makefile_name;                      // -f
    bool has_system_dir = false;                    // -Y given
    std::string system_dir;                         // -Y (may be empty)
    std::vector<std::string> include_dirs;          // -I directories, then the system ones
    std::vector<std::string> source_files;          // command-line order
    std::vector<std::string> defines;               // -D texts, first '=' made a blank
    exact_options exact;
    std::vector<compiler_word> compiler_words;      // every word inside a bracket, in order
};

// Splits the argument file into words; the result starts with program_name.
std::vector<std::string> read_argument_file(const char* name);

// Reads the words after the program name, then appends the system include directories.
run_settings read_arguments(const std::vector<std::string>& args);

// The most file records the run may keep: the value of the environment variable
// INCSCAN_MAXFILES (text, when it is set), which must be a positive decimal number,
// else default_limit.
size_t read_record_limit(const char* text, size_t default_limit);

// The seconds to wait for the Makefile's lock: the value of the environment variable
// INCSCAN_LOCK_TIMEOUT (text, when it is set), a decimal number, else default_seconds.
long read_lock_timeout(const char* text, long default_seconds);
