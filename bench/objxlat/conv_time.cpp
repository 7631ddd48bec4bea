// The conversion, the COFF writer and the dump, timed on their own: the whole run's
// time mixes them with the load and the walks.
//   objxlat_bench_conv input.o [runs]
// Each run walks the input (not timed), converts the database into a new image in a new
// destination directory below the current one (its source copies included), writes the
// COFF file and the dump there, and removes the directory: the conversion changes the
// database, so every run starts from a fresh one. Prints the median (and the least)
// seconds of each step. The image holds the input's sections, as the driver's does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "coff.h"
#include "convert.h"
#include "dbase.h"
#include "dump.h"
#include "elf.h"
#include "stab_walk.h"

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// An image with every section of the input that has bytes in the file.
static coff_image* image_of(const elf_file& elf, const std::string& dest)
{
    coff_image* img = coff_create(0, dest.c_str());
    if (!img) return nullptr;
    std::vector<char> name(ELF_NAME_BUFFER);
    uint16_t count = elf_section_count(elf.data(), elf.size());
    for (uint32_t i = 0; i < count; i++) {
        uint16_t address = 0;
        uint8_t kind = 0;
        const elf_shdr* sh = elf_section_info(elf.data(), elf.size(), i, name.data(), &address, &kind);
        uint32_t size = 0;
        const uint8_t* bytes = sh ? elf_section_data(elf.data(), elf.size(), sh, &size) : nullptr;
        coff_section_header* h = bytes ? coff_add_section(img, name.data(), bytes, size) : nullptr;
        if (h) le32_put(h->s_flags, kind & SHF_EXECINSTR ? SECTION_TEXT : SECTION_DATA);
    }
    return img;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: objxlat_bench_conv input.o [runs]\n");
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
    std::vector<double> conv, write, dump;
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    for (int r = 0; r < runs; r++) {
        elf_dbase* db = walk_stab_section(elf->data(), elf->size(), sink);
        if (!db || walk_symbol_table(elf->data(), elf->size(), db, sink) < 0) {
            fprintf(stderr, "cannot walk %s\n", argv[1]);
            return 1;
        }
        std::string dest = "bench-conv-" + std::to_string(r);
        std::filesystem::remove_all(dest);
        coff_image* img = image_of(*elf, dest);
        if (!img) return 1;
        auto t0 = clock::now();
        stabs_to_coff(db, img, sink);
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
        conv.push_back(seconds(t0, t1));
        write.push_back(seconds(t1, t2));
        dump.push_back(seconds(t2, t3));
    }
    fclose(sink);
    printf("conversion %.4f s (least %.4f), write %.4f s (least %.4f), dump %.4f s (least %.4f), "
           "median of %d\n", median(conv), least(conv), median(write), least(write), median(dump),
           least(dump), runs);
    return 0;
}
