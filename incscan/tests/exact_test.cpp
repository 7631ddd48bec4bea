// The exact mode (-x) end to end: its lists against the compiler's own (gcc -MM -MG)
// on inputs chosen to trip a preprocessor, its bounds on hostile input, its options.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <sys/stat.h>

#include "harness.h"

namespace {

bool have_gcc() { return system("gcc --version >/dev/null 2>&1") == 0; }

// The words of a dependency listing after "target:", backslash-newlines joined.
std::vector<std::string> words_after_colon(const std::string& text)
{
    std::vector<std::string> words;
    std::string t = text;
    for (size_t p; (p = t.find("\\\n")) != std::string::npos;)
        t.replace(p, 2, " ");
    std::istringstream lines(t);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        std::istringstream ws(line.substr(colon + 2));
        for (std::string w; ws >> w;)
            words.push_back(w);
    }
    return words;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The compiler's list for one source (the source itself left out), from dir.
std::vector<std::string> gcc_list(const scratch_dir& dir, const std::vector<std::string>& flags,
                                  const std::string& source, bool system_headers,
                                  const std::string& cc = "gcc")
{
    std::string cmd = "cd '" + dir.path + "' && " + cc;
    for (const std::string& f : flags)
        cmd += " '" + f + "'";
    cmd += system_headers ? " -M" : " -MM";
    cmd += " -MG '" + source + "' >gcc.out 2>/dev/null";
    (void)!system(cmd.c_str());
    std::vector<std::string> w = words_after_colon(read_file(dir.at("gcc.out")));
    if (!w.empty() && w[0] == source)
        w.erase(w.begin());
    return w;
}

std::vector<std::string> exact_args(const std::vector<std::string>& extra,
                                    const std::vector<std::string>& flags,
                                    const std::vector<std::string>& sources,
                                    const std::string& cc = "gcc")
{
    std::vector<std::string> a{"-x", "-xcc=" + cc, "-f-"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back("--");
    a.insert(a.end(), flags.begin(), flags.end());
    a.push_back("--");
    a.insert(a.end(), sources.begin(), sources.end());
    return a;
}

// Writes files, then checks that -x lists for `source` what gcc lists.
void expect_as_gcc(const file_list& files, const std::vector<std::string>& flags,
                   bool system_headers = false)
{
    scratch_dir dir;
    dir.write(files);
    const std::string& source = files.front().first;
    std::vector<std::string> want = gcc_list(dir, flags, source, system_headers);
    run_result r = run_incscan(dir, exact_args(system_headers ? std::vector<std::string>{"-xsys"}
                                                              : std::vector<std::string>{},
                                               flags, {source}));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(want, words_after_colon(r.out)) << files.front().second << "\nstderr: " << r.err;
}

// One -x run over sources written in dir; each one's list must be what gcc lists for it.
run_result expect_each_as_gcc(const scratch_dir& dir, const std::vector<std::string>& flags,
                              const file_list& sources)
{
    std::vector<std::string> names;
    for (const auto& s : sources)
        names.push_back(s.first);
    run_result r = run_incscan(dir, exact_args({}, flags, names));
    EXPECT_EQ(0, r.status) << r.err;
    for (const std::string& name : names) {
        std::string target = name.substr(0, name.size() - 1) + "o: ";
        std::string lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, target.size(), target) == 0)
                lines += line + "\n";
        EXPECT_EQ(gcc_list(dir, flags, name, false), words_after_colon(lines)) << name << "\n" << r.out;
    }
    return r;
}

} // namespace

// #if arithmetic where a preprocessor is easily wrong: each line includes a header named
// after it when the condition holds, so one list shows every verdict.
TEST(exact_mode, conditions_evaluate_as_the_compiler_evaluates_them)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    const char* const conditions[] = {
        "-1 < 0u", "-1 < 0", "(0u - 1) >> 63 == 1", "-1 >> 1 == -1", "1 << 63 < 0",
        "0x7fffffffffffffff + 0 > 0", "18446744073709551615 == -1", "0xffffffffffffffff > 0",
        "'\\377' < 0", "'ab' == 24930", "L'\\xff' == 255", "u'x' - 200 > 0", "'\\0' == 0",
        "(1 ? -1 : 0u) > 0", "(0 ? 1u : -1) > 0", "!0u - 1 < 0", "~0u == 18446744073709551615u",
        "10 / 3 * 3 + 10 % 3 == 10", "-7 / 2 == -3", "-7 % 2 == -1", "0 && 1 / 0", "1 || 1 / 0",
        "(2 || 3) == 1", "1 ? 2 : (1 / 0)", "0b101 == 5", "010 == 8", "1'000 == 1000",
        "defined(__GNUC__) && __GNUC__ >= 4", "defined __STDC_VERSION__", "UNDEFINED_NAME == 0",
        "__has_include(<stddef.h>)", "__has_include(\"nothere.h\")", "__has_attribute(packed)",
        "__has_builtin(__builtin_expect)", "!__has_attribute(no_such_attribute_here)",
        "__has_c_attribute(fallthrough) > 0", "(1, 2) == 2", "-9223372036854775807 - 1 < 0",
        "1 == 1 == 1", "3 > 2 > 1",
    };
    std::string text;
    for (size_t i = 0; i < std::size(conditions); ++i)
        text += "#if " + std::string(conditions[i]) + "\n#include \"yes" + std::to_string(i) +
                ".h\"\n#else\n#include \"no" + std::to_string(i) + ".h\"\n#endif\n";
    expect_as_gcc({{"c.c", text}}, {"-std=gnu2x"});
}

