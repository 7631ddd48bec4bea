// dbase.cpp: the stab database. Entries live in a three-level table (row, index,
// column) so that a type number resolves to the entry that defined it, and the
// sequence lists, in parse order, the items the conversion and the dump visit.
// Entries sit in blocks that never move, so their addresses stay fixed while the table
// grows, and names are views into the input wherever they were taken from it unchanged.
#include "dbase.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>

#include "hostfs.h"

elf_dbase* dbase_create()
{
    auto db = new (std::nothrow) elf_dbase;
    if (!db) return nullptr;
    db->table = table_create();
    if (!db->table) {
        delete db;
        return nullptr;
    }
    return db;
}

void dbase_free(elf_dbase* db)
{
    if (!db) return;
    table_free(db->table);
    delete db;
}

entry_table* table_create() { return new (std::nothrow) entry_table; }

void table_free(entry_table* t) { delete t; }

void table_set_text(entry_table* t, const char* text, uint32_t size)
{
    if (!t) return;
    t->text = text;
    t->text_size = text ? size : 0;
}

// Room for one more entry; throws bad_alloc.
static void arena_reserve(entry_arena& a)
{
    if (a.count % ENTRY_BLOCK == 0 && a.count / ENTRY_BLOCK == a.blocks.size())
        a.blocks.push_back(std::make_unique_for_overwrite<entry_block>());
}

// Places the name in the name space; false when it can't be had. Throws bad_alloc.
static bool place_name(entry_table* t, std::string_view name, uint32_t* at)
{
    // Half the entries are markers and ends: the position of an empty name is never read.
    if (name.empty()) {
        *at = t->text_size;
        return true;
    }
    if (name.size() > UINT32_MAX) return false;
    // A pointer comparison across objects is only meaningful through std::less.
    std::less<const char*> before;
    if (t->text && !before(name.data(), t->text) &&
        !before(t->text + t->text_size, name.data() + name.size())) {
        *at = uint32_t(name.data() - t->text);
        return true;
    }
    uint64_t pos = uint64_t(t->text_size) + t->name_pool.size();
    if (pos + name.size() > UINT32_MAX) return false;
    t->name_pool.insert(t->name_pool.end(), name.begin(), name.end());
    *at = uint32_t(pos);
    return true;
}

// Grown size of an array of count positions that must hold the 16-bit position at:
// by runs of 32, but never past the key range.
static uint32_t grown_count(uint32_t count, uint16_t at)
{
    return std::min(std::max(count + 32, uint32_t(at) + 1), TABLE_KEY_LIMIT);
}

// An entry's first 8 bytes: its key and the row of its link.
struct entry_head {
    entry_ref key;
    uint16_t link_row;
};
static_assert(sizeof(entry_head) == 8 && offsetof(dbase_entry, link) == sizeof(entry_ref),
              "an entry starts with its key and its link");

// The bytes of an entry_head with the given key and a link row of 0, as one value: put
// together in a register where the byte order allows, since building it in memory would
// take narrow stores read back across.
static uint64_t entry_head_bytes(const entry_ref& key)
{
    if constexpr (std::endian::native == std::endian::little)
        return uint64_t(key.row) | uint64_t(key.index) << 16 | uint64_t(key.column) << 32;
    else
        return std::bit_cast<uint64_t>(entry_head{ key, 0 });
}

// Notes the next number of row 0 as a compact line's or not, once there are compact
// lines (the first one notes every number before it). Throws bad_alloc, changing nothing.
static inline void note_anonymous(entry_table* t, bool line)
{
    uint32_t k = t->anonymous_count;
    uint64_t bit = line ? uint64_t(1) << (k % 64) : 0;
    if (k % 64 != 0 && !t->lines.empty()) [[likely]] {
        t->line_bits.back().bits |= bit;
        return;
    }
    if (t->lines.empty()) {
        std::vector<entry_table::line_word> words(size_t(k) / 64 + 1, entry_table::line_word{ 0, 0 });
        words.back().bits = bit;
        t->line_bits.swap(words);
        return;
    }
    if (k % 64 == 0) t->line_bits.push_back({ 0, uint32_t(t->lines.size()) });
    t->line_bits.back().bits |= bit;
}

