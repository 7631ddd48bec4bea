// The DWARF input: compiler objects from gcc and clang converted whole against golden
// listings, the same COFF from a program's stabs and from its DWARF, the choice between
// the two readers, and damaged DWARF, which must never crash or hang the converter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "coff.h"
#include "coff_compare.h"
#include "convert.h"
#include "dbase.h"
#include "dwarf_walk.h"
#include "elf.h"
#include "elf_symbols.h"
#include "harness.h"
#include "run_settings.h"
#include "stab_walk.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

const std::string fixtures = std::string(OBJXLAT_TEST_DIR) + "/conv_fixtures/";

// A scratch directory holding the fixture sources, so that the converter finds and
// copies them as it would where they were compiled.
void copy_sources(const scratch_dir& w)
{
    for (const char* f : {"lists.c", "list.h", "ext_a.c", "ext_b.c", "ext.h", "blocks.c", "deep.c"})
        fs::copy_file(fixtures + f, w.at(f));
}

// What the dump says was left out: its lines after "Not converted :".
std::string dump_notes(const std::string& dump)
{
    size_t at = dump.find("\n\nNot converted :\n");
    return at == std::string::npos ? "" : dump.substr(at + 2);
}

// "objxlat [options] name.o out name.coff name.dump": status, standard output, what the
// structural check finds, the listing of the COFF file and what the dump notes.
std::string convert(const scratch_dir& w, const std::string& name,
                    const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = options;
    for (const std::string& a : {name + ".o", std::string("out"), name + ".coff", name + ".dump"})
        args.push_back(a);
    run_result r = run_objxlat(w, args, {.err = stderr_to::inherited});
    std::string text = "status " + std::to_string(r.status) + "\nstdout:\n" + r.out;
    std::vector<uint8_t> coff;
    if (!coff_read_file(w.at("out/" + name + ".coff"), &coff))
        return text + "coff: <none>\n";
    // The structural check is part of the golden text: a fault of the conversion that
    // both inputs share shows there until it is mended.
    std::string check;
    for (const std::string& v : coff_check(coff))
        check += v + "\n";
    return text + "check:\n" + (check.empty() ? "sound\n" : check) + "coff:\n" +
           coff_listing(coff) + "dump notes:\n" +
           dump_notes(read_text(w.at("out/" + name + ".dump")));
}

TEST(dwarf, compiler_objects_convert_whole)
{
    // gcc's DWARF 4 and 5 of the stabs fixtures, an ld -r combination, gcc at -O2 (its
    // location lists noted, not guessed), and clang's DWARF 5.
    scratch_dir w("dwarf");
    copy_sources(w);
    for (const char* name : {"lists_dw4", "ext_dw4", "blocks_dw4", "blocks_o2", "lists_clang",
                             "blocks_clang"}) {
        SCOPED_TRACE(name);
        fs::copy_file(fixtures + name + ".o", w.at(std::string(name) + ".o"));
        expect_golden(std::string("dwarf_") + name + ".txt", convert(w, name));
    }
    // DWARF 5 says what DWARF 4 says, in other forms and sections.
    fs::copy_file(fixtures + "lists_dw5.o", w.at("lists_dw5.o"));
    std::string dw5 = convert(w, "lists_dw5");
    EXPECT_EQ(read_text(std::string(OBJXLAT_TEST_DIR) + "/golden/dwarf_lists_dw4.txt"), dw5);
    EXPECT_EQ(read_text(w.at("lists.c")), read_text(w.at("out/lists.c")));
    EXPECT_EQ(read_text(w.at("list.h")), read_text(w.at("out/list.h")));
    EXPECT_EQ(read_text(w.at("blocks.c")), read_text(w.at("out/blocks.c")));
}

