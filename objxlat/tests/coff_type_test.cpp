// Type words, auxiliary entries and aggregates, against a database and image in memory.
#include <gtest/gtest.h>

#include <vector>

#include "conv_fixture.h"

namespace {

// One link of a type chain: node i's symb names node i + 1; the last is the base,
// unless `dangling` makes its symb name an entry that doesn't exist.
struct node {
    int32_t kind;
    const char* name = "";
    uint16_t size = 0;
    uint16_t high = 0;
    int32_t value = -1;
};

dbase_entry* build_chain(conv_fixture& f, const std::vector<node>& chain, int32_t head_type,
                         bool dangling = false)
{
    std::vector<dbase_entry*> made;
    for (size_t i = 0; i < chain.size(); ++i) {
        dbase_entry* e = f.add(1, uint16_t(100 + i), chain[i].name, i ? 0 : head_type, 0,
                               chain[i].kind);
        e->size = chain[i].size;
        e->high = chain[i].high;
        e->value = chain[i].value;
        if (i)
            made.back()->symb = e->key;
        made.push_back(e);
    }
    if (dangling)
        made.back()->symb = entry_ref{1, 999, 0};
    return made.front();
}

struct type_case {
    const char* what;
    int32_t head_type;
    std::vector<node> chain;
    bool dangling;
    uint16_t word;
    aux_builder_fn builder;
    uint16_t size;
    uint32_t tag_index;
    std::vector<uint16_t> dims;       // the leading dims; the rest must be unset
};

TEST(type_word, chains)
{
    const type_case cases[] = {
        {"int", 1, {{0, "int", 4}}, false, 0x0004, aux_none, 4, 0, {}},
        {"unnamed base", 1, {{0, "", 4}}, false, 0x0001, aux_none, 4, 0, {}},
        {"unknown name", 1, {{0, "mytype", 2}}, false, 0x0000, aux_none, 2, 0, {}},
        // The basic code is added, so 16 runs into the first derivation field.
        // A base without a COFF code is T_NULL: code 16 would read as a pointer.
        {"long long", 1, {{0, "long long int", 8}}, false, 0x0000, aux_none, 8, 0, {}},
        {"typedef chain", 1, {{0, "t1"}, {0, "t2"}, {0, "short int", 2}}, false, 0x0003,
         aux_none, 2, 0, {}},
        {"pointer to struct", 1, {{9}, {6, "", 8, 0, 17}}, false, 0x0018, aux_tag, 8, 17, {}},
        {"union", 1, {{7, "", 4, 0, 3}}, false, 0x0009, aux_tag, 4, 3, {}},
        {"enumeration", 1, {{8, "", 2, 0, 5}}, false, 0x000A, aux_tag, 2, 5, {}},
        {"enumerator", 0, {{11}}, false, 0x000B, aux_none, 0, 0xFFFFFFFF, {}},
        {"array of int", 1, {{10, "", 0, 9}, {0, "int", 4}}, false, 0x0034, aux_array, 4, 0,
         {9}},
        {"2-d array", 1, {{10, "", 0, 1}, {10, "", 0, 2}, {0, "int", 4}}, false, 0x00F4,
         aux_array, 4, 0, {1, 2}},
        {"array of pointers to struct", 1, {{10, "", 0, 3}, {9}, {6, "", 8, 0, 5}}, false,
         0x0078, aux_array, 8, 5, {3}},
        {"function returning char*", 8, {{0}, {9}, {0, "char", 1}}, false, 0x0062,
         aux_function, 1, 0, {0xFFFF}},
        {"function returning array", 8, {{10, "", 0, 4}, {0, "int", 4}}, false, 0x00E4,
         aux_function, 4, 0, {0xFFFF, 4}},
        {"pointer to function", 1, {{9}, {18}, {0, "int", 4}}, false, 0x0094, aux_function, 4,
         0, {}},
        {"six derivations", 1, {{9}, {9}, {9}, {9}, {9}, {9}, {0, "char", 1}}, false, 0x5552,
         aux_none, 1, 0, {}},
        // An unresolvable reference drops the derivations gathered, not the builder.
        {"dangling after pointer", 1, {{9}, {9}}, true, 0x000C, aux_none, 1, 0, {}},
        {"dangling array", 1, {{10, "", 0, 7}}, true, 0x000C, aux_array, 1, 0, {7}},
    };
    for (const type_case& tc : cases) {
        SCOPED_TRACE(tc.what);
        conv_fixture f;
        dbase_entry* head = build_chain(f, tc.chain, tc.head_type, tc.dangling);
        type_walk t = type_word(f.c, head);
        EXPECT_EQ(tc.word, t.word);
        EXPECT_EQ(tc.builder, t.aux_builder);
        EXPECT_EQ(tc.size, t.type_size);
        EXPECT_EQ(tc.tag_index, t.tag_index);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(i < tc.dims.size() ? tc.dims[i] : 0xFFFF, t.dims[i]) << "dims " << i;
        EXPECT_EQ(0, f.c.trace.depth);
    }
}

TEST(type_word, self_reference_and_cycles)
{
    conv_fixture f;
    dbase_entry* self = f.add(1, 1, "self", 1);
    self->symb = self->key;
    type_walk t = type_word(f.c, self);
    EXPECT_EQ(0x000C, t.word);
    EXPECT_EQ(1, t.type_size);

    // A -> B -> A through plain references ends as unresolvable.
    dbase_entry* a = f.add(1, 2, "a", 1);
    dbase_entry* b = f.add(1, 3, "b", 0);
    a->symb = b->key;
    b->symb = a->key;
    t = type_word(f.c, a);
    EXPECT_EQ(0x000C, t.word);
    EXPECT_EQ(1, t.type_size);

    // A long tail before the cycle, entered part way.
    std::vector<dbase_entry*> tail;
    for (uint16_t i = 0; i < 50; ++i) {
        tail.push_back(f.add(2, i, "", 0));
        if (i)
            tail[i - 1]->symb = tail[i]->key;
    }
    tail.back()->symb = tail[20]->key;
    EXPECT_EQ(0x000C, type_word(f.c, tail.front()).word);

    // A cycle through a pointer keeps adding derivations until there are too many.
    dbase_entry* p = f.add(1, 4, "p", 1, 0, 9);
    dbase_entry* q = f.add(1, 5, "q", 0);
    p->symb = q->key;
    q->symb = p->key;
    EXPECT_EQ(16 * 335 + 5, conv_error_of(f.c, [&] { type_word(f.c, p); }));
}

TEST(type_word, errors)
{
    struct error_case {
        const char* what;
        int32_t head_type;
        std::vector<node> chain;
        int number;
    };
    const error_case cases[] = {
        {"seven derivations", 1, {{9}, {9}, {9}, {9}, {9}, {9}, {9}, {0, "int"}}, 16 * 335 + 5},
        {"function and six more", 8, {{9}, {9}, {9}, {9}, {9}, {9}, {0, "int"}}, 16 * 335 + 5},
        {"unread definition", 1, {{9}, {5}}, 16 * 335 + 3},
        {"range kind", 1, {{4}}, 16 * 335 + 3},
    };
    for (const error_case& ec : cases) {
        SCOPED_TRACE(ec.what);
        conv_fixture f;
        dbase_entry* head = build_chain(f, ec.chain, ec.head_type);
        EXPECT_EQ(ec.number, conv_error_of(f.c, [&] { type_word(f.c, head); }));
    }
}

TEST(basic_type_code, table)
{
    EXPECT_EQ(1, basic_type_code("void"));
    EXPECT_EQ(15, basic_type_code("long unsigned int"));
    EXPECT_EQ(13, basic_type_code("short unsigned int"));
    EXPECT_EQ(12, basic_type_code("_Bool"));
    EXPECT_EQ(16, basic_type_code("complex long double"));
    EXPECT_EQ(0, basic_type_code("Int"));
    EXPECT_EQ(0, basic_type_code("unsigned"));
    EXPECT_EQ(0, basic_type_code(""));
}

TEST(emit_symbol, fields_and_builders)
{
    conv_fixture f;
    dbase_entry* i = build_chain(f, {{0, "counter_value"}, {0, "int", 4}}, 1);
    EXPECT_EQ(0u, emit_symbol(f.c, i, 0xFFFE, C_AUTO, 0xFFFC));
    EXPECT_EQ("counter_value", f.name(0));
    EXPECT_EQ(0xFFFCu, f.value(0));
    EXPECT_EQ(-2, f.scnum(0));
    EXPECT_EQ(4, f.type(0));
    EXPECT_EQ(C_AUTO, f.sclass(0));
    EXPECT_EQ(0, f.numaux(0));
    EXPECT_EQ(1u, f.count());

    // Five dimensions: the first four are stored, the size counts all of them.
    dbase_entry* grid = build_chain(
        f, {{10, "grid", 0, 1}, {10, "", 0, 2}, {10, "", 0, 3}, {10, "", 0, 4}, {10, "", 0, 5},
            {0, "int", 4}}, 3);
    EXPECT_EQ(1u, emit_symbol(f.c, grid, 2, C_STAT, 0x40));
    EXPECT_EQ(0x3FF4, f.type(1));
    EXPECT_EQ(1, f.numaux(1));
    EXPECT_EQ(0u, f.aux32(2, 0));
    EXPECT_EQ(uint16_t(4 * 2 * 3 * 4 * 5 * 6), f.aux16(2, 6));
    EXPECT_EQ(2, f.aux16(2, 8));
    EXPECT_EQ(3, f.aux16(2, 10));
    EXPECT_EQ(4, f.aux16(2, 12));
    EXPECT_EQ(5, f.aux16(2, 14));

    dbase_entry* ptr = build_chain(f, {{9, "origin"}, {6, "", 8, 0, 42}}, 3);
    EXPECT_EQ(3u, emit_symbol(f.c, ptr, 1, C_STAT, 0));
    EXPECT_EQ(0x18, f.type(3));
    EXPECT_EQ(1, f.numaux(3));
    EXPECT_EQ(42u, f.aux32(4, 0));
    EXPECT_EQ(8, f.aux16(4, 6));
    EXPECT_EQ(5u, f.count());
    EXPECT_EQ(0, f.c.trace.depth);
}

TEST(emit_symbol, failures_carry_their_location)
{
    conv_fixture f;
    dbase_entry* e = build_chain(f, {{9, "p"}, {3}}, 1);
    EXPECT_EQ(16 * 335 + 3, conv_error_of(f.c, [&] { emit_symbol(f.c, e, 0, C_AUTO, 0); }));
    // The symbol appended before the fault stays, and the trace keeps the whole path.
    EXPECT_EQ(1u, f.count());
    ASSERT_EQ(2, f.c.trace.depth);
    EXPECT_EQ(421, f.c.trace.codes[0]);
    EXPECT_EQ(335, f.c.trace.codes[1]);

    conv_fixture g;
    std::string huge(70000, 'x');
    dbase_entry* long_name = build_chain(g, {{0, huge.c_str(), 4}}, 1);
    EXPECT_EQ(16 * 421 + 2, conv_error_of(g.c, [&] { emit_symbol(g.c, long_name, 0, 1, 0); }));
}

// A function entry whose walk gives aux_function: the function symbol, its auxiliary
// entry, ".bf" and ".bb" with theirs.
static dbase_entry* function_entry(conv_fixture& f, const char* name, uint16_t line,
                                   int32_t value, uint16_t section)
{
    dbase_entry* fn = f.add(0, 0, name, 8, 11);
    fn->size = line;
    fn->value = value;
    fn->section = section;
    dbase_entry* ret = f.add(0, 0, "int", 0);
    ret->size = 4;
    fn->symb = ret->key;
    return fn;
}

TEST(aux_function, markers_and_chaining)
{
    conv_fixture f;
    ASSERT_TRUE(coff_add_line(f.img, 0, 0));
    dbase_entry* first = function_entry(f, "first", 7, 0x10, 1);
    EXPECT_EQ(0u, emit_symbol(f.c, first, 1, C_EXT, 0x10));
    ASSERT_EQ(6u, f.count());
    EXPECT_EQ(0x24, f.type(0));
    EXPECT_EQ(1, f.numaux(0));
    EXPECT_EQ(0u, f.aux32(1, 0));     // x_tagndx
    EXPECT_EQ(7u, f.aux32(1, 4));     // x_fsize holds the line until the function ends
    EXPECT_EQ(0u, f.aux32(1, 8));     // x_lnnoptr: the line entry just added
    EXPECT_EQ(0u, f.aux32(1, 12));
    EXPECT_EQ(1, f.c.func_aux);
    EXPECT_EQ(1, f.c.func_section);
    ASSERT_EQ(1u, dyn_count(&f.img->line_fixups));
    EXPECT_EQ(f.entry(1), reinterpret_cast<uint8_t*>(coff_fixup_symbol(f.img, 0)));
    const char* names[] = {".bf", ".bb"};
    const uint8_t classes[] = {C_FCN, C_BLOCK};
    for (int k = 0; k < 2; ++k) {
        uint32_t at = 2 + 2 * k;
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(names[k], f.name(at));
        EXPECT_EQ(classes[k], f.sclass(at));
        EXPECT_EQ(1, f.scnum(at));
        EXPECT_EQ(0, f.type(at));
        EXPECT_EQ(0x10u, f.value(at));
        EXPECT_EQ(1, f.numaux(at));
        EXPECT_EQ(7, f.aux16(at + 1, 4));
        EXPECT_EQ(0u, f.aux32(at + 1, 12));
    }

    // A second function while the first is open: the first one's ".bf" leads to it.
    ASSERT_TRUE(coff_add_line(f.img, 0, 6));
    dbase_entry* second = function_entry(f, "second", 20, 0x30, 1);
    EXPECT_EQ(6u, emit_symbol(f.c, second, 1, C_EXT, 0x30));
    EXPECT_EQ(8u, f.aux32(3, 12));
    EXPECT_EQ(".bf", f.name(8));
    EXPECT_EQ(1u, f.aux32(7, 8));
    EXPECT_EQ(7, f.c.func_aux);
    EXPECT_EQ(0, f.c.trace.depth);
}

// A structure "pair" with members a (int) and b (pointer to pair itself).
static dbase_entry* pair_struct(conv_fixture& f, const char* name, int32_t kind)
{
    dbase_entry* tag = f.add(2, 1, name, 1, 1, kind);
    tag->size = 8;
    dbase_entry* a = f.add(0, 0, "a", 0);
    a->size = 4;
    dbase_entry* i = f.add(2, 2, "int", 1, 2);
    i->size = 4;
    a->symb = i->key;
    dbase_entry* b = f.add(2, 3, "b", 0, 0, 9);
    b->offset = 4;
    b->symb = tag->key;
    b->link = a->key;
    tag->symb = b->key;
    return tag;
}

TEST(emit_aggregate, tag_members_and_eos)
{
    conv_fixture f;
    dbase_entry* tag = pair_struct(f, "pair", 6);
    dbase_entry* last = table_lookup_ref(f.db->table, tag->symb);
    EXPECT_EQ(0u, emit_aggregate(f.c, last, C_STRTAG, "pair", 8));
    ASSERT_EQ(7u, f.count());
    EXPECT_EQ("pair", f.name(0));
    EXPECT_EQ(C_STRTAG, f.sclass(0));
    EXPECT_EQ(-2, f.scnum(0));
    EXPECT_EQ(8, f.type(0));
    EXPECT_EQ(0u, f.value(0));
    EXPECT_EQ(1, f.numaux(0));
    EXPECT_EQ(7u, f.aux32(1, 0));     // the index after the ".eos" auxiliary entry
    EXPECT_EQ(8, f.aux16(1, 6));
    EXPECT_EQ(0u, f.aux32(1, 12));

    EXPECT_EQ("a", f.name(2));
    EXPECT_EQ(C_MOS, f.sclass(2));
    EXPECT_EQ(-1, f.scnum(2));
    EXPECT_EQ(4, f.type(2));
    EXPECT_EQ(0u, f.value(2));
    EXPECT_EQ(0, f.numaux(2));
    // b points back at its own structure, whose tag index isn't stored yet.
    EXPECT_EQ("b", f.name(3));
    EXPECT_EQ(4u, f.value(3));
    EXPECT_EQ(0x18, f.type(3));
    EXPECT_EQ(0xFFFFFFFFu, f.aux32(4, 0));
    EXPECT_EQ(8, f.aux16(4, 6));

    EXPECT_EQ(".eos", f.name(5));
    EXPECT_EQ(C_EOS, f.sclass(5));
    EXPECT_EQ(-2, f.scnum(5));
    EXPECT_EQ(8, f.type(5));
    EXPECT_EQ(0u, f.aux32(6, 0));
    EXPECT_EQ(8, f.aux16(6, 6));
    EXPECT_EQ(0, f.c.trace.depth);
}

TEST(emit_aggregate, classes_and_fake_names)
{
    struct class_case {
        uint8_t tag_class, member_class;
        uint16_t type;
    };
    const class_case cases[] = {{C_STRTAG, C_MOS, 8}, {C_UNTAG, C_MOU, 9}, {C_ENTAG, C_MOE, 10}};
    conv_fixture f;
    dbase_entry* tag = pair_struct(f, "", 6);
    dbase_entry* last = table_lookup_ref(f.db->table, tag->symb);
    uint32_t at = 0;
    for (const class_case& cc : cases) {
        SCOPED_TRACE(cc.tag_class);
        EXPECT_EQ(at, emit_aggregate(f.c, last, cc.tag_class, "", 8));
        EXPECT_EQ(cc.tag_class, f.sclass(at));
        EXPECT_EQ(cc.type, f.type(at));
        EXPECT_EQ(cc.member_class, f.sclass(at + 2));
        EXPECT_EQ(cc.member_class, f.sclass(at + 3));
        EXPECT_EQ(cc.type, f.type(at + 5));
        at += 7;
    }
    // Unnamed aggregates are numbered across the run.
    EXPECT_EQ(".0fake", f.name(0));
    EXPECT_EQ(".1fake", f.name(7));
    EXPECT_EQ(".2fake", f.name(14));
    f.c.fake_count = 10;
    EXPECT_EQ(21u, emit_aggregate(f.c, last, C_STRTAG, "", 8));
    EXPECT_EQ(".10fake", f.name(21));     // seven characters: in the string table
    EXPECT_EQ(0u, f.aux32(21, 0));
}

TEST(emit_aggregate, errors)
{
    conv_fixture f;
    dbase_entry* tag = pair_struct(f, "pair", 6);
    dbase_entry* last = table_lookup_ref(f.db->table, tag->symb);
    EXPECT_EQ(16 * 454 + 6, conv_error_of(f.c, [&] { emit_aggregate(f.c, last, 11, "x", 8); }));
    EXPECT_EQ(0u, f.count());

    // A member chain that loops back on itself ends with an error, not a hang.
    conv_fixture g;
    dbase_entry* m1 = g.add(0, 0, "m1", 0);
    dbase_entry* m2 = g.add(0, 0, "m2", 0);
    m1->link = m2->key;
    m2->link = m1->key;
    EXPECT_EQ(16 * 438 + ERR_MEMBER_CHAIN,
              conv_error_of(g.c, [&] { emit_aggregate(g.c, m2, C_STRTAG, "loop", 4); }));
    EXPECT_EQ(2u, g.count());     // the tag and its auxiliary entry
}

TEST(emit_members, trace_holds_one_code_per_member_to_come)
{
    // Emitting the first of three members happens three levels deep, as a recursion
    // from the last member would have it; a fault there shows that path.
    conv_fixture f;
    dbase_entry* m1 = f.add(0, 0, "m1", 0, 0, 4);     // a kind the type walk refuses
    dbase_entry* m2 = f.add(0, 0, "m2", 0);
    dbase_entry* m3 = f.add(0, 0, "m3", 0);
    m2->link = m1->key;
    m3->link = m2->key;
    EXPECT_EQ(16 * 335 + 3, conv_error_of(f.c, [&] { emit_members(f.c, C_MOS, m3); }));
    const std::vector<uint16_t> path = {438, 438, 438, 421, 335};
    EXPECT_EQ(path, std::vector<uint16_t>(f.c.trace.codes.begin(),
                                          f.c.trace.codes.begin() + f.c.trace.depth));
}

}   // namespace
