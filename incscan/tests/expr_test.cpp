// The condition evaluator: the parser against hooks with a fixed name table, the
// caret diagnostic written by eval_condition, and names valued from real macro tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>

#include "condition.h"
#include "expr.h"
#include "harness.h"
#include "macro.h"
#include "source.h"

namespace {

// Hooks that value names from a small table and record every syntax error.
struct test_hooks {
    cond_hooks hooks;          // first, so the parser's pointer leads back here
    // Start of the text handed to the parser. record_error subtracts it from the failing position,
    // so it must point into the same string that cond_parse reads.
    const char* expression;
    int errors;
    // Byte offset of the latest error, meaningful only when errors is not zero. A later error
    // would overwrite it, which is why errors is counted as well.
    long error_offset;
    // Borrowed from the parser and null until an error is recorded. parse() copies it into a
    // std::string.
    const char* expected;
};

struct fixed_name { const char* name; int32_t value; };
// The values tell apart readings that would otherwise look alike. "definedX" must yield 9 as a
// whole name, where the defined operator could only give 0 or 1, while "defined_X" must yield 1,
// which is the operator applied to _X, since defined_X itself is not in the table.
const fixed_name fixed_names[] = {
    {"A", 1}, {"B", 2}, {"F", 7}, {"X", 1}, {"_X", 1}, {"definedX", 9}, {"defined1", 11},
};

// The name is a slice of the expression with no terminator of its own, so both length and
// characters must match. "A_1" has length 3 and therefore does not find "A". Null means the name
// is unknown.
const fixed_name* lookup(const char* name, int length)
{
    for (const fixed_name& n : fixed_names)
        if (int(std::strlen(n.name)) == length && std::strncmp(n.name, name, size_t(length)) == 0)
            return &n;
    return nullptr;
}

// Counts every call instead of keeping a flag, so a parser that reported the same failure again
// while unwinding would show up as errors == 2.
const char* record_error(cond_hooks* hooks, const char* position, const char* expected)
{
    // Valid only because hooks is the first member and parse() passes the address of the one
    // embedded in a test_hooks. A free-standing cond_hooks must not be used with this callback.
    test_hooks* t = reinterpret_cast<test_hooks*>(hooks);
    ++t->errors;
    t->error_offset = position - t->expression;
    t->expected = expected;
    return nullptr;
}

// An unknown name counts as 0, as in a preprocessor condition, so "Q" evaluates to 0 without an
// error.
int32_t table_value(cond_hooks*, const char* name, int length)
{
    const fixed_name* n = lookup(name, length);
    return n ? n->value : 0;
}

// Answers by presence, not by value: a table entry whose value was 0 would still count as defined.
int32_t table_defined(cond_hooks*, const char* name, int length)
{
    return lookup(name, length) ? 1 : 0;
}

struct parse_outcome {
    // Also filled in on failure, when it holds whatever cond_parse had stored by then.
    int32_t value;
    int errors;
    long error_offset;
    std::string expected;
    long end_offset;           // -1 when the parse failed
};

// Runs cond_parse on one text with the table hooks and flattens the result. The text must outlive
// only this call, since offsets and a copied message are returned instead of pointers.
parse_outcome parse(const char* text)
{
    test_hooks t{};
    t.hooks = {record_error, table_value, table_defined, nullptr};
    t.expression = text;
    int32_t value = 0;
    const char* end = cond_parse(&t.hooks, text, &value);
    // A std::string must not be built from a null pointer, so a run without errors yields an empty
    // message. Likewise the end offset is computed only when the parser returned a position.
    return {value, t.errors, t.error_offset, t.expected ? t.expected : "",
            end ? end - text : -1};
}

struct value_case { const char* text; int32_t value; };

TEST(expr, values_of_well_formed_conditions)
{
    // Some expected values differ from C. Operators of one level group to the right: 2 - 1 - 1 is
    // 2 - (1 - 1) = 2, and 16 / 4 / 2 is 16 / (4 / 2) = 8. Shift counts use their low five bits,
    // so 1 << 33 is 1 << 1 = 2 and 8 >> -1 shifts by 31. Numbers too large clamp to INT_MAX, which
    // makes 2147483648 equal 2147483647. Numeric escapes keep the low byte as a signed char: \x141
    // becomes 0x41 = 65, and \377 becomes -1.
    const value_case cases[] = {
        {"", 0}, {" \t ", 0},
        // right grouping within a level
        {"2 - 1 - 1", 2}, {"16 / 4 / 2", 8}, {"1 < 2 < 1", 0}, {"2 * 3 % 4", 6},
        // precedence across levels
        {"1 + 2 * 3", 7}, {"(1 + 2) * 3", 9}, {"1 || 0 && 0", 1}, {"0 && 1 || 1", 1},
        {"6 | 1", 7}, {"6 & 3", 2}, {"6 & 3 == 2", 0}, {"1 | 2 && 0", 0}, {"1 << 2 + 1", 8},
        {"1 < 2 == 1", 1}, {"2 || 0", 1}, {"2 && 3", 1}, {"0 || 0", 0},
        // equality, including the single '='
        {"A = 1", 1}, {"A == 1", 1}, {"A == 2", 0}, {"A != 2", 1}, {"B=2", 1},
        // comparisons are signed
        {"3 <= 3", 1}, {"3 >= 4", 0}, {"2 > 1", 1}, {"-1 < 0", 1}, {"4294967295 > 0", 1},
        // unary operators
        {"!A", 0}, {"!0", 1}, {"!!7", 1}, {"-A", -1}, {"- - - - 1", 1}, {"-!0", -1},
        // wrapping arithmetic and shifts
        {"2147483647 + 1", INT_MIN}, {"-2147483647 - 2", INT_MAX}, {"65536 * 65536", 0},
        {"1 << 33", 2}, {"1 << 31", INT_MIN}, {"-8 >> 1", -4}, {"-1 >> 31", -1}, {"8 >> -1", 0},
        {"-7 / 2", -3}, {"-7 % 2", -1}, {"7 % -2", 1},
        // no defined result: chosen values
        {"1 / 0", 0}, {"1 % 0", 0}, {"(-2147483647 - 1) / -1", INT_MIN},
        {"(-2147483647 - 1) % -1", 0},
        // numbers
        {"0x1F", 31}, {"0X1f", 31}, {"010", 8}, {"08", 0}, {"10UL", 10}, {"10uLlU + 1", 11},
        {"0x", 0}, {"0xg + 1", 0}, {"4294967295", INT_MAX}, {"99999999999999999999999", INT_MAX},
        {"0xFFFFFFFF", INT_MAX}, {"0x80000000", INT_MAX}, {"2147483648 == 2147483647", 1},
        // character constants
        {"'a'", 97}, {"''", 39}, {"' '", 39}, {"' a'", 97}, {"'ab'", 97}, {"'\\n'", 10},
        {"'\\a' + '\\b' + '\\f' + '\\r' + '\\t' + '\\v'", 7 + 8 + 12 + 13 + 9 + 11},
        {"'\\\"'", 34}, {"'\\?'", 63}, {"'\\\\'", 92}, {"'\\''", 39}, {"'\\'' + 1", 39},
        {"'\\377'", -1}, {"'\\101'", 65}, {"'\\0'", 0}, {"'\\q'", 0}, {"'\\8'", 0},
        {"'\\xff'", -1}, {"'\\x41'", 65}, {"'\\x141'", 65}, {"'\\x'", 0}, {"'\\xg'", 0},
        {"'\x80'", -128}, {"'a' == 97", 1},
        // defined in its three forms
        {"defined X", 1}, {"defined(X)", 1}, {"defined ( X )", 1}, {"defined Y", 0},
        {"defined(Y)", 0}, {"defined_X", 1}, {"definedX", 9}, {"defined1", 11},
        {"defined X + 1", 2}, {"!defined Y", 1},
        // assertion tests are true without a lookup
        {"#machine(i386)", 1}, {"#cpu(a, b)", 1}, {"# m ( x )", 1}, {"#m(a)", 1},
        // names, and text after a complete expression
        {"A + B", 3}, {"Q", 0}, {"A_1", 0}, {"F(1)", 7}, {"A ^ B", 1}, {"1 2", 1},
        {"1 ? 0 : 0", 1}, {"1 ! 2", 1}, {"1 + 2 ) 4", 3}, {"1 +", 1}, {"\t1\v+\f2\r\n", 3},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.text);
        parse_outcome out = parse(c.text);
        EXPECT_EQ(0, out.errors) << out.expected;
        EXPECT_EQ(c.value, out.value);
        // Only success is required, not that the whole text was consumed: "1 2" yields 1 and
        // leaves the 2 unread.
        EXPECT_GE(out.end_offset, 0);
    }
}

