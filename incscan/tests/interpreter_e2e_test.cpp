// The directive interpreter end to end: the built incscan on small trees, comparing
// the rewritten Makefile, its backup, standard error and the exit status exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const char* const MAKEFILE = "all:\n# DO NOT DELETE\nold.o: gone.h\n";

struct interp_case {
    const char* name;
    file_list files;
    std::vector<std::string> args;   // -Y (no system directories) is put first
    std::string deps;                // what follows the delimiter line
    std::string err;
};

const std::string W = "incscan: warning:  ";

// A condition's caret report: a warning, its caret the prefix's length further right.
std::string caret_report(const std::string& file_line, const std::string& text, size_t column)
{
    std::string head = "\"" + file_line + ":  ";
    return W + head + text + "\n" + std::string(W.size() + head.size() + column, ' ') +
           "^--- expecting )\n";
}

std::vector<interp_case> cases()
{
    return {
        {"elif_chain_takes_the_first_true_branch",
         {{"m.c", "#if 0\n#include \"a.h\"\n#elif 0\n#include \"b.h\"\n#elif 1\n#include \"c.h\"\n"
                  "#elif 1\n#include \"d.h\"\n#else\n#include \"e.h\"\n#endif\n#include \"f.h\"\n"},
          {"a.h", ""}, {"b.h", ""}, {"c.h", ""}, {"d.h", ""}, {"e.h", ""}, {"f.h", ""}},
         {"m.c"},
         "\nm.o: c.h f.h\n", ""},

        // The #elif that ends a taken branch is not evaluated; the next one is.
        {"elif_after_a_taken_branch",
         {{"m.c", "#if 1\n#include \"a.h\"\n#elif (\n#include \"b.h\"\n#elif (2\n#include \"c.h\"\n"
                  "#else\n#include \"d.h\"\n#endif\n"},
          {"a.h", ""}, {"b.h", ""}, {"c.h", ""}, {"d.h", ""}},
         {"m.c"},
         "\nm.o: a.h\n", caret_report("m.c\":5", "(2", 2)},

        {"elif_inside_skipped_text_is_evaluated",
         {{"m.c", "#ifdef NOPE\n#if 1\n#elif (\n#endif\n#endif\n#include \"a.h\"\n"}, {"a.h", ""}},
         {"m.c"},
         "\nm.o: a.h\n", caret_report("m.c\":3", "(", 1)},

        // An #elif after an #else ends that branch, and what follows it is active again,
        // whether the #else branch was taken or passed over.
        {"elif_after_else_leaves_the_rest_active",
         {{"m.c", "#if 0\n#else\n#include \"a.h\"\n#elif 0\n#include \"b.h\"\n#endif\n"
                  "#if 1\n#else\n#elif 0\n#include \"c.h\"\n#endif\n"},
          {"a.h", ""}, {"b.h", ""}, {"c.h", ""}},
         {"m.c"},
         "\nm.o: a.h b.h c.h\n", ""},

        // Conditions read in an included file are reported under the included file's path
        // and line.
        {"elif_diagnostic_in_an_included_file",
         {{"m.c", "\n#include \"inc/i.h\"\n"},
          {"inc/i.h", "#if 1\n#elif 0\n#elif (\n#else\n#include \"x.h\"\n#endif\n"}, {"x.h", ""}},
         {"m.c"},
         "\nm.o: inc/i.h\n", caret_report("inc/i.h\":3", "(", 1)},

        {"stray_endif_is_ignored_and_stray_else_skips_to_its_endif",
         {{"m.c", "#endif\n#include \"a.h\"\n#else\n#include \"b.h\"\n#ifdef X\n#endif\n"
                  "#include \"c.h\"\n#endif\n#include \"d.h\"\n"},
          {"a.h", ""}, {"b.h", ""}, {"c.h", ""}, {"d.h", ""}},
         {"m.c"},
         "\nm.o: a.h d.h\n", ""},

        {"ifdef_without_a_name_tests_the_empty_name",
         {{"m.c", "#ifdef\n#include \"z.h\"\n#endif\n#define\n#ifdef (X)\n#include \"a.h\"\n#endif\n"
                  "#ifndef\n#include \"b.h\"\n#endif\n"},
          {"a.h", ""}, {"b.h", ""}, {"z.h", ""}},
         {"m.c"},
         "\nm.o: a.h\n", ""},

        {"unknown_directives_and_incomplete_include",
         {{"m.c", "#DEFINE X\n# 12 \"m.c\"\n#ifdefFOO\n#include \"a.h\"\n#endif\n#ifdeffoo\n"
                  "#include \"i.h\"\n"},
          {"a.h", ""}, {"i.h", "#Bogus here\n#include\n"}},
         {"-DFOO", "m.c"},
         "\nm.o: a.h i.h\n",
         W + "m.c, line 1: unknown directive == \"#DEFINE X\"\n" +
         W + "m.c, line 2: unknown directive == \"# 12 \"m.c\"\"\n" +
         W + "m.c, line 6: unknown directive == \"#ifdeffoo\"\n" +
         W + "m.c (reading i.h), line 1: unknown directive == \"#Bogus here\"\n" +
         W + "m.c (reading i.h), line 2: incomplete include == \"#include\"\n"},

        // Each names the file the line is in.
        {"header_lines_name_the_header",
         {{"m.c", "#include \"i.h\"\n"},
          {"i.h", "#ifdef NOPE\n#Bogus\n#include \"z.h\"\n#endif\n#undef\n#error in i.h\n"}},
         {"m.c"},
         "\nm.o: i.h\n",
         W + "i.h, line 2: unknown directive == \"#Bogus\"\n" +
         W + "i.h, line 5: incomplete undef == \"\"\n" +
         W + "i.h: 6: #error in i.h\n"},

        {"include_named_by_a_macro",
         {{"m.c", "#define HDR <sys/x.h>\n#include HDR\n#include HDR /* note */\n"},
          {"inc/sys/x.h", ""}},
         {"-Iinc", "m.c"},
         "\nm.o: inc/sys/x.h\n",
         W + "m.c, line 3: incomplete include == \"#include HDR " + std::string(10, ' ') + "\"\n"},

        {"macro_include_cycle_ends",
         {{"m.c", "#define A B\n#define B A\n#include A\n#include \"a.h\"\n"}, {"a.h", ""}},
         {"m.c"},
         "\nm.o: a.h\n", W + "m.c, line 3: incomplete include == \"#include A\"\n"},

        // a.h names its include through a macro, so each source reads it afresh.
        {"computed_include_is_reread_for_each_source",
         {{"m1.c", "#define HDR \"x1.h\"\n#include \"a.h\"\n"},
          {"m2.c", "#define HDR \"x2.h\"\n#include \"a.h\"\n"},
          {"a.h", "#include HDR\n"}, {"x1.h", ""}, {"x2.h", ""}},
         {"m1.c", "m2.c"},
         "\nm1.o: a.h x1.h\nm2.o: a.h x2.h\n", ""},

        {"characters_before_the_quote_and_unclosed_angle",
         {{"m.c", "#include junk\"a.h\"\n#include <b.h\n"}, {"a.h", ""}, {"inc/b.h", ""}},
         {"-Iinc", "m.c"},
         "\nm.o: a.h inc/b.h\n", ""},

        {"shared_header_is_read_once_and_keeps_its_macros",
         {{"m1.c", "#include \"a.h\"\n"},
          {"m2.c", "#include \"a.h\"\n#ifdef A\n#include \"c.h\"\n#endif\n"},
          {"a.h", "#define A 1\n#include \"nope.h\"\n#include \"b.h\"\n"}, {"b.h", ""}, {"c.h", ""}},
         {"-Iinc", "m1.c", "m2.c"},
         "\nm1.o: a.h b.h\nm2.o: a.h b.h c.h\n",
         W + "m1.c (reading a.h, line 2): cannot find include file \"nope.h\"\n"
             "\tnot in nope.h\n\tnot in nope.h\n\tnot in inc/nope.h\n"},

        {"missing_include_in_the_root",
         {{"m.c", "\n#include <nope.h>\n#include \"a.h\"\n"}, {"a.h", ""}},
         {"-Iinc", "m.c"},
         "\nm.o: a.h\n",
         W + "m.c, line 2: cannot find include file \"nope.h\"\n\tnot in inc/nope.h\n"},

        {"error_does_not_stop_the_run",
         {{"m.c", "#include \"a.h\"\n#error stop  here\n#include \"b.h\"\n"}, {"a.h", ""}, {"b.h", ""}},
         {"m.c"},
         "\nm.o: a.h b.h\n", W + "m.c: 2: #error stop  here\n"},

        {"undef_without_a_name",
         {{"m.c", "#undef\n#undef (X)\n"}},
         {"m.c"},
         "", W + "m.c, line 1: incomplete undef == \"\"\n" + W + "m.c, line 2: incomplete undef == \"\"\n"},

        // -D beats a #define; an #undef of it lasts for the rest of the run.
        {"command_line_definitions",
         {{"m1.c", "#define HDR \"b.h\"\n#include HDR\n#undef HDR\n"},
          {"m2.c", "#ifdef HDR\n#include \"c.h\"\n#endif\n#include \"d.h\"\n"},
          {"a.h", ""}, {"b.h", ""}, {"c.h", ""}, {"d.h", ""}},
         {"-DHDR=\"a.h\"", "m1.c", "m2.c"},
         "\nm1.o: a.h\nm2.o: d.h\n", ""},

        // The first header's X is seen until a lookup passes the second and merges it.
        {"first_header_wins_until_the_second_is_merged",
         {{"m.c", "#include \"h1.h\"\n#include \"h2.h\"\n#include X\n#ifdef NOWHERE\n#endif\n#include X\n"},
          {"h1.h", "#define X \"x1.h\"\n"}, {"h2.h", "#define X \"x2.h\"\n"}, {"x1.h", ""}, {"x2.h", ""}},
         {"m.c"},
         "\nm.o: h1.h h2.h x1.h x2.h\n", ""},

        // An include operand is looked up whole even when it is no name, and that lookup
        // passes h2 and merges it: X is 2 from then on.
        {"include_operand_lookup_merges_finished_headers",
         {{"m.c", "#include \"h1.h\"\n#include \"h2.h\"\n#if X == 1\n#include \"a.h\"\n#endif\n"
                  "#if X == 2\n#include \"b.h\"\n#endif\n"},
          {"h1.h", "#define X 1\n"}, {"h2.h", "#define X 2\n"}, {"a.h", ""}, {"b.h", ""}},
         {"m.c"},
         "\nm.o: h1.h h2.h a.h b.h\n", ""},

        // The #undef's own lookup merges h.h and then removes X from h.h's table, and the
        // root's copy on the next pass: m2.c no longer sees X through h.h.
        {"undef_reaching_an_unmerged_header_removes_it_there",
         {{"m1.c", "#include \"h.h\"\n#undef X\n"},
          {"m2.c", "#include \"h.h\"\n#ifdef X\n#include \"a.h\"\n#endif\n"},
          {"h.h", "#define X\n"}, {"a.h", ""}},
         {"m1.c", "m2.c"},
         "\nm1.o: h.h\nm2.o: h.h\n", ""},

        // A hit in x.h's own table merges x.h alone; y.h was never merged into it, so B is
        // out of reach. A miss first would have merged y.h into x.h on the way.
        {"a_hit_merges_the_header_without_its_unmerged_children",
         {{"m1.c", "#include \"x.h\"\n#ifdef A\n#endif\n#ifdef B\n#include \"a.h\"\n#endif\n"},
          {"m2.c", "#include \"x2.h\"\n#ifdef NOWHERE\n#endif\n#ifdef B2\n#include \"a.h\"\n#endif\n"},
          {"x.h", "#include \"y.h\"\n#define A\n"}, {"y.h", "#define B\n"},
          {"x2.h", "#include \"y2.h\"\n#define A2\n"}, {"y2.h", "#define B2\n"}, {"a.h", ""}},
         {"m1.c", "m2.c"},
         "\nm1.o: x.h y.h\nm2.o: x2.h y2.h a.h\n", ""},

        {"root_included_by_itself_is_read_once_more",
         {{"m.c", "#include \"m.c\"\n#bogus\n"}},
         {"m.c"},
         "", W + "m.c, line 2: unknown directive == \"#bogus\"\n" +
             W + "m.c, line 2: unknown directive == \"#bogus\"\n"},

        {"conditionals_do_not_span_files_and_include_cycles_end",
         {{"m.c", "#include \"a.h\"\n#include \"b.h\"\n#endif\n#include \"d.h\"\n"},
          {"a.h", "#ifndef NOPE\n#include \"c.h\"\n"}, {"b.h", "#include \"d.h\"\n"},
          {"c.h", ""}, {"d.h", "#include \"b.h\"\n"}},
         {"m.c"},
         "\nm.o: a.h c.h b.h d.h\n", ""},

        {"macro_values_in_conditions",
         {{"m.c", "#define W V\n#if W == 3 && defined(V)\n#include \"a.h\"\n#endif\n"}, {"a.h", ""}},
         {"-DV=3", "m.c"},
         "\nm.o: a.h\n", ""},
    };
}

