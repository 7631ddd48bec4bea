// driver.cpp: the converter's run. Loads the ELF input, creates the COFF image and the
// destination tree, fills the stab database, copies the allocated sections, converts
// the database into symbols, writes the COFF file and, when asked, the dump. Each
// failure prints one line on the message stream and picks the exit status; any output
// not written whole makes it 6. A signal ends the run with status 1, a failed allocation
// with 7, neither leaving a temporary behind.
#include "driver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "coff.h"
#include "convert.h"
#include "dbase.h"
#include "dump.h"
#include "dwarf_walk.h"
#include "elf.h"
#include "elf_symbols.h"
#include "hostfs.h"
#include "run_settings.h"
#include "stab_walk.h"

namespace {

struct image_deleter {
    void operator()(coff_image* img) const { coff_free(img); }
};
struct dbase_deleter {
    void operator()(elf_dbase* db) const { dbase_free(db); }
};

uint32_t coff_kind(uint8_t kind_flags)
{
    if (kind_flags & SHF_EXECINSTR)
        return SECTION_TEXT;
    if (kind_flags & ELF_KIND_CONTENTS)
        return SECTION_DATA;
    return SECTION_BSS;
}

enum dump_outcome { DUMP_WRITTEN, DUMP_NOT_OPENED, DUMP_WRITE_FAILED };

// Writes the dump whole to path, or leaves nothing new there.
dump_outcome write_dump(const elf_dbase* db, const std::string& path)
{
    host_output file;
    int fd = host_output_open(&file, path);
    FILE* dump = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !dump && errno == ENOMEM)
        host_out_of_memory();
    if (!dump)
        return DUMP_NOT_OPENED;
    dump_database(db, dump);
    bool written = !ferror(dump);
    written = fclose(dump) == 0 && written;
    file.fd = -1;                       // closed with the stream
    if (!written || !host_output_commit(&file))
        return DUMP_WRITE_FAILED;
    return DUMP_WRITTEN;
}

int usage(FILE* out)
{
    fprintf(out,
            "use objxlat [input elf file] [destination path] [destination name] {Dump file}\n");
    return 0;
}

int run(int argc, char** argv, FILE* out)
{
    // Options come first; "--" ends them, so that an input named "-x" can be given.
    int first = 1;
    run_settings run;
    run.out = out;
    while (first < argc && argv[first][0] == '-' && argv[first][1] != 0) {
        const char* option = argv[first++];
        if (strcmp(option, "--") == 0)
            break;
        if (strcmp(option, "-x") == 0)
            run.extended = true;
        else if (strcmp(option, "--stabs") == 0)
            run.reader = READ_STABS;
        else if (strcmp(option, "--dwarf") == 0)
            run.reader = READ_DWARF;
        else
            return usage(out);
    }
    if (argc - first < 3)
        return usage(out);
    const char* input = argv[first];
    const char* dest_path = argv[first + 1];
    const char* dest_name = argv[first + 2];
    const char* dump_name = argc - first > 3 ? argv[first + 3] : nullptr;

    std::unique_ptr<elf_file> elf = elf_load(input);
    if (!elf) {
        fprintf(out, "Open input file failed\n");
        return 1;
    }
    // The image lives to the end of the run; the database's names are views into the
    // loaded input (of stabs), so db goes before elf.
    std::unique_ptr<coff_image, image_deleter> image(coff_create(0, dest_path));
    coff_image* img = image.get();
    if (!img) {
        fprintf(out, "Failed to create coff image\n");
        return 4;
    }
    // Runs this one follows may have been killed halfway (SIGKILL can't be handled).
    host_remove_stale_temporaries(dest_path);
    // The stabs when the file has them (or is read as stabs), else its DWARF.
    const elf_view& view = elf->view;
    std::unique_ptr<elf_dbase, dbase_deleter> db;
    bool from_dwarf = false;
    if (run.reader != READ_DWARF)
        db.reset(walk_stab_section(view, run));
    // An empty .debug_info holds no unit: no DWARF, as a file without the section.
    const elf_shdr* info = elf_find_section(view, ".debug_info");
    if (!db && run.reader != READ_STABS && info && le32_get(info->sh_size) != 0) {
        // DWARF is what current compilers write: it converts as the extended mode does.
        run.extended = true;
        db.reset(walk_dwarf(elf->bytes.get(), view.size, run));
        from_dwarf = true;
    }
    if (!db) {
        fprintf(out, "Unable to create Elf dbase\n");
        return 1;
    }
    // The messages of the run stay as they are; that most of the input went unconverted
    // is said beside them.
    if (db->walk_stopped_at != UINT32_MAX)
        fprintf(stderr,
                "objxlat: warning: stab %u of %u could not be read; the rest were not "
                "converted (-x reads what compilers write)\n",
                unsigned(db->walk_stopped_at), unsigned(db->walk_stab_count));
    bool have_symbols = walk_symbol_table(view, db.get(), run) >= 0;
    int added = driver_add_sections(*elf, img, run);
    if (added != 0)
        return added;
    // The walks and the section copies are done: of the input only the names are read
    // from here on, so the stab entries, most of a large input, needn't stay in memory;
    // the DWARF walk copied every name it kept, so none of that input is read again.
    if (from_dwarf)
        elf.reset();
    else
        elf_release_section(elf.get(), stab_section(view));

    if (have_symbols)
        stabs_to_coff(db.get(), img, run);

    if (coff_write(img, dest_name) == 0) {
        fprintf(out, "Write coff file failed\n");
        return 6;
    }

    if (dump_name) {
        dump_outcome dumped = write_dump(db.get(), std::string(dest_path) + "\\" + dump_name);
        if (dumped == DUMP_NOT_OPENED)
            fprintf(out, "Open dump file failed\n");
        if (dumped == DUMP_WRITE_FAILED) {
            fprintf(out, "Write dump file failed\n");
            return 6;
        }
    }

    db.reset();
    elf.reset();
    // A source copy that failed has been reported by the conversion; the run isn't a
    // success all the same.
    if (img->copy_failed)
        return 6;
    fprintf(out, "Ended\n");
    return 0;
}

}  // namespace

