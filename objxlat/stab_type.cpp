// stab_type.cpp: type descriptors, the text after "=" in a stab. A descriptor fills
// the entry it is handed; nested definitions, members and enumerators get entries of
// their own, linked through symb and link. Called with no entry (an array's index
// type), a descriptor fills nothing and makes no aggregate or chain entry; the
// members and enumerators of a list in it are still recorded, linked to each other.

#include "stab_type.h"

#include <algorithm>
#include <cstring>

static entry_table* table_of(const stab_parser& p) { return p.dbase ? p.dbase->table : nullptr; }

// Bits rounded up to whole bytes, without wrapping near 2^32.
static uint64_t bytes_of_bits(uint32_t bits) { return (uint64_t(bits) + 7) / 8; }

// Extended mode: a decimal number with an optional "-", in two's complement.
static uint32_t read_signed(stab_parser& p, char terminator)
{
    bool negative = *p.cur == '-';
    if (negative) p.cur++;
    uint32_t n = read_decimal(p, terminator);
    return negative ? 0u - n : n;
}

uint64_t read_bound(stab_parser& p, char terminator)
{
    trace_scope scope(&p.trace, LOC_READ_BOUND);
    if (*p.cur == 0) parse_abort(p, ERR_BOUND_AT_END);
    uint64_t bound = 0;
    if (*p.cur == '0') {
        // Octal bounds carry the full 64 bits of the widest ranges.
        while (*p.cur >= '0' && *p.cur <= '7') bound = bound * 8 + uint64_t(*p.cur++ - '0');
        if (*p.cur != terminator) parse_abort(p, ERR_BOUND_TERMINATOR);
        p.cur++;
    } else {
        bool negative = *p.cur == '-';
        if (*p.cur == '-' || *p.cur == '+') p.cur++;
        uint32_t n = read_decimal(p, terminator);
        bound = negative ? uint32_t(0u - n) : n;
    }
    return bound;
}

// Digits of the decimal number at text, after a sign; 0 for an octal one.
static size_t decimal_digits(const char* text)
{
    if (*text == '-' || *text == '+') text++;
    if (*text == '0') return 0;
    size_t n = 0;
    while (text[n] >= '0' && text[n] <= '9') n++;
    return n;
}

uint16_t read_range(stab_parser& p)
{
    trace_scope scope(&p.trace, LOC_READ_RANGE);
    if (*p.cur != ';') parse_abort(p, ERR_RANGE_NO_SEMICOLON);
    p.cur++;
    // -x: a decimal bound of more than ten digits is a 64-bit one, which the reader
    // keeps only 32 bits of; gcc bounds a 64-bit unsigned type it hasn't named yet by 0
    // and -1 (all bits set), and gives a floating type its size in bytes as the low
    // bound, the high one 0.
    bool wide = parse_extended(p) && decimal_digits(p.cur) > 10;
    uint64_t low = read_bound(p, ';');
    wide = wide || (parse_extended(p) && decimal_digits(p.cur) > 10);
    bool all_bits = parse_extended(p) && low == 0 && std::strncmp(p.cur, "-1;", 3) == 0;
    uint64_t high = read_bound(p, ';');
    uint16_t size;
    if ((low >> 32) != 0 || (high >> 32) != 0 || all_bits || wide) {
        size = 8;
    } else if (parse_extended(p) && high == 0 && low > 0 && low <= 16) {
        size = uint16_t(low);
    } else {
        uint32_t span = uint32_t(high) - uint32_t(low);
        size = span < 256 ? 1 : span < 65536 ? 2 : 4;
    }
    return size;
}

uint16_t read_size_attribute(stab_parser& p)
{
    trace_scope scope(&p.trace, LOC_READ_SIZE_ATTRIBUTE);
    if (*p.cur != 's') parse_abort(p, ERR_SIZE_NO_S);
    p.cur++;
    uint32_t bits = read_decimal(p, ';');
    return uint16_t(bytes_of_bits(bits));
}

