// stab_entry.cpp: placeholder until the stab entry parser lands.
#include "stab_entry.h"

int parse_stab_entry(elf_dbase*, const char*, uint8_t, uint16_t, uint32_t) { return 0; }
