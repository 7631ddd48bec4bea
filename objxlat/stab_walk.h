// stab_walk.h: the walks of the ".stab" section and of the ELF symbol table.
#pragma once
#include <cstdint>

struct elf_dbase;

elf_dbase* walk_stab_section(const uint8_t* file, uint32_t size);
int walk_symbol_table(const uint8_t* file, uint32_t size, elf_dbase* db);