void parse_members(stab_parser& p, dbase_entry* aggregate)
{
    trace_scope scope(&p.trace, LOC_PARSE_MEMBERS);
    std::string_view name;
    entry_ref previous;
    // -x: gcc's empty structure (a GNU extension) lists no member at all.
    if (parse_extended(p) && *p.cur == ';') {
        p.cur++;
        return;
    }
    for (;;) {
        entry_ref type;
        read_name_and_descriptor(p, &number_start_letters, &name, &type);
        dbase_entry* member = nullptr;
        if (*p.cur == '=') {
            p.cur++;
            member = table_insert_ref(table_of(p), &type, name, SYM_MEMBER, CODE_NONE);
            if (!member) parse_abort(p, ERR_MEMBER_NO_MEMORY);
            parse_type_def(p, member);
        } else if (*p.cur == 0) {
            parse_abort(p, ERR_MEMBER_TEXT_ENDS);
        } else if (*p.cur != ',') {
            parse_abort(p, ERR_MEMBER_AFTER_TYPE);
        } else {
            member = table_insert(table_of(p), 0, 0, name, SYM_MEMBER, CODE_NONE);
            if (!member) parse_abort(p, ERR_MEMBER_NO_MEMORY);
            set_symb(member, type);
        }
        // The "," before the offset; after a definition, whatever follows it.
        if (*p.cur != 0) p.cur++;
        uint32_t bit_offset = read_decimal(p, ',');
        uint32_t bit_size = read_decimal(p, ';');
        if (parse_extended(p)) {
            // The bits themselves, so that a bit field keeps its place and width; low,
            // an array's lower bound, is of no use to a member otherwise. The size stays
            // that of the type a member may define here, which later uses of it share.
            member->offset = int32_t(bit_offset);
            member->low = uint16_t(std::min<uint32_t>(bit_size, 0xFFFF));
        } else {
            member->offset = int32_t(bytes_of_bits(bit_offset));
            member->size = uint16_t(bytes_of_bits(bit_size));
        }
        member->link = previous;
        previous = member->key;
        if (*p.cur == ';') {
            p.cur++;
            break;
        }
    }
    set_symb(aggregate, previous);
}

void parse_enumerators(stab_parser& p, dbase_entry* enumeration, entry_ref* value)
{
    trace_scope scope(&p.trace, LOC_PARSE_ENUMERATORS);
    std::string_view name;
    entry_ref previous;
    bool extended = parse_extended(p);
    for (;;) {
        int32_t number = 0;
        if (extended) {
            // Any 32-bit value, negative ones too.
            name = read_name(p, ':');
            number = int32_t(read_signed(p, 0));
        } else {
            read_name_and_descriptor(p, &number_start_letters, &name, value);
        }
        dbase_entry* item = table_insert(table_of(p), 0, 0, name, SYM_MEMBER, CODE_NONE);
        if (!item) parse_abort(p, ERR_ENUMERATOR_NO_MEMORY);
        if (*p.cur != 0) p.cur++;
        if (!extended) {
            if (value->row != 1) parse_abort(p, ERR_ENUMERATOR_TYPE_NUMBER);
            number = value->index;
        }
        item->kind = KIND_ENUMERATOR;
        item->offset = number;
        item->link = previous;
        previous = item->key;
        if (*p.cur == ';') {
            p.cur++;
            break;
        }
    }
    set_symb(enumeration, previous);
}

void parse_array(stab_parser& p, dbase_entry* entry, entry_ref* element)
{
    trace_scope scope(&p.trace, LOC_PARSE_ARRAY);
    if (*p.cur != 'r') parse_abort(p, ERR_ARRAY_NO_R);
    p.cur++;
    read_type_number(p);
    if (*p.cur == '=') {
        p.cur++;
        parse_type_def(p, nullptr);
    }
    if (*p.cur != ';') parse_abort(p, ERR_ARRAY_NO_SEMICOLON);
    p.cur++;
    uint32_t low, high;
    if (parse_extended(p)) {
        // gcc bounds an array of no elements (a[0], or a[] ending a structure) by -1.
        low = read_signed(p, ';');
        high = read_signed(p, ';');
    } else {
        low = read_decimal(p, ';');
        high = read_decimal(p, ';');
    }
    *element = read_type_number(p);
    if (entry) {
        entry->low = uint16_t(low);
        entry->high = uint16_t(high);
        set_symb(entry, *element);
    }
}

// Structure, union or enumeration (KIND_STRUCT, KIND_UNION or KIND_ENUM) with size
// number size_number.
// Gives the entry that holds the aggregate, which replaces the caller's for the rest
// of the descriptor; *created tells whether this call made it.
static dbase_entry* parse_aggregate(stab_parser& p, dbase_entry* entry, int32_t kind,
                                    entry_ref* size_number, bool* created)
{
    if (entry && entry->sym_code != CODE_TAG) {
        // Only a tag or a defined type number holds its aggregate itself.
        dbase_entry* anonymous = table_insert(table_of(p), 0, 0, "", SYM_LOCAL, CODE_TAG);
        if (!anonymous) parse_abort(p, ERR_TYPE_AGGREGATE_NO_MEMORY);
        set_symb(entry, anonymous->key);
        entry = anonymous;
        *created = true;
    }
    if (entry) {
        entry->kind = kind;
        // An enumeration's size isn't written; gcc lays one out as an int (-x), where
        // the classic conversion, made for 16-bit ints, says 2.
        entry->size = kind != KIND_ENUM ? size_number->index : parse_extended(p) ? 4 : 2;
        entry->sym_type = SYM_LOCAL;
        entry->value = -1;
    }
    if (kind == KIND_ENUM)
        parse_enumerators(p, entry, size_number);
    else
        parse_members(p, entry);
    // The caller appends an aggregate held in the entry it handed in.
    if (entry && *created && dbase_append(p.dbase, entry->key) == 0)
        parse_abort(p, ERR_TYPE_AGGREGATE_NO_MEMORY);
    return entry;
}

