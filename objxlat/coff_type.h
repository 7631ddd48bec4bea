// coff_type.h: the conversion context, COFF type words and auxiliary entries, and the
// emission of symbols and aggregates. Shared by convert.cpp and coff_type.cpp only.
#pragma once
#include <cstdint>

#include "coff.h"
#include "dbase.h"
#include "stab_read.h"

struct conv_context;
using aux_builder_fn = void (*)(conv_context& c, dbase_entry* entry, uint32_t symbol_index);

struct conv_context {
    elf_dbase* dbase = nullptr;
    coff_image* image = nullptr;
    trace_stack trace;                   // capacity 1024
    uint32_t file_depth = 0;
    uint32_t file_stack[256] = {};
    int32_t func_aux = -1;               // open function's auxiliary entry, -1 for none
    uint16_t func_section = 0;
    uint32_t func_address = 0;
    uint16_t func_line = 0;
    uint16_t fake_count = 0;             // unnamed aggregates named so far
    uint32_t tag_index = 0;              // set by type_word
    uint16_t type_size = 0;              // set by type_word
    uint16_t dims[8] = {};               // set by type_word; 0xFFFF where unset
    aux_builder_fn aux_builder = nullptr;   // set by type_word
};

// The conversion's non-local exit: thrown by convert_abort, caught only in stabs_to_coff.
struct convert_failure {
    int code;
};

[[noreturn]] inline void convert_abort(conv_context&, int code) { throw convert_failure{code}; }

uint16_t basic_type_code(const char* name);
uint16_t type_word(conv_context& c, dbase_entry* entry);
void aux_none(conv_context& c, dbase_entry* entry, uint32_t symbol_index);
void aux_tag(conv_context& c, dbase_entry* entry, uint32_t symbol_index);
void aux_array(conv_context& c, dbase_entry* entry, uint32_t symbol_index);
void aux_function(conv_context& c, dbase_entry* entry, uint32_t symbol_index);
uint32_t emit_symbol(conv_context& c, dbase_entry* entry, uint16_t section, uint8_t sclass,
                     uint32_t value);
void emit_members(conv_context& c, uint8_t member_class, dbase_entry* last_member);
uint32_t emit_aggregate(conv_context& c, dbase_entry* last_member, uint8_t tag_class,
                        const char* name, uint16_t size);
