// stab_parser.h: the context and readers of one stab-text parse. Included by
// stab_read.cpp, stab_type.cpp and stab_entry.cpp (and their tests) only.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "dbase.h"
#include "run_settings.h"
#include "trace.h"

struct stab_parser {
    trace_stack trace;                 // capacity 256
    elf_dbase* dbase = nullptr;
    const run_settings* run = nullptr;
    const char* cur = nullptr;         // current position in the stab text
    int type_depth = 0;                // parse_type_def calls in progress
};

// The parse's non-local exit: thrown by parse_abort, caught only in parse_stab_entry.
struct stab_abort {
    int code;
    uint16_t depth;                    // of the trace when raised
};

[[noreturn]] inline void parse_abort(stab_parser& p, int code)
{
    throw stab_abort{code, p.trace.depth};
}

// objxlat -x: the database is filled in the extended mode.
inline bool parse_extended(const stab_parser& p) { return p.dbase && p.run && p.run->extended; }

// The parsing routines push their location codes (trace_codes.h), so that an aborted
// parse leaves the path to the fault on the trace stack.
constexpr int NO_TRACE_STACK = 825;        // parse_stab_entry's result without a stack
constexpr uint16_t STAB_TRACE_CAPACITY = 256;

struct letter_pair {
    char letter;
    uint8_t code;
};
constexpr uint8_t LETTER_NONE = 255;       // code of a character a table doesn't hold

// A table of letters as a code for every character, so that a lookup is one load
// rather than a scan of the letters; made from its pairs at compile time.
struct letter_map {
    uint8_t code[256];
};
using letter_table = const letter_map*;

extern const letter_map local_symbol_letters;
extern const letter_map function_letters;
extern const letter_map register_letters;
extern const letter_map parameter_letters;
extern const letter_map global_letters;
extern const letter_map static_letters;
extern const letter_map type_descriptor_letters;
extern const letter_map number_start_letters;

// Longest name, NUL included, that a stab text may give.
constexpr int STAB_NAME_BUFFER = 8196;

inline uint8_t lookup_letter(letter_table table, char c) { return table->code[uint8_t(c)]; }
bool is_number_start(const stab_parser& p);
// The small readers are inline: a parse calls them for nearly every field of a stab.
// terminator 0: none.
inline uint32_t read_decimal(stab_parser& p, char terminator)
{
    trace_scope scope(&p.trace, LOC_READ_DECIMAL);
    if (*p.cur == 0) parse_abort(p, ERR_DECIMAL_AT_END);
    uint32_t n = 0;
    while (*p.cur >= '0' && *p.cur <= '9') n = n * 10 + uint32_t(*p.cur++ - '0');
    if (terminator != 0) {
        if (*p.cur != terminator) parse_abort(p, ERR_DECIMAL_TERMINATOR);
        p.cur++;
    }
    return n;
}

inline entry_ref read_type_number(stab_parser& p)
{
    entry_ref ref;
    if (*p.cur == '(') {
        p.cur++;
        uint32_t file = read_decimal(p, ',');
        uint32_t index = read_decimal(p, ')');
        ref = { uint16_t(file + 2), uint16_t(index), 0 };
    } else {
        ref = { 1, uint16_t(read_decimal(p, 0)), 0 };
    }
    // Each source of a combined object numbers its types from the start again: in the
    // extended mode a number names its latest definition, the one of the current source.
    if (parse_extended(p))
        if (uint32_t columns = table_column_count(p.dbase->table, ref.row, ref.index))
            ref.column = uint16_t(columns - 1);
    return ref;
}

// The name up to the delimiter, as a view into the text; one that wouldn't fit
// STAB_NAME_BUFFER fails the parse.
inline std::string_view read_name(stab_parser& p, char delimiter)
{
    trace_scope scope(&p.trace, LOC_READ_NAME);
    const char* end = p.cur;
    while (*end != 0 && *end != delimiter) end++;
    if (*end == 0) parse_abort(p, ERR_NAME_UNENDED);
    size_t length = size_t(end - p.cur);
    if (length >= size_t(STAB_NAME_BUFFER)) parse_abort(p, ERR_NAME_TOO_LONG);
    std::string_view name(p.cur, length);
    p.cur = end + 1;
    return name;
}

inline uint8_t read_descriptor(stab_parser& p, letter_table table, entry_ref* type_number)
{
    trace_scope scope(&p.trace, LOC_READ_DESCRIPTOR);
    if (*p.cur == 0) parse_abort(p, ERR_DESCRIPTOR_AT_END);
    uint8_t code = lookup_letter(table, *p.cur);
    if (code == LETTER_NONE) parse_abort(p, ERR_DESCRIPTOR_LETTER);
    if (code != 0) p.cur++;
    *type_number = read_type_number(p);
    return code;
}

inline uint8_t read_name_and_descriptor(stab_parser& p, letter_table table, std::string_view* name,
                                        entry_ref* type_number)
{
    trace_scope scope(&p.trace, LOC_READ_NAME_AND_DESCRIPTOR);
    *name = read_name(p, ':');
    uint8_t code = read_descriptor(p, table, type_number);
    return code;
}

// A type defined as itself (void) must not point at its own entry.
inline void set_symb(dbase_entry* entry, const entry_ref& ref)
{
    if (entry && !(ref == entry->key)) entry->symb = ref;
}
