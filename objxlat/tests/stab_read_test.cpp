// Unit tests of the stab text readers: what each reader gives and leaves unread, and
// for malformed text the error code and the innermost location.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "harness.h"
#include "stab_parser.h"

namespace {

// One reader call on a text: its error code (0 when it returned), the innermost
// location then, the trace depth and the text it left unread.
struct read_run {
    // 0 stands for "no abort", so it can't double as an error code.
    int error = 0;
    uint16_t top = 0;
    uint16_t depth = 0;
    std::string rest;
};

// Gives each call a new parser and trace stack, so no case sees what another left. The parser
// reads through a bare pointer, so the text must outlive the call; the unread rest is copied
// before returning.
read_run run_reader(const char* text, const std::function<void(stab_parser&)>& reader)
{
    stab_parser p;
    EXPECT_TRUE(trace_create(&p.trace, STAB_TRACE_CAPACITY));
    p.cur = text;
    read_run r;
    try {
        reader(p);
    } catch (const stab_abort& a) {
        // Sets the depth the abort carries before the stack is read below, so that top and depth
        // describe the place of the fault and not what remains after unwinding.
        trace_restore(&p.trace, a.depth);
        r.error = a.code;
    }
    r.top = trace_top(&p.trace);
    r.depth = p.trace.depth;
    // After an abort this is where the reader stopped; the malformed cases don't compare it.
    r.rest = p.cur;
    return r;
}

// Writes a reference as (row,index,column), so { 2, 3, 0 } gives "(2,3,0)" and a failed comparison
// shows readable text.
std::string ref_text(const entry_ref& r)
{
    std::string s = "(";
    s += std::to_string(r.row) + "," + std::to_string(r.index) + "," + std::to_string(r.column) + ")";
    return s;
}

}  // namespace

TEST(letter_tables, codes_and_end_pair)
{
    struct letter_case {
        letter_table table;
        const char* letters;
        const char* codes;      // one code per letter, space-separated
    };
    // Code 0 marks a type number that starts with no letter before it, and 255 a character the
    // table lacks: in "09(Ttx:" the first three give 0, T and t give 1 and 2, x and the colon 255.
    // The signs are absent from number_start_letters, although is_number_start accepts them.
    const letter_case cases[] = {
        { &local_symbol_letters, "09(Ttx:", "0 0 0 1 2 255 255" },
        { &function_letters, "FfG", "11 12 255" },
        { &register_letters, "rPR", "13 14 255" },
        { &global_letters, "G(S", "15 255 255" },
        { &static_letters, "SVG", "16 17 255" },
        { &type_descriptor_letters, "5(r@sue*afxkB", "0 0 4 5 6 7 8 9 10 18 255 255 255" },
        { &number_start_letters, "7(-+T", "0 0 255 255 255" },
    };
    for (const letter_case& c : cases) {
        SCOPED_TRACE(c.letters);
        std::string got;
        for (const char* l = c.letters; *l; l++) {
            if (!got.empty()) got += ' ';
            got += std::to_string(lookup_letter(c.table, *l));
        }
        EXPECT_EQ(c.codes, got);
    }
    // The loop above stops at the terminating 0, so it is looked up separately: the end of a text
    // must not pass for a letter.
    EXPECT_EQ(LETTER_NONE, lookup_letter(&global_letters, 0));
}

TEST(readers, results_and_what_they_leave)
{
    struct read_case {
        const char* what;
        const char* text;
        std::function<std::string(stab_parser&)> reader;
        std::string result;
        std::string rest;
    };
    // A terminator of 0 means none is required: "123x" leaves "x". Any other one is consumed, so
    // "42;7" leaves "7".
    auto decimal_to = [](char t) {
        return [t](stab_parser& p) { return std::to_string(read_decimal(p, t)); };
    };
    auto type_number = [](stab_parser& p) { return ref_text(read_type_number(p)); };
    auto descriptor = [](letter_table table) {
        return [table](stab_parser& p) {
            // Starts at a value no case expects, so a descriptor reader that failed to set it
            // would show in the result.
            entry_ref t{ 9, 9, 9 };
            uint8_t code = read_descriptor(p, table, &t);
            return std::to_string(code) + " " + ref_text(t);
        };
    };
    auto name_to = [](char d) {
        return [d](stab_parser& p) {
            // Copied into a string, because the parser is gone by the time the result is compared.
            return std::string(read_name(p, d));
        };
    };
    // A parenthesised row is stored 2 higher and a plain number gets row 1, so (0,3) becomes
    // (2,3,0) and 12 becomes (1,12,0). Both parts then wrap at 16 bits: 65534 + 2 gives row 0 and
    // 65537 gives index 1. Decimals wrap at 32 bits, 4294967297 giving 1.
    const read_case cases[] = {
        { "decimal, no terminator", "123x", decimal_to(0), "123", "x" },
        { "decimal with terminator", "42;7", decimal_to(';'), "42", "7" },
        { "no digits give 0", ";", decimal_to(';'), "0", "" },
        { "decimal wraps modulo 2^32", "4294967297", decimal_to(0), "1", "" },
        { "parenthesised type number", "(0,3)=", type_number, "(2,3,0)", "=" },
        { "plain type number", "12,", type_number, "(1,12,0)", "," },
        { "row and index are 16 bits", "(65534,65537)", type_number, "(0,1,0)", "" },
        { "name up to the delimiter", "int:t1", name_to(':'), "int", "t1" },
        { "empty name", ":x", name_to(':'), "", "x" },
        { "letter consumed", "G(0,3)", descriptor(&global_letters), "15 (2,3,0)", "" },
        { "code 0 leaves the number", "(0,1)=", descriptor(&local_symbol_letters), "0 (2,1,0)", "=" },
        { "letter without digits gives 0", "e;", descriptor(&type_descriptor_letters), "8 (1,0,0)", ";" },
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string result;
        // run_reader takes a reader that returns nothing, so the result comes out through the
        // captured string, which stays empty on an abort.
        read_run r = run_reader(c.text, [&](stab_parser& p) { result = c.reader(p); });
        EXPECT_EQ(0, r.error);
        EXPECT_EQ(0, r.depth);            // every reader popped what it pushed
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.rest, r.rest);
    }
}

