// symbols.h: what a symbol-table entry means, for the checks and the listing: the names
// of storage classes and basic types, the type word as C-like text, which symbols open a
// function, and which function each line entry belongs to.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct coff_file;

constexpr uint8_t DT_NON = 0, DT_PTR = 1, DT_FCN = 2, DT_ARY = 3;
constexpr uint16_t T_STRUCT = 8, T_UNION = 9, T_ENUM = 10;

// "C_EXT" and so on; "" for a class without a name.
const char* coff_class_name(uint8_t sclass);
// "T_INT" and so on, for the basic type in bits 0-3.
const char* coff_basic_name(uint16_t type);
// The derivation at position k (0 outermost, bits 4-5), 0 to 5.
inline uint8_t coff_derivation(uint16_t type, int k) { return uint8_t((type >> (4 + 2 * k)) & 3); }
// Why the type word is no C type ("a derivation after an empty one" and so on), or "".
std::string coff_type_fault(uint16_t type);
// The tag class a structure, union or enumeration type refers to; 0 for other types.
uint8_t coff_tag_class_for(uint16_t type);

// Which indexes start a symbol rather than hold one of its auxiliary entries.
std::vector<bool> coff_symbol_starts(const coff_file& f);
// Symbol i (a symbol, not an auxiliary entry) opens a function: an external or static
// symbol with an auxiliary entry whose type is a function, or an external one that ".bf"
// follows.
bool coff_is_function(const coff_file& f, uint32_t i);
// The type word of symbol i as C-like text: "struct point *[10]", "function returning
// int"; the tag's name from the auxiliary entry, array bounds from an array entry.
std::string coff_type_text(const coff_file& f, uint32_t i);

// For each line entry, the function symbol it belongs to (the one its function's own
// entry names) or UINT32_MAX, and the absolute source line (the function's line from its
// ".bf" plus the entry's line, less one, in 16 bits; the function's own entry gets the
// function's line).
struct coff_line_owner {
    uint32_t function = UINT32_MAX;
    uint32_t line = 0;
};
std::vector<coff_line_owner> coff_line_owners(const coff_file& f);
