// coff_type.cpp: the lower layer of the symbol conversion. A database entry becomes one
// COFF symbol whose type word comes from a walk along its chain of type entries, plus
// the auxiliary entry that type calls for; an aggregate becomes its tag, its members
// and ".eos". Every routine pushes its location code so that a fault can be placed.
#include "coff_type.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bytes.h"

// Derivation codes of a type word.
constexpr uint32_t DT_PTR = 1, DT_FCN = 2, DT_ARY = 3;
// Basic type codes not taken from a name.
constexpr uint16_t T_UNNAMED = 1, T_STRUCT = 8, T_UNION = 9, T_ENUM = 10, T_MOE = 11,
                   T_UNRESOLVED = 12, T_BOOL = 12, T_LAST = 15;
constexpr uint32_t POINTER_SIZE = 4;

struct basic_type {
    std::string_view name;
    uint16_t code;
};

// Searched in this order; the first equal name wins.
static constexpr basic_type basic_types[] = {
    {"void", 1},
    {"char", 2},
    {"int", 4},
    {"long int", 5},
    {"unsigned int", 14},
    {"long unsigned int", 15},
    {"long long int", 16},
    {"long long unsigned int", 16},
    {"short int", 3},
    {"short unsigned int", 13},
    {"signed char", 2},
    {"unsigned char", 12},
    {"double", 7},
    {"long double", 16},
    {"float", 6},
    {"complex float", 16},
    {"complex double", 16},
    {"complex long double", 16},
    {"_Bool", 12},
};

static uint32_t last_index(conv_context& c) { return coff_symbol_count(c.image) - 1; }

static dbase_entry* resolve(conv_context& c, const entry_ref& ref)
{
    return table_lookup_ref(c.dbase->table, ref);
}

uint32_t conv_append_marker(conv_context& c, std::string_view name, uint16_t scnum, uint16_t type,
                            uint8_t sclass, uint32_t value, int no_symbol, int no_name,
                            int no_aux)
{
    coff_symbol* sym = coff_new_symbol(c.image);
    if (!sym)
        convert_abort(c, no_symbol);
    uint32_t index = last_index(c);
    le32_put(sym->n_value, value);
    le16_put(sym->n_scnum, scnum);
    le16_put(sym->n_type, type);
    sym->n_sclass = sclass;
    if (!coff_set_name(c.image, sym->n_name, 8, name))
        convert_abort(c, no_name);
    sym->n_numaux = 1;
    if (!coff_new_aux(c.image))
        convert_abort(c, no_aux);
    return index;
}

static std::string tag_key(int32_t kind, std::string_view name)
{
    return char('0' + kind) + std::string(name);
}

static std::string_view name_of(conv_context& c, const dbase_entry* e)
{
    return table_name(c.dbase->table, e);
}

// The tag a cross reference names: the first one defined in the same source, else the
// first in the file; none when it is defined nowhere.
static dbase_entry* find_tag(conv_context& c, int32_t kind, std::string_view name)
{
    auto it = c.tags.find(tag_key(kind, name));
    if (it == c.tags.end())
        return nullptr;
    for (const tag_definition& d : it->second)
        if (d.source == c.source)
            return d.entry;
    return it->second.front().entry;
}

// The name of a base type: the one a "t" entry gave it, else its own when it is a type
// name. gcc defines a base type where it first uses it, often in a variable's or a
// parameter's stab ("i:S(0,11)=r(0,11);..."), and names it in a "t" entry after.
static std::string_view base_name(conv_context& c, const dbase_entry* base)
{
    auto it = c.base_names.find(base);
    if (it != c.base_names.end())
        return it->second;
    return base->sym_code == CODE_TYPE_NAME ? name_of(c, base) : std::string_view();
}

// The basic code of a base entry. A base's name stays as it is through the run, and a
// few bases serve most symbols, so a code once worked out is kept in its cache slot.
static uint16_t base_code(conv_context& c, const dbase_entry* base)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(base) / sizeof(dbase_entry);
    conv_base_code& slot = c.base_codes[at % CONV_BASE_CODES];
    if (slot.base != base) {
        std::string_view name = c.extended ? base_name(c, base) : name_of(c, base);
        slot = {base, name.empty() ? T_UNNAMED : basic_type_code(name)};
    }
    return slot.code;
}

