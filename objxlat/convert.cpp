// convert.cpp: placeholder until the symbol conversion lands.
#include "convert.h"

int stabs_to_coff(elf_dbase*, coff_image*) { return 0; }
