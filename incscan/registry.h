// registry.h: one include_record per file met in the run, the include search path,
// path normalisation, and the links that make up the include graph.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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

// A name whose entry in a table is not the one the table's groups give.
struct macro_override {
    uint32_t name;            // its id
    uint32_t first_group;     // the group of the name's first holder, kept here for merges
    macro_def* def;           // nullptr: no entry
};

// A record's macro table, kept by macro.cpp: the groups of definitions it holds (bit g
// for group g), and the overrides, sorted by name id.
struct macro_table {
    std::vector<uint64_t> groups;
    std::vector<macro_override> overrides;
    int32_t own_group = -1;   // where this record's new definitions go; -1: none yet
};

struct include_record {
    std::string name;                      // as written in the first #include (lookup key)
    std::string path;                      // where the file was found and is opened
    std::vector<include_record*> includes; // not owned; each once, first-inclusion order
    macro_table macros;                    // this file's macro table
    std::vector<uint8_t> merged;           // one byte per includes entry
    uint8_t flags = 0;
};

// The records with one name, in creation order. A lookup skips the leading ones that
// have since gained COMPUTED_INCLUDE (the flag is never cleared, so they can be dropped
// for good), which gives the result of a creation-order walk.
struct name_slot {
    std::vector<include_record*> records;
    size_t first = 0;   // records before this one all have COMPUTED_INCLUDE
};

struct include_registry {
    std::vector<std::unique_ptr<include_record>> records;   // creation order
    std::unordered_map<std::string, name_slot> by_name;
    std::vector<std::string> symlink_dirs;   // names found to be symbolic links
    std::vector<std::string> search_path;    // -I directories, then the system ones
    size_t max_files = MAXFILES;             // records the run may hold
};

include_record* register_file(include_registry& reg, const char* path, const char* name);
// With trace, every place tried in vain is noted on the standard error.
include_record* find_include(include_registry& reg, const char* includer_path, const char* name,
                             bool quoted, bool trace);
void normalize_path(include_registry& reg, char* path);
bool is_symlink_dir(include_registry& reg, const char* prefix, const char* component);
// With warn_multiple, a second link from a parent to the same child is reported.
void link_include(include_record* parent, include_record* child, bool warn_multiple);
// Clears LISTED in the records listed, those the dependency writer marked since the
// last call (only a record marked there can have it), and empties the list.
void clear_listing_marks(std::vector<include_record*>& listed);