// A name that spells a C base type rather than a typedef: one of basic_types, one of
// several words, which a typedef can't have, or a base type's reserved name (__int128,
// _Float128), which a typedef such as __s64 doesn't take.
static bool is_base_spelling(std::string_view name)
{
    return basic_type_code(name) != 0 || name.find(' ') != std::string_view::npos ||
           name.substr(0, 5) == "__int" || name.substr(0, 6) == "_Float" ||
           name.substr(0, 8) == "_Decimal";
}

void conv_index_types(conv_context& c)
{
    uint32_t source = 0;
    for (uint32_t n = 0; n < c.dbase->seq_count; ++n) {
        uint32_t place = c.dbase->sequence[n];
        if (place_is_line(place))
            continue;
        dbase_entry* e = dbase_placed_item(c.dbase, n, place);
        if (!e)
            break;
        if (e->sym_type == SYM_SOURCE)
            ++source;
        if (e->sym_type != SYM_LOCAL)
            continue;
        std::string_view name = name_of(c, e);
        if (e->sym_code == CODE_TAG && !name.empty() &&
            (e->kind == KIND_STRUCT || e->kind == KIND_UNION || e->kind == KIND_ENUM))
            c.tags[tag_key(e->kind, name)].push_back({e, source});
        if (e->sym_code == CODE_TYPE_NAME && !name.empty()) {
            dbase_entry* named = resolve(c, e->symb);
            if (named && named != e && named->sym_code != CODE_TYPE_NAME) {
                // A type gcc defines in a typedef ("size_t:t(0,4)=(0,5)=r...") is named by
                // the typedef first and by its own name after ("unsigned int:t(0,5)"):
                // the base type's own spelling wins.
                auto [it, added] = c.base_names.emplace(named, name);
                if (!added && is_base_spelling(name) && !is_base_spelling(it->second))
                    it->second = name;
            }
        }
    }
}

// The structure that stands for a base type COFF has no code for: one per name and size.
static uint32_t basic_tag(conv_context& c, const dbase_entry* base)
{
    std::string_view name = base_name(c, base);
    std::string key(1, 'b');
    key.append(std::to_string(base->size)).append(name);
    auto it = c.incomplete_tags.find(key);
    if (it != c.incomplete_tags.end())
        return it->second;
    uint32_t index = emit_aggregate(c, nullptr, C_STRTAG, name, base->size);
    c.incomplete_tags.emplace(key, index);
    return index;
}

void conv_finish_tags(conv_context& c)
{
    for (const tag_fixup& f : c.tag_fixups) {
        const dbase_entry* p = f.pending;
        uint32_t index;
        if (f.basic) {
            index = basic_tag(c, p);
        } else if (p->kind != KIND_CROSS_REFERENCE && conv_tag_symbol(c, p) >= 0) {
            index = uint32_t(conv_tag_symbol(c, p));
        } else {
            int32_t kind = p->kind == KIND_CROSS_REFERENCE ? p->offset : p->kind;
            // An aggregate whose definition was skipped keeps its size as written; one
            // never defined has none.
            uint16_t size = p->kind == KIND_CROSS_REFERENCE ? 0 : p->size;
            // One tag per name; an unnamed aggregate is known by its entry alone.
            std::string_view name = name_of(c, p);
            std::string key = tag_key(kind, name);
            if (name.empty())
                key += std::to_string(reinterpret_cast<uintptr_t>(p));
            auto it = c.incomplete_tags.find(key);
            if (it == c.incomplete_tags.end()) {
                uint8_t tag_class = kind == KIND_STRUCT ? C_STRTAG
                                  : kind == KIND_UNION  ? C_UNTAG : C_ENTAG;
                index = emit_aggregate(c, nullptr, tag_class, name, size);
                c.incomplete_tags.emplace(key, index);
            } else {
                index = it->second;
            }
        }
        le32_put(coff_aux_at<coff_aux_tag>(c.image, f.aux_index)->x_tagndx, index);
    }
    c.tag_fixups.clear();
}

