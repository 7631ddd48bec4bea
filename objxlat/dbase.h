// dbase.h: the stab database: a keyed store of entries found by type number, and the
// sequence of references the conversion and the dump visit in order.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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
constexpr int32_t SYM_PARAMETER = 6;        // N_PSYM, recorded in the extended mode only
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
constexpr int32_t CODE_PARAMETER = 10;      // "p", a parameter on the stack (extended mode)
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
// "xs", "xu", "xe" (extended mode): a reference by name to a structure, union or
// enumeration tag; the entry's name is the tag and its offset the kind referred to.
constexpr int32_t KIND_CROSS_REFERENCE = 19;

// Kept small: a large input holds a million of them. The name is a view into the
// table's name space (see table_name).
struct dbase_entry {
    entry_ref key;          // the entry's own reference
    entry_ref link;         // previous member/enumerator, or a source file's directory
    entry_ref symb;         // type, last member, or next definition of a chain
    uint8_t sym_type = 0;   // category, 0 to 25
    uint8_t sym_code = 0;   // class letter code, 0 to 17
    int32_t kind = 0;       // descriptor kind; the description for markers
    int32_t value = -1;     // stab value; -1 while unset
    int32_t offset = 0;     // member offset in bytes, or enumerator value
    uint16_t size = 0;      // bytes; a function's line number
    uint16_t low = 0;       // array bounds
    uint16_t high = 0;
    uint16_t section = 0xFFFF;   // ELF section index; 0xFFFF while unset
    uint32_t name_at = 0;   // position in the name space
    uint32_t name_len = 0;
};
static_assert(sizeof(dbase_entry) == 48, "entries stay small");

// Counts are wider than the 16-bit keys so that the key 65535 itself has a place:
// a row, slot or column count reaches at most TABLE_KEY_LIMIT and never wraps.
constexpr uint32_t TABLE_KEY_LIMIT = 65536;
// Most slot positions one table allocates in all its rows. Slots are allocated up to
// the highest index used, so a small file naming many large type numbers could
// otherwise demand gigabytes; past this the insertion fails as if memory ran out.
// At 16 bytes a slot the budget holds the table's slot arrays to 128 MiB.
constexpr uint32_t TABLE_SLOT_LIMIT = 1u << 23;
// Anonymous indexes run 1 to 65535 and then start again at 1.
constexpr uint32_t TABLE_AUTO_INDEXES = 65535;

// Entries in blocks that never move, so an entry keeps its address, and the whole
// store is released a block at a time.
constexpr uint32_t ENTRY_BLOCK_SHIFT = 12;
constexpr uint32_t ENTRY_BLOCK = 1u << ENTRY_BLOCK_SHIFT;
// A block is raw storage: an entry is made in it when inserted, so no byte is written
// twice, and entries need no destruction.
struct entry_block {
    alignas(dbase_entry) std::byte bytes[ENTRY_BLOCK * sizeof(dbase_entry)];
};
static_assert(std::is_trivially_destructible_v<dbase_entry>, "blocks are freed unvisited");
struct entry_arena {
    std::vector<std::unique_ptr<entry_block>> blocks;
    uint32_t count = 0;                                  // entries made
};

// Kept to 16 bytes: a row holds a slot for every index up to its highest one used.
// Columns are positions in the table's keyed arena.
struct table_slot {
    uint32_t entry_count = 0;
    uint32_t first = 0;                                  // column 0
    std::unique_ptr<uint32_t[]> more;                    // columns 1 on, doubling
};
static_assert(sizeof(table_slot) <= 16, "slot arrays stay small");

// Row 0 keeps no slots: its k-th entry has index k % 65535 + 1 and column k / 65535,
// so it is found by that arithmetic alone. slot_count still grows as for any row.
// (With compact line markers among them, k counts those too; see entry_table.)
struct table_row {
    uint32_t slot_count = 0;
    std::vector<table_slot> slots;                       // by index; empty in row 0
};

// The sequence keeps each item as the place of its entry, so that visiting it needs no
// table lookup (an entry never moves, and its key is the reference appended). The keyed
// arena's positions carry PLACE_KEYED. PLACE_NONE marks a reference that resolved to
// nothing when appended (or to a place past what 31 bits hold): it is kept as it was,
// and looked up whenever the item is read.
constexpr uint32_t PLACE_KEYED = 1u << 31;
constexpr uint32_t PLACE_NONE = UINT32_MAX;
// A compact line marker's place: PLACE_LINE with its number among them. Row 0's arena
// positions stay below it.
constexpr uint32_t PLACE_LINE = 1u << 30;
inline bool place_is_line(uint32_t place) { return (place & (PLACE_KEYED | PLACE_LINE)) == PLACE_LINE; }