// Takes back what note_anonymous(t, true) noted of the next number.
static void unnote_line(entry_table* t)
{
    uint32_t k = t->anonymous_count;
    if (t->lines.empty())
        std::vector<entry_table::line_word>().swap(t->line_bits);
    else if (k % 64 == 0)
        t->line_bits.pop_back();
    else
        t->line_bits.back().bits &= ~(uint64_t(1) << (k % 64));
}

// Makes room in slot s for one more column; throws bad_alloc.
static void slot_reserve(table_slot& s)
{
    uint32_t held = s.entry_count == 0 ? 0 : s.entry_count - 1;   // columns in more
    if (s.entry_count == 0 || !(held == 0 || std::has_single_bit(held))) return;
    uint32_t room = held == 0 ? 1 : 2 * held;
    auto grown = std::make_unique_for_overwrite<uint32_t[]>(room);
    if (held) std::memcpy(grown.get(), s.more.get(), held * sizeof(uint32_t));
    s.more = std::move(grown);
}

dbase_entry* table_insert(entry_table* t, uint16_t row, uint16_t index, std::string_view name,
                          int32_t sym_type, int32_t sym_code)
{
    if (!t) return nullptr;
    try {
        if (row >= t->row_count) {
            uint32_t n = grown_count(t->row_count, row);
            t->rows.resize(n);
            t->row_count = n;
        }
        bool anonymous = row == 0;
        if (anonymous) index = t->next_auto_index;
        table_row& r = t->rows[row];
        if (index >= r.slot_count) {
            uint32_t n = grown_count(r.slot_count, index);
            if (n - r.slot_count > t->slot_limit - t->slot_total) return nullptr;
            if (!anonymous) r.slots.resize(n);
            t->slot_total += n - r.slot_count;
            r.slot_count = n;
        }
        uint32_t at = 0;
        if (!place_name(t, name, &at)) return nullptr;
        entry_arena& arena = anonymous ? t->anonymous : t->keyed;
        uint16_t column;
        if (anonymous) {
            // No slot can fill up: 65536 columns would take 2^32 entries.
            arena_reserve(arena);
            if (!t->lines.empty()) note_anonymous(t, false);
            column = uint16_t(t->anonymous_count / TABLE_AUTO_INDEXES);
        } else {
            table_slot& s = r.slots[index];
            if (s.entry_count >= TABLE_KEY_LIMIT) return nullptr;
            arena_reserve(arena);
            slot_reserve(s);
            column = uint16_t(s.entry_count);
            if (column == 0)
                s.first = arena.count;
            else
                s.more[column - 1] = arena.count;
            s.entry_count++;
        }
        uint32_t made_at = arena.count++;
        dbase_entry* e = new (arena_place(arena, made_at)) dbase_entry{};
        // The key in one store: the caller reads it back at once, and a read across two
        // narrow stores still in flight waits until the new line has been fetched.
        uint64_t head = entry_head_bytes({ row, index, column });
        std::memcpy(static_cast<void*>(e), &head, sizeof head);
        e->sym_type = uint8_t(sym_type);
        e->sym_code = uint8_t(sym_code);
        e->name_at = at;
        e->name_len = uint32_t(name.size());
        t->insert_count++;
        t->last_made = e;
        t->last_place = made_at >= (anonymous ? PLACE_LINE : PLACE_KEYED - 1) ? PLACE_NONE
                        : anonymous                                        ? made_at
                                                                           : made_at | PLACE_KEYED;
        // Only a stored entry consumes an anonymous index.
        if (anonymous) {
            t->anonymous_count++;
            t->next_auto_index = index == 0xFFFF ? 1 : uint16_t(index + 1);
        }
        return e;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

dbase_entry* table_insert_ref(entry_table* t, const entry_ref* ref, std::string_view name,
                              int32_t sym_type, int32_t sym_code)
{
    if (!ref) return table_insert(t, 0, 0, name, sym_type, sym_code);
    return table_insert(t, ref->row, ref->index, name, sym_type, sym_code);
}

uint32_t table_column_count(const entry_table* t, uint16_t row, uint16_t index)
{
    if (!t || row >= t->row_count || index >= t->rows[row].slot_count) return 0;
    if (row != 0) return t->rows[row].slots[index].entry_count;
    uint32_t n = t->anonymous_count, k = uint32_t(index) - 1;
    if (index == 0 || k >= n) return 0;
    return (n - k - 1) / TABLE_AUTO_INDEXES + 1;
}

// Eight bytes a step, so that a name costs one or two multiplications rather than one a
// byte; a final mix makes the low bits, which pick the slot, depend on every bit. The
// values never leave the run, so the host's byte order doesn't matter.
static uint64_t name_hash64(std::string_view name)
{
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (n) {
        uint64_t w = 0;
        for (size_t k = 0; k < n; k++) w |= uint64_t(uint8_t(p[k])) << (8 * k);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    }
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return h;
}

static uint32_t name_hash(std::string_view name) { return uint32_t(name_hash64(name)); }

static uint64_t index_slot(uint32_t hash, uint32_t pos) { return uint64_t(hash) << 32 | (pos + 1); }
static uint32_t slot_position(uint64_t slot) { return uint32_t(slot) - 1; }

static std::string_view name_at_position(const elf_dbase* db, uint32_t pos)
{
    return table_name(db->table, dbase_item(db, pos));
}

// The slot a hash starts from.
static size_t first_slot(const elf_dbase* db, uint32_t hash)
{
    return hash & (db->name_index.size() - 1);
}

// The directory bucket of a hash: its high bits, so that buckets follow the sorted pairs.
static size_t run_bucket(const elf_dbase* db, uint32_t hash)
{
    return size_t(hash) >> (32 - db->name_run_bits);
}

// Puts position pos, whose name has the given hash, into the index unless the name
// already has an earlier position. The index has room. The names themselves are only
// fetched when two hashes are equal: entries lie all over memory.
static void index_name(elf_dbase* db, uint32_t pos, uint32_t hash)
{
    size_t mask = db->name_index.size() - 1;
    for (size_t at = first_slot(db, hash);; at = (at + 1) & mask) {
        uint64_t& slot = db->name_index[at];
        if (slot == 0) {
            slot = index_slot(hash, pos);
            db->name_index_used++;
            return;
        }
        if (uint32_t(slot >> 32) == hash &&
            name_at_position(db, slot_position(slot)) == name_at_position(db, pos)) {
            if (pos < slot_position(slot)) slot = index_slot(hash, pos);
            return;
        }
    }
}

// Gives the index 2^bits free slots and puts back what it held. Throws bad_alloc.
static void resize_name_index(elf_dbase* db, uint32_t bits)
{
    std::vector<uint64_t> old(size_t(1) << bits, 0);
    old.swap(db->name_index);
    db->name_index_used = 0;
    for (uint64_t slot : old)
        if (slot) {
            index_name(db, slot_position(slot), uint32_t(slot >> 32));
        }
}

// Records sequence position pos, whose entry is e, unless its name already has an
// earlier position. Throws bad_alloc.
static void note_name(elf_dbase* db, uint32_t pos, const dbase_entry* e)
{
    std::string_view name = table_name(db->table, e);
    if (name.empty()) {
        db->first_unnamed = std::min(db->first_unnamed, pos);
        return;
    }
    if (2 * (uint64_t(db->name_index_used) + 1) > db->name_index.size())
        resize_name_index(db, db->name_index.empty() ? 10 : std::countr_zero(db->name_index.size()) + 1);
    index_name(db, pos, name_hash(name));
}

// Notes position pos, or keeps it for later when its reference resolves to nothing yet.
static void note_position(elf_dbase* db, uint32_t pos)
{
    if (const dbase_entry* e = dbase_item(db, pos))
        note_name(db, pos, e);
    else
        db->unresolved.push_back(pos);
}

// What a watch slot holds of a hash: its high half, never 0.
static uint32_t watch_check(uint64_t hash)
{
    uint32_t check = uint32_t(hash >> 32);
    return check ? check : 1;
}

static size_t watch_home(const elf_dbase* db, uint64_t hash)
{
    return size_t(hash) & (db->watch_slots.size() - 1);
}

// The slot of the watched hash, nullptr when no watched name has it. Appends and lookups
// probe alike, so a hash found here is the one every name of that hash was kept under.
static uint64_t* find_watched(elf_dbase* db, uint64_t hash)
{
    uint32_t check = watch_check(hash);
    size_t mask = db->watch_slots.size() - 1;
    for (size_t at = watch_home(db, hash);; at = (at + 1) & mask) {
        uint64_t& slot = db->watch_slots[at];
        if (slot == 0) return nullptr;
        if (uint32_t(slot >> 32) == check) return &slot;
    }
}

static void drop_watch(elf_dbase* db)
{
    std::vector<uint64_t>().swap(db->watch_slots);
    db->watch_waiting_count = 0;
    db->watch_exact = false;
}

void dbase_watch_names(elf_dbase* db, const std::vector<std::string_view>& names)
{
    if (!db || db->seq_count != 0 || names.empty()) return;
    try {
        host_optional_memory optional;      // the watch is only a shortcut
        size_t slots = 1024;
        while (slots < 2 * names.size()) slots *= 2;
        db->watch_slots.assign(slots, 0);
        // Hashed first, so that each slot's line can be fetched a few names ahead.
        std::vector<uint64_t> hashes(names.size());
        for (size_t k = 0; k < names.size(); k++) hashes[k] = name_hash64(names[k]);
        for (size_t k = 0; k < names.size(); k++) {
            if (k + WATCH_AHEAD < names.size())
                __builtin_prefetch(&db->watch_slots[watch_home(db, hashes[k + WATCH_AHEAD])], 1);
            if (names[k].empty() || find_watched(db, hashes[k])) continue;
            size_t mask = slots - 1, at = watch_home(db, hashes[k]);
            while (db->watch_slots[at] != 0) at = (at + 1) & mask;
            db->watch_slots[at] = uint64_t(watch_check(hashes[k])) << 32;
        }
        db->watch_exact = true;
        // The watched names are all the lookups expected: no pairs for an index.
        std::vector<uint64_t>().swap(db->name_pairs);
        db->name_pairs_whole = false;
    } catch (const std::bad_alloc&) {
        drop_watch(db);
    }
}

void dbase_prefetch_name(const elf_dbase* db, std::string_view name, int step)
{
    if (!db || !db->watch_exact || name.empty()) return;
    uint64_t hash = name_hash64(name);
    const uint64_t* slot = &db->watch_slots[watch_home(db, hash)];
    if (step == 0) {
        __builtin_prefetch(slot);
        return;
    }
    // The home slot only: a name that had to move on is left to the lookup.
    if (uint32_t(*slot >> 32) != watch_check(hash) || uint32_t(*slot) == 0) return;
    const dbase_entry* e = table_entry_at(db->table, uint32_t(*slot) - 1);
    if (step == 1)
        __builtin_prefetch(e);
    else
        __builtin_prefetch(table_name(db->table, e).data());
}

// Takes a name appended to its slot: the item is the first of the name's hash when that
// is watched and has none yet.
static void watch_take(elf_dbase* db, const elf_dbase::watch_wait& w)
{
    uint64_t* slot = find_watched(db, w.hash);
    if (slot && uint32_t(*slot) == 0) *slot |= uint64_t(w.place) + 1;
}

// Takes the oldest waiting name, of at least one, to its slot.
static void watch_take_oldest(elf_dbase* db)
{
    watch_take(db, db->watch_waiting[db->watch_waiting_first]);
    db->watch_waiting_first = (db->watch_waiting_first + 1) % WATCH_AHEAD;
    db->watch_waiting_count--;
}

// Takes every waiting name to its slot, oldest first.
static void watch_settle(elf_dbase* db)
{
    while (db->watch_waiting_count > 0) watch_take_oldest(db);
}

// Notes item pos, whose entry is e, for its name's watch slot.
static void watch_position(elf_dbase* db, uint32_t pos, const dbase_entry* e)
{
    uint32_t place = db->sequence[pos];
    if (!e || place == PLACE_NONE) {
        drop_watch(db);
        return;
    }
    std::string_view name = table_name(db->table, e);
    if (name.empty()) return;
    uint64_t hash = name_hash64(name);
    __builtin_prefetch(&db->watch_slots[watch_home(db, hash)], 1);
    if (db->watch_waiting_count == WATCH_AHEAD) watch_take_oldest(db);
    uint32_t last = (db->watch_waiting_first + db->watch_waiting_count) % WATCH_AHEAD;
    db->watch_waiting[last] = { hash, place };
    db->watch_waiting_count++;
}

// Before the build: records position pos for it, as appended or when the build walks
// the sequence; e is the entry at pos. Throws bad_alloc.
static void take_pair(elf_dbase* db, uint32_t pos, const dbase_entry* e)
{
    if (!e) {
        db->unresolved.push_back(pos);
        return;
    }
    std::string_view name = table_name(db->table, e);
    if (name.empty())
        db->first_unnamed = std::min(db->first_unnamed, pos);
    else
        db->name_pairs.push_back(uint64_t(name_hash(name)) << 32 | pos);
}

void dbase_expect(elf_dbase* db, uint32_t items)
{
    if (!db) return;
    try {
        host_optional_memory optional;
        // With room for the ELF symbols appended after the stabs: storage never touched
        // costs nothing, while growing would copy the sequence and touch twice its size.
        db->sequence.reserve(size_t(items) + items / 4 + 1024);
        if (db->name_pairs_whole) db->name_pairs.reserve(items);
    } catch (const std::bad_alloc&) {
        // Only a shortcut: the sequence and the pairs grow as they go.
    }
}

static const unplaced_item* find_unplaced(const elf_dbase* db, uint32_t n)
{
    auto it = std::lower_bound(db->unplaced.begin(), db->unplaced.end(), n,
                               [](const unplaced_item& u, uint32_t pos) { return u.position < pos; });
    return it != db->unplaced.end() && it->position == n ? &*it : nullptr;
}

dbase_entry* dbase_unplaced_item(const elf_dbase* db, uint32_t n)
{
    const unplaced_item* u = find_unplaced(db, n);
    return u ? table_lookup_ref(db->table, u->ref) : nullptr;
}

entry_ref dbase_item_ref(const elf_dbase* db, uint32_t n)
{
    if (db->sequence[n] != PLACE_NONE) return dbase_item(db, n)->key;
    const unplaced_item* u = find_unplaced(db, n);
    return u ? u->ref : entry_ref{};
}

// Where the entry ref names lies, as a sequence item keeps it.
static uint32_t place_of(const entry_table* t, const entry_ref& ref)
{
    bool anonymous;
    uint32_t at;
    if (!table_locate(t, ref.row, ref.index, ref.column, &anonymous, &at) ||
        at >= (anonymous ? PLACE_LINE : PLACE_KEYED - 1))
        return PLACE_NONE;
    return anonymous ? at : at | PLACE_KEYED;
}

// Row 0's number of compact line n, by the runs; sequential visits stay in one run.
static uint32_t line_number(const entry_table* t, uint32_t n)
{
    const auto& runs = t->line_runs;
    auto holds = [&](uint32_t r) {
        return r < runs.size() && runs[r].first <= n && (r + 1 == runs.size() || n < runs[r + 1].first);
    };
    uint32_t r = t->line_run_cursor;
    if (!holds(r)) {
        if (holds(r + 1)) {
            r++;
        } else {
            auto after = std::upper_bound(runs.begin(), runs.end(), n,
                                          [](uint32_t v, const compact_line_run& x) { return v < x.first; });
            r = uint32_t(after - runs.begin()) - 1;
        }
        t->line_run_cursor = r;
    }
    return runs[r].k + (n - runs[r].first);
}

dbase_entry* table_line_entry(const entry_table* t, uint32_t n, dbase_entry* out)
{
    const compact_line& l = t->lines[n];
    uint32_t k = line_number(t, n);
    *out = dbase_entry{};
    out->key = { 0, uint16_t(k % TABLE_AUTO_INDEXES + 1), uint16_t(k / TABLE_AUTO_INDEXES) };
    out->sym_type = uint8_t(SYM_LINE);
    out->sym_code = uint8_t(CODE_NONE);
    out->kind = l.line;
    out->value = l.value;
    out->offset = l.offset;
    out->name_at = t->text_size;        // where an empty name is placed
    return out;
}

bool table_locate_line(const entry_table* t, uint16_t index, uint16_t column, uint32_t* n)
{
    if (!t || t->lines.empty() || index == 0) return false;
    uint64_t k = uint64_t(column) * TABLE_AUTO_INDEXES + (index - 1);
    if (k >= t->anonymous_count) return false;
    const entry_table::line_word& w = t->line_bits[k >> 6];
    if (!(w.bits >> (k & 63) & 1)) return false;
    *n = w.lines_before + uint32_t(std::popcount(w.bits & ((uint64_t(1) << (k & 63)) - 1)));
    return true;
}

// Stores a compact line in row 0 as table_insert stores an anonymous entry; false when
// table_insert would have failed.
static bool table_insert_line(entry_table* t, const compact_line& line)
{
    try {
        if (t->row_count == 0) {
            uint32_t n = grown_count(t->row_count, 0);
            t->rows.resize(n);
            t->row_count = n;
        }
        uint16_t index = t->next_auto_index;
        table_row& r = t->rows[0];
        if (index >= r.slot_count) {
            uint32_t n = grown_count(r.slot_count, index);
            if (n - r.slot_count > t->slot_limit - t->slot_total) return false;
            t->slot_total += n - r.slot_count;
            r.slot_count = n;
        }
        uint32_t k = t->anonymous_count;
        note_anonymous(t, true);
        try {
            uint32_t n = uint32_t(t->lines.size());
            bool runs_on = !t->line_runs.empty() &&
                           t->line_runs.back().k + (n - t->line_runs.back().first) == k;
            if (!runs_on) t->line_runs.push_back({ k, n });
            try {
                t->lines.push_back(line);
            } catch (const std::bad_alloc&) {
                if (!runs_on) t->line_runs.pop_back();
                throw;
            }
        } catch (const std::bad_alloc&) {
            unnote_line(t);
            throw;
        }
        t->insert_count++;
        t->last_made = nullptr;
        t->anonymous_count++;
        t->next_auto_index = index == 0xFFFF ? 1 : uint16_t(index + 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool dbase_append_line(elf_dbase* db, int32_t line, int32_t value, int32_t offset)
{
    entry_table* t = db ? db->table : nullptr;
    if (!t) return false;
    // A name index or watch notes every appended entry: those keep whole entries.
    bool compact = line >= 0 && line <= 0xFFFF && offset >= 0 && offset <= 0xFFFF &&
                   !db->name_index_built && !db->name_pairs_whole && !db->watch_exact &&
                   t->lines.size() < PLACE_LINE - 1;
    if (!compact) {
        dbase_entry* e = table_insert(t, 0, 0, "", SYM_LINE, CODE_NONE);
        if (!e) return false;
        e->kind = line;
        e->value = value;
        e->offset = offset;
        return dbase_append(db, e->key) != 0;
    }
    if (!table_insert_line(t, { value, uint16_t(line), uint16_t(offset) })) return false;
    if (db->seq_count == UINT32_MAX) return false;
    try {
        if (db->seq_count >= db->seq_capacity) {
            if (db->seq_capacity > UINT32_MAX - 1024) return false;
            db->sequence.resize(size_t(db->seq_capacity) + 1024);
            db->seq_capacity += 1024;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    db->sequence[db->seq_count++] = PLACE_LINE | uint32_t(t->lines.size() - 1);
    return true;
}

uint32_t dbase_append(elf_dbase* db, const entry_ref& ref)
{
    if (!db || db->seq_count == UINT32_MAX) return 0;
    const entry_table* t = db->table;
    bool just_made;
    try {
        if (db->seq_count >= db->seq_capacity) {
            if (db->seq_capacity > UINT32_MAX - 1024) return 0;
            db->sequence.resize(size_t(db->seq_capacity) + 1024);
            db->seq_capacity += 1024;
        }
        just_made = t && t->last_made && t->last_made->key == ref;
        uint32_t place = just_made ? t->last_place : place_of(t, ref);
        if (place == PLACE_NONE) db->unplaced.push_back({ db->seq_count, ref });
        db->sequence[db->seq_count] = place;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint32_t pos = db->seq_count++;
    const dbase_entry* e = just_made ? t->last_made : dbase_item(db, pos);
    if (db->watch_exact) watch_position(db, pos, e);
    if (db->name_index_built || db->name_pairs_whole) {
        try {
            host_optional_memory optional;
            if (db->name_index_built)
                note_position(db, pos);
            else
                take_pair(db, pos, e);
        } catch (const std::bad_alloc&) {
            dbase_drop_name_index(db);      // only a shortcut; rebuilt when next needed
        }
    }
    return db->seq_count;
}

// Indexes the whole sequence at once: the (hash, position) pairs of the non-empty names
// (those taken as appended, or else read from every entry now), sorted by hash and,
// under one hash, by position, with a directory by the hash's high bits. Equal names are
// only told apart when looked up, so building touches no entry twice. Throws bad_alloc.
static void build_name_index(elf_dbase* db)
{
    std::vector<uint64_t> pairs;
    uint64_t checked_at = db->table->insert_count;
    if (db->name_pairs_whole) {
        pairs.swap(db->name_pairs);
        db->name_pairs_whole = false;
        // Positions appended before their entry existed are tried at the first lookup.
        if (!db->unresolved.empty()) checked_at = UINT64_MAX;
    } else {
        db->name_pairs.clear();
        db->name_pairs.reserve(db->seq_count);
        for (uint32_t pos = 0; pos < db->seq_count; pos++) take_pair(db, pos, dbase_item(db, pos));
        pairs.swap(db->name_pairs);
    }
    // Two stable passes of 16 bits each order the pairs by hash, keeping positions in
    // ascending order under one hash.
    std::vector<uint64_t> sorted(pairs.size());
    for (int shift = 32; shift < 64; shift += 16) {
        std::vector<uint32_t> start(65537, 0);
        for (uint64_t v : pairs) start[((v >> shift) & 0xFFFF) + 1]++;
        for (size_t k = 1; k < start.size(); k++) start[k] += start[k - 1];
        for (uint64_t v : pairs) sorted[start[(v >> shift) & 0xFFFF]++] = v;
        pairs.swap(sorted);
    }
    std::vector<uint64_t>().swap(sorted);
    db->name_run_bits = std::max(8, int(std::bit_width(pairs.size())) - 1);
    db->name_run_start.assign((size_t(1) << db->name_run_bits) + 1, 0);
    for (uint64_t v : pairs) db->name_run_start[run_bucket(db, uint32_t(v >> 32)) + 1]++;
    for (size_t k = 1; k < db->name_run_start.size(); k++)
        db->name_run_start[k] += db->name_run_start[k - 1];
    db->name_run.swap(pairs);
    db->name_index.clear();
    db->name_index_used = 0;
    db->name_index_built = true;
    db->unresolved_checked_at = checked_at;
}

void dbase_drop_name_index(elf_dbase* db)
{
    if (!db) return;
    std::vector<uint64_t>().swap(db->name_run);
    std::vector<uint32_t>().swap(db->name_run_start);
    std::vector<uint64_t>().swap(db->name_index);
    std::vector<uint32_t>().swap(db->unresolved);
    std::vector<uint64_t>().swap(db->name_pairs);
    db->name_pairs_whole = false;
    drop_watch(db);
    db->name_index_used = 0;
    db->name_index_built = false;
    db->first_unnamed = UINT32_MAX;
}

// The first position of name among the pairs of the build, UINT32_MAX when it has none.
static uint32_t find_in_run(const elf_dbase* db, std::string_view name, uint32_t hash)
{
    if (db->name_run.empty()) return UINT32_MAX;
    size_t b = run_bucket(db, hash);
    for (uint32_t k = db->name_run_start[b]; k < db->name_run_start[b + 1]; k++) {
        uint64_t v = db->name_run[k];
        if (uint32_t(v >> 32) == hash && name_at_position(db, uint32_t(v)) == name)
            return uint32_t(v);
    }
    return UINT32_MAX;
}

// The first position of name among the positions noted after the build.
static uint32_t find_in_index(const elf_dbase* db, std::string_view name, uint32_t hash)
{
    if (db->name_index.empty()) return UINT32_MAX;
    size_t mask = db->name_index.size() - 1;
    for (size_t at = first_slot(db, hash);; at = (at + 1) & mask) {
        uint64_t slot = db->name_index[at];
        if (slot == 0) return UINT32_MAX;
        if (uint32_t(slot >> 32) == hash && name_at_position(db, slot_position(slot)) == name)
            return slot_position(slot);
    }
}

dbase_entry* dbase_find_name(elf_dbase* db, std::string_view name)
{
    if (!db || !db->table) return nullptr;
    if (db->watch_exact) watch_settle(db);
    if (db->watch_exact && !name.empty())
        if (const uint64_t* slot = find_watched(db, name_hash64(name))) {
            // No item has the name's hash: none has the name.
            if (uint32_t(*slot) == 0) return nullptr;
            dbase_entry* e = table_entry_at(db->table, uint32_t(*slot) - 1);
            if (table_name(db->table, e) == name) return e;
            // An earlier name of the same hash: the index tells.
        }
    try {
        host_optional_memory optional;
        if (!db->name_index_built) build_name_index(db);
        // A reference appended before its entry existed may resolve now.
        if (!db->unresolved.empty() && db->unresolved_checked_at != db->table->insert_count) {
            db->unresolved_checked_at = db->table->insert_count;
            std::vector<uint32_t> still;
            still.swap(db->unresolved);
            for (uint32_t pos : still) note_position(db, pos);
        }
    } catch (const std::bad_alloc&) {
        // The index is only a shortcut: without it, walk the sequence.
        dbase_drop_name_index(db);
        for (uint32_t pos = 0; pos < db->seq_count; pos++) {
            dbase_entry* e = dbase_item(db, pos);
            if (e && table_name(db->table, e) == name) return e;
        }
        return nullptr;
    }
    uint32_t pos = db->first_unnamed;
    if (!name.empty()) {
        uint32_t hash = name_hash(name);
        pos = std::min(find_in_run(db, name, hash), find_in_index(db, name, hash));
    }
    return pos == UINT32_MAX ? nullptr : dbase_item(db, pos);
}
