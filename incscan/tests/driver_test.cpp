// The command line: argument-file splitting and the option reader.
#include <gtest/gtest.h>

#include <sstream>

#include "driver.h"
#include "harness.h"
#include "macro.h"
#include "options.h"

namespace {

// Sends text through a real file, as read_argument_file takes a path. The list it returns starts
// with the program name, which is checked and then dropped, so "a b" comes back as {"a", "b"}. An
// empty list would make at(0) throw.
std::vector<std::string> split_file(const std::string& text)
{
    scratch_dir dir;
    dir.write("args", text);
    std::vector<std::string> words = read_argument_file(dir.at("args").c_str());
    EXPECT_EQ("incscan", words.at(0));
    words.erase(words.begin());
    return words;
}

// Joins the words with commas and no quoting, so {"a", "b"} gives "[a,b]" and an empty list "[]".
std::string list(const std::vector<std::string>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + v[i];
    return s + "]";
}

// Settings that differ from the defaults, then the two lists.
std::string summary(const run_settings& settings)
{
    // Fields are compared with a value-initialised layout, so an option that sets a field to its
    // default value leaves no trace in the summary.
    const output_layout d{};
    const output_layout& l = settings.layout;
    std::ostringstream s;
    if (l.object_prefix != d.object_prefix) s << "p=" << l.object_prefix << " ";
    if (l.object_suffix != d.object_suffix) s << "o=" << l.object_suffix << " ";
    if (l.delimiter_line != d.delimiter_line) s << "s=" << l.delimiter_line << " ";
    if (l.line_width != d.line_width) s << "w=" << l.line_width << " ";
    if (l.append_old) s << "a ";
    if (l.verbose) s << "v ";
    if (settings.warn_multiple) s << "m ";
    if (settings.has_makefile_name) s << "f=" << settings.makefile_name << " ";
    s << "I=" << list(settings.include_dirs) << " src=" << list(settings.source_files);
    return s.str();
}

// Puts the program name in front, as in a real command line, before read_arguments sees the words.
// The list is taken by value, so the caller's copy stays as it was.
run_settings settings_of(std::vector<std::string> words)
{
    words.insert(words.begin(), "incscan");
    return read_arguments(words);
}

std::string read_words(std::vector<std::string> words) { return summary(settings_of(words)); }

// A name with no definition gives a marker text in place of a null pointer, so a missing macro
// shows up as a failed comparison.
std::string predefined_value(macro_store& store, const char* name)
{
    macro_def* def = find_in_table(store, name, &store.predefined);
    return def ? def->value : "(undefined)";
}

}  // namespace

