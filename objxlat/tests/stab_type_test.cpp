// Tests of the type-descriptor parser: stab texts carrying definitions, the entries
// they leave in the table and the sequence, and for malformed descriptors the result
// number and the trace printed. Range sizes and bounds are checked on the routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stab_fixture.h"
#include "stab_type.h"

using namespace stab_fixture;

namespace {

// Runs one routine on a text in a parser with a fresh stack; gives the error code
// (0 when it returned) and what the routine gave.
template <typename F>
int run_routine(const std::string& text, F routine, uint64_t* result)
{
    stab_parser p;
    EXPECT_TRUE(trace_create(&p.trace, STAB_TRACE_CAPACITY));
    p.cur = text.c_str();
    try {
        *result = routine(p);
    } catch (const stab_abort& a) {
        trace_restore(&p.trace, a.depth);
        return trace_error(&p.trace, a.code);
    }
    return 0;
}

struct type_case {
    const char* text;                    // an N_LSYM text
    std::vector<std::string> table;      // every entry afterwards, table order
    const char* sequence;
};

void check_case(const type_case& c)
{
    SCOPED_TRACE(c.text);
    db_ptr db = new_db();
    parse_run r = parse(db.get(), c.text, N_LSYM);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.table, table_lines(db.get()));
    EXPECT_EQ(c.sequence, sequence_text(db.get()));
}

}  // namespace

TEST(read_range, size_from_the_bounds)
{
    struct range_case {
        const char* text;
        uint64_t size;
    };
    const range_case cases[] = {
        { ";-128;127;", 1 },
        { ";0;255;", 1 },
        { ";0;256;", 2 },
        { ";0;65535;", 2 },
        { ";+0;+65536;", 4 },
        { ";-2147483648;2147483647;", 4 },
        { ";0000000000000;0037777777777;", 4 },
        { ";01000000000000000000000;0777777777777777777777;", 8 },
        { ";0;040000000000;", 8 },       // an upper half in the high bound alone
        { ";4;0;", 4 },                  // the difference wraps round
        { ";;;", 1 },                    // bounds without digits are 0
    };
    for (const range_case& c : cases) {
        uint64_t size = 0;
        EXPECT_EQ(0, run_routine(c.text, [](stab_parser& p) { return read_range(p); }, &size))
            << c.text;
        EXPECT_EQ(c.size, size) << c.text;
    }
}

TEST(read_bound, octal_and_decimal_forms)
{
    struct bound_case {
        const char* text;
        int result;                      // 0 or 16 * innermost location + error
        uint64_t bound;
    };
    const bound_case cases[] = {
        { "0777;", 0, 0777 },
        { "01777777777777777777777;", 0, UINT64_MAX },
        { "0;", 0, 0 },
        { "-1;", 0, 0xFFFFFFFF },        // negated on the lower 32 bits only
        { "+12;", 0, 12 },
        { "4294967296;", 0, 0 },         // decimal wraps modulo 2^32
        { "", 16 * LOC_READ_BOUND + 1, 0 },
        { "09;", 16 * LOC_READ_BOUND + 2, 0 },   // octal stops at the 9
        { "07", 16 * LOC_READ_BOUND + 2, 0 },
        { "-", 16 * LOC_READ_DECIMAL + 1, 0 },
        { "12,", 16 * LOC_READ_DECIMAL + 2, 0 },
    };
    for (const bound_case& c : cases) {
        uint64_t bound = 0;
        EXPECT_EQ(c.result,
                  run_routine(c.text, [](stab_parser& p) { return read_bound(p, ';'); }, &bound))
            << c.text;
        if (c.result == 0) {
            EXPECT_EQ(c.bound, bound) << c.text;
        }
    }
}