// Extended mode: "xs", "xu" or "xe", a tag name and ":", a structure, union or
// enumeration known here by its tag only. The entry refers to a new anonymous entry
// holding the tag's name; the conversion resolves it to the tag wherever it is defined.
static void parse_cross_reference(stab_parser& p, dbase_entry* entry)
{
    trace_scope scope(&p.trace, LOC_PARSE_CROSS_REFERENCE);
    p.cur++;
    int32_t kind = *p.cur == 's' ? KIND_STRUCT : *p.cur == 'u' ? KIND_UNION
                 : *p.cur == 'e' ? KIND_ENUM : 0;
    if (kind == 0) parse_abort(p, ERR_CROSS_REFERENCE_KIND);
    p.cur++;
    std::string_view name = read_name(p, ':');
    if (entry) {
        dbase_entry* target = table_insert(table_of(p), 0, 0, name, SYM_MEMBER, CODE_NONE);
        if (!target) parse_abort(p, ERR_CROSS_REFERENCE_NO_MEMORY);
        target->kind = KIND_CROSS_REFERENCE;
        target->offset = kind;
        set_symb(entry, target->key);
        entry->kind = KIND_REFERENCE;
    }
}

void parse_type_def(stab_parser& p, dbase_entry* entry)
{
    trace_scope scope(&p.trace, LOC_PARSE_TYPE_DEF);
    if (++p.type_depth > MAX_TYPE_NESTING) parse_abort(p, ERR_NESTING_TOO_DEEP);
    bool created = false;           // entry was inserted by this call
    for (;;) {
        if (*p.cur == 'x' && parse_extended(p)) {
            // A reference by name ends the descriptor: it defines no type number.
            parse_cross_reference(p, entry);
            break;
        }
        if ((*p.cur == 'k' || *p.cur == 'B') && parse_extended(p)) {
            // const and volatile: COFF has no qualifiers, so the type is the one qualified.
            p.cur++;
            continue;
        }
        if (*p.cur == 'R' && parse_extended(p)) {
            // A complex type, "R" class ";" bytes ";0;": only its size matters here.
            p.cur++;
            read_decimal(p, ';');
            uint32_t bytes = read_decimal(p, ';');
            read_decimal(p, ';');
            if (entry) {
                entry->size = uint16_t(bytes);
                entry->kind = KIND_REFERENCE;
            }
            break;
        }
        entry_ref type;             // the number an "=" after the descriptor defines
        uint8_t code = read_descriptor(p, &type_descriptor_letters, &type);
        switch (code) {
        case KIND_REFERENCE:
            if (entry) {
                set_symb(entry, type);
                entry->kind = KIND_REFERENCE;
            }
            break;
        case KIND_RANGE: {
            uint16_t size = read_range(p);
            if (entry) {
                entry->size = size;
                entry->kind = KIND_REFERENCE;
            }
            break;
        }
        case KIND_ATTRIBUTE: {
            uint16_t size = read_size_attribute(p);
            if (entry) {
                entry->size = size;
                entry->kind = KIND_REFERENCE;
            }
            if (is_number_start(p)) {
                while (*p.cur != 0 && *p.cur != ';') p.cur++;
                if (*p.cur == 0) parse_abort(p, ERR_TYPE_SIZE_UNENDED);
                p.cur++;
            } else {
                entry_ref base;
                if (read_descriptor(p, &type_descriptor_letters, &base) != KIND_RANGE)
                    parse_abort(p, ERR_TYPE_SIZE_LETTER);
                size = read_range(p);
                if (entry) entry->size = size;
            }
            break;
        }
        case KIND_STRUCT:
        case KIND_UNION:
        case KIND_ENUM:
            entry = parse_aggregate(p, entry, code, &type, &created);
            break;
        case KIND_POINTER:
        case KIND_FUNCTION:
            if (entry) {
                set_symb(entry, type);
                entry->kind = code;
            }
            break;
        case KIND_ARRAY:
            if (entry) entry->kind = KIND_ARRAY;
            parse_array(p, entry, &type);
            break;
        default:
            break;
        }
        if (*p.cur != '=') break;
        p.cur++;
        if (entry) {
            dbase_entry* next = table_insert_ref(table_of(p), &type, "", SYM_MEMBER, CODE_TAG);
            if (!next) parse_abort(p, ERR_TYPE_NO_MEMORY);
            next->kind = KIND_ATTRIBUTE;     // until its own descriptor is read
            set_symb(entry, next->key);
            entry = next;
            created = true;
        }
    }
    p.type_depth--;
}
