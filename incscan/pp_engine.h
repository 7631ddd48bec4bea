// pp_engine.h: the exact mode's directive engine. Each source starts from the
// compiler's own state (its predefined macros, then -imacros, the compiler's implicit
// pre-include and -include), and every file is found and evaluated as the compiler
// would: per includer context, with its include search, guards and #pragma once. File
// texts, their directive lists and their parsed #define lines are kept for the run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pp_expr.h"
#include "pp_facts.h"
#include "pp_lex.h"
#include "pp_macro.h"

// The -x settings and the compiler words of the option brackets, read as the compiler
// reads them.
struct pp_config {
    bool system_headers = false;                 // list what "-M" lists, not "-MM"
    pp_facts facts;                              // compiler and the flags it is asked with
    std::vector<std::string> user_dirs;          // -I
    std::vector<std::pair<bool, std::string>> preincludes;   // (imacros, name) in order
    bool no_std_inc = false;
    bool quote_ignores_source_dir = false;       // -I-
    bool no_queries = false;                     // feature tests fail instead of asking
    pp_lex_options lex;
    std::string std_word;                        // the last -std= value ("c90" for -ansi)
    bool trigraphs = false;                      // -trigraphs
    int language_given = 0;                      // -x: 1 C, 2 C++
};

struct pp_dir {
    std::string name;        // "" or ending in '/' for an includer's directory
    uint8_t sysp = 0;
    pp_dir* next = nullptr;
    int chain_index = -1;    // its place in the run's chains; -1: an includer's directory
};

struct pp_loaded {
    std::atomic<bool> ready{false};    // read and lexed (by the thread that asked first)
    bool exists = false;
    bool failed = false;               // its reading ran out of memory: no result stands
    pp_file file;
    std::vector<std::unique_ptr<pp_macro>> defines;   // by directive index
    std::string real;                                  // its real path, once asked
    bool real_known = false;
    std::unique_ptr<pp_loaded> system_reading;         // strict C90: read as a system header
};

// One file as one source's lookups found it (the compiler keeps one per lookup place).
struct pp_entry {
    std::string_view path;        // kept by the run's walks (or the command line)
    pp_dir* dir = nullptr;        // where it was found; nullptr: not found
    pp_loaded* file = nullptr;
    int stack_count = 0;
    bool once_only = false;
    bool listed = false;          // clang's listing: named already
};

// Where a name is found from one start, and which heads of the chains the walk passed.
struct pp_walk {
    std::string path;
    pp_loaded* file = nullptr;      // nullptr: not found
    pp_dir* dir = nullptr;          // a directory of the chains, or nullptr: the start itself
    bool passes_quote = false, passes_bracket = false;
};

// One conditional group open in a file.
struct pp_cond {
    bool parent_active;
    bool taken;        // a group of this #if has been taken (or cannot be: inactive parent)
    bool seen_else;
    int line;
    uint8_t kind;      // the pp_dkind that opened it
};

// Lets the maps keyed by text be searched with a string_view.
struct pp_text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The tables below hold one source's lookups but are kept from source to source, so
// that their nodes and room are made once: a slot whose `source` is not the current
// one is empty, or holds what the command line's prefix left there (pp_prefix).
using pp_found = std::vector<std::pair<pp_dir*, pp_entry*>>;   // by start directory

// Where one include name was found from each start directory; and the run's walks
// for it from each start met so far, for every source (a start's name and kind, all
// that a walk depends on, stay with its object).
struct pp_name_slot {
    uint64_t source = 0;
    bool in_prefix = false;
    pp_found found, prefix;
    std::vector<std::pair<const pp_dir*, const pp_walk*>> walks;
};

// An includer's directory; the first source to meet it decides whether it is a system
// one (the compiler's directory entries are kept per name in the same way).
struct pp_dir_slot {
    uint64_t source = 0;
    pp_dir* dir = nullptr;
    pp_dir* prefix = nullptr;
    std::unique_ptr<pp_dir> kinds[2];   // not a system directory, one
};