// Macros: arguments, #, ##, __VA_ARGS__, __VA_OPT__, "defined" made by a macro, a name
// followed by '(' only after its expansion, computed includes.
TEST(exact_mode, macros_expand_as_the_compiler_expands_them)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    expect_as_gcc({{"m.c",
                    "#define STR(x) #x\n#define XSTR(x) STR(x)\n#define CAT(a, b) a##b\n"
                    "#define HDR(n) XSTR(CAT(h, n).h)\n#include HDR(1)\n"
                    "#define ANGLE(x) <x.h>\n#include ANGLE(sub/h2)\n"
                    "#define D defined(X)\n#define X\n#if D\n#include \"d.h\"\n#endif\n"
                    "#define f(a) a + 1\n#define g f\n#if g(1) == 2\n#include \"g.h\"\n#endif\n"
                    "#define E(x, ...) x(__VA_ARGS__)\n#if E(f, 1) == 2\n#include \"e.h\"\n#endif\n"
                    "#define O(...) __VA_OPT__(1 +) 0\n#if O() == 0 && O(a) == 1\n#include \"o.h\"\n#endif\n"
                    "#define C(a, ...) f(a, ## __VA_ARGS__)\n"
                    "#define SELF SELF + 1\n#if SELF\n#include \"self.h\"\n#endif\n"
                    "#define P(a, b) a ## b\n#if P(, 3) == 3 && P(1, 2) == 12\n#include \"p.h\"\n#endif\n"
                    "#define LINE __LINE__\n#if LINE == 21\n#include \"line.h\"\n#endif\n"},
                   {"h1.h", ""},
                   {"sub/h2.h", ""}},
                  {"-I."});
    // The compiler lets the built-in names be redefined and undefined (with a warning).
    expect_as_gcc({{"b.c", "#define __has_include(x) 0\n#if __has_include(<b.h>)\n#include <b.h>\n#endif\n"
                           "#undef __has_include_next\n#ifndef __has_include_next\n#include \"nn.h\"\n#endif\n"
                           "#define __LINE__ 7\n#if __LINE__ == 7\n#include \"line7.h\"\n#endif\n"
                           "#undef __FILE__\n#define __FILE__ \"f.h\"\n#include __FILE__\n"},
                   {"b.h", ""}},
                  {"-I."});
}

// The text between directives is read as the compiler reads it: strings, character
// constants and comments neither hide directives nor make them.
TEST(exact_mode, text_does_not_hide_or_make_directives)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    expect_as_gcc({{"t.c",
                    "const char *s = \"/* not a comment\";\n#include \"a.h\"\n"
                    "char c = '\"'; /* a comment\n#include \"hidden1.h\"\n */ #include \"b.h\"\n"
                    "// a line comment \\\n#include \"hidden2.h\"\n"
                    "  /* x */ # /* y */ include \"c.h\"\n"
                    "#def\\\nine Q 1\n#if Q\n#include \"q.h\"\n#endif\n"
                    "const char *r = R\"x(\n#include \"hidden3.h\"\n)x\";\n"
                    "int don't = 1;\n#include \"d.h\"\n"
                    "#if 0\n#error nothing 'unbalanced\n#include \"hidden4.h\"\n#endif\n"
                    "%: include \"digraph.h\"\n"
                    "#ifdef __FILE__\n#include \"file.h\"\n#endif\n"}},
                  {});
}