// The value is what the top-level slot holds when the failure unwinds.
struct error_case { const char* text; long offset; const char* expected; int32_t value; };

TEST(expr, malformed_conditions_report_once_where_they_fail)
{
    // Offsets count bytes from the start of the text. In "1 + * 2" the operand is missing at
    // offset 4, and the slot still holds the left operand 1. In "2 - (1 - 1" the text ends at
    // offset 10 before the closing parenthesis, so the subtraction is never applied and 2 remains.
    const error_case cases[] = {
        {")", 0, "variable or number", 0},
        {"+1", 0, "variable or number", 0},
        {"~1", 0, "variable or number", 0},
        {"()", 1, "variable or number", 0},
        {"1 + * 2", 4, "variable or number", 1},
        {"\xc3\xa9", 0, "variable or number", 0},
        {"!= 1", 1, "variable or number", 0},
        {"1 === 1", 4, "variable or number", 1},
        {"(1", 2, ")", 1},
        {"1 + (", 5, ")", 1},
        {"1 + (2", 6, ")", 1},
        {"0 || (1", 7, ")", 0},
        {"2 - (1 - 1", 10, ")", 2},
        {"!(1", 3, ")", 1},          // the operator is not applied to a failed operand
        {"-(1", 3, ")", 1},
        {"'a", 2, "'", 97},
        {"'", 1, "'", 0},
        {"'\\", 2, "'", 0},
        {"defined", 7, "variable name", 0},
        {"defined(", 8, "variable name", 0},
        {"defined(1)", 8, "variable name", 0},
        {"defined(X", 9, ")", 0},
        {"defined(X Y)", 10, ")", 0},
        {"#machine i386", 9, "(", 0},
        {"#", 1, "variable name", 0},
        {"#(x)", 1, "variable name", 0},
        {"#m(x", 4, ")", 0},
        {"#m(x,", 5, "variable name", 0},
        {"#m()", 3, "variable name", 0},
        {"#m(a,,b)", 5, "variable name", 0},
        {"#m(a b)", 6, "variable name", 0},  // b is passed over like a separator
        {"1 && 1 || (", 11, ")", 1},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        parse_outcome out = parse(c.text);
        EXPECT_EQ(1, out.errors);
        EXPECT_EQ(c.offset, out.error_offset);
        EXPECT_EQ(c.expected, out.expected);
        EXPECT_EQ(c.value, out.value);
        EXPECT_EQ(-1, out.end_offset);
    }
}

