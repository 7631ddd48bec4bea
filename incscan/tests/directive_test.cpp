// The directive interpreter in-process: classification of single lines, and scans of
// small and very deeply nested files in a scratch directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directive.h"
#include "harness.h"
#include "macro.h"
#include "registry.h"
#include "source.h"

namespace {

// Tests the handling of directive lines at two levels. The classification tests pass one line
// straight to classify_directive and compare the code, the operand and the flags left on the
// record. The scan tests write files to the scratch directory, run them through scan, and then
// look at the returned root record: which files it links to, its flags, and which macros can be
// found from it. The registry and the macro store belong to the fixture, so two scans in one test
// share them, while another test starts with fresh ones. Macros and files have to be set up before
// scan is called.
struct directive : testing::Test {
    scratch_dir dir;
    include_registry reg;
    macro_store macros;

    // Scans name as a root source, as the driver does; gives what went to stderr.
    std::string scan(const char* name, include_record** root_out = nullptr)
    {
        // The tests give relative names such as "m.c", so the working directory has to be the
        // scratch directory before open_source runs and until the scan is over.
        cwd_guard g(dir.path);
        return stderr_of([&] {
            source_buffer* b = open_source(name);
            include_record* root = register_file(reg, name, nullptr);
            // A root whose conditionals are balanced must end with -1. This is an EXPECT and not
            // an ASSERT, so a failure still goes on to close the buffer and hand back the root.
            EXPECT_EQ(-1, scan_file(reg, macros, b, root, root, 0, false));
            close_source(b);
            if (root_out)
                *root_out = root;
        });
    }
};

// Joins the paths of the direct includes with blanks, in link order, so one string comparison
// checks order, omissions and duplicates together. Files included further down are not shown; a
// record without includes gives an empty string.
std::string paths_of(const include_record* r)
{
    std::string out;
    for (const include_record* c : r->includes)
        out += (out.empty() ? "" : " ") + c->path;
    return out;
}

struct classify_case {
    const char* line;
    bool parse;
    directive_code code;
    const char* operand;
    bool computed;   // the operand came from a macro
};

TEST_F(directive, classify_lines)
{
    // NEXT leads to HDR and HDR to <sys/x.h>, so an include of NEXT takes two replacements. LOOP
    // and LOOP2 name each other and never reach a file name.
    insert_defn(macros, "HDR", "<sys/x.h>", &macros.predefined);
    insert_defn(macros, "NEXT", "HDR", &macros.predefined);
    insert_defn(macros, "LOOP", "LOOP2", &macros.predefined);
    insert_defn(macros, "LOOP2", "LOOP", &macros.predefined);
    // The two incomplete includes that name a macro differ in the last column. With "HDR  " the
    // trailing blanks keep the name from matching, so the flag stays clear; LOOP does match a
    // macro, so the flag is set although no file name results. Rows with parse false still get
    // their code but leave the operand empty.
    const classify_case cases[] = {
        {"#ifdef FOO", true, DIR_IFDEF, "FOO", false},
        {"#ifdefFOO", true, DIR_IFDEF, "FOO", false},   // the word stops at the capital
        {"#ifdeffoo", true, DIR_UNKNOWN, "", false},
        {"#IFDEF FOO", true, DIR_UNKNOWN, "", false},
        {"# 12 \"m.c\"", true, DIR_UNKNOWN, "", false},
        {"#  \t ifndef  X_1+", true, DIR_IFNDEF, "X_1", false},
        {"#ifdef (X)", true, DIR_IFDEF, "", false},
        {"#undef 9a-b", true, DIR_UNDEF, "9a", false},
        {"#define  F(a) a  ", true, DIR_DEFINE, "F(a) a  ", false},
        {"#define", true, DIR_DEFINE, "", false},
        {"#include \"a.h\"", true, DIR_INCLUDE_QUOTED, "a.h", false},
        {"#include <a.h> x", true, DIR_INCLUDE, "a.h", false},
        {"#include junk\"a.h\"", true, DIR_INCLUDE_QUOTED, "a.h", false},
        {"#include <a.h", true, DIR_INCLUDE, "a.h", false},
        {"#include \"a.h", true, DIR_INCLUDE_QUOTED, "a.h", false},
        {"#include a.h", true, DIR_INCLUDE_INCOMPLETE, "", false},
        {"#include", true, DIR_INCLUDE_INCOMPLETE, "", false},
        {"#include HDR", true, DIR_INCLUDE, "sys/x.h", true},
        {"#include NEXT", true, DIR_INCLUDE, "sys/x.h", true},
        {"#include HDR  ", true, DIR_INCLUDE_INCOMPLETE, "", false},
        {"#include LOOP", true, DIR_INCLUDE_INCOMPLETE, "", true},   // a cycle is cut short
        {"#elif (", true, DIR_ELIF, "", false},   // not evaluated in active text
        {"#else junk", true, DIR_ELSE, "", false},
        {"#endif", true, DIR_ENDIF, "", false},
        {"#line 4", true, DIR_LINE, "", false},
        {"#pragma once", true, DIR_PRAGMA, "", false},
        {"#error no", true, DIR_ERROR, "", false},
        {"#ident \"x\"", true, DIR_IDENT, "", false},
        {"#sccs", true, DIR_SCCS, "", false},
        {"#eject", true, DIR_EJECT, "", false},
        {"#define X 1", false, DIR_DEFINE, "", false},
        {"#include HDR", false, DIR_INCLUDE, "", false},
        {"#ifdefX", false, DIR_IFDEF, "", false},
        {"#bogus", false, DIR_UNKNOWN, "", false},
    };
    for (const classify_case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new record for each row, because COMPUTED_INCLUDE set by one row would otherwise still
        // be there for the next.
        include_record cur;
        std::string text = c.line, operand;
        // The null buffer is enough here because no row needs a condition evaluated; the next
        // test, which does, passes a real one.
        EXPECT_EQ(c.code, classify_directive(macros, text.data(), nullptr, &cur, &cur, c.parse, &operand));
        EXPECT_EQ(c.operand, operand);
        EXPECT_EQ(c.line, text);   // the line itself is quoted in warnings: left intact
        EXPECT_EQ(c.computed, (cur.flags & COMPUTED_INCLUDE) != 0);
    }
}

TEST_F(directive, classify_evaluates_if_and_elif_conditions)
{
    struct row { const char* line; bool parse; directive_code code; };
    // The parse flag works in opposite ways for the two words: #if is evaluated only with parse
    // true, #elif only with parse false, when the text before it was skipped. An #if with no
    // expression counts as false.
    const row rows[] = {
        {"#if 1", true, DIR_IF},
        {"#if 0", true, DIR_IF_FALSE},
        {"#if", true, DIR_IF_FALSE},
        {"#elif 1", false, DIR_ELIF},
        {"#elif 0", false, DIR_ELIF_FALSE},
        {"#elif\t2 - 1 - 1", false, DIR_ELIF},
        {"#if 1", false, DIR_IF},     // inactive text: no evaluation, no false code
        {"#if 0", false, DIR_IF},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        include_record cur;
        cur.path = "m.c";
        source_buffer b{};
        std::string text = r.line, operand;
        EXPECT_EQ(r.code, classify_directive(macros, text.data(), &b, &cur, &cur, r.parse, &operand));
    }
}

TEST_F(directive, included_files_are_linked_scanned_and_finished)
{
    // b.h is reached twice, first through a.h and then directly, and must be linked under both.
    // The second include of a.h must not add a second link.
    dir.write({
        {"m.c", "#include \"a.h\"\n#include \"b.h\"\n#include \"a.h\"\n#include \"gone.h\"\n"},
        {"a.h", "#include \"b.h\"\n#define FROM_A 1\n"},
        {"b.h", ""},
    });
    include_record* root = nullptr;
    std::string err = scan("m.c", &root);
    // gone.h is on the fourth line of m.c, so this also checks the line count. The failed name
    // gets no record in the root's list.
    EXPECT_EQ("incscan: warning:  m.c, line 4: cannot find include file \"gone.h\"\n"
              "\tnot in gone.h\n\tnot in gone.h\n", err);
    EXPECT_EQ("a.h b.h", paths_of(root));
    include_record* a = root->includes[0];
    EXPECT_EQ("b.h", paths_of(a));
    // The mask limits the comparison to these two bits, so other flags on the record do not
    // matter.
    EXPECT_EQ(SCANNED | FINISHED, a->flags & (SCANNED | FINISHED));
    EXPECT_EQ(FINISHED, root->flags & (SCANNED | FINISHED));   // a root is never SCANNED
    // The definition is made in a.h, yet a lookup that starts at the root has to find it.
    EXPECT_NE(nullptr, find_macro(macros, "FROM_A", root));
}

TEST_F(directive, deep_nesting_in_one_file)
{
    // 100 000 nested conditionals, taken and passed, must not exhaust the stack.
    const int n = 100000;
    std::string taken, passed;
    for (int i = 0; i < n; ++i) {
        taken += "#ifdef D\n";
        passed += "#ifndef D\n";
    }
    taken += "#define INNER\n#include \"t.h\"\n";
    passed += "#define INNER\n#include \"t.h\"\n";
    for (int i = 0; i < n; ++i) {
        taken += "#endif\n";
        passed += "#endif\n";
    }
    taken += "#include \"after.h\"\n";
    passed += "#include \"after.h\"\n";
    dir.write({{"taken.c", taken}, {"passed.c", passed}, {"t.h", ""}, {"after.h", ""}});
    // With D defined, all the #ifdef D lines are taken and all the #ifndef D lines are passed
    // over, so the two files follow opposite paths at the same depth.
    insert_defn(macros, "D", "1", &macros.predefined);

    include_record* root = nullptr;
    EXPECT_EQ("", scan("taken.c", &root));
    // after.h follows the last #endif, so it is linked only if all 100000 levels were closed
    // correctly.
    EXPECT_EQ("t.h after.h", paths_of(root));
    EXPECT_NE(nullptr, find_in_table(macros, "INNER", root));

    // The second scan uses the same registry and macros. after.h was already read for taken.c and
    // must still be linked here, and INNER from taken.c must not show up under this root.
    EXPECT_EQ("", scan("passed.c", &root));
    EXPECT_EQ("after.h", paths_of(root));
    EXPECT_EQ(nullptr, find_in_table(macros, "INNER", root));
}

// The same depth with conditions that must be evaluated at each level. Both forms are true, as 2 -
// 1 gives 1, so t.h is reached only if none of the 100000 results is wrong. On the way out, each
// level meets an #else after a taken branch and then its #endif.
TEST_F(directive, deep_nesting_of_if_lines)
{
    const int n = 100000;
    std::string text;
    for (int i = 0; i < n; ++i)
        text += i % 2 ? "#if 1\n" : "#if 2 - 1\n";
    text += "#include \"t.h\"\n";
    for (int i = 0; i < n; ++i)
        text += "#else\n#endif\n";
    dir.write({{"m.c", text}, {"t.h", ""}});
    include_record* root = nullptr;
    EXPECT_EQ("", scan("m.c", &root));
    EXPECT_EQ("t.h", paths_of(root));
}

}  // namespace

// Either an empty string or a null ends the list, which is why "else" is not found and a search
// for "" gives -1. The comparison respects case. The 14 pins the place of "eject" in
// directive_names, so inserting a name before it fails here.
TEST(string_index, finds_first_equal_entry_before_the_end_marker)
{
    const char* const list[] = {"if", "ifdef", "if", "", "else", nullptr};
    EXPECT_EQ(0, string_index("if", list));
    EXPECT_EQ(1, string_index("ifdef", list));
    EXPECT_EQ(-1, string_index("else", list));   // after the empty entry
    EXPECT_EQ(-1, string_index("", list));
    EXPECT_EQ(14, string_index("eject", directive_names));
    EXPECT_EQ(-1, string_index("Include", directive_names));
}
