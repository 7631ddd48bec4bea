// dbase.h: the stab database: a keyed store of entries found by type number, and the
// sequence of references the conversion and the dump visit in order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct entry_ref {
    uint16_t row = 0;       // 0 anonymous, 1 plain type number, f + 2 for (f,i)
    uint16_t index = 0;
    uint16_t column = 0;    // position among entries under (row, index)
    friend bool operator==(const entry_ref&, const entry_ref&) = default;
};

// sym_type: what an entry stands for, set by the handler that records it.
constexpr int32_t SYM_MEMBER = 0;           // member, enumerator, or a type defined after "="
constexpr int32_t SYM_LOCAL = 1;            // N_LSYM; also every aggregate entry
constexpr int32_t SYM_REGISTER = 2;         // N_RSYM
constexpr int32_t SYM_GLOBAL = 3;           // N_GSYM
constexpr int32_t SYM_LOCAL_STATIC = 4;     // N_LCSYM
constexpr int32_t SYM_STATIC = 5;           // N_STSYM
constexpr int32_t SYM_FUNCTION = 8;         // N_FUN
constexpr int32_t SYM_FUNCTION_END = 9;     // N_FUN with an empty text
constexpr int32_t SYM_SOURCE = 16;          // N_SO: a source file or directory
constexpr int32_t SYM_SOURCE_END = 17;      // N_SO with an empty text
constexpr int32_t SYM_SUB_SOURCE = 18;      // N_SOL taken with its function
constexpr int32_t SYM_INCLUDE = 20;         // N_BINCL
constexpr int32_t SYM_INCLUDE_END = 21;     // N_EINCL
constexpr int32_t SYM_BLOCK = 22;           // N_LBRAC
constexpr int32_t SYM_BLOCK_END = 23;       // N_RBRAC
constexpr int32_t SYM_LINE = 24;            // N_SLINE
constexpr int32_t SYM_ELF_SYMBOL = 25;      // an ELF symbol that completes no stab entry
constexpr int32_t SYM_LAST = 25;

// sym_code: the class letter read after a symbol's name.
constexpr int32_t CODE_NONE = 0;            // no letter; also members, markers, files
constexpr int32_t CODE_TAG = 1;             // "T"; also entries a type definition creates
constexpr int32_t CODE_TYPE_NAME = 2;       // "t"
constexpr int32_t CODE_FUNCTION = 11;       // "F", global function
constexpr int32_t CODE_LOCAL_FUNCTION = 12; // "f", file-local function
constexpr int32_t CODE_REGISTER = 13;       // "r"
constexpr int32_t CODE_REGISTER_PARAM = 14; // "P"
constexpr int32_t CODE_GLOBAL = 15;         // "G"
constexpr int32_t CODE_STATIC = 16;         // "S", file-local static
constexpr int32_t CODE_LOCAL_STATIC = 17;   // "V", function-local static
constexpr int32_t CODE_LAST = 17;

// kind: the type-descriptor letter an entry was defined by (markers keep their
// description here instead).
constexpr int32_t KIND_REFERENCE = 0;       // a type number: the type is symb
constexpr int32_t KIND_RANGE = 4;           // "r"
constexpr int32_t KIND_ATTRIBUTE = 5;       // "@"; also a definition not read yet
constexpr int32_t KIND_STRUCT = 6;          // "s"
constexpr int32_t KIND_UNION = 7;           // "u"
constexpr int32_t KIND_ENUM = 8;            // "e"
constexpr int32_t KIND_POINTER = 9;         // "*"
constexpr int32_t KIND_ARRAY = 10;          // "a"
constexpr int32_t KIND_ENUMERATOR = 11;     // one item of an enumeration
constexpr int32_t KIND_FUNCTION = 18;       // "f"

struct dbase_entry {
    entry_ref key;          // the entry's own reference
    entry_ref link;         // previous member/enumerator, or a source file's directory
    entry_ref symb;         // type, last member, or next definition of a chain
    std::string name;
    int32_t sym_type = 0;   // category, 0 to 25
    int32_t sym_code = 0;   // class letter code, 0 to 17
    int32_t kind = 0;       // descriptor kind; the description for markers
    int32_t value = -1;     // stab value; -1 while unset
    int32_t offset = 0;     // member offset in bytes, or enumerator value
    uint16_t size = 0;      // bytes; a function's line number
    uint16_t low = 0;       // array bounds
    uint16_t high = 0;
    uint16_t section = 0xFFFF;   // ELF section index; 0xFFFF while unset
};

// Counts are wider than the 16-bit keys so that the key 65535 itself has a place:
// a row, slot or column count reaches at most TABLE_KEY_LIMIT and never wraps.
constexpr uint32_t TABLE_KEY_LIMIT = 65536;
// Most slot positions one table allocates in all its rows. Slots are allocated up to
// the highest index used, so a small file naming many large type numbers could
// otherwise demand gigabytes; past this the insertion fails as if memory ran out.
// At 16 bytes a slot the budget holds the table's slot arrays to 128 MiB.
constexpr uint32_t TABLE_SLOT_LIMIT = 1u << 23;

// Kept to 16 bytes: a row holds a slot for every index up to its highest one used.
struct table_slot {
    uint32_t entry_count = 0;
    uint32_t entry_capacity = 0;                         // positions allocated in entries
    std::unique_ptr<std::unique_ptr<dbase_entry>[]> entries;   // by column
};
static_assert(sizeof(table_slot) <= 16, "slot arrays stay small");

struct table_row {
    uint32_t slot_count = 0;
    std::vector<table_slot> slots;                       // by index
};

struct entry_table {
    uint32_t row_count = 0;
    std::vector<table_row> rows;                         // by row
    uint16_t next_auto_index = 1;                        // wraps from 65535 to 1, never 0
    uint32_t slot_total = 0;                             // slot positions in all rows
    uint32_t slot_limit = TABLE_SLOT_LIMIT;              // most slot_total may reach
    uint64_t insert_count = 0;                           // entries inserted so far
};

// Where a name first occurs in the sequence.
struct name_first {
    uint32_t position = 0;
    dbase_entry* entry = nullptr;
};

struct elf_dbase {
    uint32_t seq_count = 0;
    uint32_t seq_capacity = 0;
    std::vector<entry_ref> sequence;
    entry_ref current_dir;
    entry_table* table = nullptr;                        // owned
    // First sequence position of each name, kept up to date by dbase_append, so that
    // dbase_find_name needs no walk of the sequence.
    std::unordered_map<std::string, name_first> first_by_name;
    // Sequence positions whose reference resolved to no entry when appended; they are
    // tried again once the table has grown.
    std::vector<uint32_t> unresolved;
    uint64_t unresolved_checked_at = 0;                  // table insert_count at last try
};

elf_dbase* dbase_create();
void dbase_free(elf_dbase* db);
entry_table* table_create();
void table_free(entry_table* t);
dbase_entry* table_insert(entry_table* t, uint16_t row, uint16_t index, const char* name,
                          int32_t sym_type, int32_t sym_code);
// ref nullptr inserts an anonymous entry (row 0).
dbase_entry* table_insert_ref(entry_table* t, const entry_ref* ref, const char* name,
                              int32_t sym_type, int32_t sym_code);
dbase_entry* table_lookup(const entry_table* t, uint16_t row, uint16_t index, uint16_t column);
dbase_entry* table_lookup_ref(const entry_table* t, const entry_ref& ref);
uint32_t dbase_append(elf_dbase* db, const entry_ref& ref);
dbase_entry* dbase_find_name(elf_dbase* db, const char* name);