// Files as the compiler reads them: a UTF-8 byte order mark before the first line, old
// Mac line ends; the C90 modes: "//" is no comment in a directive or before '*', strict
// C89 has no digraphs, gnu89 no raw strings.
TEST(exact_mode, files_and_modes_read_as_the_compiler_reads_them)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    // Under #pragma once, a file with the mark and one without are the same; one with old
    // Mac line ends and one without are not.
    expect_as_gcc({{"bom.c", "\xEF\xBB\xBF#include \"a.h\"\n#include \"b/a.h\"\n#include \"c/a.h\"\n"},
                   {"a.h", "#pragma once\n"}, {"b/a.h", "\xEF\xBB\xBF#pragma once\n"},
                   {"c/a.h", "#pragma once\r"}},
                  {});
    // Nor are two whose splices stand elsewhere, though they read the same.
    expect_as_gcc({{"splice.c", "#include \"a.h\"\n#include \"b/a.h\"\n"},
                   {"a.h", "#pragma once\n#define AB \\\n1\n"},
                   {"b/a.h", "#pragma once\n#define A\\\nB 1\n"}},
                  {});
    // Nor one with CR LF line ends and one of the same size with a splice.
    expect_as_gcc({{"ends.c", "#include \"c/a.h\"\n#include <a.h>\n"},
                   {"c/a.h", "#pragma once\r\n#include \"in.h\"\n\n"},
                   {"d/a.h", "#pragma once\n#include \\\n\"in.h\"\n"},
                   {"c/in.h", ""}, {"d/in.h", ""}},
                  {"-Id"});
    expect_as_gcc({{"cr.c", "int x;\r#include \"a.h\"\r#define L 1 \\\r+ 1\r#if L == 2\r"
                            "#include \"b.h\"\r#endif\r"},
                   {"a.h", ""}, {"b.h", ""}},
                  {});
    file_list c90 = {{"c90.c", "#define X 1 // c\n#if X\n#include \"a.h\"\n#endif\n"
                               "//* see dir/*.c\n#include \"hidden.h\"\n*/\n#include \"b.h\" // c\n"
                               "%:include \"digraph.h\"\nconst char *s = R\"x(\n#include \"raw.h\"\n)x\";\n"},
                     {"a.h", ""}, {"b.h", ""},
                     // ... but a system header's "//" is a comment all the same.
                     {"sys/s.h", "#define Y 1 // c\n#if Y\n#include \"sy.h\"\n#endif\n//* c\n#include \"sy2.h\"\n"}};
    c90.front().second += "#include <s.h>\n";
    for (const char* mode : {"-std=c89", "-ansi", "-std=iso9899:199409", "-std=gnu89", "-std=c99"})
        expect_as_gcc(c90, {mode, "-isystem", "sys"}, true);
}

// C++ sources (by their names, or -x c++): the compiler's C++ macros, search list and
// answers; "and", "not" and the like are operators, true is 1; digit separators from
// C++14; #elifdef in the GNU modes; raw strings from C++11; trigraphs in strict C++ before 17.
TEST(exact_mode, cplusplus_sources_are_read_as_cplusplus)
{
    if (!have_gcc() || system("g++ --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no g++";
    std::string text =
        "#ifdef __cplusplus\n#include \"cxx.h\"\n#else\n#include \"c.h\"\n#endif\n"
        "#if 1 and not 0 && (5 bitand 4) == 4 && compl 0 == -1 && 1 not_eq 2\n#include \"ops.h\"\n#endif\n"
        "#if true\n#include \"true.h\"\n#endif\n"
        "#if (6 & __has_c_attribute(fallthrough)) && __has_cpp_attribute(nodiscard)\n#include \"attr.h\"\n#endif\n"
        "#ifdef NOPE\n#elifdef __cplusplus\n#include \"elifdef.h\"\n#endif\n"
        "#if 0\n#if 1'0\n#endif\n#elif 1'000 == 1000\n#include \"digits.h\"\n#endif\n"
        "const char *s = R\"x(\n#include \"raw.h\"\n)x\";\n?\?=include \"tri.h\"\n#include <cstddef>\n";
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {}, {"-std=c++98"}, {"-std=c++11"}, {"-std=gnu++14"}, {"-std=c++20"}}) {
        expect_as_gcc({{"m.cpp", text}}, flags);
        expect_as_gcc({{"m.cpp", text}}, flags, true);
    }
    expect_as_gcc({{"m.c", text}}, {"-x", "c++"}, true);
    expect_as_gcc({{"m.cc", text}}, {"-x", "c"}, true);
}

// Many search directories (more than one block of the run's chain) and sources in several
// directories: each quoted include is found beside its own includer, source after source.
TEST(exact_mode, includes_beside_each_source_with_many_search_directories)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    scratch_dir dir;
    file_list files;
    std::vector<std::string> flags, sources;
    for (int i = 0; i < 30; ++i) {
        files.push_back({"d" + std::to_string(i) + "/keep.h", ""});
        flags.push_back("-Id" + std::to_string(i));
    }
    for (int i = 0; i < 6; ++i) {
        std::string s = "s" + std::to_string(i);
        files.push_back({s + "/m.c", "#include \"x.h\"\n#include \"sub/y.h\"\n"});
        files.push_back({s + "/x.h", ""});
        sources.push_back(s + "/m.c");
    }
    files.push_back({"s0/sub/y.h", ""});
    dir.write(files);
    run_result r = run_incscan(dir, exact_args({}, flags, sources));
    EXPECT_EQ(0, r.status) << r.err;
    std::map<std::string, std::vector<std::string>> want, have;
    for (const std::string& s : sources)
        want[s.substr(0, s.size() - 1) + "o"] = gcc_list(dir, flags, s, false);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos && line[0] != '#')
            for (const std::string& w : words_after_colon(line))
                have[line.substr(0, colon)].push_back(w);
    }
    EXPECT_EQ(want, have) << r.out;
}

