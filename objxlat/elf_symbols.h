// elf_symbols.h: the ELF symbol table of the loaded input, and the walk that completes
// the database from it, whichever reader filled the database.
#pragma once
#include <cstdint>
#include <cstdio>

struct elf_dbase;
struct elf_shdr;
struct elf_view;
struct run_settings;

// The symbol table the walk reads: the last section of type SHT_SYMTAB, the string
// section of its names, and its entry count.
struct elf_symbol_table {
    const elf_shdr* symtab;
    const elf_shdr* names;
    uint32_t count;
};

// False when the file has no symbol table the walk can read.
bool elf_locate_symbols(const elf_view& elf, elf_symbol_table* out);
// The name of symbol i when it is one the walk passes on; nullptr otherwise.
const char* elf_walked_symbol_name(const elf_view& elf, const elf_symbol_table& syms, uint32_t i);

// The number of ELF symbols passed to the parser (0 or more), or a negative value on
// failure; what it reports goes to run.out.
int walk_symbol_table(const elf_view& elf, elf_dbase* db, const run_settings& run);
