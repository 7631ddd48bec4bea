// error_codes.h: the error codes the stab parser's and the conversion's routines abort
// with. A reported number is 16 x the innermost location code + the error code, so a code
// means something only together with the routine that raised it; the table below lists
// every routine each code is raised in and fails the build when two codes share a routine
// and a value, or when a value doesn't fit below 16. Where two faults of one routine have
// always been reported by one number, one code names both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "trace_codes.h"

// The stab readers.
constexpr int ERR_DECIMAL_AT_END = 1;         // read_decimal: the text ends where a number starts
constexpr int ERR_DECIMAL_TERMINATOR = 2;     // read_decimal: the terminator isn't there
constexpr int ERR_NAME_UNENDED = 1;           // read_name: the text ends before the delimiter
constexpr int ERR_NAME_TOO_LONG = 2;          // read_name: the name is too long
constexpr int ERR_DESCRIPTOR_AT_END = 1;      // read_descriptor: the text ends where it starts
constexpr int ERR_DESCRIPTOR_LETTER = 2;      // read_descriptor: a letter the table doesn't hold

// The stab handlers.
constexpr int ERR_SYMBOL_NO_MEMORY = 3;       // a class symbol's or function's entry
constexpr int ERR_TEXT_AFTER_TYPE = 4;        // a type number followed by neither "=" nor the end
constexpr int ERR_ENTRY_NO_MEMORY = 1;        // a source's, marker's or ELF symbol's entry
constexpr int ERR_TEXT_TOO_LONG = 2;          // a source file name that doesn't fit its buffer

// The type descriptors.
constexpr int ERR_BOUND_AT_END = 1;           // read_bound: the text ends where a bound starts
constexpr int ERR_BOUND_TERMINATOR = 2;       // read_bound: the terminator isn't there
constexpr int ERR_RANGE_NO_SEMICOLON = 1;     // read_range: no ";" after the base type
constexpr int ERR_SIZE_NO_S = 1;              // read_size_attribute: no "s" after "@"
constexpr int ERR_MEMBER_NO_MEMORY = 3;       // parse_members
constexpr int ERR_MEMBER_TEXT_ENDS = 4;       // parse_members: the text ends after a type number
constexpr int ERR_MEMBER_AFTER_TYPE = 5;      // parse_members: neither "=", "," nor the end
constexpr int ERR_ENUMERATOR_NO_MEMORY = 3;   // parse_enumerators
constexpr int ERR_ENUMERATOR_TYPE_NUMBER = 4; // parse_enumerators: a value in parentheses
constexpr int ERR_ARRAY_NO_R = 1;             // parse_array: no "r" after "a"
constexpr int ERR_ARRAY_NO_SEMICOLON = 3;     // parse_array: no ";" after the index type
constexpr int ERR_TYPE_NO_MEMORY = 3;         // parse_type_def: the entry of an "=" definition
constexpr int ERR_TYPE_SIZE_LETTER = 5;       // parse_type_def: "@" then neither a number nor "r"
constexpr int ERR_TYPE_AGGREGATE_NO_MEMORY = 6;   // parse_type_def: an anonymous aggregate
constexpr int ERR_TYPE_SIZE_UNENDED = 8;      // parse_type_def: the text ends in a size attribute
constexpr int ERR_NESTING_TOO_DEEP = 9;       // parse_type_def: MAX_TYPE_NESTING passed
constexpr int ERR_CROSS_REFERENCE_KIND = 2;   // parse_cross_reference: not "s", "u" or "e"
constexpr int ERR_CROSS_REFERENCE_NO_MEMORY = 3;  // parse_cross_reference

// The conversion's types and auxiliary entries.
constexpr int ERR_AUX_APPEND = 1;             // an auxiliary entry can't be appended
constexpr int ERR_LINE_FIXUP = 2;             // aux_function: the fix-up can't be added
constexpr int ERR_TYPE_KIND = 3;              // type_word: a kind no type word is made of
constexpr int ERR_TOO_MANY_DERIVATIONS = 5;   // type_word: more than six
constexpr int ERR_SYMBOL_APPEND = 1;          // emit_symbol: no symbol entry can be appended
constexpr int ERR_SYMBOL_NAME = 2;            // emit_symbol: the name can't be stored
constexpr int ERR_MARKER_APPEND = 3;          // ".bf", ".bb", ".eb", ".ef": the symbol
constexpr int ERR_MARKER_NAME = 4;            // ... its name
constexpr int ERR_MARKER_AUX = 5;             // ... its auxiliary entry
constexpr int ERR_MEMBER_CHAIN = 7;           // emit_members: too long (or cyclic) a chain
constexpr int ERR_TAG_APPEND = 1;             // emit_aggregate: the tag or ".eos" symbol
constexpr int ERR_TAG_NAME = 2;               // ... its name
constexpr int ERR_TAG_AUX = 5;                // ... its auxiliary entry
constexpr int ERR_TAG_CLASS = 6;              // emit_aggregate: not a structure, union or enum