// A line marker held in 8 bytes instead of an entry's 48: a DWARF input has three of them
// for every other entry. It stands for the anonymous entry of sym_type SYM_LINE with
// these kind, value and offset and every other field as table_insert leaves it, and
// takes its anonymous index as that entry would.
struct compact_line {
    int32_t value;
    uint16_t line;             // the entry's kind
    uint16_t offset;
};
static_assert(sizeof(compact_line) == 8, "line markers stay small");
// Consecutive compact lines in row 0's numbering: from anonymous number k, line number
// first on.
struct compact_line_run {
    uint32_t k;
    uint32_t first;
};
struct entry_table {
    uint32_t row_count = 0;
    std::vector<table_row> rows;                         // by row
    uint16_t next_auto_index = 1;                        // wraps from 65535 to 1, never 0
    uint32_t slot_total = 0;                             // slot positions in all rows
    uint32_t slot_limit = TABLE_SLOT_LIMIT;              // most slot_total may reach
    uint64_t insert_count = 0;                           // entries inserted so far
    entry_arena anonymous;                               // row 0, in insertion order
    entry_arena keyed;                                   // every other row
    // Row 0's numbers handed out: its arena's entries and the compact lines. Once there
    // are compact lines, line_bits has bit k set where number k is one, and lines_before
    // the count of lines before each 64 numbers, so that number k of an entry is found at
    // k less the lines before it in the arena.
    uint32_t anonymous_count = 0;
    struct line_word {
        uint64_t bits;
        uint32_t lines_before;
    };
    std::vector<compact_line> lines;
    std::vector<compact_line_run> line_runs;
    std::vector<line_word> line_bits;
    mutable uint32_t line_run_cursor = 0;                // the run a line was last found in
    // The entry inserted last and its place, so that appending it, as the handlers do
    // at once, needn't look it up again.
    const dbase_entry* last_made = nullptr;
    uint32_t last_place = PLACE_NONE;
    // The name space: positions below text_size are in the text a name was taken from
    // unchanged (the loaded input file); the others are copies kept in name_pool.
    const char* text = nullptr;
    uint32_t text_size = 0;
    std::vector<char> name_pool;
};

constexpr uint32_t WATCH_AHEAD = 8;                       // a power of 2

struct unplaced_item {
    uint32_t position;
    entry_ref ref;
};