// Inputs whose recursion would otherwise exhaust the stack end in one syntax error
// at the point where the depth bound was reached.
TEST(expr, pathological_nesting_ends_in_a_syntax_error)
{
    struct repeat_case { std::string unit; std::string tail; int32_t value; };
    // An operator chain has stored its first operand before the bound is reached, so the value is
    // 1. With parentheses or unary operators no operand has been read yet, and the value stays 0.
    const repeat_case cases[] = {
        {"1+", "1", 1}, {"1||", "1", 1}, {"1*", "1", 1}, {"(", "1", 0}, {"- ", "1", 0},
        {"!", "1", 0}, {"defined(X)&&", "1", 1},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.unit);
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += c.unit;
        text += c.tail;
        parse_outcome out = parse(text.c_str());
        EXPECT_EQ(1, out.errors);
        EXPECT_EQ("variable or number", out.expected);
        EXPECT_GT(out.error_offset, 0);
        // The error must lie strictly inside the text. For the unclosed parentheses this separates
        // the depth bound from an ordinary missing ")", which would be reported at the very end.
        EXPECT_LT(out.error_offset, long(text.size()));
        EXPECT_EQ(c.value, out.value);
    }
}

TEST(expr, deep_but_sane_nesting_still_parses)
{
    // These sizes are a floor for the depth bound: lowering it so far that 400 parentheses or 3000
    // chained operators fail breaks this test.
    std::string parens = std::string(400, '(') + "1" + std::string(400, ')');
    std::string chain = "1";
    for (int i = 0; i < 3000; ++i)
        chain += " + 1";
    // An even number of minus signs cancels out, so the expected value is 1.
    std::string unary = std::string(3000, '-') + "1";
    EXPECT_EQ(1, parse(parens.c_str()).value);
    EXPECT_EQ(0, parse(parens.c_str()).errors);
    EXPECT_EQ(3001, parse(chain.c_str()).value);
    EXPECT_EQ(0, parse(chain.c_str()).errors);
    EXPECT_EQ(1, parse(unary.c_str()).value);
    EXPECT_EQ(0, parse(unary.c_str()).errors);
}

