// dump.cpp: the text dump of the stab database, once in table order and once in
// sequence order, then sorted into sections by sym_type and sym_code. Table order
// covers only rows 0-62, indexes 0-510 and columns 0-6.
#include "dump.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "dbase.h"
#include "hostfs.h"

constexpr uint32_t DUMP_ROWS = 63;
constexpr uint32_t DUMP_INDEXES = 511;
constexpr uint32_t DUMP_COLUMNS = 7;

// The dump's text is gathered here and handed to the stream in large blocks: a large
// database dumps millions of lines, and two stream calls a line cost more than making it.
struct dump_writer {
    FILE* out;
    size_t used = 0;
    char buffer[1 << 16];
};

constexpr size_t DUMP_SHORT_NAME = 16;
// Room for one line after its name: 11 numbers and the fixed text.
constexpr size_t DUMP_LINE_TAIL = 128;

static void dump_flush(dump_writer& w)
{
    if (w.used != 0) fwrite(w.buffer, 1, w.used, w.out);
    w.used = 0;
}

static void dump_put(dump_writer& w, std::string_view s)
{
    if (sizeof w.buffer - w.used < s.size()) {
        dump_flush(w);
        if (s.size() > sizeof w.buffer / 2) {      // a huge name goes out directly
            fwrite(s.data(), 1, s.size(), w.out);
            return;
        }
    }
    std::memcpy(w.buffer + w.used, s.data(), s.size());
    w.used += s.size();
}

static const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

[[gnu::always_inline]] static inline char* put_pair(char* p, uint32_t v)
{
    p[0] = digit_pairs[2 * v];
    p[1] = digit_pairs[2 * v + 1];
    return p + 2;
}

// v of six digits or more; the rest goes through put_decimal.
static char* put_long_decimal(char* p, uint32_t v)
{
    char digits[10];
    char* d = digits + sizeof digits;
    for (; v >= 100; v /= 100) put_pair(d -= 2, v % 100);
    if (v >= 10)
        put_pair(d -= 2, v);
    else
        *--d = char('0' + v);
    for (; d < digits + sizeof digits; ++d) *p++ = *d;
    return p;
}

// Writes v in decimal at p and gives the end. Nearly every number of a dump has five
// digits or fewer, and each such length has its own short path.
[[gnu::always_inline]] static inline char* put_decimal(char* p, uint32_t v)
{
    if (v < 10) {
        *p = char('0' + v);
        return p + 1;
    }
    if (v < 100) return put_pair(p, v);
    if (v < 1000) {
        *p = char('0' + v / 100);
        return put_pair(p + 1, v % 100);
    }
    if (v < 10000) return put_pair(put_pair(p, v / 100), v % 100);
    if (v < 100000) {          // 65535 is a common one
        *p = char('0' + v / 10000);
        uint32_t low = v % 10000;
        return put_pair(put_pair(p + 1, low / 100), low % 100);
    }
    return put_long_decimal(p, v);
}

static char* put_signed(char* p, int32_t v)
{
    if (v < 0) {
        *p++ = '-';
        return put_decimal(p, 0u - uint32_t(v));
    }
    return put_decimal(p, uint32_t(v));
}

template <size_t N> static char* put_text(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

[[gnu::always_inline]] static inline char* put_ref(char* p, const entry_ref& r)
{
    if (r == entry_ref{}) return put_text(p, "0,0,0)");     // an unset link or symb
    p = put_decimal(p, r.row);
    *p++ = ',';
    p = put_decimal(p, r.index);
    *p++ = ',';
    p = put_decimal(p, r.column);
    *p++ = ')';
    return p;
}

// "name (row,index,column) sym_type sym_code kind link (...) symb (...)", made by hand
// rather than by fprintf.
static void dump_line(dump_writer& w, const entry_table* t, const dbase_entry* e)
{
    std::string_view name = table_name(t, e);
    if (name.size() <= DUMP_SHORT_NAME && sizeof w.buffer - w.used >= DUMP_SHORT_NAME) {
        // Most names are a few characters: copied here rather than by a library call.
        char* to = w.buffer + w.used;
        for (size_t i = 0; i < name.size(); i++) to[i] = name[i];
        w.used += name.size();
    } else {
        dump_put(w, name);
    }
    if (sizeof w.buffer - w.used < DUMP_LINE_TAIL) dump_flush(w);
    char* p = w.buffer + w.used;
    p = put_text(p, " (");
    p = put_ref(p, e->key);
    *p++ = ' ';
    p = put_decimal(p, e->sym_type);
    *p++ = ' ';
    p = put_decimal(p, e->sym_code);
    *p++ = ' ';
    p = put_signed(p, e->kind);
    p = put_text(p, " link (");
    p = put_ref(p, e->link);
    p = put_text(p, " symb (");
    p = put_ref(p, e->symb);
    *p++ = '\n';
    w.used = size_t(p - w.buffer);
}

// A heading: text followed by a number and, when given, more text and a second number.
static void dump_heading(dump_writer& w, std::string_view text, int32_t v,
                         std::string_view text2 = {}, int32_t v2 = 0)
{
    char number[16];
    dump_put(w, text);
    dump_put(w, std::string_view(number, size_t(put_signed(number, v) - number)));
    if (!text2.empty()) {
        dump_put(w, text2);
        dump_put(w, std::string_view(number, size_t(put_signed(number, v2) - number)));
    }
    dump_put(w, "\n");
}

// Calls visit for every entry in table order; a compact line's entry is made for the
// call alone (copied true).
template <typename Visit> static void visit_table(const elf_dbase* db, Visit visit)
{
    if (!db || !db->table) return;
    const entry_table* t = db->table;
    uint32_t rows = std::min(t->row_count, DUMP_ROWS);
    dbase_entry line;
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t slots = std::min(t->rows[r].slot_count, DUMP_INDEXES);
        for (uint32_t i = 0; i < slots; i++) {
            uint32_t columns =
                std::min(table_column_count(t, uint16_t(r), uint16_t(i)), DUMP_COLUMNS);
            for (uint32_t c = 0; c < columns; c++) {
                uint32_t n;
                if (const dbase_entry* e = table_lookup(t, uint16_t(r), uint16_t(i), uint16_t(c)))
                    visit(e, false);
                else if (r == 0 && table_locate_line(t, uint16_t(i), uint16_t(c), &n))
                    visit(table_line_entry(t, n, &line), true);
            }
        }
    }
}

