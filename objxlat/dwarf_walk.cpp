// dwarf_walk.cpp: DWARF into the stab database. Each compilation unit becomes what gcc's
// stabs of that unit give the stab walk: a source entry (with its directory), the
// included file a function's code is in before the function, functions with their
// parameters, line markers, locals and blocks, globals and statics, and the type entries
// they refer to, recorded where first used as the stabs define them. A type is one entry
// per DWARF type (two or more for an array of several dimensions); qualifiers, which
// COFF lacks, are passed through. Addresses are offsets in their section, as in the
// stabs, so that the symbol walk completes both alike.
#include "dwarf_walk.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes.h"
#include "dbase.h"
#include "hostfs.h"
#include "input_bounds.h"
#include "run_settings.h"

namespace {

// i386 registers in the DWARF numbering, which the stabs share.
constexpr int REG_EBP = 5;
// In a function that starts by saving %ebp and setting it to %esp, the frame address the
// DWARF offsets count from lies 8 bytes above %ebp (the return address and the saved %ebp).
constexpr int32_t CFA_ABOVE_EBP = 8;
// Lines a stab's 16-bit description can hold; a row past it, or on line 0, names no line.
constexpr int LINE_LIMIT = 65535;
// A stab's size: each entry the walk records, and each line row a function spans, counts
// as the stab it stands for would, beside its name, against what the input may stand for.
constexpr size_t STAB_BYTES = 12;
// Dimensions of one array followed; COFF holds four, its type word six derivations.
constexpr int ARRAY_DIMENSIONS_MAX = 64;

// The walk can't go on: an entry couldn't be stored.
struct dwarf_no_memory {};
// The entries and line rows taken, as stabs with their names (each counted for every entry
// that names it), and the notes came to more than the input may stand for (input_bounds.h):
// DWARF shares a name, a type or a line table among any number of entries.
struct dwarf_too_much_text {};

struct line_row {
    Dwarf_Addr addr;
    int line;
    const char* file;          // in walk_state::files
};

// Where a variable lives, as far as a stab can say it.
enum where_kind { AT_FRAME, AT_REGISTER, AT_ADDRESS, AT_NOWHERE };
struct where {
    where_kind kind = AT_NOWHERE;
    int32_t value = 0;         // frame offset from %ebp, register, or offset in its section
    bool in_bss = false;       // AT_ADDRESS in a section without contents
    uint32_t section = 0;      // AT_ADDRESS: the ELF section index
    const char* why = "";      // AT_NOWHERE: what the location is instead
};

// A function's frame base: an offset from it is one from %ebp plus ebp_offset.
struct frame_base {
    bool known = false;
    int32_t ebp_offset = 0;
};

struct function_item {
    Dwarf_Die die;
    uint32_t section;
    uint32_t offset;
    Dwarf_Addr low, high;
};

struct walk_state {
    elf_dbase* db = nullptr;
    FILE* out = nullptr;
    Dwfl_Module* mod = nullptr;
    Elf* elf = nullptr;             // the module's, for the section headers and the code
    // This unit's: the entries of its types by DIE offset, its "void", its line table by
    // address, the file the last function's code was in, its directory entry.
    std::unordered_map<Dwarf_Off, entry_ref> types;
    std::unordered_map<const void*, Dwarf_Word> sizes;     // by the type DIE's bytes
    entry_ref void_type;
    std::vector<line_row> rows;
    std::vector<std::unique_ptr<std::string>> files;   // the names rows point to
    std::string current_file;
    entry_ref dir;
    std::string unit_name;
    std::string function_name;  // the function being walked, for the notes
    uint64_t texts_left = 0;    // of the stabs, names and notes the input may stand for
    // The statics the unit's functions recorded, by DIE and by the DIE they stand for.
    std::unordered_set<Dwarf_Off> statics;
};

// libdw's reason for its last failure. Some failures leave none behind: libdwfl then
// gives nullptr, libdw "no error".
const char* reason_of(const char* said)
{
    if (!said || !*said || std::strcmp(said, "no error") == 0)
        return "invalid DWARF";
    return said;
}

// Takes n bytes from what the input may stand for.
void spend_text(walk_state& w, size_t n)
{
    if (n > w.texts_left)
        throw dwarf_too_much_text{};
    w.texts_left -= n;
}

dbase_entry* add(walk_state& w, std::string_view name, int32_t sym_type, int32_t code)
{
    spend_text(w, name.size() + STAB_BYTES);
    dbase_entry* e = table_insert(w.db->table, 0, 0, name, sym_type, code);
    if (!e)
        throw dwarf_no_memory{};
    return e;
}

void append(walk_state& w, const dbase_entry* e)
{
    if (dbase_append(w.db, e->key) == 0)
        throw dwarf_no_memory{};
}

// libdw's allocator calls this when it can't allocate, and must not be returned to.
__attribute__((noreturn)) void libdw_out_of_memory() { host_out_of_memory(); }

void note(walk_state& w, std::string_view what, std::string_view name, std::string_view why)
{
    if (why == "out of memory")         // libdw's failed allocation ends the run as any other
        host_out_of_memory();
    std::string text;
    text.append(w.unit_name).append(": ").append(what);
    if (!name.empty())
        text.append(" ").append(name);
    if (!w.function_name.empty() && what != "function")
        text.append(" in ").append(w.function_name);
    text.append(": ").append(why);
    spend_text(w, text.size());
    w.db->notes.push_back(std::move(text));
}

// --- attributes ------------------------------------------------------------------------

// The attributes the walk asks a DIE about, one slot each.
enum attr_slot {
    SLOT_NAME, SLOT_TYPE, SLOT_LOCATION, SLOT_CONST_VALUE, SLOT_DECLARATION, SLOT_EXTERNAL,
    SLOT_BYTE_SIZE, SLOT_DECL_LINE, SLOT_MEMBER_LOCATION, SLOT_BIT_SIZE, SLOT_DATA_BIT_OFFSET,
    SLOT_BIT_OFFSET, SLOT_FRAME_BASE, SLOT_UPPER_BOUND, SLOT_COUNT, SLOT_ORIGIN,
    SLOT_SPECIFICATION, ATTR_SLOTS
};
constexpr unsigned slot_codes[ATTR_SLOTS] = {
    DW_AT_name, DW_AT_type, DW_AT_location, DW_AT_const_value, DW_AT_declaration, DW_AT_external,
    DW_AT_byte_size, DW_AT_decl_line, DW_AT_data_member_location, DW_AT_bit_size,
    DW_AT_data_bit_offset, DW_AT_bit_offset, DW_AT_frame_base, DW_AT_upper_bound, DW_AT_count,
    DW_AT_abstract_origin, DW_AT_specification,
};

// The slot of each attribute code below 128, which all the asked ones are; -1 for none.
constexpr unsigned SLOTTED_CODES = 128;
constexpr std::array<int8_t, SLOTTED_CODES> code_slots = [] {
    std::array<int8_t, SLOTTED_CODES> t{};
    t.fill(-1);
    for (int i = 0; i < ATTR_SLOTS; i++)
        t[slot_codes[i]] = int8_t(i);
    return t;
}();

int slot_of(unsigned code) { return code < SLOTTED_CODES ? code_slots[code] : -1; }

// A DIE and the attributes the walk asks it about, read in one pass over its attributes
// (dwarf_attr goes over them again for every question). The first of a code counts, as
// dwarf_attr finds it; a pass stopped by a damaged attribute keeps those before it, the
// ones dwarf_attr finds too.
struct dwarf_entry {
    Dwarf_Die die;
    uint32_t present = 0;                   // a bit per slot
    std::array<unsigned, ATTR_SLOTS> form;
    std::array<unsigned char*, ATTR_SLOTS> value;
};

int keep_attribute(Dwarf_Attribute* a, void* arg)
{
    dwarf_entry* e = static_cast<dwarf_entry*>(arg);
    int s = slot_of(a->code);
    if (s >= 0 && !(e->present & (1u << s))) {
        e->present |= 1u << s;
        e->form[size_t(s)] = a->form;
        e->value[size_t(s)] = a->valp;
    }
    return DWARF_CB_OK;
}

void read_entry(const Dwarf_Die& d, dwarf_entry* e)
{
    e->die = d;
    e->present = 0;
    dwarf_getattrs(&e->die, keep_attribute, e, 0);
}

// The DIE's own attribute of a slot, as dwarf_attr gives it; nullptr when it has none.
Dwarf_Attribute* own_attr(const dwarf_entry& e, attr_slot s, Dwarf_Attribute* out)
{
    if (!(e.present & (1u << s)))
        return nullptr;
    *out = {slot_codes[s], e.form[s], e.value[s], e.die.cu};
    return out;
}

// As dwarf_attr_integrate gives it: the DIE's own, else that of the DIE its
// DW_AT_abstract_origin or DW_AT_specification names, and so on, 16 DIEs at most. A
// chain that ends at a unit's DIE is left to libdw, which goes on into a split unit.
Dwarf_Attribute* attr_of(const dwarf_entry& e, attr_slot s, Dwarf_Attribute* out)
{
    const dwarf_entry* at = &e;
    dwarf_entry next;
    Dwarf_Die die_mem;
    Dwarf_Die* die = nullptr;
    int chain = 16;
    do {
        if (own_attr(*at, s, out))
            return out;
        Dwarf_Attribute ref;
        if (!own_attr(*at, SLOT_ORIGIN, &ref) && !own_attr(*at, SLOT_SPECIFICATION, &ref)) {
            die = const_cast<Dwarf_Die*>(&at->die);
            break;
        }
        die = dwarf_formref_die(&ref, &die_mem);
        if (die) {
            read_entry(*die, &next);
            at = &next;
        }
    } while (die && --chain > 0);
    Dwarf_Die unit_die;
    if (die && dwarf_diecu(die, &unit_die, nullptr, nullptr) && unit_die.addr == die->addr)
        return dwarf_attr_integrate(const_cast<Dwarf_Die*>(&e.die), slot_codes[s], out);
    return nullptr;
}

const char* name_of(const dwarf_entry& e)
{
    Dwarf_Attribute a;
    const char* s = dwarf_formstring(attr_of(e, SLOT_NAME, &a));
    return s ? s : "";
}

bool flag_of(const dwarf_entry& e, attr_slot at, bool integrate)
{
    Dwarf_Attribute a;
    bool f = false;
    Dwarf_Attribute* got = integrate ? attr_of(e, at, &a) : own_attr(e, at, &a);
    if (got && dwarf_formflag(got, &f) != 0)
        f = false;
    return f;
}

bool udata_of(const dwarf_entry& e, attr_slot at, Dwarf_Word* v)
{
    Dwarf_Attribute a;
    return attr_of(e, at, &a) && dwarf_formudata(&a, v) == 0;
}

// A constant that may be negative: only the signed forms are sign-extended.
bool constant_of(const dwarf_entry& e, attr_slot at, int64_t* v)
{
    Dwarf_Attribute a;
    if (!attr_of(e, at, &a))
        return false;
    unsigned form = dwarf_whatform(&a);
    if (form == DW_FORM_sdata || form == DW_FORM_implicit_const) {
        Dwarf_Sword sv;
        if (dwarf_formsdata(&a, &sv) != 0)
            return false;
        *v = sv;
        return true;
    }
    Dwarf_Word u;
    if (dwarf_formudata(&a, &u) != 0)
        return false;
    *v = int64_t(u);
    return true;
}

// An address of the laid-out module as an offset in its ELF section; false outside them.
bool place(walk_state& w, Dwarf_Addr addr, uint32_t* section, uint32_t* offset)
{
    Dwarf_Addr a = addr;
    int i = dwfl_module_relocate_address(w.mod, &a);
    if (i < 0)
        return false;
    GElf_Word shndx = 0;
    if (!dwfl_module_relocation_info(w.mod, unsigned(i), &shndx) || a > UINT32_MAX)
        return false;
    // An empty section is laid out at the address of the one after it (an empty .data
    // before .bss): the section holding bytes there is the one meant.
    GElf_Shdr sh;
    Elf_Scn* scn = elf_getscn(w.elf, shndx);
    if (scn && gelf_getshdr(scn, &sh) && sh.sh_size == 0) {
        for (Elf_Scn* other = elf_nextscn(w.elf, nullptr); other; other = elf_nextscn(w.elf, other)) {
            GElf_Shdr o;
            if (gelf_getshdr(other, &o) && (o.sh_flags & SHF_ALLOC) && o.sh_size > 0 &&
                addr >= o.sh_addr && addr - o.sh_addr < o.sh_size) {
                shndx = GElf_Word(elf_ndxscn(other));
                a = addr - o.sh_addr;
                break;
            }
        }
    }
    *section = shndx;
    *offset = uint32_t(a);
    return true;
}

bool section_is_bss(walk_state& w, uint32_t section)
{
    GElf_Shdr sh;
    Elf_Scn* scn = elf_getscn(w.elf, section);
    return scn && gelf_getshdr(scn, &sh) && sh.sh_type == SHT_NOBITS;
}

// --- types -----------------------------------------------------------------------------

entry_ref type_entry(walk_state& w, Dwarf_Die* t, int depth);

entry_ref void_type(walk_state& w)
{
    if (w.void_type == entry_ref{}) {
        // As the stabs name it: a type name defined as itself.
        dbase_entry* e = add(w, "void", SYM_LOCAL, CODE_TYPE_NAME);
        append(w, e);
        w.void_type = e->key;
    }
    return w.void_type;
}

// Converts as a type that can't be resolved, like a definition the stab walk skipped.
entry_ref unresolved_type(walk_state& w)
{
    dbase_entry* e = add(w, "", SYM_MEMBER, CODE_TAG);
    e->kind = KIND_ATTRIBUTE;
    return e->key;
}

// The type die's DW_AT_type names; void when it names none.
entry_ref type_of(walk_state& w, const dwarf_entry& die, int depth)
{
    Dwarf_Attribute a;
    Dwarf_Die t;
    if (!attr_of(die, SLOT_TYPE, &a))
        return void_type(w);
    if (!dwarf_formref_die(&a, &t)) {
        const char* why = reason_of(dwarf_errmsg(-1));     // before the name is looked up
        note(w, "type of", name_of(die), why);
        return unresolved_type(w);
    }
    return type_entry(w, &t, depth + 1);
}

void set_symb(dbase_entry* e, const entry_ref& ref)
{
    if (!(ref == e->key))
        e->symb = ref;
}

// clang spells some base types otherwise than gcc; the basic type codes know gcc's.
std::string_view base_name(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> spellings[] = {
        {"long long", "long long int"},
        {"unsigned long long", "long long unsigned int"},
        {"long", "long int"},
        {"unsigned long", "long unsigned int"},
        {"short", "short int"},
        {"unsigned short", "short unsigned int"},
        {"unsigned", "unsigned int"},
    };
    for (const auto& [theirs, ours] : spellings)
        if (name == theirs)
            return ours;
    return name;
}

// The upper bound of one dimension; 0xFFFF (no element, as the stabs give a flexible or
// zero-length array) when it is not a constant.
uint16_t upper_bound(walk_state& w, const dwarf_entry& sub)
{
    int64_t v;
    if (constant_of(sub, SLOT_UPPER_BOUND, &v))
        return uint16_t(v);
    if (constant_of(sub, SLOT_COUNT, &v))
        return uint16_t(v - 1);
    Dwarf_Attribute a;
    if (own_attr(sub, SLOT_UPPER_BOUND, &a) || own_attr(sub, SLOT_COUNT, &a))
        note(w, "array bound", "", "not a constant: written without elements");
    return 0xFFFF;
}

entry_ref array_type(walk_state& w, const dwarf_entry& t, Dwarf_Off off, int depth)
{
    std::vector<uint16_t> highs;
    Dwarf_Die child;
    if (dwarf_child(const_cast<Dwarf_Die*>(&t.die), &child) == 0) {
        dwarf_entry sub;
        do {
            int tag = dwarf_tag(&child);
            if ((tag == DW_TAG_subrange_type || tag == DW_TAG_enumeration_type) &&
                highs.size() < size_t(ARRAY_DIMENSIONS_MAX)) {
                read_entry(child, &sub);
                highs.push_back(upper_bound(w, sub));
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    if (highs.empty())
        highs.push_back(0xFFFF);
    // One entry per dimension, outermost first, as the stabs nest them.
    dbase_entry* first = nullptr;
    dbase_entry* last = nullptr;
    for (uint16_t high : highs) {
        dbase_entry* e = add(w, "", SYM_MEMBER, CODE_TAG);
        e->kind = KIND_ARRAY;
        e->high = high;
        if (last)
            last->symb = e->key;
        else
            first = e;
        last = e;
    }
    w.types[off] = first->key;
    set_symb(last, type_of(w, t, depth));
    return first->key;
}

// A member's place in bits from the start of its aggregate, and its width in bits.
// dwarf_aggregate_size of a member's type, kept by the type's DIE: a unit's members
// name the same few types again and again, and working a size out follows typedefs and
// array bounds each time.
Dwarf_Word member_type_size(walk_state& w, Dwarf_Die* t)
{
    auto [it, added] = w.sizes.try_emplace(t->addr, 0);
    if (added)
        dwarf_aggregate_size(t, &it->second);
    return it->second;
}

void member_bits(walk_state& w, const dwarf_entry& m, uint64_t* bit_offset, uint64_t* bit_size)
{
    Dwarf_Word bytes = 0;
    Dwarf_Attribute a;
    if (own_attr(m, SLOT_MEMBER_LOCATION, &a)) {
        if (dwarf_formudata(&a, &bytes) != 0) {
            // DWARF 2: an expression, DW_OP_plus_uconst n.
            Dwarf_Op* ops;
            size_t n;
            bytes = 0;
            if (dwarf_getlocation(&a, &ops, &n) == 0 && n == 1 && ops[0].atom == DW_OP_plus_uconst)
                bytes = ops[0].number;
        }
    }
    Dwarf_Word width = 0;
    bool field = udata_of(m, SLOT_BIT_SIZE, &width);
    Dwarf_Word data_bit = 0, old_bit = 0;
    if (field && udata_of(m, SLOT_DATA_BIT_OFFSET, &data_bit)) {
        *bit_offset = data_bit;
    } else if (field && udata_of(m, SLOT_BIT_OFFSET, &old_bit)) {
        // DWARF 2 and 3 count from the most significant bit of the storage unit.
        Dwarf_Word storage = 0;
        if (!udata_of(m, SLOT_BYTE_SIZE, &storage)) {
            Dwarf_Die t;
            if (dwarf_formref_die(attr_of(m, SLOT_TYPE, &a), &t))
                dwarf_aggregate_size(&t, &storage);
        }
        *bit_offset = bytes * 8 + storage * 8 - old_bit - width;
    } else {
        *bit_offset = bytes * 8;
    }
    if (field) {
        *bit_size = width;
    } else {
        Dwarf_Die t;
        Dwarf_Word size = 0;
        if (dwarf_formref_die(attr_of(m, SLOT_TYPE, &a), &t))
            size = member_type_size(w, &t);
        *bit_size = size * 8;
    }
}

bool has_items(Dwarf_Die* t, int item_tag)
{
    Dwarf_Die child;
    if (dwarf_child(t, &child) != 0)
        return false;
    do {
        if (dwarf_tag(&child) == item_tag)
            return true;
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

entry_ref aggregate_type(walk_state& w, const dwarf_entry& t, Dwarf_Off off, int tag, int depth)
{
    int32_t kind = tag == DW_TAG_enumeration_type ? KIND_ENUM
                 : tag == DW_TAG_union_type       ? KIND_UNION : KIND_STRUCT;
    int item_tag = kind == KIND_ENUM ? DW_TAG_enumerator : DW_TAG_member;
    const char* name = name_of(t);
    Dwarf_Die* die = const_cast<Dwarf_Die*>(&t.die);
    if (flag_of(t, SLOT_DECLARATION, false) || !has_items(die, item_tag)) {
        // Known by its tag alone, as a stab cross reference names it: the conversion finds
        // the tag wherever it is defined, or writes one without members.
        dbase_entry* x = add(w, name, SYM_MEMBER, CODE_NONE);
        x->kind = KIND_CROSS_REFERENCE;
        x->offset = kind;
        w.types[off] = x->key;
        return x->key;
    }
    dbase_entry* e = add(w, name, SYM_LOCAL, CODE_TAG);
    e->kind = kind;
    // An enumeration without a size is an int's 4 bytes, as the stabs leave it.
    Dwarf_Word bytes = kind == KIND_ENUM ? 4 : 0;
    udata_of(t, SLOT_BYTE_SIZE, &bytes);
    e->size = uint16_t(bytes);
    e->value = -1;
    w.types[off] = e->key;
    entry_ref previous;
    Dwarf_Die child;
    dwarf_child(die, &child);
    dwarf_entry item;
    do {
        if (dwarf_tag(&child) != item_tag)
            continue;
        read_entry(child, &item);
        dbase_entry* m;
        if (kind == KIND_ENUM) {
            m = add(w, name_of(item), SYM_MEMBER, CODE_NONE);
            int64_t v = 0;
            constant_of(item, SLOT_CONST_VALUE, &v);
            m->kind = KIND_ENUMERATOR;
            m->offset = int32_t(uint32_t(uint64_t(v)));
        } else {
            // The member's type first: the aggregates it defines come before this one.
            entry_ref type = type_of(w, item, depth);
            m = add(w, name_of(item), SYM_MEMBER, CODE_NONE);
            set_symb(m, type);
            uint64_t bit_offset = 0, bit_size = 0;
            member_bits(w, item, &bit_offset, &bit_size);
            // In bits, as the stab walk records a member in the extended mode: its offset
            // in offset, its width in low.
            m->offset = int32_t(uint32_t(bit_offset));
            m->low = uint16_t(std::min<uint64_t>(bit_size, 0xFFFF));
        }
        m->link = previous;
        previous = m->key;
    } while (dwarf_siblingof(&child, &child) == 0);
    e->symb = previous;
    append(w, e);
    return e->key;
}

// A type's entry: the one recorded for its DIE, else a new one (its attributes read only then).
entry_ref type_entry(walk_state& w, Dwarf_Die* die, int depth)
{
    dwarf_entry t;
    if (depth > DWARF_NESTING_LIMIT) {
        read_entry(*die, &t);
        note(w, "type", name_of(t), "nested too deeply");
        return unresolved_type(w);
    }
    Dwarf_Off off = dwarf_dieoffset(die);
    if (auto it = w.types.find(off); it != w.types.end())
        return it->second;
    read_entry(*die, &t);
    int tag = dwarf_tag(die);
    switch (tag) {
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
    case DW_TAG_restrict_type:
    case DW_TAG_atomic_type:
    case DW_TAG_immutable_type:
    case DW_TAG_packed_type:
    case DW_TAG_shared_type: {
        // COFF has no qualifiers: the type qualified.
        entry_ref ref = type_of(w, t, depth);
        w.types[off] = ref;
        return ref;
    }
    case DW_TAG_unspecified_type:
        return void_type(w);
    case DW_TAG_base_type: {
        // A base type names itself, as a stab "int:t1=r1;..." does.
        dbase_entry* e = add(w, base_name(name_of(t)), SYM_LOCAL, CODE_TYPE_NAME);
        Dwarf_Word bytes = 0;
        udata_of(t, SLOT_BYTE_SIZE, &bytes);
        e->size = uint16_t(bytes);
        append(w, e);
        w.types[off] = e->key;
        return e->key;
    }
    case DW_TAG_typedef: {
        dbase_entry* e = add(w, name_of(t), SYM_LOCAL, CODE_TYPE_NAME);
        w.types[off] = e->key;
        set_symb(e, type_of(w, t, depth));
        append(w, e);
        return e->key;
    }
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type:
    case DW_TAG_subroutine_type: {
        dbase_entry* e = add(w, "", SYM_MEMBER, CODE_TAG);
        e->kind = tag == DW_TAG_subroutine_type ? KIND_FUNCTION : KIND_POINTER;
        w.types[off] = e->key;
        set_symb(e, type_of(w, t, depth));
        return e->key;
    }
    case DW_TAG_array_type:
        return array_type(w, t, off, depth);
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type:
    case DW_TAG_enumeration_type:
        return aggregate_type(w, t, off, tag, depth);
    default: {
        note(w, "type", name_of(t), "a kind COFF has no form for (DWARF tag " +
                                        std::to_string(tag) + ")");
        entry_ref ref = unresolved_type(w);
        w.types[off] = ref;
        return ref;
    }
    }
}

// --- locations -------------------------------------------------------------------------

where address_location(walk_state& w, Dwarf_Addr addr)
{
    where r;
    uint32_t section, offset;
    if (!place(w, addr, &section, &offset)) {
        r.why = "an address in no section";
        return r;
    }
    r.kind = AT_ADDRESS;
    r.value = int32_t(offset);
    r.in_bss = section_is_bss(w, section);
    r.section = section;
    return r;
}

where location_of(walk_state& w, const dwarf_entry& var, const frame_base& fb)
{
    where r;
    Dwarf_Attribute a;
    if (!attr_of(var, SLOT_LOCATION, &a)) {
        Dwarf_Attribute c;
        r.why = attr_of(var, SLOT_CONST_VALUE, &c) ? "a constant, kept nowhere" : "no location";
        return r;
    }
    Dwarf_Op* ops = nullptr;
    size_t n = 0;
    if (dwarf_getlocation(&a, &ops, &n) != 0) {
        r.why = "a location list (its place changes with the address)";
        return r;
    }
    if (n == 0) {
        r.why = "an empty location";
        return r;
    }
    uint8_t op = ops[0].atom;
    bool alone = n == 1;
    // A value held in pieces: the stabs name the register of its first piece.
    bool pieces = n >= 2 && ops[1].atom == DW_OP_piece;
    if (alone && op == DW_OP_fbreg) {
        if (!fb.known) {
            r.why = "a frame offset in a frame not kept in %ebp";
            return r;
        }
        r.kind = AT_FRAME;
        r.value = int32_t(ops[0].number) + fb.ebp_offset;
    } else if (alone && op == DW_OP_breg0 + REG_EBP) {
        r.kind = AT_FRAME;
        r.value = int32_t(ops[0].number);
    } else if ((alone || pieces) && op >= DW_OP_reg0 && op <= DW_OP_reg31) {
        r.kind = AT_REGISTER;
        r.value = op - DW_OP_reg0;
    } else if ((alone || pieces) && op == DW_OP_regx) {
        r.kind = AT_REGISTER;
        r.value = int32_t(ops[0].number);
    } else if (alone && op == DW_OP_addr) {
        return address_location(w, ops[0].number);
    } else if (alone && (op == DW_OP_addrx || op == DW_OP_GNU_addr_index)) {
        Dwarf_Attribute target;
        Dwarf_Addr addr;
        if (dwarf_getlocation_attr(&a, &ops[0], &target) != 0 ||
            dwarf_formaddr(&target, &addr) != 0) {
            r.why = "an address libdw can't read";
            return r;
        }
        return address_location(w, addr);
    } else if (ops[n - 1].atom == DW_OP_form_tls_address ||
               ops[n - 1].atom == DW_OP_GNU_push_tls_address) {
        r.why = "thread-local (__thread), which COFF has no place for";
    } else {
        r.why = "a computed location";
    }
    return r;
}

// DWARF 2 and 3 give a function's frame base as a list, in %esp while the prologue
// pushes and in %ebp once it is set: the value is the same throughout, so where the list
// names it from %ebp, that form holds for the whole function (ops, n: the expression).
bool frame_base_in_ebp(Dwarf_Attribute* a, Dwarf_Op** ops, size_t* n)
{
    Dwarf_Addr base, start, end;
    Dwarf_Op* expr;
    size_t len;
    ptrdiff_t at = 0;
    for (int entries = 0; entries < 64 &&
                          (at = dwarf_getlocations(a, at, &base, &start, &end, &expr, &len)) > 0;
         entries++) {
        if (len == 1 && (expr[0].atom == DW_OP_reg0 + REG_EBP || expr[0].atom == DW_OP_breg0 + REG_EBP)) {
            *ops = expr;
            *n = len;
            return true;
        }
    }
    return false;
}

// body: an address past the function's prologue, where a frame base that changes with
// the address (DWARF 2) has settled.
frame_base frame_base_of(walk_state& w, const dwarf_entry& fn, uint32_t section, uint32_t offset,
                         Dwarf_Addr body)
{
    frame_base fb;
    Dwarf_Attribute a;
    Dwarf_Op* ops;
    size_t n;
    if (!attr_of(fn, SLOT_FRAME_BASE, &a))
        return fb;
    if (dwarf_getlocation(&a, &ops, &n) != 0 && !frame_base_in_ebp(&a, &ops, &n) &&
        dwarf_getlocation_addr(&a, body, &ops, &n, 1) != 1)
        return fb;
    if (n != 1)
        return fb;
    if (ops[0].atom == DW_OP_reg0 + REG_EBP) {
        fb.known = true;
    } else if (ops[0].atom == DW_OP_breg0 + REG_EBP) {
        fb.known = true;
        fb.ebp_offset = int32_t(ops[0].number);
    } else if (ops[0].atom == DW_OP_call_frame_cfa) {
        // The frame address is %ebp + 8 only where the function saves %ebp and copies %esp
        // into it first (push %ebp; mov %esp,%ebp, in either encoding).
        Elf_Scn* scn = elf_getscn(w.elf, section);
        GElf_Shdr sh;
        Elf_Data* data = scn && gelf_getshdr(scn, &sh) && sh.sh_type == SHT_PROGBITS
                             ? elf_getdata(scn, nullptr) : nullptr;
        if (!data || !data->d_buf || offset + 3ull > data->d_size)
            return fb;
        const uint8_t* code = static_cast<const uint8_t*>(data->d_buf) + offset;
        if (code[0] == 0x55 && ((code[1] == 0x89 && code[2] == 0xE5) ||
                                (code[1] == 0x8B && code[2] == 0xEC))) {
            fb.known = true;
            fb.ebp_offset = CFA_ABOVE_EBP;
        }
    }
    return fb;
}

// --- scopes ----------------------------------------------------------------------------

// The extent of a function: its addresses, or in pieces (gcc moves a function's cold
// code to .text.unlikely) the piece it is entered at, the first listed unless an entry
// address names another. False when it has none.
bool function_extent(Dwarf_Die* d, Dwarf_Addr* low, Dwarf_Addr* high)
{
    if (dwarf_lowpc(d, low) == 0 && dwarf_highpc(d, high) == 0)
        return *high > *low;
    Dwarf_Addr entry = 0, base, lo, hi;
    Dwarf_Attribute a;
    bool has_entry = dwarf_attr(d, DW_AT_entry_pc, &a) && dwarf_entrypc(d, &entry) == 0;
    ptrdiff_t at = 0;
    bool any = false;
    while ((at = dwarf_ranges(d, at, &base, &lo, &hi)) > 0) {
        if (hi <= lo)
            continue;
        if (!any || (has_entry && entry >= lo && entry < hi)) {
            *low = lo;
            *high = hi;
        }
        any = true;
    }
    return any;
}

// Where a block's code is: nowhere (no address range, or only empty ones: gcc writes such a
// block around others), in its function's extent [from, to) (then low and high are its
// lowest and highest address there), or only elsewhere (the function's other piece).
enum block_place { BLOCK_NO_CODE, BLOCK_HERE, BLOCK_ELSEWHERE };
block_place block_extent(Dwarf_Die* d, Dwarf_Addr from, Dwarf_Addr to, Dwarf_Addr* low,
                         Dwarf_Addr* high)
{
    if (dwarf_lowpc(d, low) == 0 && dwarf_highpc(d, high) == 0) {
        if (*high <= *low)
            return BLOCK_NO_CODE;
        return *low >= from && *high <= to ? BLOCK_HERE : BLOCK_ELSEWHERE;
    }
    Dwarf_Addr base, lo, hi;
    ptrdiff_t at = 0;
    bool any = false, elsewhere = false;
    while ((at = dwarf_ranges(d, at, &base, &lo, &hi)) > 0) {
        if (hi <= lo)
            continue;
        if (lo < from || hi > to) {
            elsewhere = true;
            continue;
        }
        if (!any || lo < *low)
            *low = lo;
        if (!any || hi > *high)
            *high = hi;
        any = true;
    }
    return any ? BLOCK_HERE : elsewhere ? BLOCK_ELSEWHERE : BLOCK_NO_CODE;
}

// A variable's entry takes its type and value, joins the sequence, and, at an address,
// waits for the symbol walk to give its section.
void place_variable(walk_state& w, dbase_entry* e, entry_ref type, const where& at)
{
    set_symb(e, type);
    e->value = at.value;
    append(w, e);
    if (at.kind == AT_ADDRESS)
        w.db->placed.push_back({e, uint16_t(at.section)});
}

void note_static(walk_state& w, const dwarf_entry& var)
{
    Dwarf_Die die = var.die;
    w.statics.insert(dwarf_dieoffset(&die));
    Dwarf_Attribute a;
    Dwarf_Die origin;
    if (own_attr(var, SLOT_ORIGIN, &a) && dwarf_formref_die(&a, &origin))
        w.statics.insert(dwarf_dieoffset(&origin));
}

// A variable of a function or block; false when none was recorded.
bool local_variable(walk_state& w, const dwarf_entry& var, const frame_base& fb)
{
    if (flag_of(var, SLOT_DECLARATION, false))
        return false;
    const char* name = name_of(var);
    where at = location_of(w, var, fb);
    if (at.kind == AT_NOWHERE) {
        note(w, "variable", name, at.why);
        return false;
    }
    entry_ref type = type_of(w, var, 0);
    dbase_entry* e;
    if (at.kind == AT_FRAME) {
        e = add(w, name, SYM_LOCAL, CODE_NONE);
    } else if (at.kind == AT_REGISTER) {
        e = add(w, name, SYM_REGISTER, CODE_REGISTER);
    } else {
        e = add(w, name, at.in_bss ? SYM_LOCAL_STATIC : SYM_STATIC, CODE_LOCAL_STATIC);
        note_static(w, var);
    }
    place_variable(w, e, type, at);
    return true;
}

void marker(walk_state& w, int32_t sym_type, Dwarf_Addr value)
{
    dbase_entry* e = add(w, "", sym_type, CODE_NONE);
    e->value = int32_t(uint32_t(value));
    append(w, e);
}

// The variables of a scope and of the blocks in it that have no code, which belong to it;
// true when one was recorded.
bool scope_variables(walk_state& w, Dwarf_Die* scope, const frame_base& fb, int depth)
{
    bool any = false;
    Dwarf_Die c;
    if (dwarf_child(scope, &c) != 0)
        return false;
    Dwarf_Addr lo, hi;
    dwarf_entry var;
    do {
        int tag = dwarf_tag(&c);
        if (tag == DW_TAG_variable) {
            read_entry(c, &var);
            any = local_variable(w, var, fb) || any;
        }
        else if (tag == DW_TAG_lexical_block && depth < DWARF_NESTING_LIMIT &&
                 block_extent(&c, 0, 0, &lo, &hi) == BLOCK_NO_CODE)
            any = scope_variables(w, &c, fb, depth + 1) || any;
    } while (dwarf_siblingof(&c, &c) == 0);
    return any;
}

void block(walk_state& w, Dwarf_Die* scope, Dwarf_Addr low, Dwarf_Addr high, Dwarf_Addr base,
           const frame_base& fb, int depth);

// The blocks in a scope, and those in its blocks that have no code.
void scope_blocks(walk_state& w, Dwarf_Die* scope, Dwarf_Addr low, Dwarf_Addr high,
                  Dwarf_Addr base, const frame_base& fb, int depth)
{
    Dwarf_Die child;
    if (dwarf_child(scope, &child) != 0)
        return;
    do {
        if (dwarf_tag(&child) != DW_TAG_lexical_block)
            continue;
        Dwarf_Addr lo, hi;
        if (depth >= DWARF_NESTING_LIMIT) {
            note(w, "block", "", "nested too deeply: its variables are left out");
            continue;
        }
        block_place at = block_extent(&child, low, high, &lo, &hi);
        if (at == BLOCK_HERE)
            block(w, &child, lo, hi, base, fb, depth + 1);
        else if (at == BLOCK_NO_CODE)
            scope_blocks(w, &child, low, high, base, fb, depth + 1);
    } while (dwarf_siblingof(&child, &child) == 0);
}

// Whether a block at the start of a scope (at low) records a variable before any other
// block records one: without the scope's own markers its begin marker would be taken for
// the function's own, which starts there too.
bool block_first_at(walk_state& w, Dwarf_Die* scope, Dwarf_Addr low, Dwarf_Addr high,
                    const frame_base& fb, int depth)
{
    Dwarf_Die child;
    if (depth >= DWARF_NESTING_LIMIT || dwarf_child(scope, &child) != 0)
        return false;
    dwarf_entry var;
    do {
        int tag = dwarf_tag(&child);
        if (tag == DW_TAG_variable) {
            read_entry(child, &var);
            if (!flag_of(var, SLOT_DECLARATION, false) &&
                location_of(w, var, fb).kind != AT_NOWHERE)
                return true;
            continue;
        }
        if (tag != DW_TAG_lexical_block)
            continue;
        Dwarf_Addr lo, hi;
        block_place at = block_extent(&child, low, high, &lo, &hi);
        if (at == BLOCK_NO_CODE) {
            if (block_first_at(w, &child, low, high, fb, depth + 1))
                return true;
        } else if (at == BLOCK_HERE) {
            // The first block to record one decides.
            if (lo != low)
                return false;
            if (block_first_at(w, &child, lo, hi, fb, depth + 1))
                return true;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
    return false;
}

// A block's variables, then its own begin marker, the blocks inside it, its end marker:
// the order in which gcc's stabs give them. A block without variables of its own has no
// markers. low, high: the block's extent; base: the function's address.
void block(walk_state& w, Dwarf_Die* scope, Dwarf_Addr low, Dwarf_Addr high, Dwarf_Addr base,
           const frame_base& fb, int depth)
{
    bool any = scope_variables(w, scope, fb, depth);
    // The function's own markers where a block inside it starts where it does.
    if (!any && depth == 0)
        any = block_first_at(w, scope, low, high, fb, 0);
    if (any)
        marker(w, SYM_BLOCK, low - base);
    scope_blocks(w, scope, low, high, base, fb, depth);
    if (any)
        marker(w, SYM_BLOCK_END, high - base);
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

void function(walk_state& w, function_item& f)
{
    Dwarf_Die* die = &f.die;
    dwarf_entry fn;
    read_entry(f.die, &fn);
    const char* name = name_of(fn);
    w.function_name = name;
    auto first_row = std::lower_bound(w.rows.begin(), w.rows.end(), f.low,
                                      [](const line_row& r, Dwarf_Addr a) { return r.addr < a; });
    // The file the function's code begins in: an included file named before it when it
    // isn't the file the last function's code was in.
    const char* in = first_row != w.rows.end() && first_row->addr < f.high ? first_row->file
                                                                          : dwarf_decl_file(die);
    if (in && w.current_file != in) {
        dbase_entry* s = add(w, in, SYM_SUB_SOURCE, CODE_NONE);
        s->link = is_absolute(in) ? entry_ref{} : w.dir;
        append(w, s);
        w.current_file = in;
    }
    entry_ref type = type_of(w, fn, 0);
    bool external = flag_of(fn, SLOT_EXTERNAL, true);
    dbase_entry* e = add(w, name, SYM_FUNCTION, external ? CODE_FUNCTION : CODE_LOCAL_FUNCTION);
    set_symb(e, type);
    e->value = int32_t(f.offset);
    Dwarf_Word line = 0;
    udata_of(fn, SLOT_DECL_LINE, &line);
    e->size = uint16_t(line);
    append(w, e);
    w.db->placed.push_back({e, uint16_t(f.section)});

    // Past the prologue: the second line row, where gcc's body begins.
    Dwarf_Addr body = f.low;
    if (first_row != w.rows.end() && first_row + 1 != w.rows.end() && first_row[1].addr < f.high)
        body = first_row[1].addr;
    frame_base fb = frame_base_of(w, fn, f.section, f.offset, body);
    Dwarf_Die child;
    if (dwarf_child(die, &child) == 0) {
        dwarf_entry param;
        do {
            if (dwarf_tag(&child) != DW_TAG_formal_parameter)
                continue;
            read_entry(child, &param);
            const char* pname = name_of(param);
            where at = location_of(w, param, fb);
            if (at.kind != AT_FRAME && at.kind != AT_REGISTER) {
                note(w, "parameter", pname, at.kind == AT_ADDRESS ? "a static address" : at.why);
                continue;
            }
            entry_ref ptype = type_of(w, param, 0);
            dbase_entry* p = at.kind == AT_FRAME
                                 ? add(w, pname, SYM_PARAMETER, CODE_PARAMETER)
                                 : add(w, pname, SYM_REGISTER, CODE_REGISTER_PARAM);
            set_symb(p, ptype);
            p->value = at.value;
            append(w, p);
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    bool skipped_line = false;
    for (auto r = first_row; r != w.rows.end() && r->addr < f.high; ++r) {
        // Every row a function spans counts, given a line or not: functions that overlap
        // would each go over the same rows.
        spend_text(w, STAB_BYTES);
        // Line 0 is code of no line (clang marks what it adds so).
        if (r->line <= 0)
            continue;
        if (r->line > LINE_LIMIT) {
            skipped_line = true;
            continue;
        }
        // A line of another file (a header's macro or inline function, a #line) has no
        // place among its function's lines: marked as the stab walk marks one, it gets no
        // entry and the dump lists it. Most rows name the very copy the function's file is.
        bool elsewhere = in && r->file != in && std::strcmp(r->file, in) != 0;
        if (!dbase_append_line(w.db, r->line, int32_t(uint32_t(r->addr - f.low)), elsewhere ? 1 : 0))
            throw dwarf_no_memory{};
    }
    if (skipped_line)
        note(w, "function", name, "a line past 65535, left out of its line numbers");
    block(w, die, f.low, f.high, f.low, fb, 0);
    marker(w, SYM_FUNCTION_END, f.high - f.low);
    w.function_name.clear();
}

void file_variable(walk_state& w, const dwarf_entry& var)
{
    if (flag_of(var, SLOT_DECLARATION, false))
        return;
    Dwarf_Attribute a;
    if (!attr_of(var, SLOT_LOCATION, &a) && !attr_of(var, SLOT_CONST_VALUE, &a))
        return;
    const char* name = name_of(var);
    frame_base none;
    where at = location_of(w, var, none);
    bool external = flag_of(var, SLOT_EXTERNAL, true);
    if (at.kind != AT_ADDRESS) {
        // A common symbol has no section yet: the symbol table places it, as it does
        // the globals of the stabs.
        if (!external || std::strcmp(at.why, "an address in no section") != 0) {
            note(w, "variable", name, at.kind == AT_NOWHERE ? at.why : "not in memory");
            return;
        }
        at.value = 0;
    }
    entry_ref type = type_of(w, var, 0);
    dbase_entry* e;
    if (external)
        e = add(w, name, SYM_GLOBAL, CODE_GLOBAL);
    else
        e = add(w, name, at.in_bss ? SYM_LOCAL_STATIC : SYM_STATIC, CODE_STATIC);
    place_variable(w, e, type, at);
}

void nested_functions(walk_state& w, Dwarf_Die* scope, std::vector<function_item>* functions,
                      int depth);

// A function with code, and the functions defined inside it (gcc's nested functions),
// each a function of its own as its code is apart from its parent's.
void add_function(walk_state& w, Dwarf_Die* die, std::vector<function_item>* functions, int depth)
{
    function_item f{*die, 0, 0, 0, 0};
    dwarf_entry fn;
    read_entry(*die, &fn);
    if (flag_of(fn, SLOT_DECLARATION, false))
        return;
    if (function_extent(die, &f.low, &f.high)) {
        if (place(w, f.low, &f.section, &f.offset))
            functions->push_back(f);
        else
            note(w, "function", name_of(fn), "an address in no section");
    }
    nested_functions(w, die, functions, depth);
}

void nested_functions(walk_state& w, Dwarf_Die* scope, std::vector<function_item>* functions,
                      int depth)
{
    Dwarf_Die child;
    if (depth >= DWARF_NESTING_LIMIT || dwarf_child(scope, &child) != 0)
        return;
    do {
        int tag = dwarf_tag(&child);
        if (tag == DW_TAG_subprogram)
            add_function(w, &child, functions, depth + 1);
        else if (tag == DW_TAG_lexical_block)
            nested_functions(w, &child, functions, depth + 1);
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The statics of a function that has no code of its own (inlined wherever it is called:
// gcc describes them in the function's abstract instance only, which its concrete
// instances refer to), not recorded with a function: file statics, as they have an
// address but no function to belong to.
void abstract_statics(walk_state& w, Dwarf_Die* scope, int depth)
{
    Dwarf_Die child;
    if (depth > DWARF_NESTING_LIMIT || dwarf_child(scope, &child) != 0)
        return;
    do {
        int tag = dwarf_tag(&child);
        if (tag == DW_TAG_lexical_block) {
            abstract_statics(w, &child, depth + 1);
        } else if (tag == DW_TAG_variable && w.statics.count(dwarf_dieoffset(&child)) == 0) {
            dwarf_entry var;
            read_entry(child, &var);
            if (flag_of(var, SLOT_DECLARATION, false))
                continue;
            frame_base none;
            where at = location_of(w, var, none);
            if (at.kind != AT_ADDRESS)
                continue;
            entry_ref type = type_of(w, var, 0);
            dbase_entry* e = add(w, name_of(var), at.in_bss ? SYM_LOCAL_STATIC : SYM_STATIC,
                                 CODE_STATIC);
            place_variable(w, e, type, at);
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The aggregates and typedefs of a scope and the scopes in it that nothing converted
// refers to (used only by a declaration, or by what the optimiser removed): after the
// unit's functions, so that the others keep their places.
void unused_types(walk_state& w, Dwarf_Die* scope, int depth)
{
    Dwarf_Die child;
    if (depth > DWARF_NESTING_LIMIT || dwarf_child(scope, &child) != 0)
        return;
    do {
        switch (dwarf_tag(&child)) {
        case DW_TAG_structure_type:
        case DW_TAG_class_type:
        case DW_TAG_union_type:
        case DW_TAG_enumeration_type:
        case DW_TAG_typedef:
            if (w.types.find(dwarf_dieoffset(&child)) == w.types.end())
                type_entry(w, &child, 0);
            break;
        case DW_TAG_subprogram:
        case DW_TAG_lexical_block:
            unused_types(w, &child, depth + 1);
            break;
        default:
            break;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The unit's line table, read through a libdw handle of its own that is closed at once:
// libdw keeps every line table it reads until the end, several times the size of the
// rows kept here.
void read_lines(walk_state& w, Dwarf_Die* cu)
{
    w.rows.clear();
    w.files.clear();
    Dwarf_Attribute a;
    if (!dwarf_attr(cu, DW_AT_stmt_list, &a))
        return;
    Dwarf* own = dwarf_begin_elf(w.elf, DWARF_C_READ, nullptr);
    if (own)
        dwarf_new_oom_handler(own, libdw_out_of_memory);
    Dwarf_Die unit_die;
    Dwarf_Lines* lines;
    size_t count;
    if (!own || !dwarf_offdie(own, dwarf_dieoffset(cu), &unit_die) ||
        dwarf_getsrclines(&unit_die, &lines, &count) != 0) {
        note(w, "line table", "", reason_of(dwarf_errmsg(-1)));
        dwarf_end(own);
        return;
    }
    w.rows.reserve(count);
    std::unordered_map<const char*, const char*> names;     // libdw's name to the copy
    for (size_t i = 0; i < count; i++) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Addr addr;
        int line;
        bool end = false;
        if (!l || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0 ||
            dwarf_lineendsequence(l, &end) != 0 || end)
            continue;
        const char* file = dwarf_linesrc(l, nullptr, nullptr);
        if (!file)
            file = "";
        auto [it, added] = names.try_emplace(file, nullptr);
        if (added) {
            w.files.push_back(std::make_unique<std::string>(file));
            it->second = w.files.back()->c_str();
        }
        w.rows.push_back({addr, line, it->second});
    }
    dwarf_end(own);
    // One sequence per section, usually in order already.
    auto by_address = [](const line_row& x, const line_row& y) { return x.addr < y.addr; };
    if (!std::is_sorted(w.rows.begin(), w.rows.end(), by_address))
        std::stable_sort(w.rows.begin(), w.rows.end(), by_address);
}

void unit(walk_state& w, Dwarf_Die* cu)
{
    w.types.clear();
    w.sizes.clear();
    w.statics.clear();
    w.void_type = {};
    w.dir = {};
    dwarf_entry unit_entry;
    read_entry(*cu, &unit_entry);
    const char* name = name_of(unit_entry);
    w.unit_name = *name ? name : "<unnamed unit>";
    Dwarf_Attribute a;
    const char* comp_dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &a));
    std::string main_file = name;
    if (!is_absolute(name) && comp_dir && *comp_dir) {
        // The directory, as a stab names it: its entry is the current one, not a sequence item.
        std::string dir = comp_dir;
        if (dir.back() != '/')
            dir += '/';
        main_file = dir + name;
        dir.back() = '\\';
        dbase_entry* d = add(w, dir, SYM_SOURCE, CODE_NONE);
        d->link = w.db->current_dir;
        w.db->current_dir = d->key;
        w.dir = d->key;
    }
    dbase_entry* s = add(w, name, SYM_SOURCE, CODE_NONE);
    s->link = w.dir;
    append(w, s);
    w.current_file = main_file;
    read_lines(w, cu);

    std::vector<function_item> functions;
    std::vector<Dwarf_Die> abstract;      // functions' abstract instances
    Dwarf_Die child;
    if (dwarf_child(cu, &child) == 0) {
        dwarf_entry item;
        do {
            switch (dwarf_tag(&child)) {
            case DW_TAG_variable:
                read_entry(child, &item);
                file_variable(w, item);
                break;
            case DW_TAG_enumeration_type:
                // Its enumerators may be all the unit uses of it; the other types come
                // where something converted refers to them, as the stabs give them.
                type_entry(w, &child, 0);
                break;
            case DW_TAG_subprogram:
                add_function(w, &child, &functions, 0);
                if (dwarf_hasattr(&child, DW_AT_inline))
                    abstract.push_back(child);
                break;
            default:
                break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
    }
    // In the order of their code, as the stabs give them.
    std::stable_sort(functions.begin(), functions.end(),
                     [](const function_item& x, const function_item& y) {
                         return x.section != y.section ? x.section < y.section
                                                       : x.offset < y.offset;
                     });
    uint64_t end = 0;
    for (function_item& f : functions) {
        function(w, f);
        end = std::max<uint64_t>(end, f.offset + (f.high - f.low));
    }
    for (Dwarf_Die& fn : abstract)
        abstract_statics(w, &fn, 0);
    unused_types(w, cu, 0);
    marker(w, SYM_SOURCE_END, std::min<uint64_t>(end, UINT32_MAX));
}

// A unit whose entries gcc's -gsplit-dwarf put in a file of their own (name.dwo): that
// file is not read (an input names no other file the run opens but its sources), and the
// dump says so. True for such a unit.
bool split_unit(walk_state& w, Dwarf_Die* cu)
{
    Dwarf_Attribute a;
    const char* dwo = dwarf_formstring(dwarf_attr(cu, DW_AT_dwo_name, &a));
    if (!dwo)
        dwo = dwarf_formstring(dwarf_attr(cu, DW_AT_GNU_dwo_name, &a));
    if (!dwo)
        return false;
    const char* name = dwarf_formstring(dwarf_attr(cu, DW_AT_name, &a));
    w.unit_name = name && *name ? name : dwo;     // a skeleton unit may have no name
    w.function_name.clear();
    note(w, "unit", "",
         std::string("its entries are in ") + dwo + " (-gsplit-dwarf), which is not read");
    return true;
}

// libdw reads a string at any offset of its string sections without asking that it end
// inside them: a section whose last byte isn't NUL would let a name run past its end.
bool strings_end(Elf* elf)
{
    size_t names;
    if (elf_getshdrstrndx(elf, &names) != 0)
        return false;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        const char* name = gelf_getshdr(scn, &sh) ? elf_strptr(elf, names, sh.sh_name) : nullptr;
        if (!name || (std::strcmp(name, ".debug_str") != 0 && std::strcmp(name, ".debug_line_str") != 0))
            continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data && data->d_size > 0 &&
            (!data->d_buf || static_cast<const char*>(data->d_buf)[data->d_size - 1] != 0))
            return false;
    }
    return true;
}

int no_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                 GElf_Word, char**)
{
    return -1;     // the DWARF is in the input itself; look for no other file
}

const Dwfl_Callbacks callbacks = {nullptr, no_debuginfo, dwfl_offline_section_address, nullptr};

struct dwfl_closer {
    void operator()(Dwfl* d) const { dwfl_end(d); }
};

// Ranges of the input set aside while libdwfl works in it, and put back when it is done.
struct kept_bytes {
    uint8_t* file = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;     // start, end; apart, in order
    std::vector<uint8_t> bytes;
    kept_bytes() = default;
    kept_bytes(const kept_bytes&) = delete;
    kept_bytes& operator=(const kept_bytes&) = delete;
    ~kept_bytes()
    {
        size_t at = 0;
        for (const auto& [start, end] : ranges) {
            std::memcpy(file + start, bytes.data() + at, end - start);
            at += end - start;
        }
    }
};

// Notes what the run reads of the input once the walk is done (the ELF header, the
// section and program header tables, the section names, the symbol tables with their
// strings, every string table and every allocated section) and sets those bytes aside;
// libdwfl writes the section headers and relocates the debugging sections. Overlapping
// ranges are kept once, so the copy never outgrows the file. False without the memory.
bool keep_read_later(uint8_t* file, uint32_t size, kept_bytes* kept)
{
    std::vector<std::pair<uint32_t, uint32_t>> wanted;
    auto want = [&](uint64_t at, uint64_t length) {
        if (at < size && length > 0)
            wanted.push_back({uint32_t(at), uint32_t(std::min<uint64_t>(size, at + length))});
    };
    // Fields read in the file's byte order at their offsets in the ELF32 records.
    auto header16 = [&](size_t field) { return le16_get(file + field); };
    auto header32 = [&](size_t field) { return le32_get(file + field); };
    try {
        if (size < sizeof(Elf32_Ehdr))
            return true;
        want(0, sizeof(Elf32_Ehdr));
        uint64_t table = header32(offsetof(Elf32_Ehdr, e_shoff));
        uint32_t step = header16(offsetof(Elf32_Ehdr, e_shentsize));
        uint32_t count = header16(offsetof(Elf32_Ehdr, e_shnum));
        uint32_t names = header16(offsetof(Elf32_Ehdr, e_shstrndx));
        want(table, uint64_t(step) * count);
        want(header32(offsetof(Elf32_Ehdr, e_phoff)),
             uint64_t(header16(offsetof(Elf32_Ehdr, e_phentsize))) *
                 header16(offsetof(Elf32_Ehdr, e_phnum)));
        auto section = [&](uint32_t i) -> const uint8_t* {
            uint64_t at = table + uint64_t(i) * step;
            return step >= sizeof(Elf32_Shdr) && at + step <= size ? file + at : nullptr;
        };
        std::vector<bool> linked(count, false);
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* sh = section(i);
            if (sh && le32_get(sh + offsetof(Elf32_Shdr, sh_type)) == SHT_SYMTAB &&
                le32_get(sh + offsetof(Elf32_Shdr, sh_link)) < count)
                linked[le32_get(sh + offsetof(Elf32_Shdr, sh_link))] = true;
        }
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* sh = section(i);
            if (!sh)
                continue;
            uint32_t type = le32_get(sh + offsetof(Elf32_Shdr, sh_type));
            if (type != SHT_NOBITS &&
                (i == names || linked[i] || type == SHT_SYMTAB || type == SHT_STRTAB ||
                 (le32_get(sh + offsetof(Elf32_Shdr, sh_flags)) & SHF_ALLOC)))
                want(le32_get(sh + offsetof(Elf32_Shdr, sh_offset)),
                     le32_get(sh + offsetof(Elf32_Shdr, sh_size)));
        }
        std::sort(wanted.begin(), wanted.end());
        size_t total = 0;
        for (const auto& r : wanted) {
            if (!kept->ranges.empty() && r.first <= kept->ranges.back().second) {
                uint32_t& end = kept->ranges.back().second;
                total += std::max(end, r.second) - end;
                end = std::max(end, r.second);
            } else {
                kept->ranges.push_back(r);
                total += r.second - r.first;
            }
        }
        kept->bytes.resize(total);
    } catch (const std::bad_alloc&) {
        kept->ranges.clear();
        return false;
    }
    size_t at = 0;
    for (const auto& [start, end] : kept->ranges) {
        std::memcpy(kept->bytes.data() + at, file + start, end - start);
        at += end - start;
    }
    kept->file = file;
    return true;
}

}  // namespace

elf_dbase* walk_dwarf(uint8_t* file, uint32_t size, const run_settings& run)
{
    FILE* out = run.out;
    if (!file || size == 0)
        return nullptr;
    // libdwfl applies the relocations, and lays the sections out, in the bytes it reads:
    // the file's own, with what the run reads afterwards set aside and put back when the
    // walk is over (declared first, so that it is put back once libdwfl is done).
    kept_bytes kept;
    if (!keep_read_later(file, size, &kept)) {
        fprintf(out, "Unable to read DWARF : out of memory\n");
        return nullptr;
    }
    std::unique_ptr<Dwfl, dwfl_closer> dwfl(dwfl_begin(&callbacks));
    Dwfl_Module* mod =
        dwfl ? dwfl_report_offline_memory(dwfl.get(), "input", "input",
                                          reinterpret_cast<char*>(file), size)
             : nullptr;
    Dwarf_Addr bias = 0;
    Dwarf* dw = nullptr;
    if (mod && dwfl_report_end(dwfl.get(), nullptr, nullptr) == 0)
        dw = dwfl_module_getdwarf(mod, &bias);
    if (dw)
        dwarf_new_oom_handler(dw, libdw_out_of_memory);
    if (!dw || !dwfl_module_getelf(mod, &bias)) {
        fprintf(out, "Unable to read DWARF : %s\n", reason_of(dwfl_errmsg(-1)));
        return nullptr;
    }
    if (!strings_end(dwfl_module_getelf(mod, &bias))) {
        fprintf(out, "Unable to read DWARF : a string section whose last string has no end\n");
        return nullptr;
    }
    elf_dbase* db = dbase_create();
    if (!db) {
        fprintf(out, "Unable to read DWARF : out of memory\n");
        return nullptr;
    }
    dbase_drop_name_index(db);      // nothing is looked up by name in the extended mode
    walk_state w;
    w.db = db;
    w.out = out;
    w.mod = mod;
    w.elf = dwfl_module_getelf(mod, &bias);
    w.texts_left = input_texts_allowed(size);
    Dwarf_CU* cu = nullptr;
    for (uint32_t n = 0;; n++) {
        Dwarf_Die cudie;
        uint8_t unit_type = 0;
        Dwarf_Half version = 0;
        int r = dwarf_get_units(dw, cu, &cu, &version, &unit_type, &cudie, nullptr);
        if (r == 1)
            break;
        if (r != 0) {
            fprintf(out, "Error on reading DWARF unit %u : %s\n", unsigned(n),
                    reason_of(dwarf_errmsg(-1)));
            break;
        }
        if (unit_type != DW_UT_compile && unit_type != DW_UT_partial &&
            unit_type != DW_UT_skeleton)
            continue;       // type units are reached through the references to them
        try {
            if (!split_unit(w, &cudie))
                unit(w, &cudie);
        } catch (const dwarf_too_much_text&) {
            fprintf(out, "Unable to read DWARF : its entries and names come to more than %u "
                         "times the file's size and 1 MiB\n", unsigned(INPUT_TEXTS_PER_BYTE));
            dbase_free(db);
            return nullptr;
        } catch (const dwarf_no_memory&) {
            fprintf(out, "Error on reading DWARF unit %u : out of memory\n", unsigned(n));
            break;
        } catch (const std::bad_alloc&) {
            fprintf(out, "Error on reading DWARF unit %u : out of memory\n", unsigned(n));
            break;
        }
    }
    return db;
}