// One source's files as its lookups found them; their places stay while the prefix's
// are kept from source to source.
struct pp_entry_pool {
    static constexpr size_t CHUNK = 256;
    std::vector<std::unique_ptr<pp_entry[]>> chunks;
    size_t used = 0;

    pp_entry* add()
    {
        if (used == chunks.size() * CHUNK)
            chunks.push_back(std::make_unique<pp_entry[]>(CHUNK));
        pp_entry* p = &chunks[used / CHUNK][used % CHUNK];
        *p = pp_entry{};
        ++used;
        return p;
    }
    pp_entry& operator[](size_t i) { return chunks[i / CHUNK][i % CHUNK]; }
};

// One result of an #if or #elif line and the lookups it came from: while each name has
// the definition it had then, the line evaluates the same.
struct pp_if_memo {
    std::vector<std::pair<uint32_t, const pp_macro*>> seen;
    size_t produced = 0;      // tokens the expansion made, for the per-source bound
    bool result = false;
};

enum pp_find_kind { FIND_NORMAL, FIND_PRE_INCLUDE, FIND_HAS_INCLUDE };

// A map of the run that threads search at once, cut into shards by the key's hash, each
// with its lock; one thread uses the first shard alone.
template <class V>
struct pp_sharded_map {
    static constexpr size_t SHARDS = 64;
    struct shard {
        std::mutex lock;
        std::unordered_map<std::string, V, pp_text_hash, std::equal_to<>> map;
    };
    std::unique_ptr<shard[]> shards = std::make_unique<shard[]>(SHARDS);
};

template <class V>
typename pp_sharded_map<V>::shard& pp_shard_of(pp_sharded_map<V>& m, std::string_view key, bool threaded)
{
    return m.shards[threaded ? pp_text_hash{}(key) % pp_sharded_map<V>::SHARDS : 0];
}

// What the run keeps for every source: the compiler's facts and its search chains,
// each file's text and directives, the identifier table and the walks along the chains.
struct pp_run {
    pp_config config;
    pp_idents ids;
    pp_sharded_map<std::unique_ptr<pp_loaded>> files;   // by path
    pp_loaded predefined_source;                  // the compiler's "#define" lines
    std::vector<std::unique_ptr<pp_macro>> builtins;
    std::vector<const pp_macro*> predefined;      // by id
    std::deque<pp_dir> chain;
    pp_dir no_search;
    pp_dir* quote_head = nullptr;
    pp_dir* bracket_head = nullptr;
    bool pre_include_stdc = false;
    bool clang = false;           // the compiler is clang, which lists by its own rule
    bool char_unsigned = false, wchar_unsigned = false;
    pp_sharded_map<pp_walk> walks;
    std::vector<std::pair<int, std::string>> pending_tests;   // __has_* tests seen in files
    std::vector<std::pair<int, std::string>> asking;          // tests a thread asks now

    // Set before sources are scanned by several threads at once; the locks are taken
    // only then. A file is read by the first thread that needs it, the others wait for it.
    bool threaded = false;
    std::mutex real_lock, features_lock;
    std::condition_variable features_asked;     // a batch of tests has been asked
    std::condition_variable features_seen;      // a file read has tests not yet asked
    bool stop_asking = false;

    // Files that threads are likely to read soon: those a file read names in plain
    // #include lines, found along the chains by a thread that would otherwise wait.
    struct prefetch {
        std::string name;
        std::string dir;      // the includer's directory, for a quoted name
        bool angled;
    };
    std::mutex prefetch_lock;
    // Set when the run is set up: until then files are read ahead along -I alone.
    std::atomic<bool> chains_known{false};
    std::deque<pp_dir> early_dirs;
    std::vector<prefetch> prefetches;                   // the next one last
    std::unordered_set<std::string> prefetches_seen;    // directory and name
};

