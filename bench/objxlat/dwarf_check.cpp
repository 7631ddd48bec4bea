// dwarf_check: how far the debugging information of a COFF file agrees with the DWARF
// the compiler wrote for the same code. The twin is an ELF object compiled from the same
// sources with the same flags but DWARF in place of stabs (its code and data sections
// are then the same bytes); each function, variable, local, parameter, tag, member,
// enumerator and line entry the DWARF describes is looked up in the COFF file and judged
// right or wrong, category by category. The COFF file may come from any input.
//
//   objxlat_dwarf_check [-v] [--require PERCENT] file.coff twin.o
//     -v          list every item found wrong, and every one COFF cannot express
//     --require   exit 1 when a category is right for less than PERCENT of its items
//
// The COFF file is the converter's flavour (magic 0x0A12, no length word before the
// strings) or the standard i386 one (0x014C). Values are compared section-relative:
// a COFF section number names a section header, whose name names the ELF section.
//
// What the COFF side is expected to say, where COFF has no word for it:
//   a base type with no COFF code (64-bit integers, long double, complex types) is a
//   structure: type code 8 and a tag of the type's own name ("long long int") and size;
//   _Bool is unsigned char (12); a frame offset is from the frame pointer.
#include <elfutils/libdw.h>
#include <gelf.h>
#include <elfutils/libdwfl.h>
#include <dwarf.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- COFF ----

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

constexpr uint8_t C_AUTO = 1, C_EXT = 2, C_STAT = 3, C_REG = 4, C_MOS = 8, C_ARG = 9, C_STRTAG = 10,
                  C_MOU = 11, C_UNTAG = 12, C_TPDEF = 13, C_ENTAG = 15, C_MOE = 16, C_REGPARM = 17,
                  C_FIELD = 18, C_BLOCK = 100, C_FCN = 101, C_EOS = 102, C_FILE = 103;
constexpr uint16_t T_STRUCT = 8, T_UNION = 9, T_ENUM = 10;

struct coff_sym {
    std::string name;
    uint32_t value;
    int16_t scnum;
    uint16_t type;
    uint8_t sclass;
    uint8_t numaux;
    const uint8_t* aux;         // the first auxiliary entry, nullptr when none
};

struct coff_file {
    std::vector<uint8_t> bytes;
    std::vector<std::string> sections;          // by section number, [0] unused
    std::map<uint32_t, coff_sym> syms;          // by index
    uint32_t symptr = 0, line_start = 0, nsyms = 0;
    bool length_word = false;
};

// A symbol's field of zeros is the empty name: the converter writes one so, although in
// its flavour (offsets from 0) it could also name the table's first string, which a
// section header may.
std::string coff_name(const uint8_t* field, const uint8_t* strings,
                      size_t size, bool length_word, bool symbol = true)
{
    if (get32(field) != 0 || size == 0 || (symbol && get32(field + 4) == 0)) {
        size_t n = 0;
        while (n < 8 && field[n]) ++n;
        return std::string(reinterpret_cast<const char*>(field), n);
    }
    uint32_t off = get32(field + 4);
    if (length_word) {
        if (off < 4) return "";
        off -= 4;
    }
    if (off >= size || !memchr(strings + off, 0, size - off)) return "<bad name>";
    return reinterpret_cast<const char*>(strings + off);
}

bool read_coff(const char* path, coff_file& f)
{
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) f.bytes.insert(f.bytes.end(), buf, buf + n);
    fclose(in);
    const uint8_t* b = f.bytes.data();
    size_t size = f.bytes.size();
    if (size < 20) return false;
    uint16_t magic = get16(b);
    if (magic != 0x0A12 && magic != 0x014C) return false;
    bool length_word = magic == 0x014C;
    f.length_word = length_word;
    uint16_t nscns = get16(b + 2);
    f.symptr = get32(b + 8);
    uint32_t nsyms = get32(b + 12);
    f.nsyms = nsyms;
    uint64_t headers = 20 + uint64_t(get16(b + 16));
    uint64_t strings_at = uint64_t(f.symptr) + 18ull * nsyms;
    if (headers + 40ull * nscns > size || strings_at > size) return false;
    const uint8_t* strings = b + strings_at;
    size_t strings_size = size - strings_at;
    f.sections.push_back("");
    f.line_start = f.symptr;
    for (uint32_t i = 0; i < nscns; i++) {
        const uint8_t* h = b + headers + 40 * i;
        f.sections.push_back(coff_name(h, strings, strings_size, length_word, false));
        uint32_t lnnoptr = get32(h + 28);
        if (lnnoptr != 0 && lnnoptr < f.line_start) f.line_start = lnnoptr;
    }
    for (uint32_t i = 0; i < nsyms; i++) {
        const uint8_t* s = b + f.symptr + 18ull * i;
        coff_sym sym{coff_name(s, strings, strings_size, length_word), get32(s + 8),
                     int16_t(get16(s + 12)), get16(s + 14), s[16], s[17], nullptr};
        if (sym.numaux > 0 && i + 1 < nsyms) sym.aux = s + 18;
        f.syms.emplace(i, sym);
        i += sym.numaux;
    }
    return true;
}

std::string section_of(const coff_file& f, int16_t scnum)
{
    if (scnum <= 0 || size_t(scnum) >= f.sections.size()) return "?";
    return f.sections[size_t(scnum)];
}

// Section names are compared on what a COFF header can hold.
bool same_section(const std::string& coff, const std::string& elf)
{
    return coff == elf || (coff.size() == 8 && elf.compare(0, 8, coff) == 0);
}

std::string short_name(const std::string& name)
{
    size_t dot = name.size() > 1 ? name.find('.', 1) : std::string::npos;
    return name.substr(0, dot);
}

std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_fake_name(const std::string& n)
{
    return n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, "fake") == 0;
}