// The names of basic_types by length, each length's in table order: a name is compared
// only with the few of its own length. Made at compile time, where a name too long or a
// length with too many names fails the build.
constexpr size_t BASIC_NAME_MAX = 22;
constexpr size_t BASIC_SAME_LENGTH = 3;
struct basic_by_length {
    uint8_t count[BASIC_NAME_MAX + 1] = {};
    uint8_t at[BASIC_NAME_MAX + 1][BASIC_SAME_LENGTH] = {};
};
static constexpr basic_by_length basic_index = [] {
    basic_by_length index;
    for (size_t i = 0; i < std::size(basic_types); i++) {
        size_t n = basic_types[i].name.size();
        index.at[n][index.count[n]++] = uint8_t(i);
    }
    return index;
}();
uint16_t basic_type_code(std::string_view name)
{
    if (name.size() > BASIC_NAME_MAX)
        return 0;
    for (size_t k = 0; k < basic_index.count[name.size()]; k++) {
        const basic_type& b = basic_types[basic_index.at[name.size()][k]];
        if (b.name == name)
            return b.code;
    }
    return 0;
}

// gcc writes _Bool as an unnamed enumeration of False (0) and True (1).
bool conv_is_bool_enum(conv_context& c, const dbase_entry* e)
{
    if (e->kind != KIND_ENUM || !name_of(c, e).empty())
        return false;
    const dbase_entry* t = resolve(c, e->symb);
    const dbase_entry* f = t ? resolve(c, t->link) : nullptr;
    return f && name_of(c, t) == "True" && t->offset == 1 && name_of(c, f) == "False" &&
           f->offset == 0 && !resolve(c, f->link);
}

type_walk type_word(conv_context& c, dbase_entry* entry)
{
    trace_scope scope(&c.trace, LOC_TYPE_WORD);
    type_walk t;
    uint32_t word = 0;
    uint32_t used = 0;          // derivations placed so far
    // Extended mode: the first run of array derivations, the product of its dimensions,
    // and whether a pointer (or function) follows it, making its elements 4 bytes.
    enum { BEFORE_ARRAYS, IN_ARRAYS, AFTER_ARRAYS } run = BEFORE_ARRAYS;
    uint32_t run_elements = 1;
    bool run_pointers = false;
    auto end_run = [&] {
        if (run == IN_ARRAYS) {
            run = AFTER_ARRAYS;
            run_pointers = true;
        }
    };
    // In the extended mode a seventh derivation and those after it are dropped, since
    // the word has room for six, instead of failing the conversion.
    auto derive = [&](uint32_t d) {
        if (c.extended && used == 6) return;
        word |= d << (4 + 2 * used);
        ++used;
    };

    if (entry->sym_type == SYM_FUNCTION) {
        derive(DT_FCN);
        t.aux_builder = aux_function;
    }
    // A damaged file can make the chain a cycle. Brent's check finds one without a bound;
    // a cycle that places no derivation would only run into the bound, so it ends as
    // unresolvable at once, while one that does place them meets the derivation limit.
    dbase_entry* saved = entry;
    uint32_t saved_used = used, power = 1, since_saved = 0;
    dbase_entry* cur = entry;
    uint32_t result = 0;
    for (uint32_t steps = 0;; ++steps) {
        bool done = false;
        switch (cur->kind) {
        case KIND_REFERENCE:
            break;
        case KIND_POINTER:
            end_run();
            derive(DT_PTR);
            break;
        case KIND_ARRAY:
            if (used < 6)
                t.dims[used] = cur->high;
            if (c.extended) {
                // An array of no elements (a[0], or a[] ending a structure) is bounded by -1.
                uint32_t dimension = cur->high == NO_DIMENSION ? 0 : uint32_t(cur->high) + 1;
                if (cur->high == NO_DIMENSION && used < 6)
                    t.zero_dims |= uint8_t(1u << used);
                if (run != AFTER_ARRAYS) {
                    run = IN_ARRAYS;
                    run_elements *= dimension;
                }
            }
            derive(DT_ARY);
            if (t.aux_builder == aux_none)
                t.aux_builder = aux_array;
            break;
        case KIND_FUNCTION:
            end_run();
            derive(DT_FCN);
            // Only a function symbol opens a function: in the extended mode a pointer to
            // a function, or a function type, gets no ".bf" and ".bb" of its own.
            if (t.aux_builder == aux_none && !c.extended)
                t.aux_builder = aux_function;
            break;
        case KIND_CROSS_REFERENCE:
        case KIND_STRUCT:
        case KIND_UNION:
        case KIND_ENUM: {
            if (c.extended && conv_is_bool_enum(c, cur)) {
                t.type_size = 1;
                result = word + T_BOOL;
                done = true;
                break;
            }
            int32_t kind = cur->kind;
            const dbase_entry* tag = cur;
            if (kind == KIND_CROSS_REFERENCE) {
                if (!c.extended)
                    convert_abort(c, ERR_TYPE_KIND);
                kind = cur->offset;
                tag = find_tag(c, kind, name_of(c, cur));
            }
            if (tag) {
                t.tag_index = uint32_t(conv_tag_symbol(c, tag));
                t.type_size = tag->size;
            }
            // Not written yet (a tag defined further on, or one whose definition was
            // skipped), or never defined at all: the index is filled in at the end.
            if (c.extended && (!tag || conv_tag_symbol(c, tag) < 0)) {
                t.tag_index = 0;
                t.tag_pending = tag ? tag : cur;
            }
            if (t.aux_builder == aux_none)
                t.aux_builder = aux_tag;
            result = word + (kind == KIND_STRUCT ? T_STRUCT
                             : kind == KIND_UNION ? T_UNION : T_ENUM);
            done = true;
            break;
        }
        case KIND_ENUMERATOR:
            t.tag_index = uint32_t(cur->value);
            t.type_size = cur->size;
            result = word + T_MOE;
            done = true;
            break;
        default:
            // Extended mode: a definition that was never read (its entry was skipped)
            // converts like a type that can't be resolved.
            if (!c.extended)
                convert_abort(c, ERR_TYPE_KIND);
            t.type_size = 1;
            result = T_UNRESOLVED;
            done = true;
            break;
        }
        if (done)
            break;
        if (used > 6)
            convert_abort(c, ERR_TOO_MANY_DERIVATIONS);
        if (cur->symb == entry_ref{}) {
            t.type_size = cur->size;
            uint16_t code = base_code(c, cur);
            if (c.extended && (code == 0 || code > T_LAST) && !base_name(c, cur).empty()) {
                // No COFF code for it: a structure of the type's name and size.
                t.tag_pending = cur;
                t.basic_tag = true;
                if (t.aux_builder == aux_none)
                    t.aux_builder = aux_tag;
                code = T_STRUCT;
            } else if (code > T_LAST) {
                code = 0;       // a code past 15 would spill into the derivations
            }
            result = word + code;
            break;
        }
        dbase_entry* next = resolve(c, cur->symb);
        if (!next || cur->symb == cur->key || steps >= TYPE_CHAIN_LIMIT ||
            (next == saved && used == saved_used)) {
            t.type_size = 1;
            result = T_UNRESOLVED;
            break;
        }
        cur = next;
        if (++since_saved == power) {
            saved = cur;
            saved_used = used;
            power *= 2;
            since_saved = 0;
        }
    }
    t.word = uint16_t(result);
    if (run != BEFORE_ARRAYS)
        t.array_size = run_elements * (run_pointers ? POINTER_SIZE : t.type_size);
    return t;
}