// Under clang its own listing: every missing header, a file that any inclusion from
// outside system headers reaches (or __has_include finds outside system directories),
// each name once, and no real-path names.
TEST(exact_mode, clang_lists_by_its_own_rule)
{
    const char* cc = system("clang-14 --version >/dev/null 2>&1") == 0 ? "clang-14"
                     : system("clang --version >/dev/null 2>&1") == 0  ? "clang"
                                                                        : nullptr;
    if (!cc)
        GTEST_SKIP() << "no clang";
    file_list files = {
        {"src/m.c", "#include <a.h>\n#include <missing_angle.h>\n#include \"x.h\"\n#include <x.h>\n"
                    "#include \"both.h\"\n#if !__building_module(_Builtin_intrinsics)\n#include \"nomod.h\"\n#endif\n"
                    "#if __has_include(\"gen/again.h\")\n#endif\n#include \"gen/again.h\"\n"
                    "#ifdef NOPE\n#elifndef NOPE2\n#include \"elif.h\"\n#endif\n"},
        {"src/x.h", "#pragma once\n"},
        {"sys/a.h", "#if __has_include(\"p.h\")\n#include \"p.h\"\n#endif\n#include \"gen/missing.h\"\n"
                    "#include <both.h>\n#include <link.h>\n"},
        {"proj/p.h", ""},
        {"proj/both.h", "#ifndef BOTH\n#define BOTH\n#endif\n"},
        {"sys/deeper/target.h", ""},
    };
    // -undef hides __clang__: the compiler's own word tells it then. A missing header is
    // named at its #include even after __has_include looked for it.
    for (int k = 0; k < 4; ++k) {
        bool sys = k & 1;
        scratch_dir dir;
        dir.write(files);
        ASSERT_EQ(0, symlink("deeper/target.h", dir.at("sys/link.h").c_str()));
        std::vector<std::string> flags = {"-isystem", "sys", "-Iproj", "-Isrc"};
        if (k & 2) {
            flags.push_back("-undef");
            flags.push_back("-std=c11");   // clang reads #elifndef here too, gcc does not
        }
        std::vector<std::string> want = gcc_list(dir, flags, "src/m.c", sys, cc);
        run_result r = run_incscan(dir, exact_args(sys ? std::vector<std::string>{"-xsys"}
                                                       : std::vector<std::string>{},
                                                   flags, {"src/m.c"}, cc));
        EXPECT_EQ(0, r.status) << r.err;
        std::vector<std::string> have = words_after_colon(r.out);
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        EXPECT_EQ(want, have) << (sys ? "-M" : "-MM") << "\nstderr: " << r.err;
    }
}

// The search: quoted includes beside the includer first, then -iquote, -I, -isystem,
// -idirafter; #include_next; one name standing for different files; guards and
// #pragma once; -include and -imacros; system headers left out unless -xsys.
TEST(exact_mode, includes_are_found_as_the_compiler_finds_them)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    file_list files = {
        {"src/main.c", "#include \"local.h\"\n#include <x.h>\n#include \"sub/other.c.h\"\n"
                       "#include <sys.h>\n#include <after.h>\n#include \"q.h\"\n"
                       "#include \"gen/missing.h\"\n#include <missing_angle.h>\n#include <stdio.h>\n"
                       "#include \"once.h\"\n#include \"once.h\"\n#include \"guarded.h\"\n"
                       "#include \"guarded.h\"\n#if __has_include(\"gen/later.h\")\n#endif\n"
                       "#include \"gen/later.h\"\n"},
        {"src/local.h", "#include \"x.h\"\n"},
        {"src/x.h", ""},
        {"src/sub/other.c.h", "#include \"x.h\"\n#include \"local.h\"\n"},
        {"src/sub/local.h", ""},
        {"src/once.h", "#pragma once\n#include_next <x.h>\n"},
        {"src/guarded.h", "#ifndef GUARD\n#define GUARD\n#include <x.h>\n#endif\n"},
        {"inc1/x.h", "#include_next <x.h>\n"},
        {"inc2/x.h", ""},
        {"sys/sys.h", "#include \"from_sys.h\"\n"},
        {"sys/from_sys.h", ""},
        {"late/after.h", ""},
        {"quote/q.h", ""},
        {"pre/first.h", "#define FIRST 1\n"},
        {"pre/macros.h", "#define FROM_IMACROS 1\n"},
    };
    std::vector<std::string> flags = {"-Iinc1", "-I", "inc2", "-iquote", "quote", "-isystem",
                                      "sys", "-idirafter", "late", "-include", "pre/first.h",
                                      "-imacros", "pre/macros.h"};
    expect_as_gcc(files, flags);
    expect_as_gcc(files, flags, true);
    // After -I-, a quoted include does not look beside its includer, and the -I directories
    // before it serve quoted includes only.
    expect_as_gcc(files, {"-Iquote", "-Iinc1", "-I-", "-Iinc2", "-Isrc/sub", "-isystem", "sys"});
    // A directory given to -I and to -isystem (or -idirafter) is a system directory only,
    // in either order, under another spelling too.
    for (const auto& both : std::vector<std::vector<std::string>>{
             {"-Isys", "-isystem", "sys"}, {"-isystem", "sys", "-I", "sys"},
             {"-I./sys", "-isystem", "sys"}, {"-Isys", "-idirafter", "sys"}}) {
        expect_as_gcc({{"m.c", "#include <sys.h>\n"}, {"sys/sys.h", "#include \"from_sys.h\"\n"},
                       {"sys/from_sys.h", ""}},
                      both);
    }
    // -iwithprefixbefore's directory stands where -I would: not a system one.
    expect_as_gcc({{"m.c", "#include <z.h>\n"}, {"p/inc2/z.h", "#include \"zz.h\"\n"}, {"p/inc2/zz.h", ""}},
                  {"-iprefix", "p/", "-iwithprefixbefore", "inc2"});
}