// The tag a tag index names: its name ("?" unnamed) and size.
std::string coff_tag_text(const coff_file& f, uint32_t index)
{
    auto it = f.syms.find(index);
    if (it == f.syms.end()) return "<no tag " + std::to_string(index) + ">";
    const coff_sym& t = it->second;
    if (t.sclass != C_STRTAG && t.sclass != C_UNTAG && t.sclass != C_ENTAG)
        return "<not a tag " + std::to_string(index) + ">";
    std::string name = is_fake_name(t.name) ? "?" : t.name;
    return name + "/" + std::to_string(t.aux ? get16(t.aux + 6) : 0);
}

bool derived(uint16_t word, int k, int d) { return ((word >> (4 + 2 * k)) & 3) == d; }
int derivation_count(uint16_t word)
{
    int n = 0;
    while (n < 6 && ((word >> (4 + 2 * n)) & 3) != 0) n++;
    return n;
}

// The type of a symbol as text: its word and what its auxiliary entry adds.
std::string coff_type_text(const coff_file& f, const coff_sym& s, bool function)
{
    char word[16];
    snprintf(word, sizeof word, "0x%04x", s.type);
    std::string text = word;
    uint16_t base = s.type & 15;
    bool aggregate = base == T_STRUCT || base == T_UNION || base == T_ENUM;
    bool array = false;
    for (int k = 0; k < derivation_count(s.type); k++) array |= derived(s.type, k, 3);
    if (function) {
        if (aggregate) text += " tag " + (s.aux ? coff_tag_text(f, get32(s.aux)) : "<no aux>");
        return text;
    }
    if (array) {
        if (!s.aux) return text + " <no aux>";
        text += " dims";
        for (int k = 0; k < 4; k++)
            if (get16(s.aux + 8 + 2 * k) != 0 || k == 0) text += " " + std::to_string(get16(s.aux + 8 + 2 * k));
        text += " size " + std::to_string(get16(s.aux + 6));
    }
    if (aggregate) text += " tag " + (s.aux ? coff_tag_text(f, get32(s.aux)) : "<no aux>");
    return text;
}

// ---- DWARF ----

struct expected_type {
    uint16_t word = 0;
    std::vector<uint64_t> dims;     // of the array derivations, outermost first
    uint64_t size = 0;              // of the whole array
    std::string tag;                // name/size of the aggregate reached
    bool expressible = true;
    std::string why;                // when not
};

// A base type by gcc's name for it: objxlat takes clang's spellings ("long long",
// "unsigned long") as gcc's ("long long int", "long unsigned int").
std::string die_name(Dwarf_Die* d)
{
    static const char* const spellings[][2] = {
        {"long long", "long long int"}, {"unsigned long long", "long long unsigned int"},
        {"long", "long int"},           {"unsigned long", "long unsigned int"},
        {"short", "short int"},         {"unsigned short", "short unsigned int"},
        {"unsigned", "unsigned int"},
    };
    const char* n = dwarf_diename(d);
    if (n && dwarf_tag(d) == DW_TAG_base_type)
        for (const auto& s : spellings)
            if (std::strcmp(n, s[0]) == 0) return s[1];
    return n ? n : "";
}

bool type_of(Dwarf_Die* d, Dwarf_Die* out)
{
    Dwarf_Attribute a;
    return dwarf_attr_integrate(d, DW_AT_type, &a) && dwarf_formref_die(&a, out);
}

uint64_t udata(Dwarf_Die* d, unsigned name, uint64_t otherwise = 0)
{
    Dwarf_Attribute a;
    Dwarf_Word w;
    if (!dwarf_attr_integrate(d, name, &a) || dwarf_formudata(&a, &w) != 0) return otherwise;
    return w;
}

bool has_attr(Dwarf_Die* d, unsigned name)
{
    Dwarf_Attribute a;
    return dwarf_attr_integrate(d, name, &a) != nullptr;
}

// A member's byte offset: a constant, or in DWARF 2 the expression DW_OP_plus_uconst n.
uint64_t member_location(Dwarf_Die* m)
{
    Dwarf_Attribute a;
    Dwarf_Word w;
    if (!dwarf_attr(m, DW_AT_data_member_location, &a)) return 0;
    if (dwarf_formudata(&a, &w) == 0) return w;
    Dwarf_Op* ops;
    size_t n;
    if (dwarf_getlocation(&a, &ops, &n) == 0 && n == 1 && ops[0].atom == DW_OP_plus_uconst)
        return ops[0].number;
    return 0;
}

struct basic_code {
    const char* name;
    uint16_t code;
};
constexpr basic_code basic_codes[] = {
    {"void", 1}, {"char", 2}, {"short int", 3}, {"int", 4}, {"long int", 5}, {"float", 6},
    {"double", 7}, {"unsigned char", 12}, {"signed char", 2}, {"short unsigned int", 13},
    {"unsigned int", 14}, {"long unsigned int", 15}, {"_Bool", 12},
};

// A declared aggregate's size is "?": COFF may give the size of its definition elsewhere.
std::string tag_text(Dwarf_Die* t)
{
    Dwarf_Word w = 0;
    dwarf_aggregate_size(t, &w);
    std::string name = die_name(t);
    return (name.empty() ? "?" : name) + "/" + (has_attr(t, DW_AT_declaration) ? "?" : std::to_string(w));
}

// Whether a type text as COFF gives it is the one expected, where a size "?" takes any.
bool same_type_text(const std::string& want, const std::string& got)
{
    if (want == got) return true;
    size_t q = want.find("/?");
    if (q == std::string::npos || got.compare(0, q + 1, want, 0, q + 1) != 0) return false;
    size_t end = q + 1;
    while (end < got.size() && isdigit(static_cast<unsigned char>(got[end]))) end++;
    return got.compare(end, std::string::npos, want, q + 2, std::string::npos) == 0;
}

