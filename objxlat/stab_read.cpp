// stab_read.cpp: the letter tables and the small readers every stab-text parse is
// built from. A reader that meets malformed text
// ends the whole parse through parse_abort; its location code stays on the stack.
#include <cstring>
#include <initializer_list>

#include "stab_parser.h"

// The first pair of a letter gives its code; NUL and every letter not given have
// LETTER_NONE.
static constexpr letter_map letters_of(std::initializer_list<letter_pair> pairs)
{
    letter_map m{};
    for (uint8_t& code : m.code) code = LETTER_NONE;
    for (const letter_pair& pair : pairs)
        if (pair.letter != 0 && m.code[uint8_t(pair.letter)] == LETTER_NONE)
            m.code[uint8_t(pair.letter)] = pair.code;
    return m;
}

// Code 0 marks the start of a type number: the character is left for the number.
constinit const letter_map local_symbol_letters = letters_of({
    { '0', 0 }, { '1', 0 }, { '2', 0 }, { '3', 0 }, { '4', 0 }, { '5', 0 }, { '6', 0 },
    { '7', 0 }, { '8', 0 }, { '9', 0 }, { '(', 0 }, { 'T', CODE_TAG }, { 't', CODE_TYPE_NAME },
});
constinit const letter_map function_letters = letters_of({
    { 'F', CODE_FUNCTION }, { 'f', CODE_LOCAL_FUNCTION },
});
constinit const letter_map register_letters = letters_of({
    { 'r', CODE_REGISTER }, { 'P', CODE_REGISTER_PARAM },
});
constinit const letter_map parameter_letters = letters_of({ { 'p', CODE_PARAMETER } });
constinit const letter_map global_letters = letters_of({ { 'G', CODE_GLOBAL } });
constinit const letter_map static_letters = letters_of({
    { 'S', CODE_STATIC }, { 'V', CODE_LOCAL_STATIC },
});
constinit const letter_map type_descriptor_letters = letters_of({
    { '0', 0 }, { '1', 0 }, { '2', 0 }, { '3', 0 }, { '4', 0 }, { '5', 0 }, { '6', 0 },
    { '7', 0 }, { '8', 0 }, { '9', 0 }, { '(', 0 }, { 'r', KIND_RANGE },
    { '@', KIND_ATTRIBUTE }, { 's', KIND_STRUCT }, { 'u', KIND_UNION }, { 'e', KIND_ENUM },
    { '*', KIND_POINTER }, { 'a', KIND_ARRAY }, { 'f', KIND_FUNCTION },
});
constinit const letter_map number_start_letters = letters_of({
    { '0', 0 }, { '1', 0 }, { '2', 0 }, { '3', 0 }, { '4', 0 }, { '5', 0 }, { '6', 0 },
    { '7', 0 }, { '8', 0 }, { '9', 0 }, { '(', 0 },
});

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_start(const stab_parser& p)
{
    char c = *p.cur;
    return is_digit(c) || c == '+' || c == '-';
}

uint32_t read_decimal(stab_parser& p, char terminator)
{
    trace_push(&p.trace, LOC_READ_DECIMAL);
    if (*p.cur == 0) parse_abort(p, 1);
    uint32_t n = 0;
    while (is_digit(*p.cur)) n = n * 10 + uint32_t(*p.cur++ - '0');
    if (terminator != 0) {
        if (*p.cur != terminator) parse_abort(p, 2);
        p.cur++;
    }
    trace_pop(&p.trace);
    return n;
}

entry_ref read_type_number(stab_parser& p)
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

std::string_view read_name(stab_parser& p, char delimiter)
{
    trace_push(&p.trace, LOC_READ_NAME);
    const char* end = p.cur;
    while (*end != 0 && *end != delimiter) end++;
    if (*end == 0) parse_abort(p, 1);
    size_t length = size_t(end - p.cur);
    if (length >= size_t(STAB_NAME_BUFFER)) parse_abort(p, ERR_NAME_TOO_LONG);
    std::string_view name(p.cur, length);
    p.cur = end + 1;
    trace_pop(&p.trace);
    return name;
}

uint8_t read_descriptor(stab_parser& p, letter_table table, entry_ref* type_number)
{
    trace_push(&p.trace, LOC_READ_DESCRIPTOR);
    if (*p.cur == 0) parse_abort(p, 1);
    uint8_t code = lookup_letter(table, *p.cur);
    if (code == LETTER_NONE) parse_abort(p, 2);
    if (code != 0) p.cur++;
    *type_number = read_type_number(p);
    trace_pop(&p.trace);
    return code;
}

uint8_t read_name_and_descriptor(stab_parser& p, letter_table table, std::string_view* name,
                                 entry_ref* type_number)
{
    trace_push(&p.trace, LOC_READ_NAME_AND_DESCRIPTOR);
    *name = read_name(p, ':');
    uint8_t code = read_descriptor(p, table, type_number);
    trace_pop(&p.trace);
    return code;
}

// A type defined as itself (void) must not point at its own entry.
void set_symb(dbase_entry* entry, const entry_ref& ref)
{
    if (entry && !(ref == entry->key)) entry->symb = ref;
}