// Gives symbol_index its one auxiliary entry, appended now; error 1 at the caller's
// location when the table is full.
template <typename Aux> static Aux* new_aux_of(conv_context& c, uint32_t symbol_index)
{
    static_assert(sizeof(Aux) == sizeof(coff_symbol));
    coff_symbol_at(c.image, symbol_index)->n_numaux = 1;
    uint8_t* aux = coff_new_aux(c.image);
    if (!aux)
        convert_abort(c, ERR_AUX_APPEND);
    return reinterpret_cast<Aux*>(aux);
}

void aux_none(conv_context&, const type_walk&, dbase_entry*, uint32_t) {}

// x_tagndx of the auxiliary entry just appended; one whose tag isn't written yet is
// filled in by conv_finish_tags.
static void put_tag_index(conv_context& c, const type_walk& t, uint8_t* x_tagndx)
{
    le32_put(x_tagndx, t.tag_index);
    if (t.tag_pending)
        c.tag_fixups.push_back({last_index(c), t.tag_pending, t.basic_tag});
}

void aux_tag(conv_context& c, const type_walk& t, dbase_entry*, uint32_t symbol_index)
{
    trace_scope scope(&c.trace, LOC_AUX_TAG);
    auto aux = new_aux_of<coff_aux_tag>(c, symbol_index);
    put_tag_index(c, t, aux->x_tagndx);
    le16_put(aux->x_size, t.type_size);
}