// A header too large to hold ends the run with the allocation's error, whichever thread
// reads it: the threads that wait for the same file do not wait for ever.
TEST(exact_mode, a_failed_allocation_ends_every_thread)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    scratch_dir dir;
    file_list sources;
    for (int i = 0; i < 8; ++i)
        sources.push_back({"s" + std::to_string(i) + ".c", "#include \"big.h\"\n"});
    dir.write(sources);
    dir.write("big.h", "");
    ASSERT_EQ(0, truncate(dir.at("big.h").c_str(), off_t(1) << 30));
    std::vector<std::string> names;
    for (const auto& s : sources)
        names.push_back(s.first);
    run_options opt;
    opt.address_space_limit = long(512) << 20;
    opt.timeout_seconds = 30;
    for (const char* jobs : {"-xj1", "-xj4"}) {
        run_result r = run_incscan(dir, exact_args({jobs}, {}, names), opt);
        EXPECT_EQ(1, r.status) << jobs << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find("cannot allocate mem")) << jobs << ": " << r.err;
    }
}

// Hostile input ends in bounded time and memory with a diagnostic, never a crash.
TEST(exact_mode, hostile_input_is_bounded)
{
    scratch_dir dir;
    std::string grow = "#define a0 x x\n";
    for (int i = 1; i <= 64; ++i)
        grow += "#define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" +
                std::to_string(i - 1) + "\n";
    grow += "#define id(x) x\n#if id(a64)\n#endif\n#include \"after_growth.h\"\n";
    std::string nest = "#define f(x) x\n#if ";
    for (int i = 0; i < 5000; ++i)
        nest += "f(";
    nest += "1";
    for (int i = 0; i < 5000; ++i)
        nest += ")";
    nest += "\n#endif\n";
    // A parameter list and a body naming each of 600,000 parameters: linear work.
    std::string params = "#define F(p0", body = " p0";
    for (int i = 1; i < 600000; ++i) {
        params += ", p" + std::to_string(i);
        body += " p" + std::to_string(i);
    }
    params += ")" + body + "\n#include \"after_params.h\"\n";
    std::string deep_if;
    for (int i = 0; i < 20000; ++i)
        deep_if += "#if 1\n";
    for (int i = 0; i < 20000; ++i)
        deep_if += "#endif\n";
    dir.write({{"grow.c", grow},
               {"nest.c", nest},
               {"self.c", "#include \"self.c\"\n"},
               {"twice.c", "#include \"twice.c\"\n#include \"twice.c\"\n"},
               {"deep_if.c", deep_if},
               {"mutual.c", "#define a b\n#define b a\n#if a\n#endif\n#define g(x) h(x)\n"
                            "#define h(x) g(x)\n#if g(1)\n#endif\n"},
               {"line.c", "#if " + std::string(1 << 20, '(') + "\n#endif\n"},
               {"params.c", params}});
    auto start = std::chrono::steady_clock::now();
    run_result r = run_incscan(dir, exact_args({}, {}, {"grow.c", "nest.c", "self.c", "twice.c", "deep_if.c",
                                                        "mutual.c", "line.c", "params.c"}));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_LT(seconds, 50.0);
    EXPECT_NE(std::string::npos, r.err.find("grow.c:67: macro expansion exceeds")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("nest.c:2: macro")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("#include nested depth 200 exceeds maximum of 200")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("twice.c:1: more than 131072 files entered")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("line.c:1: #if expression nested too deeply")) << r.err;
    // g(1) gives h(1), which gives g(1) again, left as it is: two tokens in a row.
    EXPECT_NE(std::string::npos, r.err.find("mutual.c:7: missing binary operator before token \"(\"")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("grow.o: after_growth.h")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("params.o: after_params.h")) << r.out;
}