// Writes every entry in table order that pick accepts.
template <typename Pick>
static void dump_table_where(dump_writer& w, const elf_dbase* db, Pick pick)
{
    visit_table(db, [&](const dbase_entry* e, bool) {
        if (pick(e)) dump_line(w, db->table, e);
    });
}

// Writes every entry the sequence resolves to that pick accepts, in sequence order.
template <typename Pick>
static void dump_sequence_where(dump_writer& w, const elf_dbase* db, Pick pick)
{
    if (!db) return;
    for (uint32_t n = 0; n < db->seq_count; n++) {
        const dbase_entry* e = dbase_item(db, n);
        if (e && pick(e)) dump_line(w, db->table, e);
    }
}

static const char TYPE_CODE_TITLE[] = "\nDump Symbol Type : ";

void dump_sequence(const elf_dbase* db, FILE* out)
{
    auto w = std::make_unique<dump_writer>();
    w->out = out;
    dump_sequence_where(*w, db, [](const dbase_entry*) { return true; });
    dump_flush(*w);
}

// A line needs its entry and its name, and a pass over the sequence finds neither in the
// cache: both are asked for ahead of their lines, the entry first and its name once the
// entry has come. Visits positions, or order[] of them when order is given, up to end.
constexpr uint32_t ENTRY_AHEAD = 16;
constexpr uint32_t NAME_AHEAD = 8;

static void fetch_ahead(const elf_dbase* db, const uint32_t* order, uint32_t k, uint32_t end)
{
    // A compact line has neither entry nor name to fetch.
    if (k + ENTRY_AHEAD < end) {
        uint32_t n = order ? order[k + ENTRY_AHEAD] : k + ENTRY_AHEAD;
        if (!dbase_item_is_line(db, n)) __builtin_prefetch(dbase_item(db, n));
    }
    if (k + NAME_AHEAD < end) {
        uint32_t n = order ? order[k + NAME_AHEAD] : k + NAME_AHEAD;
        if (!dbase_item_is_line(db, n))
            if (const dbase_entry* e = dbase_item(db, n))
                __builtin_prefetch(table_name(db->table, e).data());
    }
}

// Group values in a position's key: a sym_type above SYM_LAST or a sym_code above
// CODE_LAST belongs to no group, and a reference without an entry to neither.
constexpr uint16_t KEY_NONE = 31;
constexpr uint16_t KEY_NO_ENTRY = 0xFFFF;

static uint16_t group_key(const dbase_entry* e)
{
    uint16_t type = e->sym_type <= SYM_LAST ? e->sym_type : KEY_NONE;
    uint16_t code = e->sym_code <= CODE_LAST ? e->sym_code : KEY_NONE;
    return uint16_t(type | code << 5);
}

// For each value v from 0 to last: the title followed by v, then the entries of the
// sequence whose group (by part of keys) is v, in sequence order. The positions are
// sorted by group in one pass over the keys rather than read once for every value.
template <typename Part>
static void dump_sequence_grouped(dump_writer& w, const elf_dbase* db,
                                  const std::vector<uint16_t>& keys, std::vector<uint32_t>& order,
                                  std::string_view title, int32_t last, Part part)
{
    std::vector<uint32_t> start(size_t(last) + 2, 0);
    for (uint16_t k : keys)
        if (k != KEY_NO_ENTRY && part(k) <= uint32_t(last)) start[part(k) + 1]++;
    for (size_t v = 1; v < start.size(); v++) start[v] += start[v - 1];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t n = 0; n < keys.size(); n++)
        if (keys[n] != KEY_NO_ENTRY && part(keys[n]) <= uint32_t(last))
            order[next[part(keys[n])]++] = n;
    for (int32_t v = 0; v <= last; v++) {
        dump_heading(w, title, v);
        for (uint32_t k = start[size_t(v)]; k < start[size_t(v) + 1]; k++) {
            fetch_ahead(db, order.data(), k, start.back());
            dump_line(w, db->table, dbase_item(db, order[k]));
        }
    }
}