// The state one source has after the command line's -imacros and -include files (and
// the compiler's own pre-include). Taken from the first source when nothing in it came
// from that source (its name through __BASE_FILE__, a report): every later source then
// starts from it instead of reading those files again. The sizes mark what the prefix
// made; what a source adds beyond them is dropped after it.
struct pp_prefix {
    bool tried = false, valid = false;
    std::vector<std::pair<uint32_t, const pp_macro*>> defs;   // e.touched's first, as they were
    std::vector<pp_entry> entries;             // the pool's first, as they were
    std::vector<pp_entry*> once_entries;
    std::unordered_map<uint32_t, std::vector<const pp_macro*>> pushed;
    std::vector<std::string_view> deps;
    long counter = 0;
    size_t files_entered = 0, tokens_expanded = 0, produced = 0;
};

// One source's state: its macro table, the files its lookups found, its conditionals.
// Reused from source to source; what it finds is kept in the run.
struct pp_engine {
    pp_run* run = nullptr;
    std::vector<const pp_macro*> defs;            // the current source's table, by id
    std::vector<uint32_t> touched;                // ids whose entry differs from predefined
    std::vector<uint8_t> touched_mark;
    std::string walk_key;
    pp_expander x;
    pp_if_context ifc;
    // Results of #if lines by directive, kept from source to source by this scanner alone.
    std::unordered_map<const pp_directive*, std::vector<pp_if_memo>> if_memos;
    pp_lookups lookups;
    size_t memo_lookups = 0;                      // kept in if_memos, bounded for hostile input
    uint64_t source = 0;                          // counts the sources scanned
    std::unordered_map<std::string, pp_dir_slot, pp_text_hash, std::equal_to<>> file_dirs;
    std::vector<uint32_t> cache_index;            // by include name's id: its slot + 1, or 0
    std::deque<pp_name_slot> cache;
    std::string include_name;                     // the operand of the #include being read
    pp_entry main_entry;
    pp_entry_pool entries;
    std::deque<std::vector<pp_cond>> conds;        // by include depth, kept for their room
    std::vector<pp_entry*> once_entries;
    std::unordered_map<uint32_t, std::vector<const pp_macro*>> pushed;   // #pragma push_macro
    std::vector<std::string_view> deps;            // valid for the run
    pp_location loc;
    pp_entry* current = nullptr;
    std::vector<pp_entry*> open;                  // the files being read, the current one last
    int depth = 0;
    int current_sysp = 0;
    int line_delta = 0;                           // the current file's #line offset
    long errors = 0;
    long reports = 0;                             // reports of any kind, errors among them
    // Bounds on one source, so that a file including itself twice or a flood of large
    // expansions ends: files entered, tokens expanded; past either the source stops.
    size_t files_entered = 0;
    size_t tokens_expanded = 0;
    size_t max_files_entered = 1 << 17;
    size_t max_tokens_expanded = size_t(1) << 27;
    bool stopped = false;
    std::string* messages = nullptr;              // set: reports go here, not to stderr
    bool prefetching = false;
    pp_prefix prefix;
};

// Asks the compiler and sets up the run; false with message when it cannot.
bool pp_run_start(pp_run& r, std::string& message);
// Sets up the run from facts already in r.config.facts.
void pp_run_setup(pp_run& r);
// Makes e ready to scan sources of the run r (set up already).
void pp_engine_init(pp_engine& e, pp_run& r);
// While threads share the run, before the compiler has answered: queues the command
// line's files and the sources to be read ahead, which threads running
// pp_run_read_ahead do until the run is set up (or nothing is left to read).
void pp_run_read_early(pp_run& r, const std::vector<std::string>& sources);
void pp_run_read_ahead(pp_run& r);
// While threads share the run: asks the compiler the feature tests of the files read as
// soon as they are seen, so that a condition finds them answered, until
// pp_run_stop_asking.
void pp_run_ask_ahead(pp_run& r);
void pp_run_stop_asking(pp_run& r);
// Preprocesses one source; its dependencies (as the compiler would list them, the
// source itself left out) in e.deps. False when the source cannot be read.
bool pp_engine_scan(pp_engine& e, const std::string& source);