TEST(expr, long_numbers_and_names)
{
    std::string digits(100000, '7');
    EXPECT_EQ(INT_MAX, parse(digits.c_str()).value);
    // A hundred thousand letters A must not be cut down to the known name A. The full name is
    // unknown and worth 0, so comparing it with 0 gives 1.
    std::string name(100000, 'A');
    EXPECT_EQ(1, parse((name + " == 0").c_str()).value);
}

// Records built here, not in the registry, with a store of their own.
struct macro_tree {
    // A deque leaves existing elements in place when it grows at the end, so the pointers returned
    // by make() stay valid. A vector could move the records and leave those pointers dangling.
    std::deque<include_record> records;
    macro_store store;
    source_buffer buffer{};

    include_record* make(const char* path)
    {
        records.emplace_back();
        include_record* r = &records.back();
        r->name = r->path = path;
        r->flags = FINISHED;
        return r;
    }
};

// output is the report before warned() adds the program's prefix, and it is empty when nothing
// should be written. result is the truth of the value even after a failure, so "(1" is true.
struct diagnostic_case { const char* text; int line; bool result; const char* output; };

// The report as the program writes it: a warning, whose caret stands the prefix's
// length further right.
std::string warned(std::string report)
{
    const std::string prefix = "incscan: warning:  ";
    size_t caret = report.find("^---");
    if (caret == std::string::npos)
        return report;
    // The blanks go in before the prefix is prepended, while the caret index still refers to the
    // report. The prefix has 19 characters, so a caret at column 16 ends up at column 35.
    report.insert(caret, prefix.size(), ' ');
    return prefix + report;
}

