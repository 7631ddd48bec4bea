// dwarf_fuzz.cpp: libFuzzer harness on the DWARF input. Each input is taken as a loaded
// file: accepted as the driver accepts one, read from its DWARF, completed by the symbol
// walk and converted, as a run without stabs goes. Start it from real objects:
//
//   build/fuzz/objxlat/objxlat_dwarf_fuzz CORPUS_DIR objxlat/tests/conv_fixtures
// (built with -DOBJXLAT_FUZZ=ON by clang; see objxlat/CMakeLists.txt)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "coff.h"
#include "convert.h"
#include "dbase.h"
#include "dwarf_walk.h"
#include "elf.h"
#include "elf_symbols.h"
#include "run_settings.h"
#include "stab_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The messages go nowhere; the sources the input names are copied into a scratch
    // directory of the run's own.
    static FILE* sink = std::fopen("/dev/null", "w");
    const run_settings run{true, sink};
    static std::string dest = [] {
        char dir[] = "/tmp/objxlat-fuzz-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp") + "/out";
    }();
    if (size < 52 || size > (1u << 24) || !elf_accept(data, uint32_t(size)))
        return 0;
    // The reader works in the bytes it is given, as in the loaded input of a run.
    std::vector<uint8_t> input(data, data + size);
    elf_dbase* db = walk_dwarf(input.data(), uint32_t(size), run);
    if (!db)
        return 0;
    if (walk_symbol_table(elf_view_of(input.data(), uint32_t(size)), db, run) >= 0) {
        if (coff_image* img = coff_create(0, dest.c_str())) {
            stabs_to_coff(db, img, run);
            coff_free(img);
        }
    }
    dbase_free(db);
    return 0;
}