TEST(parse_type_def, ranges_pointers_functions_and_chains)
{
    const type_case cases[] = {
        { "int:t(0,1)=r(0,1);-2147483648;2147483647;", { "int (2,1,0) t1 c2 k0 size4 val0" },
          "(2,1,0)" },
        { "pt:t(0,4)=(0,3)", { "pt (2,4,0) t1 c2 k0 symb(2,3,0) val0" }, "(2,4,0)" },
        { "void:t(0,24)=(0,24)", { "void (2,24,0) t1 c2 k0 val0" }, "(2,24,0)" },
        { "p:(0,5)=(0,6)=*(0,7)=*(0,2)",
          { "p (2,5,0) t1 c0 k0 symb(2,6,0) val0", " (2,6,0) t0 c1 k9 symb(2,7,0)",
            " (2,7,0) t0 c1 k9 symb(2,2,0)" },
          "(2,5,0)" },
        { "fp:t(0,22)=*(0,23)=f(0,1)",
          { "fp (2,22,0) t1 c2 k9 symb(2,23,0) val0", " (2,23,0) t0 c1 k18 symb(2,1,0)" },
          "(2,22,0)" },
        { "c:t(0,10)=@s8;-16;", { "c (2,10,0) t1 c2 k0 size1 val0" }, "(2,10,0)" },
        { "w:t(0,11)=@s32;r(0,11);0;255;", { "w (2,11,0) t1 c2 k0 size1 val0" }, "(2,11,0)" },
        // Text after a complete definition is left alone.
        { "ch:t(0,2)=r(0,2);0;127;junk", { "ch (2,2,0) t1 c2 k0 size1 val0" }, "(2,2,0)" },
        // A plain type number is row 1.
        { "i:t1=r1;0;65535;", { "i (1,1,0) t1 c2 k0 size2 val0" }, "(1,1,0)" },
        // "=" after a size attribute defines the number after "@" (no digits: 0), not
        // the range's base type.
        { "w:t(0,11)=@s32;r(0,11);0;255;=*(0,2)",
          { " (1,0,0) t0 c1 k9 symb(2,2,0)", "w (2,11,0) t1 c2 k0 symb(1,0,0) size1 val0" },
          "(2,11,0)" },
    };
    for (const type_case& c : cases) check_case(c);
}

TEST(parse_type_def, arrays)
{
    const type_case cases[] = {
        { "a:(0,8)=ar(0,1);0;9;(0,2)", { "a (2,8,0) t1 c0 k10 symb(2,2,0) hi9 val0" }, "(2,8,0)" },
        // The index type's definition is read but records nothing.
        { "b:(0,20)=ar(0,21)=r(0,21);0;4294967295;;3;70000;(0,1)",
          { "b (2,20,0) t1 c0 k10 symb(2,1,0) lo3 hi4464 val0" }, "(2,20,0)" },
        // Members of a list there are recorded all the same, belonging to no aggregate.
        { "b:(0,20)=ar(0,21)=s4x:(0,1),0,32;;;0;3;(0,1)",
          { "x (0,1,0) t0 c0 k0 symb(2,1,0) size4", "b (2,20,0) t1 c0 k10 symb(2,1,0) hi3 val0" },
          "(2,20,0)" },
        // "=" after an array defines the element type.
        { "m:(0,9)=ar(0,1);0;1;(0,10)=ar(0,1);0;2;(0,1)",
          { "m (2,9,0) t1 c0 k10 symb(2,10,0) hi1 val0", " (2,10,0) t0 c1 k10 symb(2,1,0) hi2" },
          "(2,9,0)" },
    };
    for (const type_case& c : cases) check_case(c);
}

