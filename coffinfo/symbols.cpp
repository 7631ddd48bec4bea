// symbols.cpp: storage-class and type names, type words as C-like text, and the links
// from line entries and symbols to their functions.
#include "symbols.h"

#include "classes.h"
#include "format.h"
#include "reader.h"

const char* coff_class_name(uint8_t sclass)
{
    static const char* const low[] = {
        "C_NULL",  "C_AUTO",   "C_EXT",    "C_STAT",   "C_REG",    "C_EXTDEF", "C_LABEL",
        "C_ULABEL", "C_MOS",   "C_ARG",    "C_STRTAG", "C_MOU",    "C_UNTAG",  "C_TPDEF",
        "C_USTATIC", "C_ENTAG", "C_MOE",   "C_REGPARM", "C_FIELD"};
    if (sclass < sizeof low / sizeof low[0])
        return low[sclass];
    switch (sclass) {
    case C_BLOCK: return "C_BLOCK";
    case C_FCN: return "C_FCN";
    case C_EOS: return "C_EOS";
    case C_FILE: return "C_FILE";
    case 255: return "C_EFCN";
    default: return "";
    }
}

const char* coff_basic_name(uint16_t type)
{
    static const char* const names[16] = {
        "T_NULL", "T_VOID", "T_CHAR",   "T_SHORT", "T_INT",   "T_LONG",   "T_FLOAT", "T_DOUBLE",
        "T_STRUCT", "T_UNION", "T_ENUM", "T_MOE",  "T_UCHAR", "T_USHORT", "T_UINT",  "T_ULONG"};
    return names[type & 15];
}

std::string coff_type_fault(uint16_t type)
{
    for (int k = 0; k < 6; ++k) {
        uint8_t d = coff_derivation(type, k);
        uint8_t inner = k < 5 ? coff_derivation(type, k + 1) : DT_NON;
        if (d == DT_NON && inner != DT_NON)
            return "a derivation after an empty one";
        if (d == DT_FCN && inner == DT_FCN)
            return "a function returning a function";
        if (d == DT_FCN && inner == DT_ARY)
            return "a function returning an array";
        if (d == DT_ARY && inner == DT_FCN)
            return "an array of functions";
    }
    return "";
}

uint8_t coff_tag_class_for(uint16_t type)
{
    switch (type & 15) {
    case T_STRUCT: return C_STRTAG;
    case T_UNION: return C_UNTAG;
    case T_ENUM: return C_ENTAG;
    default: return 0;
    }
}

static bool is_marker(const coff_file& f, uint32_t i, const char* name, uint8_t sclass)
{
    return i < f.entries.size() && f.entries[i][16] == sclass &&
           coff_field_name(f, f.entries[i].data(), 8) == name;
}

bool coff_is_function(const coff_file& f, uint32_t i)
{
    const uint8_t* e = f.entries[i].data();
    if ((e[16] != C_EXT && e[16] != C_STAT) || e[17] == 0 || uint64_t(i) + 1 >= f.entries.size())
        return false;
    // A static pointer to a function may carry a function's entry and ".bf" too: only an
    // external symbol is taken for a function by its ".bf" alone, or a static one in code
    // whose type the writer could not resolve (0x000C, derivations dropped).
    uint16_t type = coff_get16(e + 14);
    int16_t scnum = int16_t(coff_get16(e + 12));
    bool in_code = scnum > 0 && size_t(scnum) <= f.sections.size() &&
                   f.sections[size_t(scnum) - 1].flags == STYP_TEXT;
    return coff_derivation(type, 0) == DT_FCN ||
           ((e[16] == C_EXT || (type == 0x000C && in_code)) && is_marker(f, i + 2, ".bf", C_FCN));
}

// The basic type as C names it; a structure, union or enumeration by its tag's name.
static std::string base_text(const coff_file& f, uint32_t i, const uint8_t* aux)
{
    uint16_t type = coff_get16(f.entries[i].data() + 14);
    static const char* const names[16] = {
        "<none>", "void",  "char",  "short",      "int",         "long",           "float",
        "double", "struct", "union", "enum",      "enumerator",  "unsigned char",
        "unsigned short", "unsigned int", "unsigned long"};
    std::string s = names[type & 15];
    uint8_t tag_class = coff_tag_class_for(type);
    if (tag_class == 0)
        return s;
    // A tag is named by itself; everything else by the tag its auxiliary entry names.
    uint32_t tag = is_tag_class(f.entries[i][16]) ? i : aux ? coff_get32(aux) : UINT32_MAX;
    if (tag < f.entries.size() && f.entries[tag][16] == tag_class) {
        std::string name = coff_field_name(f, f.entries[tag].data(), 8);
        // A structure named with a space is objxlat's stand-in for a base type COFF has no
        // code for ("long long int"): C has no such tag, so it reads as the type itself.
        if (tag_class == C_STRTAG && name.find(' ') != std::string::npos)
            return name;
        return s + " " + name;
    }
    return s + " <no tag>";
}

std::string coff_type_text(const coff_file& f, uint32_t i)
{
    const uint8_t* e = f.entries[i].data();
    uint16_t type = coff_get16(e + 14);
    const uint8_t* aux = e[17] && uint64_t(i) + 1 < f.entries.size() ? f.entries[i + 1].data()
                                                                       : nullptr;
    int first = 0;
    std::string prefix;
    bool function = coff_is_function(f, i);
    if (coff_derivation(type, 0) == DT_FCN) {
        prefix = "function returning ";
        first = 1;
    }
    // Bounds come from an array entry: a function's entry holds none.
    const bool bounds = aux && !function && !is_tag_class(e[16]) && e[16] != C_FILE;
    int array = 0;
    std::string decl;
    for (int k = first; k < 6; ++k) {
        uint8_t d = coff_derivation(type, k);
        if (d == DT_PTR) {
            decl.insert(0, 1, '*');
        } else if (d == DT_ARY || d == DT_FCN) {
            if (!decl.empty() && decl[0] == '*')
                decl.insert(0, 1, '(').push_back(')');
            if (d == DT_FCN)
                decl += "()";
            else if (bounds && array < 4)
                decl += format("[%u]", coff_get16(aux + 8 + 2 * array++));
            else
                decl += "[]";
        }
    }
    std::string base = base_text(f, i, aux);
    return prefix + (decl.empty() ? base : base + " " + decl);
}

std::vector<coff_line_owner> coff_line_owners(const coff_file& f)
{
    std::vector<coff_line_owner> out(f.lines.size());
    std::vector<bool> starts = coff_symbol_starts(f);
    uint32_t function = UINT32_MAX;
    uint16_t first_line = 0;
    for (size_t k = 0; k < f.lines.size(); ++k) {
        const coff_read_line& l = f.lines[k];
        if (l.lnno == 0 && l.addr < starts.size() && starts[l.addr] &&
            coff_is_function(f, l.addr)) {
            function = l.addr;
            bool bf = is_marker(f, l.addr + 2, ".bf", C_FCN) &&
                      uint64_t(l.addr) + 3 < f.entries.size();
            first_line = bf ? coff_get16(f.entries[l.addr + 3].data() + 4) : 0;
            out[k] = {function, first_line};
            continue;
        }
        // Relative lines wrap in 16 bits, so the sum does too.
        out[k] = {function, uint16_t(first_line + l.lnno - 1)};
    }
    return out;
}

std::vector<bool> coff_symbol_starts(const coff_file& f)
{
    std::vector<bool> starts(f.entries.size());
    for (size_t i = 0; i < f.entries.size(); i += 1 + size_t(f.entries[i][17]))
        starts[i] = true;
    return starts;
}
