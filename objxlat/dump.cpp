// dump.cpp: placeholder until the database dump lands.
#include "dump.h"

void dump_table(const elf_dbase*, FILE*) {}
void dump_table_by_type(const elf_dbase*, int32_t, FILE*) {}
void dump_table_by_code(const elf_dbase*, int32_t, FILE*) {}
void dump_table_by_type_code(const elf_dbase*, int32_t, int32_t, FILE*) {}
void dump_sequence(const elf_dbase*, FILE*) {}
void dump_sequence_by_type(const elf_dbase*, int32_t, FILE*) {}
void dump_sequence_by_code(const elf_dbase*, int32_t, FILE*) {}
void dump_database(const elf_dbase*, FILE*) {}
