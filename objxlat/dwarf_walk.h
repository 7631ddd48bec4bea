// dwarf_walk.h: the DWARF input. The debugging entries of a relocatable ELF32 object (or
// of an ld -r combination of many) are read through libdw and libdwfl, which applies the
// relocations of the debugging sections, and translated into the stab database: the
// entries the stab walk records from gcc's stabs for the same program, so that the
// extended conversion writes the same COFF from either.
#pragma once
#include <cstdint>
#include <cstdio>

struct elf_dbase;
struct run_settings;

// A new database, filled from the DWARF of file (size bytes, already accepted) for the
// extended mode, which run must be in: the symbol walk completes it, and the conversion
// converts it, as one from stabs. libdwfl works in file's own bytes: of them only the
// headers, the string and symbol tables and the allocated sections are as they were when
// this returns. nullptr when libdw can't read the file's DWARF at all; the reason is
// printed to run.out first. A unit or an entry that can't be read is reported to out and
// left out; what the database can't express (a location other than a frame offset, a
// register or an address) is noted in the database for the dump.
elf_dbase* walk_dwarf(uint8_t* file, uint32_t size, const run_settings& run);

// Deepest nesting of types, or of blocks inside a function, that is followed; deeper ones
// are noted and converted as types that can't be resolved, or left out.
constexpr int DWARF_NESTING_LIMIT = 256;