TEST(expr, eval_condition_writes_the_caret_diagnostic)
{
    // The caret's indent is the width of the location text plus the error offset. For "(1" the
    // location, up to and including the two blanks, takes 14 columns and the offset is 2, giving
    // 16 blanks.
    const diagnostic_case cases[] = {
        {"(1", 3, true,
         "\"dir/a.c\":3:  (1\n"
         "                ^--- expecting )\n"},
        {"1 + (", 12, true,
         "\"dir/a.c\":12:  1 + (\n"
         "                    ^--- expecting )\n"},
        // at the first character no newline ends the expression's line
        {")", 3, false,
         "\"dir/a.c\":3:  )              ^--- expecting variable or number\n"},
        // nor when the failing character follows a newline
        {"1 +\n)", 3, true,
         "\"dir/a.c\":3:  1 +\n)                  ^--- expecting variable or number\n"},
        {"#machine i386", 0, false,
         "\"dir/a.c\":0:  #machine i386\n"
         "                       ^--- expecting (\n"},
        {"defined(", 7, false,
         "\"dir/a.c\":7:  defined(\n"
         "                      ^--- expecting variable name\n"},
        {"'a", 7, true,
         "\"dir/a.c\":7:  'a\n"
         "                ^--- expecting '\n"},
        {"1 2", 7, true, ""},
        {"", 7, false, ""},
    };
    for (const diagnostic_case& c : cases) {
        SCOPED_TRACE(c.text);
        macro_tree t;
        include_record* root = t.make("dir/a.c");
        t.buffer.line = c.line;
        bool result = false;
        // The lambda stores the condition's result through a reference because stderr_of hands
        // back the captured text. The result is therefore checked only after this statement.
        EXPECT_EQ(warned(c.output),
                  stderr_of([&] { result = eval_condition(t.store, c.text, &t.buffer, root, root); }));
        EXPECT_EQ(c.result, result);
    }
    // A line of a header names the header, not the source it was reached from.
    macro_tree t;
    include_record* root = t.make("dir/a.c");
    include_record* header = t.make("inc/h.h");
    t.buffer.line = 4;
    // Root and header are passed separately here, and the report must carry the path of the last
    // argument.
    EXPECT_EQ(warned("\"inc/h.h\":4:  (1\n                ^--- expecting )\n"),
              stderr_of([&] { eval_condition(t.store, "(1", &t.buffer, root, header); }));
}

TEST(expr, eval_condition_reports_the_depth_bound_like_a_syntax_error)
{
    macro_tree t;
    include_record* root = t.make("a.c");
    t.buffer.line = 1;
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += "1+";
    text += "1";
    bool result = false;
    std::string err = stderr_of([&] { result = eval_condition(t.store, text.c_str(), &t.buffer, root, root); });
    // The first operand, 1, was stored before the bound was reached, so the condition counts as
    // true although it was reported.
    EXPECT_TRUE(result);
    std::string head = "incscan: warning:  \"a.c\":1:  " + text + "\n";
    // Must be fatal: the next step cuts err at head.size(), which throws if the output is shorter
    // than that.
    ASSERT_EQ(head, err.substr(0, head.size()));
    std::string caret = err.substr(head.size());
    size_t spaces = caret.find_first_not_of(' ');
    EXPECT_EQ("^--- expecting variable or number\n", caret.substr(spaces));
    // Turns the caret's column back into an offset in the expression. The 3 stands for the colon
    // and two blanks that follow the line number.
    size_t off = spaces - std::strlen("incscan: warning:  \"a.c\":1") - 3;
    ASSERT_LT(off, text.size());
    // The failure falls on a perfectly good operand, which shows that the depth and not the syntax
    // stopped the parser.
    EXPECT_EQ('1', text[off]);
}