struct elf_dbase {
    mutable dbase_entry line_scratch;                    // see dbase_item
    uint32_t seq_count = 0;
    uint32_t seq_capacity = 0;
    std::vector<uint32_t> sequence;                      // places, by position
    std::vector<unplaced_item> unplaced;                 // the PLACE_NONE items, by position
    entry_ref current_dir;
    entry_table* table = nullptr;                        // owned
    // The name index, built by the first dbase_find_name so that no lookup walks the
    // sequence. name_run: (hash << 32 | position) of every non-empty name the sequence
    // held then, sorted, with name_run_start giving where each value of the hash's top
    // name_run_bits bits begins. name_index: the positions noted since (dbase_append,
    // references resolved later), first position of each name only, open addressing on
    // slots of hash (high half) and position + 1 (low half; 0 is a free slot).
    std::vector<uint64_t> name_run;
    std::vector<uint32_t> name_run_start;
    int name_run_bits = 0;
    std::vector<uint64_t> name_index;
    uint32_t name_index_used = 0;
    bool name_index_built = false;
    // Until the index is built: the (hash << 32 | position) pairs of the named positions,
    // taken as each is appended, while its entry and name are still in the cache, so that
    // the build need not fetch a million entries again. name_pairs_whole: they (with
    // unresolved and first_unnamed) account for every position; once the index is
    // dropped they are not kept, and a build walks the sequence.
    std::vector<uint64_t> name_pairs;
    bool name_pairs_whole = true;
    // The hashes of the names noted by dbase_watch_names before the sequence was filled
    // (the symbol walk's lookups), each with the first item appended whose name has that
    // hash: a lookup of one of them needs neither the index nor a walk of the sequence,
    // and keeping them fetches no watched name. The lookup compares the item's name, so
    // two names of one hash only send it to the index. watch_slots: open addressing on
    // the hash's low half, holding its high half (never 0; 0 is a free slot) above the
    // item's place + 1 (0 while no item has the hash). watch_exact: every appended
    // reference resolved, so the first items are right.
    std::vector<uint64_t> watch_slots;
    bool watch_exact = false;
    // Appended names not yet taken to their slots: the slot's line is fetched as a name
    // is appended and the name taken WATCH_AHEAD appends later (or at the next lookup),
    // in append order, so that the walk needn't wait for the line.
    struct watch_wait {
        uint64_t hash;
        uint32_t place;
    };
    std::array<watch_wait, WATCH_AHEAD> watch_waiting;
    uint32_t watch_waiting_first = 0;                    // the oldest, when any
    uint32_t watch_waiting_count = 0;
    uint32_t first_unnamed = UINT32_MAX;                 // first position with an empty name
    // Sequence positions whose reference resolved to no entry when noted; they are
    // tried again once the table has grown.
    std::vector<uint32_t> unresolved;
    uint64_t unresolved_checked_at = 0;                  // table insert_count at last try
    // The stab the walk of ".stab" stopped at, UINT32_MAX when it read them all, and the
    // number of stabs; the classic walk stops at the first it can't read.
    uint32_t walk_stopped_at = UINT32_MAX;
    uint32_t walk_stab_count = 0;
    // Line markers the conversion wrote no line entry for, because the line it would
    // give can't be said (an l_lnno of 0 names a function), for the dump to list.
    struct skipped_line {
        entry_ref key;
        int32_t line;
    };
    std::vector<skipped_line> skipped_lines;
    // What an input reader found and could not express in entries, one line each; the dump
    // lists them after its passes.
    std::vector<std::string> notes;
    // Entries whose section an input reader knows (DWARF gives a static's address with its
    // section), for the symbol walk to give those that no ELF symbol completes: clang
    // writes no symbol for some statics.
    struct placed_entry {
        dbase_entry* entry;
        uint16_t section;
    };
    std::vector<placed_entry> placed;
};

elf_dbase* dbase_create();
void dbase_free(elf_dbase* db);
entry_table* table_create();
void table_free(entry_table* t);
// Names that lie inside text (size bytes, which must outlive the table) are kept as
// views into it; every other name is copied.
void table_set_text(entry_table* t, const char* text, uint32_t size);
dbase_entry* table_insert(entry_table* t, uint16_t row, uint16_t index, std::string_view name,
                          int32_t sym_type, int32_t sym_code);
// ref nullptr inserts an anonymous entry (row 0).
dbase_entry* table_insert_ref(entry_table* t, const entry_ref* ref, std::string_view name,
                              int32_t sym_type, int32_t sym_code);
// Entries held under (row, index).
uint32_t table_column_count(const entry_table* t, uint16_t row, uint16_t index);

// The lookups and names below are inline: the parser, the conversion and the dump
// call them for nearly every entry they touch.

inline std::byte* arena_place(const entry_arena& a, uint32_t i)
{
    return a.blocks[i >> ENTRY_BLOCK_SHIFT]->bytes + (i & (ENTRY_BLOCK - 1)) * sizeof(dbase_entry);
}

// Entry i, made before.
inline dbase_entry* arena_at(const entry_arena& a, uint32_t i)
{
    return std::launder(reinterpret_cast<dbase_entry*>(arena_place(a, i)));
}

// Where the entry under (row, index, column) lies: in row 0's arena (*anonymous) or the
// keyed one, at *at; false when there is none.
inline bool table_locate(const entry_table* t, uint16_t row, uint16_t index, uint16_t column,
                         bool* anonymous, uint32_t* at)
{
    if (!t || row >= t->row_count) return false;
    const table_row& r = t->rows[row];
    if (index >= r.slot_count) return false;
    *anonymous = row == 0;
    if (row == 0) {
        if (index == 0) return false;
        uint64_t k = uint64_t(column) * TABLE_AUTO_INDEXES + (index - 1);
        if (k >= t->anonymous_count) return false;
        if (t->lines.empty()) {
            *at = uint32_t(k);
            return true;
        }
        const entry_table::line_word& w = t->line_bits[k >> 6];
        if (w.bits >> (k & 63) & 1) return false;        // a compact line: no entry
        uint64_t below = w.bits & ((uint64_t(1) << (k & 63)) - 1);
        *at = uint32_t(k) - w.lines_before - uint32_t(std::popcount(below));
        return true;
    }
    const table_slot& s = r.slots[index];
    if (column >= s.entry_count) return false;
    *at = column == 0 ? s.first : s.more[column - 1];
    return true;
}