TEST(readers, malformed_text_aborts_with_code_and_location)
{
    struct fail_case {
        const char* what;
        std::string text;
        std::function<void(stab_parser&)> reader;
        int error;
        uint16_t top;
    };
    auto descriptor = [](letter_table table) {
        return [table](stab_parser& p) {
            entry_ref t;
            read_descriptor(p, table, &t);
        };
    };
    auto name = [](stab_parser& p) { read_name(p, ':'); };
    auto name_and_descriptor = [](stab_parser& p) {
        std::string_view n;
        entry_ref t;
        read_name_and_descriptor(p, &global_letters, &n, &t);
    };
    // A code has meaning only together with its location. In read_decimal, 1 is text that ended
    // before the number and 2 a missing terminator, so "(" gives 1 but "(1,5" gives 2. For an
    // overlong name, a missing delimiter takes precedence over the length: twice the buffer
    // without a colon gives 1, not ERR_NAME_TOO_LONG.
    const fail_case cases[] = {
        { "decimal at the end", "", [](stab_parser& p) { read_decimal(p, 0); }, 1, LOC_READ_DECIMAL },
        { "decimal without its terminator", "12,", [](stab_parser& p) { read_decimal(p, ';'); },
          2, LOC_READ_DECIMAL },
        { "type number without ')'", "(1,5", [](stab_parser& p) { read_type_number(p); }, 2,
          LOC_READ_DECIMAL },
        { "type number ends after '('", "(", [](stab_parser& p) { read_type_number(p); }, 1,
          LOC_READ_DECIMAL },
        { "name without delimiter", "abc", name, 1, LOC_READ_NAME },
        { "name filling the buffer", std::string(STAB_NAME_BUFFER, 'n') + ":", name,
          ERR_NAME_TOO_LONG, LOC_READ_NAME },
        { "long text without delimiter", std::string(STAB_NAME_BUFFER * 2, 'n'), name, 1,
          LOC_READ_NAME },
        { "descriptor at the end", "", descriptor(&global_letters), 1, LOC_READ_DESCRIPTOR },
        { "letter not in the table", "(0,3)", descriptor(&global_letters), 2, LOC_READ_DESCRIPTOR },
        { "letter then nothing", "G", descriptor(&global_letters), 1, LOC_READ_DECIMAL },
        { "name and descriptor, no colon", "x", name_and_descriptor, 1, LOC_READ_NAME },
        { "name and descriptor, bad letter", "x:(0,3)", name_and_descriptor, 2, LOC_READ_DESCRIPTOR },
    };
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.what);
        read_run r = run_reader(c.text.c_str(), c.reader);
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(c.top, r.top);
    }
    // The whole path stays on the stack.
    read_run r = run_reader("x:G(", name_and_descriptor);
    EXPECT_EQ(1, r.error);
    // The three are read_name_and_descriptor, read_descriptor and read_decimal; read_type_number
    // pushes no location of its own.
    EXPECT_EQ(3, r.depth);
    EXPECT_EQ(LOC_READ_DECIMAL, r.top);
}

// The other side of the limit from the "name filling the buffer" case: one character less than
// STAB_NAME_BUFFER is accepted whole.
TEST(readers, longest_name_fits_the_buffer)
{
    std::string text = std::string(STAB_NAME_BUFFER - 1, 'n') + ":";
    std::string got;
    read_run r = run_reader(text.c_str(), [&](stab_parser& p) { got = read_name(p, ':'); });
    EXPECT_EQ(0, r.error);
    EXPECT_EQ(size_t(STAB_NAME_BUFFER - 1), got.size());
}

TEST(readers, number_start_and_set_symb)
{
    // Only the first character decides, and a sign counts as a start. The parser needs just its
    // text here; no trace stack is created.
    for (const char* text : { "0", "9;", "+1", "-16;" }) {
        stab_parser p;
        p.cur = text;
        EXPECT_TRUE(is_number_start(p)) << text;
    }
    // An empty text is no number, and neither is "(0,1)": the parenthesised form isn't a number
    // start.
    for (const char* text : { "", "r", "(0,1)", ";" }) {
        stab_parser p;
        p.cur = text;
        EXPECT_FALSE(is_number_start(p)) << text;
    }

    dbase_entry e;
    e.key = { 2, 1, 0 };
    set_symb(&e, { 2, 1, 0 });           // a type defined as itself points nowhere
    EXPECT_EQ((entry_ref{}), e.symb);
    // Differs from the key in the column alone, which is enough to be stored: the whole reference
    // is compared.
    set_symb(&e, { 2, 1, 1 });
    EXPECT_EQ((entry_ref{ 2, 1, 1 }), e.symb);
    // Setting the entry's own key is ignored, not treated as a reset, so the earlier symb stays.
    set_symb(&e, { 2, 1, 0 });
    EXPECT_EQ((entry_ref{ 2, 1, 1 }), e.symb);
    // A null entry is accepted and nothing is done; the check is that the call returns.
    set_symb(nullptr, { 1, 1, 0 });
}
