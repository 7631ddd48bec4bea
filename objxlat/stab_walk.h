// stab_walk.h: the walk of the ".stab" section (the ELF symbol table's is elf_symbols.h).
#pragma once
#include <cstdint>
#include <cstdio>

struct elf_dbase;
struct elf_shdr;
struct elf_view;
struct run_settings;

// The section the stab walk reads: the first named ".stab", in section-header order.
const elf_shdr* stab_section(const elf_view& elf);

// Prints what it reports to run.out. In the extended mode an entry that can't be parsed is
// reported and skipped instead of ending the walk.
elf_dbase* walk_stab_section(const elf_view& elf, const run_settings& run);