TEST(dwarf, what_is_not_followed_is_noted)
{
    // deep.o: 300 nested blocks and a pointer of 300 levels, which the reader stops
    // following at its bound; lists_split.o: gcc -gsplit-dwarf's skeleton unit, whose
    // .dwo file is not read; sections_ld_r.o: a __thread variable, which COFF has no
    // place for. Each is said in the dump, and the rest converts.
    const std::string inputs = std::string(OBJXLAT_TEST_DIR) + "/dwarf_inputs/";
    struct row {
        const std::string& dir;
        const char* object;
        const char* notes;
    };
    for (const row& t : {
             row{fixtures, "deep",
                 "Not converted :\n"
                 "deep.c: type: nested too deeply\n"
                 "deep.c: block in nest: nested too deeply: its variables are left out\n"},
             row{fixtures, "lists_split",
                 "Not converted :\n"
                 "lists_split.dwo: unit: its entries are in lists_split.dwo (-gsplit-dwarf), "
                 "which is not read\n"},
             row{inputs, "sections_ld_r",
                 "Not converted :\n"
                 "sections.c: variable per_thread: thread-local (__thread), which COFF has "
                 "no place for\n"},
         }) {
        SCOPED_TRACE(t.object);
        scratch_dir w("dwarf");
        copy_sources(w);
        fs::copy_file(inputs + "sections.c", w.at("sections.c"));
        const std::string name = t.object;
        fs::copy_file(t.dir + name + ".o", w.at(name + ".o"));
        run_result r = run_objxlat(w, {name + ".o", "out", name + ".coff", name + ".dump"},
                                   {.err = stderr_to::inherited});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("Ended\n", r.out);
        std::vector<uint8_t> coff;
        ASSERT_TRUE(coff_read_file(w.at("out/" + name + ".coff"), &coff));
        EXPECT_EQ(no_violations, coff_check(coff));
        EXPECT_EQ(t.notes, dump_notes(read_text(w.at("out/" + name + ".dump"))));
    }
}

// The lines of coff_compare for a converted file.
std::vector<compare_line> lines_of(const scratch_dir& w, const std::string& coff)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(coff_read_file(w.at("out/" + coff), &bytes)) << coff;
    std::string err;
    std::vector<compare_line> lines = compare_lines(bytes, &err);
    EXPECT_EQ("", err) << coff;
    return lines;
}

TEST(dwarf, same_coff_as_from_the_stabs)
{
    // One source compiled twice, -gstabs and -gdwarf-N with the same other flags (so the
    // same code): the stabs converted with -x, the DWARF as it is. What differs is
    // listed in the golden file, each difference explained in the README.
    scratch_dir w("dwarf");
    copy_sources(w);
    for (const char* f : {"lists.o", "lists_dw4.o", "lists_dw5.o", "ext.o", "ext_dw4.o"})
        fs::copy_file(fixtures + f, w.at(f));
    struct twin {
        const char* stabs;
        const char* dwarf;
    };
    std::string text;
    for (const twin& t : {twin{"lists", "lists_dw4"}, twin{"ext", "ext_dw4"}}) {
        ASSERT_EQ(0, run_objxlat(w, {"-x", std::string(t.stabs) + ".o", "out",
                                     std::string(t.stabs) + ".coff"}).status);
        ASSERT_EQ(0, run_objxlat(w, {std::string(t.dwarf) + ".o", "out",
                                     std::string(t.dwarf) + ".coff"}).status);
        compare_result r = compare_files(lines_of(w, std::string(t.stabs) + ".coff"),
                                         lines_of(w, std::string(t.dwarf) + ".coff"));
        text += std::string(t.stabs) + " / " + t.dwarf + ":\n";
        for (const auto& [category, c] : r.counts)
            text += "  " + category + ": " + std::to_string(c.second) + " of " +
                    std::to_string(c.first) + " alike\n";
        for (const auto& s : r.only_a)
            text += "  stabs only: " + s + "\n";
        for (const auto& s : r.only_b)
            text += "  dwarf only: " + s + "\n";
    }
    expect_golden("dwarf_vs_stabs.txt", text);
}

TEST(dwarf, reader_choice)
{
    // A file with both: the stabs unless --dwarf; a file with DWARF only is refused by
    // --stabs; a file with neither converts nothing.
    scratch_dir w("dwarf");
    copy_sources(w);
    fs::copy_file(fixtures + "lists.o", w.at("stabs.o"));
    fs::copy_file(fixtures + "ext_dw4.o", w.at("dwarf.o"));
    ASSERT_EQ(0, std::system(("cd " + w.path + " && ld -m elf_i386 -r stabs.o dwarf.o -o both.o && "
                              "objcopy --strip-debug stabs.o none.o")
                                 .c_str()));
    auto functions_of = [&](const std::vector<std::string>& args) {
        run_result r = run_objxlat(w, args);
        std::vector<uint8_t> bytes;
        std::string names;
        if (r.status == 0 && coff_read_file(w.at("out/" + args[args.size() - 1]), &bytes)) {
            coff_file f = parsed_coff(bytes);
            for (size_t i = 0; i + 2 < f.entries.size(); i++)
                if (coff_field_name(f, f.entries[i + 2].data(), 8) == ".bf" &&
                    f.entries[i][17] == 1)
                    names += coff_field_name(f, f.entries[i].data(), 8) + " ";
        }
        return std::to_string(r.status) + " " + r.out + names;
    };
    EXPECT_EQ("0 Ended\nzero start total visit bump run ",
              functions_of({"both.o", "out", "a.coff"}));
    EXPECT_EQ("0 Ended\ntwice count_nodes bump use_later twice visit_root ",
              functions_of({"--dwarf", "both.o", "out", "b.coff"}));
    EXPECT_EQ("0 Ended\nzero start total visit bump run ",
              functions_of({"--stabs", "both.o", "out", "c.coff"}));
    EXPECT_EQ("1 Unable to create Elf dbase\n", functions_of({"--stabs", "dwarf.o", "out", "d.coff"}));
    EXPECT_EQ("1 Unable to create Elf dbase\n", functions_of({"none.o", "out", "e.coff"}));
    EXPECT_EQ("1 Unable to create Elf dbase\n", functions_of({"--dwarf", "none.o", "out", "f.coff"}));
}