// Compiler words take their values; -xphony adds targets; -xd writes the compiler's
// .d file; #error and #warning are reported with file and line.
TEST(exact_mode, options_and_outputs)
{
    scratch_dir dir;
    dir.write({{"src/a.c", "#include \"a.h\"\n#include <s.h>\n#warning careful\n#error stop here\n"},
               {"src/a.h", ""},
               {"sysdir/s.h", ""}});
    run_result r = run_incscan(dir, exact_args({"-xphony", "-xd"},
                                               {"-isystem", "sysdir", "-o", "obj.o", "-MF", "x.d",
                                                "-Wall", "-O2"},
                                               {"src/a.c"}));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("# DO NOT DELETE\n\nsrc/a.o: src/a.h\nsrc/a.h:\n", r.out);
    EXPECT_EQ("incscan: warning:  src/a.c:3: #warning careful\n"
              "incscan: warning:  src/a.c:4: #error stop here\n",
              r.err);
    EXPECT_EQ("src/a.o: src/a.c src/a.h\n\nsrc/a.h:\n", read_file(dir.at("src/a.d")));
    // Readable as any file the run makes, and left alone by a run that finds it unchanged.
    struct stat before {}, after {};
    ASSERT_EQ(0, stat(dir.at("src/a.d").c_str(), &before));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0666u & ~mask, before.st_mode & 0777u);
    r = run_incscan(dir, exact_args({"-xphony", "-xd"}, {"-isystem", "sysdir"}, {"src/a.c"}));
    ASSERT_EQ(0, stat(dir.at("src/a.d").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    dir.write("Makefile", "all:\n# DO NOT DELETE\nold: line\n");
    r = run_incscan(dir, {"-x", "-xcc=./no-such-compiler", "--", "--", "src/a.c"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("incscan: error:  cannot run ./no-such-compiler")) << r.err;
    EXPECT_EQ("all:\n# DO NOT DELETE\nold: line\n", read_file(dir.at("Makefile")));

    r = run_incscan(dir, {"-xfoo", "-f-"});
    EXPECT_EQ("incscan: warning:  ignoring option -xfoo\n", r.err);
}

// Worker threads change nothing but the time: the same lines, .d files and messages, in
// order, whichever thread reads a shared header or asks the compiler first.
TEST(exact_mode, workers_give_the_same_output)
{
    scratch_dir dir;
    std::vector<std::string> sources;
    for (int i = 0; i < 12; ++i) {
        std::string name = "s" + std::to_string(i) + ".c";
        std::string text = "#include \"common.h\"\n#if N > " + std::to_string(i % 7) +
                           "\n#include \"big.h\"\n#endif\n#warning in " + name + "\n";
        if (i % 3 == 1)
            text += "#if __has_attribute(packed) && !__has_builtin(surely_not_a_builtin_" +
                    std::to_string(i) + ")\n#include \"attr.h\"\n#endif\n";
        if (i % 4 == 2)
            text += "#pragma once\n#if __has_c_attribute(fallthrough)\n#endif\n#include <late.h>\n";
        if (i == 5)
            text += "#error five\n#include \"missing.h\"\n";
        dir.write(name, text);
        sources.push_back(name);
    }
    dir.write({{"common.h", "#ifndef C\n#define C\n#define N 3\n#include \"deep.h\"\n#endif\n"},
               {"deep.h", "#pragma once\n#if __has_attribute(aligned)\n#define D 1\n#endif\n"},
               {"big.h", ""}, {"attr.h", "#include \"deep.h\"\n"},
               {"inc/late.h", "#if __has_builtin(__builtin_expect)\n#include \"big.h\"\n#endif\n"}});
    sources.push_back("missing.c");
    auto with = [&](const std::string& jobs) {
        run_result r = run_incscan(dir, exact_args({jobs, "-xd", "-xphony"}, {"-Iinc"}, sources));
        for (int i = 0; i < 12; ++i) {
            char name[32];   // (gcc 12 -O3 warns falsely on "s" + std::string here)
            snprintf(name, sizeof name, "s%d.d", i);
            r.out += dir.read(name);
        }
        return r;
    };
    run_result one = with("-xj1");
    for (const char* jobs : {"-xj2", "-xj5", "-xj16"}) {
        run_result many = with(jobs);
        EXPECT_EQ(one.status, many.status) << jobs;
        EXPECT_EQ(one.out, many.out) << jobs;
        EXPECT_EQ(one.err, many.err) << jobs;
    }
    EXPECT_NE(std::string::npos, one.out.find("s2.o: common.h deep.h big.h inc/late.h big.h\n")) << one.out;
    EXPECT_NE(std::string::npos, one.out.find("s4.o: common.h deep.h attr.h\n")) << one.out;
    EXPECT_NE(std::string::npos, one.err.find("cannot open \"missing.c\"")) << one.err;
    EXPECT_NE(std::string::npos, one.err.find("s5.c:6: #error five")) << one.err;
}

// Feature tests are the compiler's answers; one it rejects is reported and costs only
// itself, and one in an operand that is not evaluated is not asked at all.
TEST(exact_mode, feature_tests_are_asked_of_the_compiler)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    expect_as_gcc({{"f.c", "#define A(x) __has_attribute(x)\n#if __has_builtin(1 +)\n#endif\n"
                           "#if A(packed) && !A(surely_not_an_attribute)\n#include \"yes.h\"\n#endif\n"
                           "#if 1 || __has_builtin(2 +)\n#include \"short.h\"\n#endif\n"}},
                  {});
}

// A file found in a system directory, or through an includer's directory while in a
// system header, is named by its real path when that is shorter, as gcc names it.
TEST(exact_mode, system_headers_take_their_shorter_real_names)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    scratch_dir dir;
    dir.write({{"m.c", "#include <a.h>\n#include \"ps.h\"\n#include <t.h>\n"},
               {"sys/a.h", "#include <p/x.h>\n"},
               {"proj/p/x.h", "#include \"../q/y.h\"\n"},
               {"proj/q/y.h", ""},
               {"proj/ps.h", "#pragma GCC system_header\n#include \"p/../q/z.h\"\n"},
               {"proj/q/z.h", ""},
               {"o/t.h", "#include \"u.h\"\n"},
               {"o/u.h", ""},
               {"a_long_system_directory/u.h", ""}});
    ASSERT_EQ(0, symlink("../o/t.h", dir.at("a_long_system_directory/t.h").c_str()));
    const std::vector<std::vector<std::string>> flag_sets = {
        {"-isystem", "sys", "-I" + dir.at("proj"), "-isystem", dir.at("a_long_system_directory")},
        {"-isystem", "sys", "-Iproj", "-isystem", "a_long_system_directory"},
    };
    for (const auto& flags : flag_sets)
        for (bool system_headers : {false, true}) {
            std::vector<std::string> want = gcc_list(dir, flags, "m.c", system_headers);
            std::vector<std::string> extra;
            if (system_headers)
                extra.push_back("-xsys");
            run_result r = run_incscan(dir, exact_args(extra, flags, {"m.c"}));
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(want, words_after_colon(r.out)) << flags[2] << " " << system_headers;
        }
}

