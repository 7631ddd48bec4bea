// stab_walk.cpp: placeholder until the walks land.
#include "stab_walk.h"

elf_dbase* walk_stab_section(const uint8_t*, uint32_t) { return nullptr; }
int walk_symbol_table(const uint8_t*, uint32_t, elf_dbase*) { return -1; }
