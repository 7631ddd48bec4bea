// registry.h: one include_record per file met in the run, the include search path,
// path normalisation, and the small string helpers shared by the scanner.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#ifndef INCSCAN_MAXFILES
#define INCSCAN_MAXFILES 1022
#endif

struct macro_def;

constexpr uint8_t SEARCHING = 0x01;        // macro lookup is visiting this record
constexpr uint8_t NOTED = 0x02;            // verbose comment block written
constexpr uint8_t LISTED = 0x04;           // visited while listing the current source
constexpr uint8_t SCANNED = 0x08;          // read (or being read) as an include file
constexpr uint8_t FINISHED = 0x10;         // interpretation reached the end of the text
constexpr uint8_t COMPUTED_INCLUDE = 0x20; // holds an include named by a macro

constexpr int MAXFILES = INCSCAN_MAXFILES; // file records, at most
constexpr int MAXDIRS = 63;                // remembered symbolic-link names, at most
constexpr int PATH_BUFFER_SIZE = 1024;     // composed candidates are shorter than this

struct include_record {
    std::string name;                      // as written in the first #include (lookup key)
    std::string path;                      // where the file was found and is opened
    std::vector<include_record*> includes; // not owned; each once, first-inclusion order
    std::vector<macro_def*> macros;        // this file's macro table, sorted by name
    std::vector<uint8_t> merged;           // one byte per includes entry
    uint8_t flags = 0;
};

extern bool trace_search;   // find_include notes every place it tries

include_record* register_file(const char* path, const char* name);
include_record* find_include(const char* includer_path, const char* name, bool quoted);
void normalize_path(char* path);
bool is_symlink_dir(const char* prefix, const char* component);
void link_include(include_record* parent, include_record* child);
void clear_listing_marks();
char* copy_string(const char* text);
int string_index(const char* text, const char* const* list);

// Registered records in creation order (tests and the driver).
int registry_count();
include_record* registry_at(int i);

// Empties the registry and symlink_dirs (tests only).
void registry_reset();