// Reports after #line carry its name and its count, and an included file has its own.
TEST(exact_mode, reports_follow_line_directives)
{
    scratch_dir dir;
    dir.write({{"ln.c", "#line 200 \"elsewhere/renamed.c\"\n\n\n#error here\n#include \"x.h\"\n"
                        "#line 10\n#warning there\n"},
               {"x.h", "\n#error inner\n"}});
    run_result r = run_incscan(dir, exact_args({}, {}, {"ln.c"}));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("incscan: warning:  elsewhere/renamed.c:202: #error here\n"
              "incscan: warning:  x.h:2: #error inner\n"
              "incscan: warning:  elsewhere/renamed.c:10: #warning there\n",
              r.err);
}

// One run keeps #if results from file to file and source to source; a line met again
// where a name it reads has another definition, or where its value comes from the
// place (__LINE__ after #line, __COUNTER__, __INCLUDE_LEVEL__), is evaluated again.
TEST(exact_mode, conditions_met_again_are_evaluated_in_their_own_state)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    scratch_dir dir;
    const char* header =
        "#if A + B == 3\n#include \"three.h\"\n#elif A == 2\n#include \"two.h\"\n#endif\n"
        "#if defined(F) && F(1) == 1\n#include \"f1.h\"\n#endif\n"
        "#ifdef RENUMBER\n#line 50\n#endif\n#if __LINE__ > 40\n#include \"renumbered.h\"\n#endif\n"
        "#if __COUNTER__ == 0\n#include \"first_count.h\"\n#endif\n"
        "#if __INCLUDE_LEVEL__ == 1\n#include \"level1.h\"\n#endif\n";
    const file_list sources = {
        {"s1.c", "#define A 1\n#define B 2\n#include \"h.h\"\n"},
        {"s2.c", "#define A 2\n#include \"h.h\"\n"},
        {"s3.c", "#define A 1\n#define B 2\n#include \"h.h\"\n#undef B\n#define B 1+1\n#include \"h.h\"\n"},
        {"s4.c", "#define F(x) G(x)\n#define G(x) x\n#include \"h.h\"\n#undef G\n#define G(x) 2\n"
                 "#include \"other.h\"\n"},
        {"s5.c", "#define RENUMBER\n#if __COUNTER__\n#endif\n#include \"h.h\"\n"},
        {"s6.c", "#include \"nest.h\"\n#define A 1\n#define B 2\n#include \"nest.h\"\n"},
    };
    dir.write(sources);
    dir.write({{"h.h", header}, {"other.h", "#include \"h.h\"\n"}, {"nest.h", "#include \"h.h\"\n"}});
    expect_each_as_gcc(dir, {}, sources);
}

