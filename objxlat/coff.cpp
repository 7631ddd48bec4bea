// coff.cpp: placeholder until the COFF image lands.
#include "coff.h"

std::string coff_host_path(const std::string& path) { return path; }
coff_image* coff_create(uint16_t, const char*) { return nullptr; }
void coff_free(coff_image* img) { delete img; }
int coff_add_copied_file(coff_image*, const char*) { return COPIED_NO_MEMORY; }
uint32_t coff_symbol_count(const coff_image*) { return 0; }
coff_symbol* coff_symbol_at(coff_image*, uint32_t) { return nullptr; }
uint32_t coff_line_count(const coff_image*) { return 0; }
uint16_t coff_last_line(const coff_image*) { return 0; }
bool coff_add_line(coff_image*, uint16_t, uint32_t) { return false; }
uint32_t coff_add_line_fixup(coff_image*, uint32_t) { return 0; }
coff_symbol* coff_fixup_symbol(coff_image*, uint32_t) { return nullptr; }
int coff_set_name(coff_image*, uint8_t*, int, const char*) { return 0; }
coff_symbol* coff_new_symbol(coff_image*) { return nullptr; }
uint8_t* coff_new_aux(coff_image*) { return nullptr; }
coff_section_header* coff_add_section(coff_image*, const char*, const uint8_t*, uint32_t)
{ return nullptr; }
uint32_t write_chunked(int, const uint8_t*, uint32_t) { return 0; }
uint32_t coff_write(coff_image*, const char*) { return 0; }