TEST(parse_type_def, structures_unions_and_enumerations)
{
    const type_case cases[] = {
        // A tag holds its structure itself; members are linked backwards.
        { "point:T(0,3)=s8x:(0,1),0,32;y:(0,1),32,32;;",
          { "x (0,1,0) t0 c0 k0 symb(2,1,0) size4", "y (0,2,0) t0 c0 k0 link(0,1,0) symb(2,1,0) size4 off4",
            "point (2,3,0) t1 c1 k6 symb(0,2,0) size8" },
          "(2,3,0)" },
        // A type name points at an anonymous structure, appended before it.
        { "s_t:t(0,5)=s4a:(0,1),0,32;;",
          { " (0,1,0) t1 c1 k6 symb(0,2,0) size4", "a (0,2,0) t0 c0 k0 symb(2,1,0) size4",
            "s_t (2,5,0) t1 c2 k0 symb(0,1,0) val0" },
          "(0,1,0) (2,5,0)" },
        { "u:T(0,12)=u4i:(0,1),0,32;c:(0,2),0,8;;",
          { "i (0,1,0) t0 c0 k0 symb(2,1,0) size4", "c (0,2,0) t0 c0 k0 link(0,1,0) symb(2,2,0) size1",
            "u (2,12,0) t1 c1 k7 symb(0,2,0) size4" },
          "(2,12,0)" },
        { "color:T(0,9)=eRED:0,GREEN:1,;",
          { "RED (0,1,0) t0 c0 k11", "GREEN (0,2,0) t0 c0 k11 link(0,1,0) off1",
            "color (2,9,0) t1 c1 k8 symb(0,2,0) size2" },
          "(2,9,0)" },
        // A member defining its type; a bit field rounds up to whole bytes.
        { "node:T(0,13)=s8next:(0,14)=*(0,13),0,32;f:(0,1),3,5;;",
          { "f (0,1,0) t0 c0 k0 link(2,14,0) symb(2,1,0) size1 off1",
            "node (2,13,0) t1 c1 k6 symb(0,1,0) size8",
            "next (2,14,0) t0 c0 k9 symb(2,13,0) size4" },
          "(2,13,0)" },
        // A structure nested in a member is anonymous and appended by the member's parse.
        { "outer:T(0,15)=s8in:(0,16)=s4v:(0,1),0,32;;,0,32;;",
          { " (0,1,0) t1 c1 k6 symb(0,2,0) size4", "v (0,2,0) t0 c0 k0 symb(2,1,0) size4",
            "outer (2,15,0) t1 c1 k6 symb(2,16,0) size8", "in (2,16,0) t0 c0 k0 symb(0,1,0) size4" },
          "(0,1,0) (2,15,0)" },
        // A structure defined in a chain is held by the chain's entry and appended.
        { "q:(0,17)=*(0,18)=s4z:(0,1),0,32;;",
          { "z (0,1,0) t0 c0 k0 symb(2,1,0) size4", "q (2,17,0) t1 c0 k9 symb(2,18,0) val0",
            " (2,18,0) t1 c1 k6 symb(0,1,0) size4" },
          "(2,18,0) (2,17,0)" },
        // "=" after an enumeration defines the number read last, its last value; after
        // a structure, its size. The new entry takes over the aggregate's symb.
        { "c:T(0,9)=eA:0,B:7,;=*(0,1)",
          { "A (0,1,0) t0 c0 k11", "B (0,2,0) t0 c0 k11 link(0,1,0) off7",
            " (1,7,0) t0 c1 k9 symb(2,1,0)", "c (2,9,0) t1 c1 k8 symb(1,7,0) size2" },
          "(2,9,0)" },
        { "s:T(0,1)=s4a:(0,1),0,32;;=*(0,2)",
          { "a (0,1,0) t0 c0 k0 symb(2,1,0) size4", " (1,4,0) t0 c1 k9 symb(2,2,0)",
            "s (2,1,0) t1 c1 k6 symb(1,4,0) size4" },
          "(2,1,0)" },
        // Offsets in bits beyond 2^31 round without wrapping.
        { "big:T(0,19)=s0h:(0,1),4294967295,8;;",
          { "h (0,1,0) t0 c0 k0 symb(2,1,0) size1 off536870912", "big (2,19,0) t1 c1 k6 symb(0,1,0)" },
          "(2,19,0)" },
    };
    for (const type_case& c : cases) check_case(c);
}

TEST(parse_type_def, malformed_descriptors)
{
    struct fail_case {
        const char* text;                // an N_LSYM text
        std::vector<int> trace;          // printed, outermost first
        int error;
    };
    const fail_case cases[] = {
        { "x:(0,3)=ar(0,1);0;-1;(0,2)", { 826, 678, 563, 535, 293 }, 2 },
        { "x:(0,3)=a(0,1);0;1;(0,2)", { 826, 678, 563, 535 }, 1 },
        { "x:(0,3)=ar(0,1)0;1;(0,2)", { 826, 678, 563, 535 }, 3 },
        { "p:(0,1)=*(0,2)=xsfoo:", { 826, 678, 563, 387 }, 2 },   // cross-reference
        { "k:(0,1)=k(0,2)", { 826, 678, 563, 387 }, 2 },          // qualifier
        { "i:t(0,1)=", { 826, 678, 563, 387 }, 1 },
        { "i:t(0,1)=r(0,1)0;1;", { 826, 678, 563, 416 }, 1 },
        { "i:t(0,1)=r(0,1);", { 826, 678, 563, 416, 316 }, 1 },
        { "i:t(0,1)=r(0,1);09;1;", { 826, 678, 563, 416, 316 }, 2 },
        { "i:t(0,1)=r(0,1);5,1;", { 826, 678, 563, 416, 316, 293 }, 2 },
        { "c:t(0,1)=@x8;", { 826, 678, 563, 440 }, 1 },
        { "c:t(0,1)=@s8;*(0,1)", { 826, 678, 563 }, 5 },
        { "c:t(0,1)=@s8;-16", { 826, 678, 563 }, 8 },
        { "c:t(0,1)=@s8;", { 826, 678, 563, 387 }, 1 },
        { "c:t(0,1)=@s8;k", { 826, 678, 563, 387 }, 2 },
        { "s:T(0,1)=s4a:(0,1)", { 826, 678, 563, 462 }, 4 },
        { "s:T(0,1)=s4a:(0,1);0,32;;", { 826, 678, 563, 462 }, 5 },
        { "s:T(0,1)=s4a:G,0,32;;", { 826, 678, 563, 462, 403, 387 }, 2 },
        { "s:T(0,1)=s4a:(0,1),0;32;;", { 826, 678, 563, 462, 293 }, 2 },
        { "s:T(0,1)=s4a", { 826, 678, 563, 462, 403, 374 }, 1 },
        { "e:T(0,1)=eA:-1,;", { 826, 678, 563, 507, 403, 387 }, 2 },
        { "e:T(0,1)=eA:(0,1),;", { 826, 678, 563, 507 }, 4 },
        { "e:T(0,1)=e", { 826, 678, 563, 387, 293 }, 1 },
    };
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.text);
        db_ptr db = new_db();
        parse_run r = parse(db.get(), c.text, N_LSYM);
        EXPECT_EQ(16 * c.trace.back() + c.error, r.result);
        EXPECT_EQ(trace_text(c.trace), r.out);
    }
}