void aux_array(conv_context& c, const type_walk& t, dbase_entry*, uint32_t symbol_index)
{
    trace_scope scope(&c.trace, LOC_AUX_ARRAY);
    auto aux = new_aux_of<coff_aux_array>(c, symbol_index);
    uint32_t total = 1;         // unsigned: a huge product wraps, and only 16 bits are kept
    int stored = 0;
    for (size_t k = 0; k < std::size(t.dims); k++) {
        uint16_t bound = t.dims[k];
        bool empty = k < 8 && (t.zero_dims >> k & 1) != 0;
        if (bound == NO_DIMENSION && !empty)
            continue;
        uint16_t dimension = empty ? 0 : uint16_t(bound + 1);
        if (stored < 4)
            le16_put(aux->x_dimen[stored++], dimension);
        total *= dimension;
    }
    put_tag_index(c, t, aux->x_tagndx);
    // -x: the array's own bytes, its elements sized as they are (pointers 4); the classic
    // conversion multiplies every dimension by the size of the type at the chain's end.
    uint32_t size = c.extended ? t.array_size : t.type_size * total;
    le16_put(aux->x_size, uint16_t(size));
}

void aux_function(conv_context& c, const type_walk& t, dbase_entry* entry,
                  uint32_t symbol_index)
{
    trace_scope scope(&c.trace, LOC_AUX_FUNCTION);
    int32_t previous = c.func_aux;
    auto aux = new_aux_of<coff_aux_function>(c, symbol_index);
    uint32_t aux_index = last_index(c);
    c.func_aux = int32_t(aux_index);
    put_tag_index(c, t, aux->x_tagndx);
    // In the extended mode only functions get here, and their line is the first line
    // entry's (see function_start), not the size field a type definition may overwrite.
    uint16_t line = c.extended ? c.func_line : entry->size;
    le32_put(aux->x_fsize, line);
    // The function's own line-number entry was appended just before; the writer turns
    // this index into a file offset.
    le32_put(aux->x_lnnoptr, coff_line_count(c.image) - 1);
    le32_put(aux->x_endndx, 0);
    if (!coff_add_line_fixup(c.image, aux_index))
        convert_abort(c, ERR_LINE_FIXUP);
    if (previous != -1) {
        // The function still open gets no end: its ".bf" leads on to this one's.
        if (auto bf_aux = coff_aux_at<coff_aux_block>(c.image, uint32_t(previous) + 2))
            le32_put(bf_aux->x_endndx, coff_symbol_count(c.image));
    }
    uint32_t value = le32_get(coff_symbol_at(c.image, symbol_index)->n_value);
    c.func_section = entry->section;
    uint32_t bf = conv_append_marker(c, ".bf", conv_section(c, entry->section), 0, C_FCN, value,
                                     ERR_MARKER_APPEND, ERR_MARKER_NAME, ERR_MARKER_AUX);
    le16_put(coff_aux_at<coff_aux_block>(c.image, bf + 1)->x_lnno, line);
    uint32_t bb = conv_append_marker(c, ".bb", conv_section(c, entry->section), 0, C_BLOCK, value,
                                     ERR_MARKER_APPEND, ERR_MARKER_NAME, ERR_MARKER_AUX);
    le16_put(coff_aux_at<coff_aux_block>(c.image, bb + 1)->x_lnno, line);
}

uint32_t emit_symbol(conv_context& c, dbase_entry* entry, uint16_t section, uint8_t sclass,
                     uint32_t value)
{
    trace_scope scope(&c.trace, LOC_EMIT_SYMBOL);
    coff_symbol* sym = coff_new_symbol(c.image);
    if (!sym)
        convert_abort(c, ERR_SYMBOL_APPEND);
    uint32_t index = last_index(c);
    sym->n_sclass = sclass;
    le16_put(sym->n_scnum, section);
    if (!coff_set_name(c.image, sym->n_name, 8, table_name(c.dbase->table, entry)))
        convert_abort(c, ERR_SYMBOL_NAME);
    type_walk type = type_word(c, entry);
    sym = coff_symbol_at(c.image, index);
    le16_put(sym->n_type, type.word);
    le32_put(sym->n_value, value);
    type.aux_builder(c, type, entry, index);
    return index;
}