// The state after -imacros and -include is read once and every source starts from it:
// what one source changes in it (definitions, guards, #pragma once, push_macro,
// __COUNTER__) is undone for the next. A prefix that depends on the source (through
// __BASE_FILE__) or reports anything is read again for each source.
TEST(exact_mode, command_line_includes_give_every_source_the_same_start)
{
    if (!have_gcc())
        GTEST_SKIP() << "no gcc";
    scratch_dir dir;
    dir.write({{"pre.h", "#ifndef PRE_H\n#define PRE_H\n#define P 1\n#include \"once.h\"\n#include <imp.h>\n"
                         "#pragma push_macro(\"P\")\n#if __COUNTER__ == 0\n#endif\n#endif\n"},
               {"once.h", "#pragma once\n#define ONCE_READ\n"},
               {"imp.h", "#ifdef ONCE_NOW\n#pragma once\n#endif\n#ifdef WANT\n#include \"w.h\"\n#endif\n"},
               {"mac.h", "#define M 2\n"},
               {"base.h", "#define B __BASE_FILE__\n#include B\n"},
               {"p1.h", ""}, {"p2.h", ""}, {"m2.h", ""}, {"c1.h", ""}, {"o.h", ""}, {"again.h", ""},
               {"w.h", ""}});
    const file_list sources = {
        {"s1.c", "#define ONCE_NOW\n#include <imp.h>\n#undef P\n#define P 2\n#undef M\n#undef PRE_H\n#include \"pre.h\"\n"
                 "#pragma pop_macro(\"P\")\n#pragma pop_macro(\"P\")\n"
                 "#if __COUNTER__ == 1\n#include \"c1.h\"\n#endif\n"},
        {"s2.c", "#if P == 1\n#include \"p1.h\"\n#elif P == 2\n#include \"p2.h\"\n#endif\n"
                 "#if M == 2\n#include \"m2.h\"\n#endif\n#include \"once.h\"\n#include \"pre.h\"\n"
                 "#if __COUNTER__ == 1\n#include \"c1.h\"\n#endif\n"},
        {"s3.c", "#undef ONCE_READ\n#include \"once.h\"\n#ifndef ONCE_READ\n#include \"o.h\"\n#endif\n"
                 "#define WANT\n#include <imp.h>\n#undef P\n#pragma pop_macro(\"P\")\n"
                 "#if P == 1\n#include \"p1.h\"\n#endif\n"},
        {"s4.c", "#include \"pre.h\"\n#include \"again.h\"\n"},
    };
    dir.write(sources);
    expect_each_as_gcc(dir, {"-I.", "-imacros", "mac.h", "-include", "pre.h"}, sources);
    // Each source includes itself once through the prefix: its own name, not the first's.
    expect_each_as_gcc(dir, {"-include", "base.h"}, {{"s4.c", ""}, {"s3.c", ""}});
}

// Malformed #define, #undef and #ifdef lines are reported where they stand and change
// nothing; a name that cannot be defined stays as it was.
TEST(exact_mode, malformed_names_are_reported_and_change_nothing)
{
    scratch_dir dir;
    dir.write({{"d.c", "#define\n#define 3 x\n#define defined 1\n#define __has_include 1\n"
                       "#define __FILE__ 2\n#ifdef\n#endif\n#ifdef 3\n#endif\n#ifndef \"s\"\n"
                       "#include \"no.h\"\n#endif\n#undef\n#undef 4\n#define OK 1\n#ifdef OK\n"
                       "#include \"ok.h\"\n#endif\n#if 0\n#elifdef\n#elifndef OK\n#include \"elif.h\"\n"
                       "#endif\n"},
               {"ok.h", ""}, {"elif.h", ""}});
    run_result r = run_incscan(dir, exact_args({}, {}, {"d.c"}));
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\nd.o: ok.h\n")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(".h", r.out.find("ok.h") + 4)) << r.out;
    EXPECT_EQ("incscan: warning:  d.c:1: no macro name given in #define directive\n"
              "incscan: warning:  d.c:2: macro names must be identifiers\n"
              "incscan: warning:  d.c:3: \"defined\" cannot be used as a macro name\n"
              // (The compiler lets __has_include and __FILE__ be redefined, with a warning.)
              "incscan: warning:  d.c:6: no macro name given in #ifdef directive\n"
              "incscan: warning:  d.c:8: macro names must be identifiers\n"
              "incscan: warning:  d.c:10: macro names must be identifiers\n"
              "incscan: warning:  d.c:13: no macro name given in #undef directive\n"
              "incscan: warning:  d.c:14: macro names must be identifiers\n"
              "incscan: warning:  d.c:20: no macro name given in #elifdef directive\n",
              r.err);
}

// #include operands written as they are and made by macros, broken or with nowhere to
// search: each reported at its line, the others found.
TEST(exact_mode, include_operands_are_read_or_reported)
{
    scratch_dir dir;
    dir.write({{"i.c", "#include <>\n#include \"\"\n#define E\n#include E\n#include_next \"n.h\"\n"
                       "#define H <i.h>\n#include H\n#include \"/nonexistent/abs.h\"\n#include <ok.h>\n"
                       "#include 3\n"},
               {"i.h", ""}, {"ok.h", ""}});
    run_result r = run_incscan(dir, exact_args({}, {"-nostdinc"}, {"i.c"}));
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\ni.o: n.h /nonexistent/abs.h\n")) << r.out;
    EXPECT_EQ("incscan: warning:  i.c:1: empty filename in #include\n"
              "incscan: warning:  i.c:2: empty filename in #include\n"
              "incscan: warning:  i.c:4: #include expects \"FILENAME\" or <FILENAME>\n"
              "incscan: warning:  i.c:7: no include path in which to search for i.h\n"
              "incscan: warning:  i.c:9: no include path in which to search for ok.h\n"
              "incscan: warning:  i.c:10: #include expects \"FILENAME\" or <FILENAME>\n",
              r.err);
    r = run_incscan(dir, exact_args({}, {"-I."}, {"i.c"}));
    EXPECT_NE(std::string::npos, r.out.find("\ni.o: n.h i.h /nonexistent/abs.h ok.h\n")) << r.out;
}
