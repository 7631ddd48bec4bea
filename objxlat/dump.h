// dump.h: the text dump of the stab database.
#pragma once
#include <cstdint>
#include <cstdio>

struct elf_dbase;

void dump_table(const elf_dbase* db, FILE* out);
void dump_table_by_type(const elf_dbase* db, int32_t t, FILE* out);
void dump_table_by_code(const elf_dbase* db, int32_t c, FILE* out);
void dump_table_by_type_code(const elf_dbase* db, int32_t t, int32_t c, FILE* out);
void dump_sequence(const elf_dbase* db, FILE* out);
void dump_sequence_by_type(const elf_dbase* db, int32_t t, FILE* out);
void dump_sequence_by_code(const elf_dbase* db, int32_t c, FILE* out);
// Every pass, in order, into an open stream.
void dump_database(const elf_dbase* db, FILE* out);