// The image's sections: every allocated section of the input, in ELF order, as text,
// data or bss by its flags; with -x the string table first gets its empty string and the
// database's entries the COFF numbers of their sections.
int driver_add_sections(const elf_file& elf, coff_image* img, const run_settings& run)
{
    // -x: the string table starts with an empty string, so that a name field of zeros
    // (an empty name, such as an unnamed member's) reads as empty, not as the first name.
    if (run.extended)
        if (uint8_t* empty = dyn_append(&img->string_table, 1))
            *empty = 0;

    std::vector<char> name(ELF_NAME_BUFFER);
    const elf_view& view = elf.view;
    uint16_t count = elf_section_count(view);
    std::vector<uint16_t> coff_number(count, 0);    // by ELF section index; 0 for none
    for (uint32_t i = 0; i < count; i++) {
        uint16_t address = 0;
        uint8_t kind_flags = 0;
        const elf_shdr* sh = elf_section_info(view, i, name.data(), &address, &kind_flags);
        if (!sh)
            continue;
        uint32_t kind = coff_kind(kind_flags);
        coff_section_header* h = nullptr;
        if (le32_get(sh->sh_type) == SHT_NOBITS && !elf_has_file_bytes(view, sh)) {
            // No bytes in the file at all: a bss section of its size, whatever its flags.
            kind = SECTION_BSS;
            h = coff_add_bss_section(img, name.data(), le32_get(sh->sh_size));
        } else {
            uint32_t size = 0;
            const uint8_t* bytes = elf_section_data(view, sh, &size);
            if (!bytes)
                continue;
            // A bss section's bytes are never written, so they aren't copied either.
            h = kind == SECTION_BSS ? coff_add_bss_section(img, name.data(), size)
                                    : coff_add_section(img, name.data(), bytes, size);
        }
        if (!h) {
            fprintf(run.out, "Add section failed \n");
            return 5;
        }
        le32_put(h->s_flags, kind);
        le32_put(h->s_paddr, address);
        le32_put(h->s_vaddr, address);
        coff_number[i] = uint16_t(coff_section_count(img));
    }
    if (run.extended)
        img->elf_section_numbers = std::move(coff_number);
    return 0;
}

int objxlat_main(int argc, char** argv)
{
    // Past a file-size limit a write comes back short, like one on a full disk, and takes
    // the same way out instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // A signal or a failed allocation from here on removes the temporaries being
    // written and ends the run (host_arm).
    host_reserve_stack();
    host_run_files files;
    host_arm(&files);
    int status = run(argc, argv, stdout);
    host_disarm();
    fflush(stdout);
    return status;
}