// Entries made before the fault stay; the symbol itself isn't appended.
TEST(parse_type_def, entries_before_a_fault_stay)
{
    db_ptr db = new_db();
    parse_run r = parse(db.get(), "s:T(0,1)=s4a:(0,1),0,32;b:(0,1)", N_LSYM);
    EXPECT_EQ(16 * LOC_PARSE_MEMBERS + 4, r.result);
    EXPECT_EQ((std::vector<std::string>{ "a (0,1,0) t0 c0 k0 symb(2,1,0) size4",
                                         "s (2,1,0) t1 c1 k6 size4" }),
              table_lines(db.get()));
    EXPECT_EQ("", sequence_text(db.get()));

    // An array's kind is set before its bounds are read.
    db_ptr other = new_db();
    parse_run bad = parse(other.get(), "x:(0,3)=ar(0,1);0;-1;(0,2)", N_LSYM);
    EXPECT_EQ(16 * LOC_READ_DECIMAL + 2, bad.result);
    EXPECT_EQ(std::vector<std::string>{ "x (2,3,0) t1 c0 k10 val0" }, table_lines(other.get()));
}

// Structures nested in members, n levels deep: the innermost member's type is
// the n + 1th parse_type_def in progress.
static std::string nested_structures(int n)
{
    std::string text = "s:T(0,1)=";
    for (int k = 0; k < n; k++) text += "s4m:1=";
    text += "1";
    for (int k = 0; k < n; k++) text += ",0,32;;";
    return text;
}

TEST(parse_type_def, nesting_is_bounded)
{
    db_ptr db = new_db();
    parse_run ok = parse(db.get(), nested_structures(MAX_TYPE_NESTING - 1), N_LSYM);
    EXPECT_EQ(0, ok.result);
    EXPECT_EQ("", ok.out);
    EXPECT_EQ(uint32_t(MAX_TYPE_NESTING - 1), db->seq_count);   // the tag and every inner struct

    // Past the bound. The stack filled long before, while a member's name was read,
    // and kept that path: the location reported is the one at its last position.
    std::vector<int> members(STAB_TRACE_CAPACITY);
    members[0] = 826;
    members[1] = 678;
    for (size_t k = 2; k < members.size(); k++) members[k] = k % 2 ? 462 : 563;
    members[254] = 403;
    members[255] = 374;
    for (int n : { MAX_TYPE_NESTING, 100000 }) {
        SCOPED_TRACE(n);
        db_ptr deep = new_db();
        parse_run r = parse(deep.get(), nested_structures(n), N_LSYM);
        EXPECT_EQ(16 * 374 + ERR_NESTING_TOO_DEEP, r.result);
        EXPECT_EQ(trace_text(members), r.out);
    }

    // Arrays whose index types nest through definitions that record nothing.
    std::string arrays = "a:(0,1)=";
    for (int k = 0; k < 100000; k++) arrays += "ar1=";
    std::vector<int> path(STAB_TRACE_CAPACITY);
    path[0] = 826;
    path[1] = 678;
    for (size_t k = 2; k < path.size(); k++) path[k] = k % 2 ? 535 : 563;
    path[255] = 387;
    parse_run r = parse(db.get(), arrays, N_LSYM);
    EXPECT_EQ(16 * 387 + ERR_NESTING_TOO_DEEP, r.result);
    EXPECT_EQ(trace_text(path), r.out);
}