// The bytes of a section of an ELF image, found by name; the range within the image.
bool section_range(const std::vector<uint8_t>& img, const char* name, uint32_t* header,
                   uint32_t* offset, uint32_t* size)
{
    const uint8_t* file = img.data();
    uint32_t n = uint32_t(img.size());
    const elf_ehdr* eh = elf_header_of(file, n);
    const elf_shdr* names = elf_string_section(file, n, le16_get(eh->e_shstrndx));
    for (uint32_t i = 0; i < elf_section_count(file, n); i++) {
        const elf_shdr* sh = elf_section_header(file, n, i);
        const char* s = sh ? elf_string(file, names, le32_get(sh->sh_name)) : nullptr;
        if (s && std::strcmp(s, name) == 0) {
            *header = uint32_t(reinterpret_cast<const uint8_t*>(sh) - file);
            *offset = le32_get(sh->sh_offset);
            *size = le32_get(sh->sh_size);
            return true;
        }
    }
    return false;
}

TEST(dwarf, damaged_input_never_crashes)
{
    // Each case damages one part of a real object's DWARF (or takes a hostile object as
    // it is); the reader either refuses the file with its reason or reads what it can,
    // and the conversion of what it read ends normally. The sanitizer builds check that
    // nothing is read out of bounds.
    struct damage {
        const char* what;
        const char* section;        // nullptr: the object as it is
        std::function<void(std::vector<uint8_t>&, uint32_t header, uint32_t at, uint32_t size)> apply;
        const char* object = "ext_dw4.o";
        const char* refused = nullptr;      // the reader's whole output, when it refuses
    };
    const std::string too_much = "Unable to read DWARF : its entries and names come to more "
                                 "than 8 times the file's size and 1 MiB\n";
    auto fill = [](uint8_t v, uint32_t from) {
        return [v, from](std::vector<uint8_t>& b, uint32_t, uint32_t at, uint32_t size) {
            for (uint32_t i = from; i < size; i++)
                b[at + i] = v;
        };
    };
    auto put32 = [](uint32_t where_, uint32_t v) {
        return [where_, v](std::vector<uint8_t>& b, uint32_t, uint32_t at, uint32_t) {
            le32_put(&b[at + where_], v);
        };
    };
    auto cut = [](uint32_t keep) {
        return [keep](std::vector<uint8_t>& b, uint32_t header, uint32_t, uint32_t) {
            le32_put(&b[header + 20], keep);       // sh_size
        };
    };
    const damage cases[] = {
        {"units all 0xff", ".debug_info", fill(0xFF, 0)},
        {"units zeroed past the first header", ".debug_info", fill(0, 11)},
        {"unit length past the section", ".debug_info", put32(0, 0xFFFFFF00)},
        {"64-bit unit length", ".debug_info", put32(0, 0xFFFFFFFF)},
        {"unit version 99", ".debug_info", put32(4, 99)},
        {"unit cut in its DIEs", ".debug_info", cut(40)},
        {"abbreviations zeroed", ".debug_abbrev", fill(0, 0)},
        {"abbreviations 0xff", ".debug_abbrev", fill(0xFF, 4)},
        {"abbreviations cut", ".debug_abbrev", cut(7)},
        {"line table 0xff", ".debug_line", fill(0xFF, 10)},
        {"line table length", ".debug_line", put32(0, 0x7FFFFFFF)},
        {"strings without an end", ".debug_str", fill('a', 0), "ext_dw4.o",
         // libdw would read a name past the section's end (the fuzzer found one doing so)
         "Unable to read DWARF : a string section whose last string has no end\n"},
        {"strings cut", ".debug_str", cut(1)},
        // libdw gives no reason for either (libdwfl none at all, libdw "no error")
        {"units cut to nothing", ".debug_info", cut(0)},
        {"symbols cut to nothing", ".symtab", cut(0), "ext_dw4.o",
         "Unable to read DWARF : invalid DWARF\n"},
        {"relocations to no symbol", ".rel.debug_info",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t at, uint32_t size) {
             for (uint32_t i = 4; i + 4 <= size; i += 8)
                 le32_put(&b[at + i], 0xFFFFFF01);
         }},
        {"relocations off the section", ".rel.debug_info",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t at, uint32_t size) {
             for (uint32_t i = 0; i + 4 <= size; i += 8)
                 le32_put(&b[at + i], 0x7FFFFFF0);
         }},
        {"every 7th byte flipped", ".debug_info",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t at, uint32_t size) {
             for (uint32_t i = 11; i < size; i += 7)
                 b[at + i] ^= 0x5A;
         }},
        // Valid, but 100 locals of 38 KB name one name of 30,000 characters: 3 MB of
        // symbol names.
        {"locals sharing one long name", nullptr, nullptr, "long_names.o", too_much.c_str()},
        // 9 KB naming 100 functions over one code range of 2,000 lines: 200,000 line rows
        // for the database to keep and the dump to list.
        {"functions sharing their code", nullptr, nullptr, "spans.o", too_much.c_str()},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = read_bytes(fixtures + d.object);
        ASSERT_FALSE(bad.empty());
        uint32_t header, at, size;
        if (d.section) {
            ASSERT_TRUE(section_range(bad, d.section, &header, &at, &size));
            d.apply(bad, header, at, size);
        }
        if (!elf_accept(bad.data(), uint32_t(bad.size())))
            continue;                   // refused before the reader
        scratch_dir w("dwarf");
        std::string out = written_text([&](FILE* f) {
            db_ptr db(walk_dwarf(bad.data(), uint32_t(bad.size()), run_settings{true, f}));
            if (!db) return;
            walk_symbol_table(elf_view_of(bad.data(), uint32_t(bad.size())), db.get(),
                              run_settings{true, f});
            coff_image* img = coff_create(0, (w.path + "/out").c_str());
            ASSERT_NE(nullptr, img);
            stabs_to_coff(db.get(), img, run_settings{true, f});
            coff_free(img);
        });
        if (d.refused) {
            EXPECT_EQ(d.refused, out);
        }
        // Only the reader's own messages, or the conversion's, each with its reason.
        for (size_t p = 0; p < out.size();) {
            size_t e = out.find('\n', p);
            std::string line = out.substr(p, e - p);
            EXPECT_TRUE(line.rfind("Unable to read DWARF : ", 0) == 0 ||
                        line.rfind("Error on reading DWARF unit ", 0) == 0 ||
                        line.rfind("Error in conversion coff symbol ", 0) == 0)
                << line;
            EXPECT_EQ(std::string::npos, line.find("(null)")) << line;
            EXPECT_EQ(std::string::npos, line.find(": no error")) << line;
            p = e == std::string::npos ? out.size() : e + 1;
        }
    }
    // The run refuses such an input as any it can't read, and writes nothing.
    scratch_dir w("dwarf");
    fs::copy_file(fixtures + "long_names.o", w.at("long.o"));
    run_result r = run_objxlat(w, {"long.o", "out", "x.coff"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(too_much + "Unable to create Elf dbase\n", r.out);
    EXPECT_FALSE(fs::exists(w.at("out/x.coff")));
    // An empty .debug_info holds no unit: a file without DWARF, as one without the section.
    std::vector<uint8_t> empty = read_bytes(fixtures + "ext_dw4.o");
    uint32_t header, at, size;
    ASSERT_TRUE(section_range(empty, ".debug_info", &header, &at, &size));
    cut(0)(empty, header, at, size);
    write_text(w.at("empty.o"), std::string(empty.begin(), empty.end()));
    for (const char* reader : {"--dwarf", "--"}) {
        SCOPED_TRACE(reader);
        r = run_objxlat(w, {reader, "empty.o", "out", "e.coff"});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("Unable to create Elf dbase\n", r.out);
        EXPECT_FALSE(fs::exists(w.at("out/e.coff")));
    }
}

}  // namespace
