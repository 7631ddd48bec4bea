// dbase.cpp: placeholder until the stab database lands.
#include "dbase.h"

elf_dbase* dbase_create() { return nullptr; }
void dbase_free(elf_dbase* db) { delete db; }
entry_table* table_create() { return nullptr; }
void table_free(entry_table* t) { delete t; }
dbase_entry* table_insert(entry_table*, uint16_t, uint16_t, const char*, int32_t, int32_t)
{ return nullptr; }
dbase_entry* table_insert_ref(entry_table*, const entry_ref*, const char*, int32_t, int32_t)
{ return nullptr; }
dbase_entry* table_lookup(const entry_table*, uint16_t, uint16_t, uint16_t) { return nullptr; }
dbase_entry* table_lookup_ref(const entry_table*, const entry_ref&) { return nullptr; }
uint32_t dbase_append(elf_dbase*, const entry_ref&) { return 0; }
dbase_entry* dbase_find_name(elf_dbase*, const char*) { return nullptr; }