// The conversion.
constexpr int ERR_COPIED_NO_MEMORY = 2;       // resolve_source: the copied file isn't remembered
// resolve_source: the source copy failed; copy_source gives these negated.
constexpr int ERR_COPY_PATH = 10;             // the copy's path is too long, or isn't created
constexpr int ERR_COPY_OPEN = 11;             // the copy can't be opened otherwise
constexpr int ERR_COPY_READ = 12;             // the source can't be read
constexpr int ERR_COPY_WRITE = 13;            // the copy can't be written whole
constexpr int ERR_FILE_APPEND = 1;            // emit_file: the ".file" symbol
constexpr int ERR_FILE_NAME = 2;              // ... its name
constexpr int ERR_FILE_AUX = 3;               // ... its auxiliary entry
constexpr int ERR_FILE_AUX_NAME = 4;          // ... the base name in it
constexpr int ERR_TOO_MANY_FILES = 1;         // source_file: CONV_MAX_OPEN_FILES open
// function_start: a class letter other than "F" or "f", or its line entry can't be added.
constexpr int ERR_FUNCTION_NOT_WRITTEN = 1;
constexpr int ERR_LINE_APPEND = 1;            // line_marker: the line entry can't be added
constexpr int ERR_LOCAL_TAG_KIND = 2;         // local_symbol: a tag not a structure, union or enum
// local_symbol: a tag whose members can't be resolved, or a class letter it has no form for.
constexpr int ERR_LOCAL_NOT_WRITTEN = 3;
constexpr int ERR_CLASS_LETTER = 1;           // a variable's class letter doesn't fit its kind
constexpr int ERR_UNKNOWN_ENTRY = 1;          // an entry of a category nothing converts

struct error_site {
    uint16_t location;
    int code;
};

