// program_fixture.h: a small program in the form the end-to-end tests convert: an ELF
// object with stabs for its functions and line numbers, a symbol table, and its source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "harness.h"

constexpr uint8_t N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80;

struct function_spec {
    const char* name;
    uint32_t lines;                 // line markers inside the function
};

// A program in source (prog.c): its functions with their line markers, text_size bytes
// of text.
inline std::vector<uint8_t> program(const std::vector<function_spec>& functions,
                                    uint32_t text_size = 16, const char* source = "prog.c")
{
    eb_image d;
    eb_add_section(d, ".text", 1, 6, 0, std::vector<uint8_t>(text_size, 0x90));
    std::vector<eb_stab> stabs = {
        {source, N_SO, 0, 0, 0, {}},
        {"int:t1=r1;-2147483648;2147483647;", N_LSYM, 0, 0, 0, {}},
    };
    std::vector<eb_symbol> symbols;
    uint32_t address = 0;
    for (const function_spec& f : functions) {
        stabs.push_back({std::string(f.name) + ":F1", N_FUN, 0, 1, address, {}});
        for (uint32_t i = 0; i < f.lines; i++)
            stabs.push_back({"", N_SLINE, 0, uint16_t(2 + i), 4 * i, {}});
        stabs.push_back({"", N_FUN, 0, 0, 4 * f.lines, {}});
        symbols.push_back({f.name, address, 4 * f.lines, 0x12, 0, 1});
        address += 4 * f.lines + 4;
    }
    stabs.push_back({"", N_SO, 0, 0, address, {}});
    eb_add_stabs(d, stabs);
    eb_add_symtab(d, symbols);
    return eb_build(d);
}

// Writes in.o and its source prog.c into the scratch directory.
inline void write_program(const scratch_dir& s, const std::vector<uint8_t>& elf,
                          size_t source_size = 64)
{
    ASSERT_TRUE(eb_write_file(s.at("in.o"), elf));
    write_text(s.at("prog.c"), std::string(source_size, 'x'));
}