TEST(driver_test, argument_file_splitting)
{
    using words = std::vector<std::string>;
    // Quotes and backslashes only decide where a word ends and stay in the word itself. The case
    // with a null passes its length, 3 + 1 + 3 = 7, as the string constructor would otherwise stop
    // at the null.
    const std::pair<std::string, words> cases[] = {
        {"", {}},
        {"a b\nc", {"a", "b", "c"}},
        {"  a   b \n\n", {"a", "b"}},
        {"-I\"my dir\" x.c\n", {"-I\"my dir\"", "x.c"}},
        {"a\\ b c", {"a\\ b", "c"}},
        {"'a b' \"c 'd\" e", {"'a b'", "\"c 'd\"", "e"}},
        {"\"a\\\" b\" c", {"\"a\\\" b\"", "c"}},         // an escaped quote does not close
        {"'a\\' b' c", {"'a\\' b'", "c"}},
        {"\\\\ x", {"\\\\", "x"}},
        {"\\\nx y", {"\\\nx", "y"}},
        {"a\tb\r\nc", {"a\tb\r", "c"}},                 // tabs and returns are ordinary
        {std::string("a b\0c d", 7), {"a", "b"}},       // a null ends the text
        {"\"open a b", {"\"open a b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, split_file(c.first));
    }
}

TEST(driver_test, argument_file_failures_are_fatal)
{
    // EXPECT_EXIT runs the call in a child process, so the test program outlives the exit. The ^
    // and $ make the pattern cover all that the child wrote on the standard error.
    scratch_dir dir;
    std::string missing = dir.at("nope");
    EXPECT_EXIT(read_argument_file(missing.c_str()), testing::ExitedWithCode(1),
                "^incscan: error:  cannot open \"" + missing + "\"\n$");
    // A directory can be opened for reading but not read, so this reaches the second message, not
    // the first.
    EXPECT_EXIT(read_argument_file(dir.path.c_str()), testing::ExitedWithCode(1),
                "^incscan: error:  failed to read " + dir.path + "\n$");
}

TEST(driver_test, option_reader)
{
    // The words given, the summary they should lead to, and the exact text expected on the
    // standard error.
    struct option_case {
        std::vector<std::string> words;
        std::string expected;
        std::string warnings;
    };
    // A bare -Y leaves the system directories out of the I= list. A directory given with -Y goes
    // after the -I ones wherever it stands, and of two -Y the later counts. A bare option takes
    // the next word even when that looks like an option: "-I", "-Ix" adds the directory -Ix.
    const option_case cases[] = {
        {{"-Y", "a.c", "+b.c", "@c"}, "I=[] src=[a.c,+b.c,@c]", ""},
        {{"-Y", "-pobj/", "-o", ".obj", "-s#X", "-w40", "-a", "-v", "-m", "-fmk"},
         "p=obj/ o=.obj s=#X w=40 a v m f=mk I=[] src=[]", ""},
        {{"-Y", "-p", "-o", "-w", "-5", "-f", "-"}, "p=-o w=-5 f=- I=[] src=[]", ""},
        {{"-Y", "-verbose", "-apple", "-m2"}, "a v m I=[] src=[]", ""},
        {{"-Y", "-wabc"}, "w=0 I=[] src=[]", ""},
        {{"-Y", "-w", " 12x"}, "w=12 I=[] src=[]", ""},
        {{"-Y", "-w99999999999"}, "w=2147483647 I=[] src=[]", ""},
        {{"-Y", "-O2", "-g", "-q", "-", "-Dcc"}, "I=[] src=[]",
         "incscan: warning:  ignoring option -q\nincscan: warning:  ignoring option -\n"},
        {{"-Iinc", "-I", "lib", "-Y/opt/inc", "-I", "-Ix"}, "I=[inc,lib,-Ix,/opt/inc] src=[]", ""},
        {{"-Y/opt/inc", "-Y"}, "I=[] src=[]", ""},
        {{"-Y", "-Ia"}, "I=[a] src=[]", ""},
        {{}, "I=[/usr/local/lib/gcc-include," INCSCAN_LIBC_INCLUDE_DIR ","
             INCSCAN_COMPILER_INCLUDE_DIR "] src=[]", ""},
        // Inside a bracket only -D -I -Y -m -O -g and "--" act; +words are dropped.
        {{"-Y", "--", "-v", "-w40", "-x", "-f", "-Ifoo", "+flag", "main.c", "-m", "--", "-v"},
         "v m I=[foo] src=[main.c]", ""},
        {{"-Y", "--END", "-a", "--", "END", "-a", "--", "x.c"}, "I=[] src=[END,x.c]", ""},
        {{"-Y", "--END", "-a", "END", "-a"}, "a I=[] src=[]", ""},
        {{"-Y", "--", "-v", "-Y/q"}, "I=[/q] src=[]", ""},
        // A compiler option's separate value is passed over with it, but never the end
        // marker; outside the bracket -o is the object suffix.
        {{"-Y", "--", "-include", "x.h", "-o", "prog", "-gnatO", "g", "-MT", "--", "-o", ".obj", "m.c"},
         "o=.obj I=[] src=[m.c]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(list(c.words));
        std::string summary_text;
        // The summary is filled in while stderr_of captures the messages, so this check has to
        // come before the one on summary_text.
        EXPECT_EQ(c.warnings, stderr_of([&] { summary_text = read_words(c.words); }));
        EXPECT_EQ(c.expected, summary_text);
    }
}

TEST(driver_test, define_options_reach_the_predefined_table)
{
    // Both "-DA" and "-DB=" give 1. The first '=' ends the name, so "-DD=a=b" defines D as a=b,
    // and the blanks around the '=' in "-DE = x" are dropped. A -D inside a bracket counts like
    // one outside.
    run_settings s = settings_of(
        {"-Y", "-DA", "-DB=", "-D", "C=2", "-DD=a=b", "-DE = x", "--", "-DF=3", "--", "-D__STDC__=0"});
    macro_store store;
    // Besides the -D options this enters symbols of its own, such as __GNUC__, which no word here
    // defines.
    predefine_macros(store, s.defines);
    EXPECT_EQ("1", predefined_value(store, "A"));
    EXPECT_EQ("1", predefined_value(store, "B"));
    EXPECT_EQ("2", predefined_value(store, "C"));
    EXPECT_EQ("a=b", predefined_value(store, "D"));
    EXPECT_EQ("x", predefined_value(store, "E"));
    EXPECT_EQ("3", predefined_value(store, "F"));
    EXPECT_EQ("1", predefined_value(store, "__GNUC__"));
    EXPECT_EQ("0", predefined_value(store, "__STDC__"));   // a -D replaces a predefined symbol
}

TEST(driver_test, include_directory_limit)
{
    // Appends n different -I options to the given words and returns how many directories the
    // reader kept, those from -Y or the defaults included.
    auto with_dirs = [](int n, std::vector<std::string> words) {
        for (int i = 0; i < n; ++i)
            words.push_back("-Id" + std::to_string(i));
        return settings_of(words).include_dirs.size();
    };
    // The limit of 64 covers the system directories too. Without -Y there are three of them, so 61
    // + 3 fits and 62 + 3 does not. A bare -Y leaves all 64 places to -I, while -Y/sys takes one,
    // so 64 + 1 is too many.
    EXPECT_EQ(64u, with_dirs(61, {}));
    EXPECT_EQ(64u, with_dirs(64, {"-Y"}));
    EXPECT_EXIT(with_dirs(62, {}), testing::ExitedWithCode(1),
                "^incscan: error:  Too many -I flags.\n$");
    EXPECT_EXIT(with_dirs(65, {"-Y"}), testing::ExitedWithCode(1),
                "^incscan: error:  Too many -I flags.\n$");
    EXPECT_EXIT(with_dirs(64, {"-Y/sys"}), testing::ExitedWithCode(1),
                "^incscan: error:  Too many -I flags.\n$");
}

TEST(driver_test, unusable_option_values_are_fatal)
{
    EXPECT_EXIT(read_words({"-sDO NOT"}), testing::ExitedWithCode(1),
                "^incscan: error:  -s flag's value should start with '#'.\n$");
    EXPECT_EXIT(read_words({"-s", ""}), testing::ExitedWithCode(1),
                "^incscan: error:  -s flag's value should start with '#'.\n$");
    // The option is the last word, so there is nothing left to be its value.
    for (const char* opt : {"-D", "-I", "-f", "-o", "-p", "-s", "-w"}) {
        SCOPED_TRACE(opt);
        EXPECT_EXIT(read_words({"a.c", opt}), testing::ExitedWithCode(1),
                    std::string("^incscan: error:  option ") + opt + " needs a value\n$");
    }
    // ignored inside a bracket, so it takes no value
    EXPECT_FALSE(settings_of({"--", "-f"}).has_makefile_name);
}

TEST(driver_test, fatal_signal_ends_the_run)
{
    // The handler is called directly, with no signal raised; its argument is the number shown in
    // the message.
    EXPECT_EXIT(handle_signal(2), testing::ExitedWithCode(1), "^incscan: error:  got signal 2\n$");
}
