// coff_type.h: the conversion context, COFF type words and auxiliary entries, and the
// emission of symbols and aggregates. Shared by convert.cpp and coff_type.cpp only.
// Symbol-table entries are named by index: appending may move the table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coff.h"
#include "dbase.h"
#include "trace.h"

struct conv_context;
struct type_walk;
using aux_builder_fn = void (*)(conv_context& c, const type_walk& t, dbase_entry* entry,
                                uint32_t symbol_index);

void aux_none(conv_context& c, const type_walk& t, dbase_entry* entry, uint32_t symbol_index);
void aux_tag(conv_context& c, const type_walk& t, dbase_entry* entry, uint32_t symbol_index);
void aux_array(conv_context& c, const type_walk& t, dbase_entry* entry, uint32_t symbol_index);
void aux_function(conv_context& c, const type_walk& t, dbase_entry* entry,
                  uint32_t symbol_index);

constexpr uint16_t NO_DIMENSION = 0xFFFF;

// What the walk along an entry's type chain finds: the symbol's type word and what its
// auxiliary entry needs.
struct type_walk {
    uint16_t word = 0;                   // n_type
    uint32_t tag_index = 0;              // tag symbol of the aggregate reached, else 0
    uint16_t type_size = 0;              // size of the type reached
    uint16_t dims[8] = {NO_DIMENSION, NO_DIMENSION, NO_DIMENSION, NO_DIMENSION,
                        NO_DIMENSION, NO_DIMENSION, NO_DIMENSION, NO_DIMENSION};
                                         // array upper bounds by derivation position
    aux_builder_fn aux_builder = aux_none;
    // Extended mode: the aggregate (or the cross reference to a tag never defined) whose
    // tag symbol isn't written yet; tag_index is then filled in at the end of the run.
    const dbase_entry* tag_pending = nullptr;
    // Extended mode: tag_pending is a base type COFF has no code for, written as a
    // structure of its name and size.
    bool basic_tag = false;
    uint8_t zero_dims = 0;               // derivation positions of arrays of no elements
    uint32_t array_size = 0;             // bytes of the array the symbol is or points to
};

// Extended mode: a structure, union or enumeration tag of the sequence, for the cross
// references to find by kind and name.
struct tag_definition {
    dbase_entry* entry;
    uint32_t source;                     // which N_SO of the sequence it follows
};

// Extended mode: an x_tagndx written before its tag symbol was.
struct tag_fixup {
    uint32_t aux_index;                  // the auxiliary entry whose bytes 0-3 wait
    const dbase_entry* pending;          // as in type_walk::tag_pending
    bool basic;                          // as in type_walk::basic_tag
};

constexpr uint32_t CONV_MAX_OPEN_FILES = 256;

// A base type entry and its basic type code, as type_word worked it out.
struct conv_base_code {
    const dbase_entry* base = nullptr;
    uint16_t code = 0;
};
constexpr uint32_t CONV_BASE_CODES = 64;

struct conv_context {
    elf_dbase* dbase = nullptr;
    coff_image* image = nullptr;
    trace_stack trace;                   // capacity 1024
    uint32_t file_depth = 0;
    uint32_t file_stack[CONV_MAX_OPEN_FILES] = {};   // indices of the open ".file" symbols
    int32_t func_aux = -1;               // open function's auxiliary entry, -1 for none
    uint16_t func_section = 0;
    uint32_t func_address = 0;
    uint16_t func_line = 0;
    uint16_t fake_count = 0;             // unnamed aggregates named so far
    uint32_t position = 0;               // sequence position of the entry being converted
    std::vector<dbase_entry*> member_chain;   // emit_members' storage, kept for the next aggregate
    // The tag symbol written for each aggregate entry, beside the value the entry was read
    // with (conv_tag_symbol).
    std::unordered_map<const dbase_entry*, uint32_t> tag_symbols;
    conv_base_code base_codes[CONV_BASE_CODES];   // by the base entry's address