TEST(interpreter_e2e, small_trees)
{
    for (const interp_case& c : cases()) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("Makefile", MAKEFILE);
        dir.write(c.files);
        std::vector<std::string> args{"-Y"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_incscan(dir, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("all:\n# DO NOT DELETE\n" + c.deps, dir.read("Makefile"));
        EXPECT_EQ(MAKEFILE, dir.read("Makefile.bak"));
    }
}

// An include chain 10 000 files deep, with a lookup from the bottom file that walks
// the whole chain, and one from the root that merges it on the way back.
TEST(interpreter_e2e, include_chain_ten_thousand_deep)
{
    const int n = 10000;
    scratch_dir dir;
    dir.write("Makefile", "# DO NOT DELETE\n");
    dir.write("m.c", "#include \"h1.h\"\n#include LAST\n");
    dir.write("end.h", "");
    std::string deps;
    for (int i = 1; i <= n; ++i) {
        std::string name = "h";
        name += std::to_string(i) + ".h";
        dir.write(name, i < n ? "#include \"h" + std::to_string(i + 1) + ".h\"\n"
                              : "#ifndef NOPE\n#define LAST \"end.h\"\n#endif\n");
        deps += "\nm.o: " + name;
    }
    deps += "\nm.o: end.h\n";
    run_options opt;
    opt.timeout_seconds = 300;
    opt.env = {"INCSCAN_MAXFILES=20000"};
    run_result r = run_incscan(dir, {"-Y", "-w0", "m.c"}, opt);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(dir.read("Makefile") == "# DO NOT DELETE\n" + deps) << "dependency lines differ";
}

}  // namespace
