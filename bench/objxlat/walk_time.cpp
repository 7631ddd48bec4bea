// The two walks that fill the stab database, timed on their own: the whole run's time
// mixes them with the load, the conversion and the writes.
//   objxlat_bench_walk input.o [runs]
// Prints the median (and the least) seconds of the stab walk and of the symbol walk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbase.h"
#include "elf.h"
#include "stab_walk.h"

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: objxlat_bench_walk input.o [runs]\n");
        return 2;
    }
    int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    std::unique_ptr<elf_file> elf = elf_load(argv[1]);
    if (!elf) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    FILE* sink = fopen("/dev/null", "w");
    if (!sink) return 1;
    std::vector<double> stab, symbols;
    using clock = std::chrono::steady_clock;
    for (int r = 0; r < runs; r++) {
        auto t0 = clock::now();
        elf_dbase* db = walk_stab_section(elf->data(), elf->size(), sink);
        auto t1 = clock::now();
        if (!db) return 1;
        walk_symbol_table(elf->data(), elf->size(), db, sink);
        auto t2 = clock::now();
        dbase_free(db);
        stab.push_back(std::chrono::duration<double>(t1 - t0).count());
        symbols.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    fclose(sink);
    printf("stab walk %.4f s (least %.4f), symbol walk %.4f s (least %.4f), median of %d\n",
           median(stab), *std::min_element(stab.begin(), stab.end()), median(symbols),
           *std::min_element(symbols.begin(), symbols.end()), runs);
    return 0;
}