// What COFF should say for a symbol of DWARF type t (a function's return type when
// function is set).
expected_type expect_type(Dwarf_Die* t_in, bool function, bool have_type)
{
    expected_type e;
    int used = 0;
    auto derive = [&](uint16_t d) {
        if (used < 6) e.word |= uint16_t(d << (4 + 2 * used));
        used++;
    };
    if (function) derive(2);
    Dwarf_Die t;
    bool more = have_type;
    if (more) t = *t_in;
    // An array's bytes: the dimensions of the first run of array derivations times the
    // size of their element, 4 where a pointer (or function) follows the run.
    enum { BEFORE_ARRAYS, IN_ARRAYS, AFTER_ARRAYS } run = BEFORE_ARRAYS;
    bool run_pointers = false;
    auto end_run = [&] {
        if (run == IN_ARRAYS) {
            run = AFTER_ARRAYS;
            run_pointers = true;
        }
    };
    uint64_t elements = 1;
    for (int guard = 0; guard < 64; guard++) {
        if (!more) {
            e.word |= 1;     // void
            if (run_pointers) e.size = elements * 4;
            break;
        }
        int tag = dwarf_tag(&t);
        if (tag == DW_TAG_typedef || tag == DW_TAG_const_type || tag == DW_TAG_volatile_type ||
            tag == DW_TAG_restrict_type || tag == DW_TAG_atomic_type) {
            more = type_of(&t, &t);
            continue;
        }
        if (tag == DW_TAG_pointer_type) {
            end_run();
            derive(1);
            more = type_of(&t, &t);
            continue;
        }
        if (tag == DW_TAG_subroutine_type) {
            end_run();
            derive(2);
            more = type_of(&t, &t);
            continue;
        }
        if (tag == DW_TAG_array_type) {
            Dwarf_Die sub;
            if (dwarf_child(&t, &sub) == 0) {
                do {
                    if (dwarf_tag(&sub) != DW_TAG_subrange_type) continue;
                    uint64_t n = has_attr(&sub, DW_AT_count) ? udata(&sub, DW_AT_count)
                               : has_attr(&sub, DW_AT_upper_bound) ? udata(&sub, DW_AT_upper_bound) + 1
                               : 0;
                    if (n == 0x100000000ull) n = 0;     // an upper bound of -1 in 32 bits
                    derive(3);
                    e.dims.push_back(n);
                    if (n > 65535) {
                        e.expressible = false;
                        e.why = "a dimension over 65535";
                    }
                    if (run != AFTER_ARRAYS) {
                        run = IN_ARRAYS;
                        elements *= n;
                    }
                } while (dwarf_siblingof(&sub, &sub) == 0);
            }
            more = type_of(&t, &t);
            continue;
        }
        if (used > 6) {
            e.expressible = false;
            e.why = "more than six derivations";
        }
        if (tag == DW_TAG_structure_type || tag == DW_TAG_union_type || tag == DW_TAG_enumeration_type) {
            e.word |= tag == DW_TAG_structure_type ? T_STRUCT : tag == DW_TAG_union_type ? T_UNION : T_ENUM;
            e.tag = tag_text(&t);
            Dwarf_Word w = 0;
            dwarf_aggregate_size(&t, &w);
            e.size = elements * (run_pointers ? 4 : w);
            break;
        }
        if (tag == DW_TAG_base_type) {
            std::string name = die_name(&t);
            uint16_t code = 0;
            for (const basic_code& b : basic_codes)
                if (name == b.name) code = b.code;
            uint64_t size = udata(&t, DW_AT_byte_size);
            if (code == 0) {
                e.word |= T_STRUCT;
                e.tag = name + "/" + std::to_string(size);
            } else {
                e.word |= code;
            }
            e.size = elements * (run_pointers ? 4 : size);
            break;
        }
        e.expressible = false;
        e.why = "type " + std::to_string(tag);
        break;
    }
    if (e.size > 65535 && !e.dims.empty()) {
        e.expressible = false;
        e.why = "an array of more than 65535 bytes";
    } else if (e.size > 65535) {
        e.expressible = false;     // a tag's size is 16 bits
        e.why = "an aggregate of more than 65535 bytes";
    }
    return e;
}

// As coff_type_text would show a symbol of the expected type.
std::string expected_text(const expected_type& e, bool function)
{
    char word[16];
    snprintf(word, sizeof word, "0x%04x", e.word);
    std::string text = word;
    bool array = false;
    for (int k = 0; k < derivation_count(e.word); k++) array |= derived(e.word, k, 3);
    if (!function && array) {
        text += " dims";
        for (size_t k = 0; k < 4; k++)
            if (k < e.dims.size() && (e.dims[k] != 0 || k == 0)) text += " " + std::to_string(e.dims[k]);
            else if (k == 0) text += " 0";
        text += " size " + std::to_string(e.size);
    }
    if (!e.tag.empty()) text += " tag " + e.tag;
    return text;
}

// ---- the comparison ----

struct category {
    const char* name;
    uint64_t right = 0, wrong = 0, inexpressible = 0;
};

struct checker {
    coff_file coff;
    Dwfl_Module* mod = nullptr;
    bool verbose = false;
    std::vector<category> cats;
    std::map<std::string, size_t> cat_at;
    // COFF lookups.
    std::multimap<std::string, uint32_t> functions;     // name -> symbol index
    std::multimap<std::string, uint32_t> variables;     // C_EXT/C_STAT data symbols
    std::multimap<std::string, uint32_t> tags;
    std::map<uint32_t, std::string> file_of;           // function index -> its .file's name

    category& cat(const char* name)
    {
        auto it = cat_at.find(name);
        if (it != cat_at.end()) return cats[it->second];
        cat_at[name] = cats.size();
        cats.push_back({name});
        return cats.back();
    }
    void judge(const char* c, bool right, const std::string& what)
    {
        category& k = cat(c);
        if (right) {
            k.right++;
        } else {
            k.wrong++;
            if (verbose) printf("wrong %s: %s\n", c, what.c_str());
        }
    }
    void cannot(const char* c, const std::string& what)
    {
        cat(c).inexpressible++;
        if (verbose) printf("inexpressible %s: %s\n", c, what.c_str());
    }

