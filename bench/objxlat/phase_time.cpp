// The steps of a run timed one by one, since the whole run's time mixes them: the stab
// (or DWARF) walk, the ELF symbol walk, the section copy, the conversion, the COFF writer
// and the dump.
//   objxlat_bench_phases [-x | --dwarf] input.o [runs]
// Each run walks the loaded input (loaded anew for the DWARF walk, which relocates the
// debugging sections in its bytes) into a new database, adds the sections to a new image
// in a new destination directory below the current one as the driver does (its own step,
// section kinds and numbering), converts the database (its source copies included),
// writes the COFF file and the dump there, and removes the directory: the conversion
// changes the database, so every run starts from a fresh one. Prints the median (and the
// least) seconds of each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "coff.h"
#include "convert.h"
#include "dbase.h"
#include "driver.h"
#include "dump.h"
#include "dwarf_walk.h"
#include "elf.h"
#include "elf_symbols.h"
#include "run_settings.h"
#include "stab_walk.h"

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int main(int argc, char** argv)
{
    bool dwarf = argc > 1 && std::string(argv[1]) == "--dwarf";
    bool extended = dwarf || (argc > 1 && std::string(argv[1]) == "-x");
    int first = extended ? 2 : 1;
    if (argc <= first) {
        fprintf(stderr, "usage: objxlat_bench_phases [-x | --dwarf] input.o [runs]\n");
        return 2;
    }
    int runs = argc > first + 1 ? std::max(1, atoi(argv[first + 1])) : 5;
    std::unique_ptr<elf_file> elf = elf_load(argv[first]);
    if (!elf) {
        fprintf(stderr, "cannot load %s\n", argv[first]);
        return 1;
    }
    FILE* sink = fopen("/dev/null", "w");
    if (!sink) return 1;
    const run_settings run{extended, sink};
    std::vector<double> stab, symbols, sections, conv, write, dump;
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (int r = 0; r < runs; r++) {
        if (dwarf && r > 0 && !(elf = elf_load(argv[first]))) return 1;
        auto w0 = clock::now();
        elf_dbase* db = dwarf ? walk_dwarf(elf->bytes.get(), elf->view.size, run)
                              : walk_stab_section(elf->view, run);
        auto w1 = clock::now();
        if (!db || walk_symbol_table(elf->view, db, run) < 0) {
            fprintf(stderr, "cannot walk %s\n", argv[first]);
            return 1;
        }
        auto w2 = clock::now();
        std::string dest = "bench-phases-" + std::to_string(r);
        std::filesystem::remove_all(dest);
        coff_image* img = coff_create(0, dest.c_str());
        if (!img) return 1;
        auto s0 = clock::now();
        if (driver_add_sections(*elf, img, run) != 0) return 1;
        auto t0 = clock::now();
        stabs_to_coff(db, img, run);
        auto t1 = clock::now();
        bool written = coff_write(img, "x.coff") != 0;
        auto t2 = clock::now();
        FILE* out = fopen((dest + "/dump.txt").c_str(), "w");
        if (!written || !out) return 1;
        dump_database(db, out);
        fclose(out);
        auto t3 = clock::now();
        coff_free(img);
        dbase_free(db);
        std::filesystem::remove_all(dest);
        stab.push_back(seconds(w0, w1));
        symbols.push_back(seconds(w1, w2));
        sections.push_back(seconds(s0, t0));
        conv.push_back(seconds(t0, t1));
        write.push_back(seconds(t1, t2));
        dump.push_back(seconds(t2, t3));
    }
    fclose(sink);
    printf("median of %d runs (least)\n", runs);
    const std::pair<const char*, const std::vector<double>*> steps[] = {
        { dwarf ? "DWARF walk" : "stab walk", &stab }, { "symbol walk", &symbols }, { "sections", &sections },
        { "conversion", &conv },
        { "write", &write }, { "dump", &dump },
    };
    for (const auto& [what, times] : steps)
        printf("%-12s %.4f s (%.4f)\n", what, median(*times), least(*times));
    return 0;
}