static const char TYPE_TITLE[] = "\n\nDump symbol type : ";
static const char CODE_TITLE[] = "\n\nDump symbol code : ";
static const char DIR_TYPE_TITLE[] = "\n\nDump dir symbol type : ";
static const char DIR_CODE_TITLE[] = "\n\nDump dir code : ";

void dump_database(const elf_dbase* db, FILE* out)
{
    auto writer = std::make_unique<dump_writer>();
    dump_writer& w = *writer;
    w.out = out;
    // The table-order entries are gathered once for the 81 passes over them, and the
    // sequence's group keys once for the passes that sort it; without the memory for
    // them every pass walks the table or the sequence itself.
    std::vector<const dbase_entry*> table;
    std::vector<dbase_entry> table_lines;       // the compact lines' entries among them
    std::vector<uint16_t> keys;
    std::vector<uint32_t> order;
    bool gathered = true;
    try {
        host_optional_memory optional;
        // Room for every line the table order can reach, so that none moves.
        if (db && db->table && !db->table->lines.empty())
            table_lines.reserve(size_t(DUMP_INDEXES) * DUMP_COLUMNS);
        visit_table(db, [&](const dbase_entry* e, bool copied) {
            if (copied) {
                table_lines.push_back(*e);
                e = &table_lines.back();
            }
            table.push_back(e);
        });
        keys.resize(db ? db->seq_count : 0);
        order.resize(keys.size());
    } catch (const std::bad_alloc&) {
        gathered = false;
        table = {};
        table_lines = {};
        keys = {};
        order = {};
    }
    auto table_pass = [&](auto pick) {
        if (!gathered) {
            dump_table_where(w, db, pick);
            return;
        }
        for (const dbase_entry* e : table)
            if (pick(e)) dump_line(w, db->table, e);
    };

    table_pass([](const dbase_entry*) { return true; });
    dump_put(w, "\n\n\n\n\n");
    if (db)
        for (uint32_t n = 0; n < db->seq_count; n++) {
            fetch_ahead(db, nullptr, n, db->seq_count);
            const dbase_entry* e = dbase_item(db, n);
            if (gathered) keys[n] = e ? group_key(e) : KEY_NO_ENTRY;
            if (e) dump_line(w, db->table, e);
        }
    for (int32_t t = 0; t <= SYM_LAST; t++) {
        dump_heading(w, TYPE_TITLE, t);
        table_pass([t](const dbase_entry* e) { return e->sym_type == t; });
    }
    for (int32_t c = 0; c <= CODE_LAST; c++) {
        dump_heading(w, CODE_TITLE, c);
        table_pass([c](const dbase_entry* e) { return e->sym_code == c; });
    }
    for (int32_t t = 0; t <= 1; t++)
        for (int32_t c = 0; c <= CODE_LAST; c++) {
            dump_heading(w, TYPE_CODE_TITLE, t, " Code : ", c);
            table_pass([t, c](const dbase_entry* e) { return e->sym_type == t && e->sym_code == c; });
        }
    if (gathered) {
        dump_sequence_grouped(w, db, keys, order, DIR_TYPE_TITLE, SYM_LAST,
                              [](uint16_t k) { return uint32_t(k & 31); });
        dump_sequence_grouped(w, db, keys, order, DIR_CODE_TITLE, CODE_LAST,
                              [](uint16_t k) { return uint32_t(k >> 5); });
    } else {
        for (int32_t t = 0; t <= SYM_LAST; t++) {
            dump_heading(w, DIR_TYPE_TITLE, t);
            dump_sequence_where(w, db, [t](const dbase_entry* e) { return e->sym_type == t; });
        }
        for (int32_t c = 0; c <= CODE_LAST; c++) {
            dump_heading(w, DIR_CODE_TITLE, c);
            dump_sequence_where(w, db, [c](const dbase_entry* e) { return e->sym_code == c; });
        }
    }
    if (db && !db->skipped_lines.empty()) {
        char line[96];
        std::snprintf(line, sizeof line, "\n\nLine entries skipped : %zu\n", db->skipped_lines.size());
        dump_put(w, line);
        for (const auto& s : db->skipped_lines) {
            std::snprintf(line, sizeof line, "(%u,%u,%u) line %d\n", unsigned(s.key.row),
                          unsigned(s.key.index), unsigned(s.key.column), int(s.line));
            dump_put(w, line);
        }
    }
    if (db && !db->notes.empty()) {
        dump_put(w, "\n\nNot converted :\n");
        for (const std::string& n : db->notes) {
            dump_put(w, n);
            dump_put(w, "\n");
        }
    }
    dump_flush(w);
}