TEST(expr, names_take_their_values_from_the_visible_tables)
{
    macro_tree t;
    include_record* root = t.make("a.c");
    include_record* header = t.make("h.h");
    root->includes.push_back(header);
    // Kept in step with includes: one entry is pushed here for the one header added above.
    root->merged.push_back(0);
    insert_defn(t.store, "D", "5", &t.store.predefined);
    insert_defn(t.store, "H", "7", header);
    insert_defn(t.store, "D", "9", root);               // the -D definition comes first
    // A leads to B, B to C and C to 5, so both A and B evaluate to 5.
    insert_defn(t.store, "A", "B", root);
    insert_defn(t.store, "B", "C", root);
    insert_defn(t.store, "C", "5", root);
    define_from_text(t.store, "E", root);               // no value: "1"
    // A macro's text is not evaluated as an expression. "(1)" does not begin with a number and
    // counts as 0, while "1 + 2" gives just its leading number, 1.
    insert_defn(t.store, "P", "(1)", root);
    insert_defn(t.store, "Q", "1 + 2", root);
    insert_defn(t.store, "R", "UNDEFINED", root);
    insert_defn(t.store, "S", "C ", root);              // a name with a blank is not followed
    insert_defn(t.store, "T", "-3", root);
    insert_defn(t.store, "U", " 0x10", root);
    // Must clamp to INT_MAX. Keeping only the low 32 bits would give 0.
    insert_defn(t.store, "V", "4294967296", root);
    // Clamps to INT_MIN. The condition below spells that as -2147483647 - 1 because the literal
    // 2147483648 would itself clamp to 2147483647 before being negated.
    insert_defn(t.store, "W", "-4294967296", root);
    // Following names has to stop here instead of looping. Both names are then worth 0, yet they
    // still count as defined.
    insert_defn(t.store, "X", "Y", root);               // a cycle
    insert_defn(t.store, "Y", "X", root);
    insert_defn(t.store, "Z", "Z", root);
    insert_defn(t.store, "HH", "H", root);              // followed into the header
    // The two lengths straddle the limit: a name of 256 characters is found, while one of 257 is
    // neither valued nor defined, even when reached through another macro.
    std::string name256(256, 'n'), name257(257, 'n');
    insert_defn(t.store, name256.c_str(), "4", root);
    insert_defn(t.store, name257.c_str(), "4", root);
    insert_defn(t.store, "L", name257.c_str(), root);

    struct table_case { std::string text; bool result; };
    const table_case cases[] = {
        {"D == 5", true}, {"H == 7", true}, {"A == 5", true}, {"B == 5", true}, {"E == 1", true},
        {"P", false}, {"Q == 1", true}, {"R", false}, {"S", false}, {"T == -3", true},
        {"U == 16", true}, {"V == 2147483647", true}, {"W == -2147483647 - 1", true},
        {"X", false}, {"Y", false}, {"Z", false}, {"defined X && defined Z", true},
        {"HH == 7", true}, {"NOPE", false}, {"defined NOPE", false},
        {"defined D && defined(H) && defined ( E )", true},
        {name256 + " == 4", true}, {"defined " + name256, true},
        {name257, false}, {"defined " + name257, false}, {"L", false},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.text);
        bool result = false;
        // No case may write a warning, including the cycles and the overlong names.
        EXPECT_EQ("", stderr_of([&] { result = eval_condition(t.store, c.text.c_str(), &t.buffer, root, root); }));
        EXPECT_EQ(c.result, result);
    }
}

// Through the built program: -D values followed from name to name, and a condition
// far deeper than the parser allows, which is reported and the run goes on.
TEST(expr, the_program_reports_a_million_operator_condition_and_goes_on)
{
    std::string chain;
    for (int i = 0; i < 1000000; ++i)
        chain += "1+";
    chain += "1";
    scratch_dir dir;
    dir.write({{"Makefile", "all:\n"},
               {"m.c", "#if " + chain + "\n#include \"a.h\"\n#endif\n"
                       "#if A == 3 && !defined C\n#include \"b.h\"\n#endif\n"
                       "#if 0 || (\n#include \"c.h\"\n#endif\n"},
               {"a.h", ""}, {"b.h", ""}, {"c.h", ""}});
    run_result r = run_incscan(dir, {"-Y", "-DA=B", "-DB=3", "m.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("all:\n# DO NOT DELETE\n\nm.o: a.h b.h\n", dir.read("Makefile"));
    // The error output is checked as a fixed head, a run of blanks and a fixed tail, because the
    // caret's exact column depends on the parser's depth bound.
    std::string head = "incscan: warning:  \"m.c\":1:  " + chain + "\n";
    std::string tail = "^--- expecting variable or number\n" +
                       warned("\"m.c\":7:  0 || (\n"
                              "                ^--- expecting )\n");
    // Guards the unsigned subtractions below, which would wrap around if the output were shorter
    // than the two fixed parts.
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(head, r.err.substr(0, head.size()));
    EXPECT_EQ(tail, r.err.substr(r.err.size() - tail.size()));
    std::string spaces = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    EXPECT_EQ(std::string::npos, spaces.find_first_not_of(' '));
    size_t off = spaces.size() - std::strlen("incscan: warning:  \"m.c\":1") - 3;
    ASSERT_LT(off, chain.size());
    EXPECT_EQ('1', chain[off]);
}

}  // namespace
