// dump.h: the text dump of the stab database.
#pragma once
#include <cstdio>

struct elf_dbase;

// The sequence's entries, in sequence order.
void dump_sequence(const elf_dbase* db, FILE* out);
// Every pass, in order, into an open stream.
void dump_database(const elf_dbase* db, FILE* out);