constexpr error_site ERROR_SITES[] = {
    {LOC_READ_DECIMAL, ERR_DECIMAL_AT_END},
    {LOC_READ_DECIMAL, ERR_DECIMAL_TERMINATOR},
    {LOC_READ_NAME, ERR_NAME_UNENDED},
    {LOC_READ_NAME, ERR_NAME_TOO_LONG},
    {LOC_READ_DESCRIPTOR, ERR_DESCRIPTOR_AT_END},
    {LOC_READ_DESCRIPTOR, ERR_DESCRIPTOR_LETTER},

    {LOC_PARSE_CLASS_SYMBOL, ERR_SYMBOL_NO_MEMORY},
    {LOC_PARSE_FUNCTION, ERR_SYMBOL_NO_MEMORY},
    {LOC_PARSE_CLASS_SYMBOL, ERR_TEXT_AFTER_TYPE},
    {LOC_PARSE_FUNCTION, ERR_TEXT_AFTER_TYPE},
    {LOC_PARSE_SOURCE_FILE, ERR_ENTRY_NO_MEMORY},
    {LOC_PARSE_SUB_SOURCE, ERR_ENTRY_NO_MEMORY},
    {LOC_PARSE_MARKER, ERR_ENTRY_NO_MEMORY},
    {LOC_PARSE_ELF_SYMBOL, ERR_ENTRY_NO_MEMORY},
    {LOC_PARSE_SOURCE_FILE, ERR_TEXT_TOO_LONG},

    {LOC_READ_BOUND, ERR_BOUND_AT_END},
    {LOC_READ_BOUND, ERR_BOUND_TERMINATOR},
    {LOC_READ_RANGE, ERR_RANGE_NO_SEMICOLON},
    {LOC_READ_SIZE_ATTRIBUTE, ERR_SIZE_NO_S},
    {LOC_PARSE_MEMBERS, ERR_MEMBER_NO_MEMORY},
    {LOC_PARSE_MEMBERS, ERR_MEMBER_TEXT_ENDS},
    {LOC_PARSE_MEMBERS, ERR_MEMBER_AFTER_TYPE},
    {LOC_PARSE_ENUMERATORS, ERR_ENUMERATOR_NO_MEMORY},
    {LOC_PARSE_ENUMERATORS, ERR_ENUMERATOR_TYPE_NUMBER},
    {LOC_PARSE_ARRAY, ERR_ARRAY_NO_R},
    {LOC_PARSE_ARRAY, ERR_ARRAY_NO_SEMICOLON},
    {LOC_PARSE_TYPE_DEF, ERR_TYPE_NO_MEMORY},
    {LOC_PARSE_TYPE_DEF, ERR_TYPE_SIZE_LETTER},
    {LOC_PARSE_TYPE_DEF, ERR_TYPE_AGGREGATE_NO_MEMORY},
    {LOC_PARSE_TYPE_DEF, ERR_TYPE_SIZE_UNENDED},
    {LOC_PARSE_TYPE_DEF, ERR_NESTING_TOO_DEEP},
    {LOC_PARSE_CROSS_REFERENCE, ERR_CROSS_REFERENCE_KIND},
    {LOC_PARSE_CROSS_REFERENCE, ERR_CROSS_REFERENCE_NO_MEMORY},

    {LOC_AUX_TAG, ERR_AUX_APPEND},
    {LOC_AUX_ARRAY, ERR_AUX_APPEND},
    {LOC_AUX_FUNCTION, ERR_AUX_APPEND},
    {LOC_AUX_FUNCTION, ERR_LINE_FIXUP},
    {LOC_AUX_FUNCTION, ERR_MARKER_APPEND},
    {LOC_AUX_FUNCTION, ERR_MARKER_NAME},
    {LOC_AUX_FUNCTION, ERR_MARKER_AUX},
    {LOC_TYPE_WORD, ERR_TYPE_KIND},
    {LOC_TYPE_WORD, ERR_TOO_MANY_DERIVATIONS},
    {LOC_EMIT_SYMBOL, ERR_SYMBOL_APPEND},
    {LOC_EMIT_SYMBOL, ERR_SYMBOL_NAME},
    {LOC_EMIT_MEMBERS, ERR_MEMBER_CHAIN},
    {LOC_EMIT_AGGREGATE, ERR_TAG_APPEND},
    {LOC_EMIT_AGGREGATE, ERR_TAG_NAME},
    {LOC_EMIT_AGGREGATE, ERR_TAG_AUX},
    {LOC_EMIT_AGGREGATE, ERR_TAG_CLASS},

    {LOC_RESOLVE_SOURCE, ERR_COPIED_NO_MEMORY},
    {LOC_RESOLVE_SOURCE, ERR_COPY_PATH},
    {LOC_RESOLVE_SOURCE, ERR_COPY_OPEN},
    {LOC_RESOLVE_SOURCE, ERR_COPY_READ},
    {LOC_RESOLVE_SOURCE, ERR_COPY_WRITE},
    {LOC_EMIT_FILE, ERR_FILE_APPEND},
    {LOC_EMIT_FILE, ERR_FILE_NAME},
    {LOC_EMIT_FILE, ERR_FILE_AUX},
    {LOC_EMIT_FILE, ERR_FILE_AUX_NAME},
    {LOC_SOURCE_FILE, ERR_TOO_MANY_FILES},
    {LOC_SUB_SOURCE, ERR_TOO_MANY_FILES},
    {LOC_FUNCTION, ERR_FUNCTION_NOT_WRITTEN},
    {LOC_FUNCTION_END, ERR_MARKER_APPEND},
    {LOC_FUNCTION_END, ERR_MARKER_NAME},
    {LOC_FUNCTION_END, ERR_MARKER_AUX},
    {LOC_BEGIN_BLOCK, ERR_MARKER_APPEND},
    {LOC_BEGIN_BLOCK, ERR_MARKER_NAME},
    {LOC_BEGIN_BLOCK, ERR_MARKER_AUX},
    {LOC_END_BLOCK, ERR_MARKER_APPEND},
    {LOC_END_BLOCK, ERR_MARKER_NAME},
    {LOC_END_BLOCK, ERR_MARKER_AUX},
    {LOC_LINE, ERR_LINE_APPEND},
    {LOC_LOCAL_SYMBOL, ERR_LOCAL_TAG_KIND},
    {LOC_LOCAL_SYMBOL, ERR_LOCAL_NOT_WRITTEN},
    {LOC_GLOBAL, ERR_CLASS_LETTER},
    {LOC_STATIC, ERR_CLASS_LETTER},
    {LOC_LOCAL_STATIC, ERR_CLASS_LETTER},
    {LOC_REGISTER, ERR_CLASS_LETTER},
    {LOC_ELF_SYMBOL, ERR_CLASS_LETTER},
    {LOC_STABS_TO_COFF, ERR_UNKNOWN_ENTRY},
    {LOC_UNKNOWN, ERR_UNKNOWN_ENTRY},
};

constexpr bool error_sites_sound()
{
    for (size_t i = 0; i < std::size(ERROR_SITES); i++) {
        if (ERROR_SITES[i].code < 1 || ERROR_SITES[i].code > 15) return false;
        for (size_t j = i + 1; j < std::size(ERROR_SITES); j++)
            if (ERROR_SITES[i].location == ERROR_SITES[j].location &&
                ERROR_SITES[i].code == ERROR_SITES[j].code)
                return false;
    }
    return true;
}
static_assert(error_sites_sound(), "every error number names one fault of one routine");
