// convert.h: the translation of the stab database into the COFF symbol table.
#pragma once
#include <cstdint>
#include <cstdio>

struct elf_dbase;
struct coff_image;
struct conv_context;
struct dbase_entry;
struct coff_symbol;
struct host_file_id;
struct run_settings;

// Messages go to run.out.
int stabs_to_coff(elf_dbase* db, coff_image* img, const run_settings& run);
coff_symbol* emit_file(conv_context& c, dbase_entry* source);
int resolve_source(conv_context& c, dbase_entry* source, char* name_buffer);
// Copies source, opened as described by opened, into dest_dir under the base name of
// source_path: the bytes copied, or an ERR_COPY_ code (error_codes.h) negated.
int copy_source(FILE* source, const char* dest_dir, const char* source_path,
                const host_file_id& opened);
