// coff_compare.h: two COFF files of one program compared by what their symbols say, not
// by where they stand: the file converted from a program's stabs and the one converted
// from its DWARF give their type entries in different orders (a stab defines a type
// where it is first used), so each symbol becomes one line naming its scope, class,
// name, type word, section, value and auxiliary entry, with every index into the symbol
// table replaced by the name of the tag it points to, and line numbers become lines of
// their function. The two multisets of lines are then told apart.
#pragma once
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "coffinfo/reader.h"

// Left out of the comparison: ".file" symbols (their place differs; each function's
// line names its file instead), and the type names the stabs give a base type of its
// own name ("int:t1"), which DWARF has no entry for.
inline bool compare_skips(const std::string& name, uint8_t sclass)
{
    static const char* const base_names[] = {
        "void", "char", "int", "long int", "unsigned int", "long unsigned int", "long long int",
        "long long unsigned int", "short int", "short unsigned int", "signed char",
        "unsigned char", "double", "long double", "float", "complex float", "complex double",
        "complex long double", "_Bool"};
    if (sclass == 103)
        return true;
    if (sclass == 13)
        for (const char* b : base_names)
            if (name == b)
                return true;
    return false;
}

// Appends its pieces; gcc 12 warns falsely about some chains of + on strings.
template <class... T> std::string compare_cat(const T&... pieces)
{
    std::string s;
    (s.append(pieces), ...);
    return s;
}
inline std::string compare_num(uint64_t n) { return std::to_string(n); }

struct compare_line {
    std::string category;       // the storage class, or "line"
    std::string text;
};

// The lines of one file; "" in *err when it could be read.
inline std::vector<compare_line> compare_lines(const std::vector<uint8_t>& bytes, std::string* err)
{
    std::vector<compare_line> out;
    coff_file f;
    *err = coff_parse(bytes, &f);
    if (!err->empty())
        return out;
    auto name_at = [&](uint32_t i) -> std::string {
        if (i >= f.entries.size())
            return compare_cat("<", compare_num(i), ">");
        std::string n = coff_field_name(f, f.entries[i].data(), 8);
        // Unnamed aggregates are numbered in the order they are written.
        if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, "fake") == 0)
            n = ".fake";
        return n;
    };
    // The function each symbol index is in, for the line entries that name one.
    std::map<uint32_t, std::string> functions;
    std::string file, function;
    for (uint32_t i = 0; i < f.entries.size(); i++) {
        const uint8_t* e = f.entries[i].data();
        uint8_t sclass = e[16], numaux = e[17];
        uint16_t type = coff_get16(e + 14);
        int16_t scnum = int16_t(coff_get16(e + 12));
        uint32_t value = coff_get32(e + 8);
        std::string name = name_at(i);
        const uint8_t* aux = numaux && i + 1 < f.entries.size() ? f.entries[i + 1].data() : nullptr;
        if (sclass == 103 && aux)
            file = coff_field_name(f, aux, 14);
        // A function symbol is followed by its auxiliary entry and ".bf".
        bool is_function = (sclass == 2 || sclass == 3) && aux && i + 2 < f.entries.size() &&
                           name_at(i + 2) == ".bf";
        if (is_function) {
            function = name;
            functions[i] = name;
        }
        if (!compare_skips(name, sclass)) {
            char buf[160];
            std::string a;
            if (aux && (sclass == 10 || sclass == 12 || sclass == 15)) {
                a = compare_cat("size ", compare_num(coff_get16(aux + 6)));
                value = 0;
            } else if (aux && sclass == 102) {
                a = compare_cat("size ", compare_num(coff_get16(aux + 6)), " of ", name_at(coff_get32(aux)));
            } else if (aux && (sclass == 100 || sclass == 101)) {
                a = compare_cat("line ", compare_num(coff_get16(aux + 4)));
            } else if (aux && is_function) {
                a = compare_cat("fsize ", compare_num(coff_get32(aux + 4)));
            } else if (aux) {
                uint32_t tag = coff_get32(aux);
                a = compare_cat("size ", compare_num(coff_get16(aux + 6)));
                if ((type & 0x30) == 0x30 || (type & 0xC0) == 0xC0 || (type & 0x300) == 0x300)
                    a.append(compare_cat(" dims ", compare_num(coff_get16(aux + 8)), ",",
                                         compare_num(coff_get16(aux + 10)), ",",
                                         compare_num(coff_get16(aux + 12)), ",",
                                         compare_num(coff_get16(aux + 14))));
                if (tag)
                    a.append(compare_cat(" tag ", name_at(tag)));
            }
            // Types belong to the file, wherever they were first used.
            bool type_class = sclass == 8 || sclass == 10 || sclass == 11 || sclass == 12 ||
                              sclass == 13 || sclass == 15 || sclass == 16 || sclass == 18 ||
                              sclass == 102;
            std::string scope = function.empty() || type_class ? "file" : function;
            if (is_function)
                scope = compare_cat("file ", file);
            std::snprintf(buf, sizeof buf, "class %u type 0x%04x scnum %d value 0x%x", sclass,
                          type, scnum, value);
            out.push_back({compare_cat("class ", compare_num(sclass)),
                           compare_cat(scope, ": ", name, " ", std::string(buf),
                                       a.empty() ? std::string() : compare_cat(" ", a))});
        }
        if (sclass == 101 && name == ".ef")
            function.clear();
        i += numaux;
    }
    // Line entries: a function's own names it; the others count from its address.
    std::string in;
    uint32_t base = 0;
    for (const coff_read_line& l : f.lines) {
        if (l.lnno == 0) {
            auto it = functions.find(l.addr);
            in = it != functions.end() ? it->second : compare_cat("<", compare_num(l.addr), ">");
            base = it != functions.end() ? coff_get32(f.entries[l.addr].data() + 8) : 0;
            out.push_back({"line", compare_cat(in, ": start")});
        } else {
            out.push_back({"line", compare_cat(in, ": +", compare_num(l.addr - base), " line ",
                                               compare_num(l.lnno))});
        }
    }
    return out;
}

struct compare_result {
    std::map<std::string, std::pair<uint32_t, uint32_t>> counts;   // by category: a's, equal
    std::vector<std::string> only_a, only_b;                        // "category | text"
};

inline compare_result compare_files(const std::vector<compare_line>& a,
                                    const std::vector<compare_line>& b)
{
    auto key = [](const compare_line& l) { return compare_cat(l.category, " | ", l.text); };
    std::vector<std::string> ka, kb;
    for (const auto& l : a)
        ka.push_back(key(l));
    for (const auto& l : b)
        kb.push_back(key(l));
    std::sort(ka.begin(), ka.end());
    std::sort(kb.begin(), kb.end());
    compare_result r;
    std::vector<std::string> both;
    std::set_difference(ka.begin(), ka.end(), kb.begin(), kb.end(), std::back_inserter(r.only_a));
    std::set_difference(kb.begin(), kb.end(), ka.begin(), ka.end(), std::back_inserter(r.only_b));
    std::set_intersection(ka.begin(), ka.end(), kb.begin(), kb.end(), std::back_inserter(both));
    for (const auto& k : ka)
        r.counts[k.substr(0, k.find(" | "))].first++;
    for (const auto& k : both)
        r.counts[k.substr(0, k.find(" | "))].second++;
    return r;
}
