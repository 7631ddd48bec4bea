// stab_entry.h: parsing one stab (or ELF symbol) into database entries.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string_view>

struct elf_dbase;
struct run_settings;

constexpr uint8_t STAB_ELF_SYMBOL = 0xFF;   // type used for ELF symbols

// 0 on success, 825 without a trace stack, else 16 * innermost location + error code.
// The trace of a failed parse and other messages go to run.out.
int parse_stab_entry(elf_dbase* db, const char* text, uint8_t type, uint16_t desc, uint32_t value,
                     const run_settings& run);

// The part of an ELF symbol's name a stab entry is named by: count.3 gives count.
std::string_view elf_short_name(const char* text);
