// gen_input.cpp: writes a large synthetic ELF32 object with stabs for the objxlat
// benchmark, and the C sources its stabs name. The stab texts follow what a C compiler
// emits with -gstabs (basic types, structures with bit fields, unions with arrays,
// enumerations, typedefs, pointers, parameters, locals, registers, statics, globals,
// nested blocks, line numbers, an included header), leaving out cross references and
// negative enumerators, which the converter's default mode stops at. The output depends
// only on the stab count asked for.
//
//     objxlat_bench_gen STABS DIR     writes DIR/input.o and DIR/src/*
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_builder.h"

namespace {

constexpr uint8_t N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_LCSYM = 0x28, N_OPT = 0x3C,
                  N_RSYM = 0x40, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80, N_BINCL = 0x82,
                  N_SOL = 0x84, N_PSYM = 0xA0, N_EINCL = 0xA2, N_LBRAC = 0xC0, N_RBRAC = 0xE0;
constexpr uint8_t STT_OBJECT = 1, STT_FUNC = 2, STT_FILE = 4, STB_GLOBAL = 1;
constexpr uint32_t FUNCS_PER_UNIT = 250;
constexpr uint32_t FUNC_BYTES = 0x80;
constexpr int LINES_PER_FUNC = 16;

struct generator {
    std::vector<eb_stab> stabs;
    std::vector<eb_symbol> symbols;
    std::string source;             // the unit being written
    uint32_t text_size = 0;         // .text bytes so far: the next function's address
    uint32_t data_size = 0;
    uint32_t bss_size = 0;
    uint32_t statics = 0;           // numbers the local statics' ELF names
};

void stab(generator& g, std::string text, uint8_t type, uint16_t desc = 0, uint32_t value = 0)
{
    g.stabs.push_back({ std::move(text), type, 0, desc, value, {} });
}

std::string num(uint32_t n) { return std::to_string(n); }
std::string type_ref(uint32_t n) { return "(0," + num(n) + ")"; }

// Numbers 1-9 are the unit's basic types.
void basic_types(generator& g)
{
    stab(g, "int:t(0,1)=r(0,1);-2147483648;2147483647;", N_LSYM);
    stab(g, "char:t(0,2)=r(0,2);0;127;", N_LSYM);
    stab(g, "long int:t(0,3)=r(0,3);-2147483648;2147483647;", N_LSYM);
    stab(g, "unsigned int:t(0,4)=r(0,4);0;4294967295;", N_LSYM);
    stab(g, "short int:t(0,5)=r(0,5);-32768;32767;", N_LSYM);
    stab(g, "unsigned char:t(0,6)=r(0,6);0;255;", N_LSYM);
    stab(g, "float:t(0,7)=r(0,1);4;0;", N_LSYM);
    stab(g, "double:t(0,8)=r(0,1);8;0;", N_LSYM);
    stab(g, "void:t(0,9)=(0,9)", N_LSYM);
}

// One function with the types it uses; next_type is the unit's next free type number.
void function(generator& g, uint32_t unit, uint32_t f, uint32_t& next_type, uint16_t& line)
{
    std::string id = num(unit) + "_" + num(f);
    uint32_t st = next_type++, un = next_type++, en = next_type++, td = next_type++,
             ptr = next_type++, arr = next_type++, arr2 = next_type++;
    stab(g, "rec_" + id + ":T" + type_ref(st) + "=s16x:(0,1),0,32;y:(0,1),32,32;flags:(0,4),64,3;"
             "mode:(0,4),67,5;next:" + type_ref(ptr) + "=*" + type_ref(st) + ",96,32;;", N_LSYM);
    stab(g, "val_" + id + ":T" + type_ref(un) + "=u8i:(0,1),0,32;d:(0,8),0,64;c:" + type_ref(arr) +
             "=ar(0,1);0;7;(0,2),0,64;;", N_LSYM);
    stab(g, "mode_" + id + ":T" + type_ref(en) + "=eIDLE_" + id + ":0,RUN_" + id + ":1,STOP_" + id +
             ":5,;", N_LSYM);
    stab(g, "rec_" + id + "_t:t" + type_ref(td) + "=" + type_ref(st), N_LSYM);

    uint32_t addr = g.text_size;
    std::string name = "fn_" + id;
    uint16_t first = line;
    stab(g, name + ":" + (f % 5 == 4 ? "f" : "F") + "(0,1)", N_FUN, first, addr);
    // Each included file named opens a ".file" that only the unit's end closes, and the
    // converter keeps at most 256 open: one per unit.
    if (f == 3)
        stab(g, "common.h", N_SOL, 0, addr);
    stab(g, "r:p" + type_ref(ptr), N_PSYM, 0, 8);
    stab(g, "v:p" + type_ref(un), N_PSYM, 0, 12);
    stab(g, "m:p" + type_ref(en), N_PSYM, 0, 20);
    for (int k = 0; k < LINES_PER_FUNC; k++)
        stab(g, "", N_SLINE, uint16_t(line + k), uint32_t(k * 7));
    stab(g, "acc:r(0,1)", N_RSYM, 0, 3);
    stab(g, "copy:" + type_ref(td), N_LSYM, 0, uint32_t(-24));
    stab(g, "buf:" + type_ref(arr2) + "=ar(0,1);0;15;(0,6)", N_LSYM, 0, uint32_t(-40));
    stab(g, "hits:V(0,4)", N_STSYM, 0, g.bss_size);
    g.symbols.push_back({ "hits." + num(g.statics++), g.bss_size, 4, STT_OBJECT, 0, 3 });
    g.bss_size += 4;
    stab(g, "", N_LBRAC, 0, 0);
    stab(g, "i:(0,1)", N_LSYM, 0, uint32_t(-44));
    stab(g, "", N_LBRAC, 0, 0x20);
    stab(g, f == 0 ? "p:(0,10)=*(0,2)" : "p:(0,10)", N_LSYM, 0, uint32_t(-48));
    stab(g, "", N_RBRAC, 0, 0x50);
    stab(g, "", N_RBRAC, 0, FUNC_BYTES - 2);
    stab(g, "", N_FUN, 0, FUNC_BYTES);
    if (f % 5 != 4)
        g.symbols.push_back({ name, addr, FUNC_BYTES, uint8_t(STB_GLOBAL << 4 | STT_FUNC), 0, 1 });
    else
        g.symbols.push_back({ name, addr, FUNC_BYTES, STT_FUNC, 0, 1 });
    g.text_size += FUNC_BYTES;

    if (f % 2 == 0) {
        std::string global = "total_" + id;
        stab(g, global + ":G(0,3)", N_GSYM);
        g.symbols.push_back({ global, g.data_size, 4, uint8_t(STB_GLOBAL << 4 | STT_OBJECT), 0, 2 });
        g.data_size += 4;
    } else {
        stab(g, "seen_" + id + ":S(0,5)", N_LCSYM, 0, g.bss_size);
        g.symbols.push_back({ "seen_" + id, g.bss_size, 2, STT_OBJECT, 0, 3 });
        g.bss_size += 4;
    }

    g.source += "struct rec_" + id + " { int x, y; unsigned flags:3, mode:5; struct rec_" + id +
                " *next; };\n";
    g.source += "int " + name + "(struct rec_" + id + " *r, union val_" + id + " v, enum mode_" +
                id + " m)\n{\n";
    for (int k = 2; k < LINES_PER_FUNC; k++)
        g.source += "    acc += r->x * " + num(uint32_t(k)) + " + v.i - m;\n";
    g.source += "}\n";
    line = uint16_t(line + LINES_PER_FUNC + 2);
}

bool write_text(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STABS DIR\n", argv[0]);
        return 2;
    }
    uint64_t wanted = std::strtoull(argv[1], nullptr, 10);
    std::string dir = argv[2];
    generator g;
    g.stabs.reserve(wanted + 64);
    if (!write_text(dir + "/src/common.h", "extern int shared_count;\nstatic inline int twice(int x)"
                                           " { return 2 * x; }\n"))
        return 1;
    for (uint32_t unit = 0; g.stabs.size() < wanted; unit++) {
        std::string file = "unit_" + num(unit) + ".c";
        g.symbols.push_back({ file, 0, 0, STT_FILE, 0, 0xFFF1 });
        // A relative directory is taken relative to the one named before, so the
        // directory is named once, for every unit.
        if (unit == 0)
            stab(g, "src/", N_SO, 0, g.text_size);
        stab(g, file, N_SO, 0, g.text_size);
        stab(g, "gcc2_compiled.", N_OPT);
        basic_types(g);
        stab(g, "common.h", N_BINCL);
        stab(g, "shared_count:G(0,1)", N_GSYM);
        stab(g, "", N_EINCL);
        g.source = "#include \"common.h\"\n";
        uint32_t next_type = 11;
        uint16_t line = 3;
        for (uint32_t f = 0; f < FUNCS_PER_UNIT && g.stabs.size() < wanted; f++)
            function(g, unit, f, next_type, line);
        stab(g, "", N_SO, 0, g.text_size);
        if (!write_text(dir + "/src/" + file, g.source))
            return 1;
    }
    g.symbols.push_back({ "shared_count", g.data_size, 4, uint8_t(STB_GLOBAL << 4 | STT_OBJECT), 0,
                          2 });
    g.data_size += 4;

    eb_image d;
    std::vector<uint8_t> text(g.text_size);
    for (uint32_t i = 0; i < g.text_size; i++)
        text[i] = i % FUNC_BYTES == FUNC_BYTES - 1 ? 0xC3 : 0x90;
    eb_add_section(d, ".text", 1, 6, 0, text);
    eb_add_section(d, ".data", 1, 3, 0, std::vector<uint8_t>(g.data_size, 0x11));
    eb_add_section(d, ".bss", 8, 3, 0);
    d.sections.back().nobits_size = g.bss_size;
    eb_add_stabs(d, g.stabs, "input.c");
    eb_add_symtab(d, g.symbols);
    if (!eb_write_file(dir + "/input.o", eb_build(d)))
        return 1;
    std::printf("%zu stabs, %zu symbols\n", g.stabs.size() + 1, g.symbols.size());
    return 0;
}