    // objxlat -x (run_settings::extended) only:
    bool extended = false;
    uint32_t source = 0;                 // N_SO entries met so far
    bool sub_source_open = false;        // the top of file_stack is an N_SOL's ".file"
    int32_t func_block_end = -1;         // the open function's last N_RBRAC value, -1 none
    uint32_t func_line_offset = 0;       // value of the open function's last N_SLINE
    uint32_t func_size = 0;              // the open function's ELF symbol size, 0 unknown
    // N_LBRAC nesting in the open function: 1 inside its own block, 2 on in nested ones,
    // each of which has its ".bb" written.
    uint32_t block_depth = 0;
    uint32_t block_opened_at = UINT32_MAX;   // sequence position of an N_LBRAC written early
    // Tags by kind and name ("6node"), in sequence order.
    std::unordered_map<std::string, std::vector<tag_definition>> tags;
    // Names that "t" entries give to unnamed base types ("char:t(0,3)" names (0,3)).
    std::unordered_map<const dbase_entry*, std::string_view> base_names;
    std::vector<tag_fixup> tag_fixups;
    // Tags written at the end for the aggregates never defined, by kind and name.
    std::unordered_map<std::string, uint32_t> incomplete_tags;
};

// The conversion's non-local exit: thrown by convert_abort, caught only in stabs_to_coff.
struct convert_failure {
    int code;
    uint16_t depth;                      // of the trace when raised
};

[[noreturn]] inline void convert_abort(conv_context& c, int code)
{
    throw convert_failure{code, c.trace.depth};
}

// Storage classes used by the conversion.
constexpr uint8_t C_AUTO = 1;
constexpr uint8_t C_EXT = 2;
constexpr uint8_t C_STAT = 3;
constexpr uint8_t C_REG = 4;
constexpr uint8_t C_MOS = 8;
constexpr uint8_t C_ARG = 9;
constexpr uint8_t C_STRTAG = 10;
constexpr uint8_t C_MOU = 11;
constexpr uint8_t C_UNTAG = 12;
constexpr uint8_t C_TPDEF = 13;
constexpr uint8_t C_ENTAG = 15;
constexpr uint8_t C_MOE = 16;
constexpr uint8_t C_REGPARM = 17;
constexpr uint8_t C_FIELD = 18;
constexpr uint8_t C_BLOCK = 100;
constexpr uint8_t C_FCN = 101;
constexpr uint8_t C_EOS = 102;
constexpr uint8_t C_FILE = 103;

// Section numbers that name no section.
constexpr uint16_t N_ABS = 0xFFFF;      // -1
constexpr uint16_t N_DEBUG = 0xFFFE;    // -2

// Steps of a type chain after which it counts as unresolvable: far above any real
// chain, and it ends a cycle that a damaged file can make.
constexpr uint32_t TYPE_CHAIN_LIMIT = 65536;
// Members of one aggregate, at most; a longer (or cyclic) link chain is error ERR_MEMBER_CHAIN.
constexpr uint32_t MEMBER_CHAIN_LIMIT = 65536;

// The index of the tag symbol written for an aggregate entry; the entry's own value, as
// read, while none is.
inline int32_t conv_tag_symbol(const conv_context& c, const dbase_entry* e)
{
    auto it = c.tag_symbols.find(e);
    return it != c.tag_symbols.end() ? int32_t(it->second) : e->value;
}

// The section number a symbol gets for an entry's ELF section index: in the extended mode
// its COFF number where the section was copied, else the index as it is.
inline uint16_t conv_section(const conv_context& c, uint16_t elf_index)
{
    const std::vector<uint16_t>& numbers = c.image->elf_section_numbers;
    if (c.extended && elf_index < numbers.size() && numbers[elf_index] != 0)
        return numbers[elf_index];
    return elf_index;
}

// Appends a symbol with one auxiliary entry and gives the symbol's index; the three
// codes are the errors for no symbol entry, a name that can't be stored, no auxiliary entry.
uint32_t conv_append_marker(conv_context& c, std::string_view name, uint16_t scnum, uint16_t type,
                            uint8_t sclass, uint32_t value, int no_symbol, int no_name,
                            int no_aux);

uint16_t basic_type_code(std::string_view name);
type_walk type_word(conv_context& c, dbase_entry* entry);
// Gives the new symbol's index.
uint32_t emit_symbol(conv_context& c, dbase_entry* entry, uint16_t section, uint8_t sclass,
                     uint32_t value);
void emit_members(conv_context& c, uint8_t member_class, dbase_entry* last_member);
uint32_t emit_aggregate(conv_context& c, dbase_entry* last_member, uint8_t tag_class,
                        std::string_view name, uint16_t size);

// Extended mode: whether an aggregate entry is the enumeration gcc writes for _Bool.
bool conv_is_bool_enum(conv_context& c, const dbase_entry* e);
// Extended mode: records the tags and base-type names of the sequence before the run.
void conv_index_types(conv_context& c);
// Extended mode: after the run, writes a member-less tag for each aggregate referred to
// but never written, and fills in every x_tagndx that waited for its tag.
void conv_finish_tags(conv_context& c);
