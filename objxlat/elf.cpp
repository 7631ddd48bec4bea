// elf.cpp: placeholder until the ELF reader lands.
#include "elf.h"

std::unique_ptr<elf_file> elf_load(const char*) { return nullptr; }
bool elf_accept(const uint8_t*, uint32_t) { return false; }
const elf_ehdr* elf_header_of(const uint8_t*, uint32_t) { return nullptr; }
uint16_t elf_section_count(const uint8_t*, uint32_t) { return 0; }
const elf_shdr* elf_section_header(const uint8_t*, uint32_t, uint32_t) { return nullptr; }
const elf_shdr* elf_string_section(const uint8_t*, uint32_t, uint32_t) { return nullptr; }
const char* elf_string(const uint8_t*, const elf_shdr*, uint32_t) { return nullptr; }
const uint8_t* elf_entry(const uint8_t*, const elf_shdr*, uint32_t) { return nullptr; }
const uint8_t* elf_section_data(const uint8_t*, uint32_t, const elf_shdr*, uint32_t*)
{ return nullptr; }
const elf_shdr* elf_section_info(const uint8_t*, uint32_t, uint32_t, char*, uint16_t*, uint8_t*)
{ return nullptr; }