// Extended mode: a member, whose offset and low hold its bit offset and width. A bit
// field, a scalar that doesn't fill its type or starts inside a byte, is C_FIELD at its bit
// offset, with its width as the auxiliary entry's size; any other member is at its byte.
static void emit_member(conv_context& c, uint8_t member_class, dbase_entry* m)
{
    uint32_t bit = uint32_t(m->offset), width = m->low;
    if (member_class != C_MOE) {
        type_walk t = type_word(c, m);
        uint16_t base = t.word & 15;
        bool scalar = t.word < 16 && t.type_size > 0 &&
                      ((base != T_STRUCT && base != T_UNION) || t.basic_tag);
        if (scalar && (bit % 8 != 0 || width != 8u * t.type_size)) {
            uint32_t index = emit_symbol(c, m, N_ABS, C_FIELD, bit);
            coff_aux_tag* aux = coff_symbol_at(c.image, index)->n_numaux != 0
                                    ? coff_aux_at<coff_aux_tag>(c.image, index + 1)
                                    : new_aux_of<coff_aux_tag>(c, index);
            le16_put(aux->x_size, uint16_t(width));
            return;
        }
        bit /= 8;
    }
    emit_symbol(c, m, N_ABS, member_class, bit);
}

void emit_members(conv_context& c, uint8_t member_class, dbase_entry* last_member)
{
    // Walked iteratively, but the trace holds one code per member still to come, as a
    // recursion from the last member back to the first would leave it.
    trace_scope scope(&c.trace, LOC_EMIT_MEMBERS);
    std::vector<dbase_entry*>& chain = c.member_chain;
    chain.clear();
    for (dbase_entry* m = last_member; m; m = resolve(c, m->link)) {
        if (chain.size() == MEMBER_CHAIN_LIMIT)
            convert_abort(c, ERR_MEMBER_CHAIN);
        if (!chain.empty())
            trace_push(&c.trace, LOC_EMIT_MEMBERS);
        chain.push_back(m);
    }
    // Nothing below appends to the chain: a member's symbol has no members of its own.
    for (size_t i = chain.size(); i-- > 0;) {
        if (c.extended)
            emit_member(c, member_class, chain[i]);
        else
            emit_symbol(c, chain[i], N_ABS, member_class, uint32_t(chain[i]->offset));
        if (i > 0)
            trace_pop(&c.trace);
    }
}

uint32_t emit_aggregate(conv_context& c, dbase_entry* last_member, uint8_t tag_class,
                        std::string_view name, uint16_t size)
{
    trace_scope scope(&c.trace, LOC_EMIT_AGGREGATE);
    uint32_t tag = coff_symbol_count(c.image);
    uint8_t member_class = 0;
    uint16_t tag_type = 0;
    switch (tag_class) {
    case C_STRTAG: member_class = C_MOS; tag_type = T_STRUCT; break;
    case C_UNTAG: member_class = C_MOU; tag_type = T_UNION; break;
    case C_ENTAG: member_class = C_MOE; tag_type = T_ENUM; break;
    default: convert_abort(c, ERR_TAG_CLASS);
    }
    char fake[16];
    if (name.empty()) {
        std::snprintf(fake, sizeof fake, ".%dfake", int(c.fake_count));
        ++c.fake_count;
        name = fake;
    }
    conv_append_marker(c, name, N_DEBUG, tag_type, tag_class, 0, ERR_TAG_APPEND, ERR_TAG_NAME,
                       ERR_TAG_AUX);
    le16_put(coff_aux_at<coff_aux_tag>(c.image, tag + 1)->x_size, size);
    if (last_member)
        emit_members(c, member_class, last_member);
    uint32_t eos = conv_append_marker(c, ".eos", N_DEBUG, tag_type, C_EOS, 0, ERR_TAG_APPEND,
                                      ERR_TAG_NAME, ERR_TAG_AUX);
    auto eos_aux = coff_aux_at<coff_aux_tag>(c.image, eos + 1);
    le32_put(eos_aux->x_tagndx, tag);
    le16_put(eos_aux->x_size, size);
    // Bytes 0-3, not x_endndx: the index that follows the ".eos" auxiliary entry.
    le32_put(coff_aux_at<coff_aux_tag>(c.image, tag + 1)->x_tagndx, coff_symbol_count(c.image));
    return tag;
}