    // Section name and section-relative address of a DWARF address.
    std::string where(Dwarf_Addr* addr)
    {
        // An empty section is laid out at the address of the one after it: the section
        // that holds bytes at the address is the variable's.
        Dwarf_Addr bias = 0;
        Elf* elf = dwfl_module_getelf(mod, &bias);
        size_t names;
        if (elf && elf_getshdrstrndx(elf, &names) == 0) {
            for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
                GElf_Shdr sh;
                if (!gelf_getshdr(scn, &sh) || !(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0 ||
                    *addr < sh.sh_addr + bias || *addr >= sh.sh_addr + bias + sh.sh_size)
                    continue;
                const char* n = elf_strptr(elf, names, sh.sh_name);
                if (!n) break;
                *addr -= sh.sh_addr + bias;
                return n;
            }
        }
        int i = dwfl_module_relocate_address(mod, addr);
        if (i < 0) return "?";
        GElf_Word shndx;
        const char* n = dwfl_module_relocation_info(mod, unsigned(i), &shndx);
        return n ? n : "?";
    }

    void index_coff()
    {
        std::string file;
        const uint8_t* b = coff.bytes.data();
        for (auto it = coff.syms.begin(); it != coff.syms.end(); ++it) {
            const coff_sym& s = it->second;
            if (s.sclass == C_FILE && s.aux) {
                // x_fname: 14 bytes inline, or a string table offset in bytes 4-7.
                if (get32(s.aux) != 0) {
                    size_t n = 0;
                    while (n < 14 && s.aux[n]) n++;
                    file.assign(reinterpret_cast<const char*>(s.aux), n);
                } else {
                    size_t at = coff.symptr + 18ull * coff.nsyms + get32(s.aux + 4) - (coff.length_word ? 4 : 0);
                    file = at < coff.bytes.size() ? reinterpret_cast<const char*>(b + at) : "";
                }
            }
            file_of[it->first] = file;
            if ((s.sclass == C_EXT || s.sclass == C_STAT) && s.scnum > 0) {
                auto next = std::next(it);
                bool function = derived(s.type, 0, 2) && next != coff.syms.end() && next->second.name == ".bf";
                // By the name before a compiler's suffix: "die.constprop.0" is DWARF's "die".
                (function ? functions : variables).emplace(short_name(s.name), it->first);
            }
            if (s.sclass == C_STRTAG || s.sclass == C_UNTAG || s.sclass == C_ENTAG)
                tags.emplace(s.name, it->first);
        }
    }

    void check_type(const char* c, const std::string& who, const coff_sym& s, Dwarf_Die* die,
                    bool function)
    {
        Dwarf_Die t;
        bool have = type_of(die, &t);
        expected_type e = expect_type(&t, function, have);
        if (!e.expressible) {
            cannot(c, who + ": " + e.why);
            return;
        }
        std::string want = expected_text(e, function), got = coff_type_text(coff, s, function);
        judge(c, same_type_text(want, got), who + ": coff " + got + ", dwarf " + want);
    }

    // The symbols of a function: from its index to its ".ef" and the symbol after.
    struct local_sym {
        uint32_t index;
        int depth;          // open blocks, the function's own counted
        uint32_t block;     // value of the innermost ".bb"
    };
    std::multimap<std::string, local_sym> function_locals(uint32_t fn, uint32_t* bf_line, uint32_t* ef_index)
    {
        std::multimap<std::string, local_sym> out;
        std::vector<uint32_t> blocks;
        *bf_line = 0;
        *ef_index = 0;
        auto it = coff.syms.upper_bound(fn);
        for (; it != coff.syms.end(); ++it) {
            const coff_sym& s = it->second;
            if (s.sclass == C_FCN && s.name == ".bf") {
                if (s.aux) *bf_line = get16(s.aux + 4);
                continue;
            }
            if (s.sclass == C_FCN) {
                *ef_index = it->first;
                break;
            }
            if (s.sclass == C_FILE || (derived(s.type, 0, 2) && (s.sclass == C_EXT || s.sclass == C_STAT) &&
                                       s.scnum > 0))
                break;
            if (s.sclass == C_BLOCK && s.name == ".bb") {
                blocks.push_back(s.value);
                continue;
            }
            if (s.sclass == C_BLOCK) {
                if (!blocks.empty()) blocks.pop_back();
                continue;
            }
            // A tag defined in the function, its members and typedefs are no variables.
            if (s.sclass == C_MOS || s.sclass == C_STRTAG || s.sclass == C_MOU || s.sclass == C_UNTAG ||
                s.sclass == C_TPDEF || s.sclass == C_ENTAG || s.sclass == C_MOE || s.sclass == C_FIELD ||
                s.sclass == C_EOS)
                continue;
            out.emplace(s.name, local_sym{it->first, int(blocks.size()), blocks.empty() ? 0 : blocks.back()});
        }
        return out;
    }

