// driver.h: the converter's main routine, and the steps of its run that the benchmark
// times one by one.
#pragma once
#include <cstdio>

struct coff_image;
struct elf_file;
struct run_settings;

int objxlat_main(int argc, char** argv);

// Adds the input's allocated sections to the image, in ELF order; in the extended mode
// also notes in the image the COFF number of each, for the conversion to give the
// symbols. 0, or status 5 after "Add section failed " (on run.out).
int driver_add_sections(const elf_file& elf, coff_image* img, const run_settings& run);
