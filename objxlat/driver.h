// driver.h: the converter's main routine, and the steps of its run that the benchmark
// times one by one.
#pragma once
#include <cstdio>

struct coff_image;
struct elf_dbase;
struct elf_file;

int objxlat_main(int argc, char** argv);

// Adds the input's allocated sections to the image, in ELF order; with extended (-x)
// also numbers db's entries by COFF section. 0, or status 5 after "Add section failed ".
int driver_add_sections(const elf_file& elf, coff_image* img, elf_dbase* db, bool extended,
                        FILE* out);