    // How far the frame pointer lies below the canonical frame address in the function
    // whose code starts at offset of ELF section sec: 8 after the usual prologue ("push
    // %ebp; mov %esp,%ebp", after an endbr32 where there is one); false for a frame
    // realigned through another register, which has no fixed distance.
    bool cfa_offset(const std::string& sec, Dwarf_Addr offset, int64_t* out)
    {
        GElf_Addr bias;
        Elf* elf = dwfl_module_getelf(mod, &bias);
        size_t names;
        if (!elf || elf_getshdrstrndx(elf, &names) != 0) return false;
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr sh;
            const char* n = gelf_getshdr(scn, &sh) ? elf_strptr(elf, names, sh.sh_name) : nullptr;
            if (!n || sec != n) continue;
            Elf_Data* d = elf_getdata(scn, nullptr);
            if (!d || !d->d_buf || offset + 7 > d->d_size) return false;
            const uint8_t* code = static_cast<const uint8_t*>(d->d_buf) + offset;
            static const uint8_t endbr32[] = {0xf3, 0x0f, 0x1e, 0xfb};
            if (offset + 7 <= d->d_size && memcmp(code, endbr32, 4) == 0) code += 4;
            if (code[0] == 0x55 && code[1] == 0x89 && code[2] == 0xe5) {
                *out = 8;
                return true;
            }
            return false;
        }
        return false;
    }

    // A local's or parameter's place as COFF gives it: a frame offset ("fp-20"), a
    // register ("reg3"), or a static's address; "" when COFF can't say it.
    std::string dwarf_place(Dwarf_Die* v, int64_t cfa, bool have_cfa, std::string* why)
    {
        Dwarf_Attribute a;
        if (!dwarf_attr(v, DW_AT_location, &a)) {
            *why = "no location";
            return "";
        }
        Dwarf_Op* ops;
        size_t nops;
        if (dwarf_getlocation(&a, &ops, &nops) != 0) {
            *why = "a location list";
            return "";
        }
        if (nops == 1 && ops[0].atom == DW_OP_fbreg) {
            if (!have_cfa) {
                *why = "a frame that is not at a fixed distance from the frame pointer";
                return "";
            }
            return "fp" + std::to_string(int64_t(ops[0].number) + cfa);
        }
        if (nops == 1 && ops[0].atom == DW_OP_breg5) return "fp" + std::to_string(int64_t(ops[0].number));
        if (nops == 1 && ops[0].atom >= DW_OP_reg0 && ops[0].atom <= DW_OP_reg31)
            return "reg" + std::to_string(ops[0].atom - DW_OP_reg0);
        if (nops == 1 && (ops[0].atom == DW_OP_addr || ops[0].atom == DW_OP_addrx)) return "static";
        *why = "a location expression";
        return "";
    }

    std::string coff_place(const coff_sym& s)
    {
        if (s.sclass == C_AUTO || s.sclass == C_ARG) return "fp" + std::to_string(int32_t(s.value));
        if (s.sclass == C_REG || s.sclass == C_REGPARM) return "reg" + std::to_string(s.value);
        if (s.sclass == C_STAT) return "static";
        return "class " + std::to_string(s.sclass);
    }

    void check_variable(Dwarf_Die* v, const std::string& cu)
    {
        Dwarf_Attribute a;
        Dwarf_Op* ops;
        size_t nops;
        if (!dwarf_attr(v, DW_AT_location, &a) || dwarf_getlocation(&a, &ops, &nops) != 0 ||
            nops != 1)
            return;     // a declaration, or one the code keeps no place for
        Dwarf_Addr addr = ops[0].number;
        if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
            // DWARF 5 (clang): the address is in .debug_addr.
            Dwarf_Attribute target;
            if (dwarf_getlocation_attr(&a, &ops[0], &target) != 0 || dwarf_formaddr(&target, &addr) != 0)
                return;
        } else if (ops[0].atom != DW_OP_addr) {
            return;
        }
        std::string name = die_name(v);
        std::string sec = where(&addr);
        std::string who = name + " (" + cu + ", " + sec + "+0x" + hex(addr) + ")";
        const coff_sym* found = nullptr;
        auto range = variables.equal_range(short_name(name));
        for (auto it = range.first; it != range.second; ++it) {
            const coff_sym& s = coff.syms.at(it->second);
            if (s.value == addr && same_section(section_of(coff, s.scnum), sec)) found = &s;
        }
        judge("variables at their address", found, who);
        if (!found) return;
        bool external = has_attr(v, DW_AT_external);
        judge("variable storage classes", found->sclass == (external ? C_EXT : C_STAT),
              who + ": class " + std::to_string(found->sclass));
        check_type("variable types", who, *found, v, false);
    }

    static std::string hex(uint64_t v)
    {
        char b[24];
        snprintf(b, sizeof b, "%" PRIx64, v);
        return b;
    }

    // The locals and parameters of a scope: the function (depth 1) or a block in it,
    // whose ".bb" should hold block_start.
    void check_locals(Dwarf_Die* scope, const std::string& fn, std::multimap<std::string, local_sym>& locals,
                      int depth, uint32_t block_start, int64_t cfa, bool have_cfa, const std::string& cu)
    {
        Dwarf_Die c;
        if (dwarf_child(scope, &c) != 0) return;
        do {
            int tag = dwarf_tag(&c);
            if (tag == DW_TAG_lexical_block) {
                // A block in pieces (DW_AT_ranges) starts at its lowest in the function's
                // piece; one wholly in the function's other piece has no ".bb" of its own.
                Dwarf_Addr low = UINT64_MAX, base, b, e;
                ptrdiff_t off = 0;
                bool elsewhere = false;
                while ((off = dwarf_ranges(&c, off, &base, &b, &e)) > 0) {
                    if (e <= b) continue;       // an empty range holds no code
                    if (b < fn_low || e > fn_high) elsewhere = true;
                    else if (b < low) low = b;
                }
                if (elsewhere && low == UINT64_MAX) continue;
                if (low == UINT64_MAX) {
                    // No code at all: no ".bb" either, its variables are the scope's.
                    check_locals(&c, fn, locals, depth, block_start, cfa, have_cfa, cu);
                    continue;
                }
                where(&low);
                check_locals(&c, fn, locals, depth + 1, uint32_t(low), cfa, have_cfa, cu);
                continue;
            }
            if (tag == DW_TAG_variable && !has_attr(&c, DW_AT_declaration)) {
                std::string why, place = dwarf_place(&c, cfa, have_cfa, &why);
                if (place == "static") {
                    check_variable(&c, cu);
                    continue;
                }
                check_local(&c, "locals", fn, locals, depth, block_start, place, why);
            }
            if (tag == DW_TAG_formal_parameter) {
                std::string why, place = dwarf_place(&c, cfa, have_cfa, &why);
                check_local(&c, "parameters", fn, locals, -1, block_start, place, why);
            }
            if (tag == DW_TAG_subprogram) nested.push_back(c);     // gcc's nested functions
        } while (dwarf_siblingof(&c, &c) == 0);
    }

    void check_local(Dwarf_Die* v, const char* c, const std::string& fn,
                     std::multimap<std::string, local_sym>& locals, int depth, uint32_t block_start,
                     const std::string& place,
                     const std::string& why)
    {
        std::string name = die_name(v);
        std::string who = name + " in " + fn;
        if (place.empty()) {
            cannot(c, who + ": " + why);
            return;
        }
        auto range = locals.equal_range(name);
        auto best = locals.end();
        int best_score = -1;
        for (auto it = range.first; it != range.second; ++it) {
            const coff_sym& s = coff.syms.at(it->second.index);
            bool param_class = s.sclass == C_ARG || s.sclass == C_REGPARM;
            if ((depth < 0) != param_class) continue;
            // Same-named locals of sibling blocks (a macro's) may share a frame slot: the
            // block tells them apart first.
            int score = (depth >= 0 && it->second.block == block_start ? 2 : 0) +
                        (coff_place(s) == place ? 1 : 0);
            if (score > best_score) {
                best = it;
                best_score = score;
            }
        }
        // gcc copies a parameter it passes widened (char, short, _Bool, float) or in two
        // words into its frame, and its DWARF names the copy; the stabs name the incoming
        // word and the copy both, as a parameter and a local of the same name.
        if (depth < 0 && (best == locals.end() || coff_place(coff.syms.at(best->second.index)) != place))
            for (auto it = range.first; it != range.second; ++it)
                if (coff.syms.at(it->second.index).sclass == C_AUTO &&
                    coff_place(coff.syms.at(it->second.index)) == place)
                    best = it;
        if (best == locals.end()) {
            judge(c, false, who + ": missing (dwarf " + place + ")");
            return;
        }
        const coff_sym& s = coff.syms.at(best->second.index);
        judge(c, coff_place(s) == place, who + ": coff " + coff_place(s) + ", dwarf " + place);
        std::string types = std::string(c) == "locals" ? "local types" : "parameter types";
        check_type(types.c_str(), who, s, v, false);
        if (depth >= 0)
            // Judged by where the innermost block starts: DWARF also has blocks that
            // hold only blocks, which the stabs leave out.
            judge("locals in their block", best->second.block == block_start && (best->second.depth > 1) == (depth > 1),
                  who + ": coff block depth " + std::to_string(best->second.depth) + " at 0x" +
                      hex(best->second.block) + ", dwarf " + std::to_string(depth) + " at 0x" +
                      hex(block_start));
        locals.erase(best);
    }

    // Functions defined inside the one being checked, checked after it.
    std::vector<Dwarf_Die> nested;
    // The function being checked: the piece of its code it is entered at.
    Dwarf_Addr fn_low = 0, fn_high = 0;

    // A function's addresses, or in pieces (its cold code elsewhere) the first piece,
    // unless an entry address names another.
    static bool function_piece(Dwarf_Die* f, Dwarf_Addr* low, Dwarf_Addr* high)
    {
        if (dwarf_lowpc(f, low) == 0 && dwarf_highpc(f, high) == 0) return true;
        Dwarf_Addr entry = 0, base, b, e;
        bool has_entry = has_attr(f, DW_AT_entry_pc) && dwarf_entrypc(f, &entry) == 0;
        ptrdiff_t off = 0;
        bool any = false;
        while ((off = dwarf_ranges(f, off, &base, &b, &e)) > 0) {
            if (e <= b) continue;
            if (!any || (has_entry && entry >= b && entry < e)) {
                *low = b;
                *high = e;
            }
            any = true;
        }
        return any;
    }

    void check_function(Dwarf_Die* f, const std::string& cu,
                        std::multimap<Dwarf_Addr, std::pair<int, std::string>>& rows)
    {
        Dwarf_Addr low, high;
        if (!function_piece(f, &low, &high)) return;
        fn_low = low;
        fn_high = high;
        std::string name = die_name(f);
        Dwarf_Addr rel = low;
        std::string sec = where(&rel);
        std::string who = name + " (" + cu + ", " + sec + "+0x" + hex(rel) + ")";
        const coff_sym* found = nullptr;
        uint32_t index = 0;
        auto range = functions.equal_range(short_name(name));
        for (auto it = range.first; it != range.second; ++it) {
            const coff_sym& s = coff.syms.at(it->second);
            if (s.value == rel && same_section(section_of(coff, s.scnum), sec)) {
                found = &s;
                index = it->second;
            }
        }
        uint32_t bf_line = 0, ef = 0;
        std::multimap<std::string, local_sym> locals;
        if (found) locals = function_locals(index, &bf_line, &ef);
        judge("functions with .bf/.ef", found && ef != 0, who);
        if (!found) return;
        bool external = has_attr(f, DW_AT_external);
        judge("function storage classes", found->sclass == (external ? C_EXT : C_STAT),
              who + ": class " + std::to_string(found->sclass));
        uint32_t fsize = found->aux ? get32(found->aux + 4) : 0;
        judge("function sizes", fsize == high - low,
              who + ": x_fsize " + std::to_string(fsize) + ", dwarf " + std::to_string(high - low));
        check_type("function types", who, *found, f, true);

        int64_t cfa = 0;
        bool have_cfa = cfa_offset(sec, rel, &cfa);
        // A frame base of %ebp itself (clang's) puts DW_OP_fbreg offsets from %ebp.
        Dwarf_Attribute fba;
        Dwarf_Op* fbops;
        size_t fbn;
        if (dwarf_attr(f, DW_AT_frame_base, &fba) && dwarf_getlocation(&fba, &fbops, &fbn) == 0 &&
            fbn == 1 && (fbops[0].atom == DW_OP_reg5 || fbops[0].atom == DW_OP_breg5)) {
            cfa = fbops[0].atom == DW_OP_breg5 ? int64_t(fbops[0].number) : 0;
            have_cfa = true;
        }
        check_locals(f, name, locals, 1, uint32_t(rel), cfa, have_cfa, cu);

        // Line entries: each of the function's, at its address, gives the line the
        // compiler's table has there.
        if (!found->aux) return;
        uint32_t ptr = get32(found->aux + 8);
        const uint8_t* b = coff.bytes.data();
        if (ptr < coff.line_start || ptr + 6 > coff.symptr) {
            judge("line entries", false, who + ": no line entries");
            return;
        }
        Dwarf_Addr base = low - rel;
        for (uint32_t at = ptr + 6; at + 6 <= coff.symptr; at += 6) {
            uint16_t lnno = get16(b + at + 4);
            if (lnno == 0) break;
            Dwarf_Addr addr = get32(b + at) + base;
            uint32_t line = lnno + bf_line - 1;
            // Right when the compiler's table has that line of the function's file there
            // (one of its rows at that address, where it has several).
            std::string file = base_name(file_of[index]);
            bool right = false;
            std::string dwarf;
            auto [first, last] = rows.equal_range(addr);
            for (auto row = first; row != last; ++row) {
                right |= uint32_t(row->second.first) == line && base_name(row->second.second) == file;
                dwarf += (dwarf.empty() ? "" : ", ") + base_name(row->second.second) + " line " +
                         std::to_string(row->second.first);
            }
            judge("line entries", right,
                  who + ": 0x" + hex(addr - base) + " " + file + " line " + std::to_string(line) +
                      ", dwarf " + (dwarf.empty() ? std::string("none") : dwarf));
        }
    }

    void check_tag(Dwarf_Die* t, const std::string& cu)
    {
        std::string name = die_name(t);
        if (name.empty() || has_attr(t, DW_AT_declaration)) return;   // unnamed: judged where used
        int tag = dwarf_tag(t);
        uint8_t sclass = tag == DW_TAG_structure_type ? C_STRTAG : tag == DW_TAG_union_type ? C_UNTAG : C_ENTAG;
        Dwarf_Word size = 0;
        dwarf_aggregate_size(t, &size);
        std::string who = name + " (" + cu + ")";
        // The members as COFF should list them.
        std::vector<std::string> want;
        Dwarf_Die m;
        if (dwarf_child(t, &m) == 0) {
            do {
                int mt = dwarf_tag(&m);
                if (mt == DW_TAG_enumerator) {
                    Dwarf_Attribute a;
                    Dwarf_Sword v = 0;
                    if (dwarf_attr(&m, DW_AT_const_value, &a)) {
                        // A value's form has no sign: the enumeration's own type gives it.
                        Dwarf_Die u;
                        Dwarf_Word w = 0;
                        uint64_t enc = has_attr(t, DW_AT_encoding) ? udata(t, DW_AT_encoding)
                                       : type_of(t, &u) ? udata(&u, DW_AT_encoding) : 0;
                        if ((enc == DW_ATE_unsigned || enc == DW_ATE_unsigned_char) &&
                            dwarf_formudata(&a, &w) == 0)
                            v = Dwarf_Sword(w);
                        else
                            dwarf_formsdata(&a, &v);
                    }
                    want.push_back(die_name(&m) + " = " + std::to_string(int32_t(v)));
                } else if (mt == DW_TAG_member) {
                    want.push_back(member_text(&m));
                }
            } while (dwarf_siblingof(&m, &m) == 0);
        }
        // Among the tags of this name, the one whose members agree best.
        const char* c = tag == DW_TAG_enumeration_type ? "enumerators" : "members";
        auto range = tags.equal_range(name);
        std::vector<std::string> best_got;
        size_t best_score = 0;
        bool found = false, size_right = false;
        for (auto it = range.first; it != range.second; ++it) {
            const coff_sym& s = coff.syms.at(it->second);
            if (s.sclass != sclass) continue;
            std::vector<std::string> got = coff_members(it->second, tag);
            size_t score = 1;
            for (size_t k = 0; k < want.size() && k < got.size(); k++) score += same_type_text(want[k], got[k]);
            bool sr = s.aux && get16(s.aux + 6) == size;
            score += sr ? want.size() + 1 : 0;
            if (!found || score > best_score) {
                best_score = score;
                best_got = got;
                size_right = sr;
                found = true;
            }
        }
        if (size > 65535) {
            cannot("tags", who + ": larger than 65535 bytes");
            return;
        }
        // A tag missing is one fault, not one for each of its members too.
        judge("tags", found && size_right, who + (found ? ": wrong size" : ": missing"));
        if (!found) return;
        for (size_t k = 0; k < want.size(); k++) {
            std::string got = k < best_got.size() ? best_got[k] : "none";
            judge(c, same_type_text(want[k], got), who + ": coff " + got + ", dwarf " + want[k]);
        }
    }

    std::string member_text(Dwarf_Die* m)
    {
        Dwarf_Die t;
        bool have = type_of(m, &t);
        expected_type e = expect_type(&t, false, have);
        std::string name = die_name(m);
        uint64_t bits = udata(m, DW_AT_bit_size);
        uint64_t offset = member_location(m);
        if (has_attr(m, DW_AT_data_bit_offset)) offset = udata(m, DW_AT_data_bit_offset) / 8;
        if (!e.expressible) return name + " <" + e.why + ">";
        if (bits != 0) {
            // DWARF 4 counts a field's bit offset from the top of its storage unit.
            uint64_t bit = member_location(m) * 8;
            if (has_attr(m, DW_AT_data_bit_offset)) {
                bit = udata(m, DW_AT_data_bit_offset);
            } else if (has_attr(m, DW_AT_bit_offset)) {
                uint64_t unit = udata(m, DW_AT_byte_size);
                Dwarf_Die u;
                if (unit == 0 && have) {
                    u = t;
                    Dwarf_Word w = 0;
                    if (dwarf_aggregate_size(&u, &w) == 0) unit = w;
                }
                bit += unit * 8 - udata(m, DW_AT_bit_offset) - bits;
            }
            char word[16];
            snprintf(word, sizeof word, "0x%04x", e.word);
            return name + " field bit " + std::to_string(bit) + " width " + std::to_string(bits) + " " + word;
        }
        return name + " at " + std::to_string(offset) + " " + expected_text(e, false);
    }

    std::vector<std::string> coff_members(uint32_t tag_index, int tag)
    {
        std::vector<std::string> out;
        auto it = coff.syms.upper_bound(tag_index);
        for (; it != coff.syms.end() && it->second.sclass != C_EOS; ++it) {
            const coff_sym& s = it->second;
            if (tag == DW_TAG_enumeration_type) {
                out.push_back(s.name + " = " + std::to_string(int32_t(s.value)));
            } else if (s.name.empty() && (s.sclass == C_FIELD || ((s.type & 15) != T_STRUCT &&
                                                                  (s.type & 15) != T_UNION))) {
                // Padding (": 31", ": 32"), which DWARF leaves out; an unnamed structure or
                // union member it has.
            } else if (s.sclass == C_FIELD) {
                out.push_back(s.name + " field bit " + std::to_string(s.value) + " width " +
                              std::to_string(s.aux ? get16(s.aux + 6) : 0) + " " + field_type(s));
            } else {
                out.push_back(s.name + " at " + std::to_string(s.value) + " " + coff_type_text(coff, s, false));
            }
        }
        return out;
    }

    // A bit field's own type word; its auxiliary entry holds the width, not a type's.
    std::string field_type(const coff_sym& s)
    {
        char word[16];
        snprintf(word, sizeof word, "0x%04x", s.type);
        return word;
    }

    // A function's abstract instance (one inlined where it is called) is where gcc
    // describes its statics: each has an address, and is judged as a variable.
    void abstract_statics(Dwarf_Die* scope, const std::string& cu, int depth)
    {
        Dwarf_Die c;
        if (depth > 64 || dwarf_child(scope, &c) != 0) return;
        do {
            int tag = dwarf_tag(&c);
            if (tag == DW_TAG_lexical_block) abstract_statics(&c, cu, depth + 1);
            else if (tag == DW_TAG_variable && !has_attr(&c, DW_AT_declaration)) check_variable(&c, cu);
        } while (dwarf_siblingof(&c, &c) == 0);
    }

    void check_cu(Dwarf_Die* cu)
    {
        std::string cu_name = die_name(cu);
        // The compiler's line table by address, every row at an address.
        std::multimap<Dwarf_Addr, std::pair<int, std::string>> rows;
        Dwarf_Lines* lines;
        size_t n;
        if (dwarf_getsrclines(cu, &lines, &n) == 0) {
            for (size_t i = 0; i < n; i++) {
                Dwarf_Line* l = dwarf_onesrcline(lines, i);
                Dwarf_Addr a;
                int line;
                bool end;
                dwarf_lineendsequence(l, &end);
                if (end || dwarf_lineaddr(l, &a) != 0 || dwarf_lineno(l, &line) != 0) continue;
                const char* file = dwarf_linesrc(l, nullptr, nullptr);
                rows.emplace(a, std::pair<int, std::string>{line, file ? file : ""});
            }
        }
        Dwarf_Die d;
        if (dwarf_child(cu, &d) != 0) return;
        do {
            int tag = dwarf_tag(&d);
            if (tag == DW_TAG_subprogram && has_attr(&d, DW_AT_inline)) abstract_statics(&d, cu_name, 0);
            if (tag == DW_TAG_subprogram) {
                check_function(&d, cu_name, rows);
                while (!nested.empty()) {
                    Dwarf_Die inner = nested.back();
                    nested.pop_back();
                    check_function(&inner, cu_name, rows);
                }
            }
            else if (tag == DW_TAG_variable) check_variable(&d, cu_name);
            else if (tag == DW_TAG_structure_type || tag == DW_TAG_union_type || tag == DW_TAG_enumeration_type)
                check_tag(&d, cu_name);
        } while (dwarf_siblingof(&d, &d) == 0);
    }
};

