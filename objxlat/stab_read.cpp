// stab_read.cpp: the letter tables and the readers every stab-text parse is built from
// that aren't inline in stab_parser.h. A reader that meets malformed text ends the
// whole parse through parse_abort; its location code stays on the stack.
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