inline dbase_entry* table_lookup(const entry_table* t, uint16_t row, uint16_t index,
                                 uint16_t column)
{
    bool anonymous;
    uint32_t at;
    if (!table_locate(t, row, index, column, &anonymous, &at)) return nullptr;
    return arena_at(anonymous ? t->anonymous : t->keyed, at);
}

inline dbase_entry* table_lookup_ref(const entry_table* t, const entry_ref& ref)
{
    return table_lookup(t, ref.row, ref.index, ref.column);
}

// The entry's name; valid until the next insertion into t.
inline std::string_view table_name(const entry_table* t, const dbase_entry* e)
{
    // Never a null pointer, not even for an empty name: callers hand it to memcpy.
    if (!t || !e || e->name_len == 0) return "";
    if (e->name_at < t->text_size) return { t->text + e->name_at, e->name_len };
    return { t->name_pool.data() + (e->name_at - t->text_size), e->name_len };
}
// The entry compact line number n stands for, made in *out.
dbase_entry* table_line_entry(const entry_table* t, uint32_t n, dbase_entry* out);
// The number of the compact line under (0, index, column); false when that is none.
bool table_locate_line(const entry_table* t, uint16_t index, uint16_t column, uint32_t* n);
// The entry at a place other than PLACE_NONE or a line's.
inline dbase_entry* table_entry_at(const entry_table* t, uint32_t place)
{
    if (place & PLACE_KEYED) return arena_at(t->keyed, place & ~PLACE_KEYED);
    return arena_at(t->anonymous, place);
}
// The reference appended as sequence item n (below seq_count).
entry_ref dbase_item_ref(const elf_dbase* db, uint32_t n);
dbase_entry* dbase_unplaced_item(const elf_dbase* db, uint32_t n);
// The entry sequence item n (below seq_count) resolves to, nullptr when none:
// table_lookup_ref of dbase_item_ref, without the lookup. A compact line's is made in
// the database's scratch entry, valid until the next line is asked for.
// dbase_item of item n whose place, not a compact line's, is given.
inline dbase_entry* dbase_placed_item(const elf_dbase* db, uint32_t n, uint32_t place)
{
    if (place == PLACE_NONE) return dbase_unplaced_item(db, n);
    return table_entry_at(db->table, place);
}
inline dbase_entry* dbase_item(const elf_dbase* db, uint32_t n)
{
    uint32_t place = db->sequence[n];
    if (place_is_line(place)) return table_line_entry(db->table, place & ~PLACE_LINE, &db->line_scratch);
    return dbase_placed_item(db, n, place);
}
inline bool dbase_item_is_line(const elf_dbase* db, uint32_t n) { return place_is_line(db->sequence[n]); }
// Appends a line marker (an anonymous SYM_LINE entry of kind line, with value and
// offset) to the table and the sequence, compactly where the database keeps no name
// index; false when it can't be stored.
bool dbase_append_line(elf_dbase* db, int32_t line, int32_t value, int32_t offset);
// Notes names dbase_find_name will be asked for, before anything is appended; their
// text must outlive db. Lookups of other names are answered as before.
void dbase_watch_names(elf_dbase* db, const std::vector<std::string_view>& names);
// Sets storage aside for the sequence and the name pairs of about items appended
// positions, so that they aren't copied as they grow; what is never used costs no memory.
void dbase_expect(elf_dbase* db, uint32_t items);
uint32_t dbase_append(elf_dbase* db, const entry_ref& ref);
dbase_entry* dbase_find_name(elf_dbase* db, std::string_view name);
// Starts fetching what a dbase_find_name of a watched name will read, a step at a time
// so that each step reads only what the one before fetched: step 0 the name's watch
// slot, 1 the entry the slot gives, 2 that entry's name. Changes nothing.
void dbase_prefetch_name(const elf_dbase* db, std::string_view name, int step);
// Releases the name index, which the next dbase_find_name builds again.
void dbase_drop_name_index(elf_dbase* db);