int usage()
{
    fprintf(stderr, "usage: objxlat_dwarf_check [-v] [--require PERCENT] file.coff twin.o\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    checker k;
    double require = -1;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-v") == 0) k.verbose = true;
        else if (strcmp(argv[i], "--require") == 0 && i + 1 < argc) require = atof(argv[++i]);
        else return usage();
    }
    if (argc - i != 2) return usage();
    if (!read_coff(argv[i], k.coff)) {
        fprintf(stderr, "objxlat_dwarf_check: %s is no COFF file it can read\n", argv[i]);
        return 2;
    }
    static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                             dwfl_offline_section_address, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    k.mod = dwfl ? dwfl_report_offline(dwfl, "twin", argv[i + 1], -1) : nullptr;
    dwfl_report_end(dwfl, nullptr, nullptr);
    Dwarf_Addr bias = 0;
    Dwarf* dw = k.mod ? dwfl_module_getdwarf(k.mod, &bias) : nullptr;
    if (!dw) {
        fprintf(stderr, "objxlat_dwarf_check: %s has no DWARF it can read\n", argv[i + 1]);
        return 2;
    }
    k.index_coff();
    for (const char* c : {"functions with .bf/.ef", "function storage classes", "function sizes",
                          "function types", "line entries", "variables at their address",
                          "variable storage classes", "variable types", "locals", "local types",
                          "locals in their block", "parameters", "parameter types", "tags", "members",
                          "enumerators"})
        k.cat(c);
    Dwarf_Off off = 0, next;
    size_t header;
    while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        if (dwarf_offdie(dw, off + header, &cu)) k.check_cu(&cu);
        off = next;
    }
    printf("%-28s %9s %9s %9s %14s\n", "category", "right", "wrong", "percent", "inexpressible");
    int status = 0;
    for (const category& c : k.cats) {
        uint64_t total = c.right + c.wrong;
        double pct = total ? 100.0 * double(c.right) / double(total) : 100.0;
        printf("%-28s %9" PRIu64 " %9" PRIu64 " %8.1f%% %14" PRIu64 "\n", c.name, c.right, c.wrong, pct,
               c.inexpressible);
        if (require >= 0 && pct < require) status = 1;
    }
    dwfl_end(dwfl);
    return status;
}
