// End-to-end runs of the built incscan in scratch directories: exit status, both
// output streams and the files left behind, compared exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "harness.h"

namespace {

// The third part of this text, below the delimiter line, is what a run replaces. The line carries
// extra words after "# DO NOT DELETE", so it is found only because the delimiter is matched as a
// prefix.
const std::string old_makefile =
    "CC = cc\nall: main.o\n\t$(CC) -o app main.o\n# DO NOT DELETE this line\n\nold.o: old.h\n";
// What a run without -a keeps of old_makefile: everything up to and including the delimiter line.
// It has to remain an exact prefix of old_makefile.
const std::string kept_part = "CC = cc\nall: main.o\n\t$(CC) -o app main.o\n# DO NOT DELETE this line\n";

// A small project: two sources sharing a header, one reaching a library header.
const file_list project = {
    {"Makefile", old_makefile},
    {"src/main.c", "#include \"util.h\"\n#include <lib.h>\nint main(void) { return 0; }\n"},
    {"src/util.c", "#include \"util.h\"\n"},
    {"src/util.h", "#include <lib.h>\n"},
    {"include/lib.h", "/* nothing */\n"},
    {"src/alone.c", "int x;\n"},
};

}  // namespace

// Checks the helper the other tests here rest on, with a shell command whose status, two streams
// and written file are all known beforehand.
TEST(harness, captures_status_streams_and_working_directory)
{
    scratch_dir dir;
    dir.write({{"sub/a.txt", "hello\n"}});
    run_options opt;
    opt.argv0 = "sh";
    // The command names a.txt and b without a directory, so it works only if the program really
    // starts in sub. The scratch directory's own read still takes names from its root, hence sub/b
    // below.
    opt.cwd = "sub";
    run_result r = run_program("/bin/sh", dir, {"-c", "cat a.txt; echo oops >&2; echo x > b; exit 3"}, opt);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("hello\n", r.out);
    EXPECT_EQ("oops\n", r.err);
    EXPECT_EQ("x\n", dir.read("sub/b"));
}

TEST(incscan_run, rewrites_the_makefile_below_the_delimiter)
{
    scratch_dir dir;
    dir.write(project);
    run_result r = run_incscan(dir, {"-Iinclude", "-Y", "src/main.c", "src/alone.c", "src/util.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kept_part + "\nsrc/main.o: src/util.h include/lib.h\nsrc/util.o: src/util.h include/lib.h\n",
              dir.read("Makefile"));
    EXPECT_EQ(old_makefile, dir.read("Makefile.bak"));

    // A second run over its own output changes nothing, not even the backup.
    std::string first = dir.read("Makefile");
    // The new text equals the Makefile already there, so no backup is made. Otherwise Makefile.bak
    // would now hold the first run's output and the user's original text would be lost.
    r = run_incscan(dir, {"-Iinclude", "-Y", "src/main.c", "src/alone.c", "src/util.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(first, dir.read("Makefile"));
    EXPECT_EQ(old_makefile, dir.read("Makefile.bak"));
}

TEST(incscan_run, makefile_layout_options)
{
    // One run on the sample project: the arguments, the Makefile it should leave and the exact
    // text on the standard error.
    struct layout_case {
        const char* what;
        std::vector<std::string> args;
        std::string makefile;
        std::string err;
    };
    const std::string no_delim = "all:\n\tcc x.c\n";
    // With -w0 no two dependencies share a line, so the target is repeated for each. With -v the
    // comment block after util.h also breaks the line, and src/main.o is named again for lib.h;
    // the block is not repeated for src/util.o. An unreadable source brings a warning but leaves
    // the status at 0.
    const layout_case cases[] = {
        {"no sources: no final newline", {"-Y"}, kept_part, ""},
        {"append old lines", {"-Y", "-a"}, old_makefile, ""},
        {"append old, then new lines", {"-Iinclude", "-Y", "-a", "src/util.c"},
         old_makefile + "\nsrc/util.o: src/util.h include/lib.h\n", ""},
        {"prefix, suffix and width", {"-Iinclude", "-Y", "-pobj/", "-o.obj", "-w0", "src/util.c"},
         kept_part + "\nobj/src/util.obj: src/util.h\nobj/src/util.obj: include/lib.h\n", ""},
        {"verbose", {"-Iinclude", "-Y", "-v", "src/main.c", "src/util.c"},
         kept_part + "\nsrc/main.o: src/util.h\n# src/util.h includes:\n#\tlib.h"
                     "\nsrc/main.o: include/lib.h\nsrc/util.o: src/util.h include/lib.h\n", ""},
        {"other delimiter, not found", {"-Y", "-s#END", "-v"}, old_makefile + "#END\n",
         "incscan: warning:  Adding new delimiting line \"#END\" and dependencies...\n"},
        {"delimiter prefix matches", {"-Y", "-s", "# DO NOT"}, kept_part, ""},
        {"same source twice", {"-Iinclude", "-Y", "src/util.h", "src/util.h"},
         kept_part + "\nsrc/util.o: include/lib.h\nsrc/util.o: include/lib.h\n", ""},
        {"unreadable source", {"-Y", "nope.c"}, kept_part,
         "incscan: warning:  cannot open \"nope.c\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh project, as a run rewrites the Makefile and may leave a backup
        // that would upset the checks of the next one.
        scratch_dir dir;
        dir.write(project);
        run_result r = run_incscan(dir, c.args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.makefile, dir.read("Makefile"));
        if (c.makefile == old_makefile)   // the same text: nothing is touched
            EXPECT_FALSE(dir.exists("Makefile.bak"));
        else
            EXPECT_EQ(old_makefile, dir.read("Makefile.bak"));
    }
    // A Makefile with no delimiter line gets one at its end. Without -v this happens silently,
    // unlike the #END case above, which warns.
    scratch_dir dir;
    dir.write({{"Makefile", no_delim}});
    run_result r = run_incscan(dir, {"-Y"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(no_delim + "# DO NOT DELETE\n", dir.read("Makefile"));
}

TEST(incscan_run, delimiter_is_sought_at_line_starts_in_pieces_of_1023_characters)
{
    // The delimiter has 15 characters, so the long line has 15 + 1100 + 1 = 1116 and falls into
    // pieces of 1023 and 93. The runs of 1023 and 2046 fillers put the delimiter text exactly at
    // the start of a second and a third piece, where a search that forgot about line starts would
    // take it for a match.
    const std::string delim = "# DO NOT DELETE";
    const std::string long_delim = delim + std::string(1100, 'x') + "\n";   // two pieces
    const std::string split_line = std::string(1023, 'y') + delim + "\n";  // 2nd piece matches
    const std::string third_piece = std::string(2046, 'z') + delim + "\n"; // 3rd piece matches
    struct piece_case {
        const char* what;
        std::string old;
        std::vector<std::string> args;
        std::string made;
    };
    // In the first case the copy stops after 1023 characters, in the middle of the line, so the
    // result has no final newline. With -a the other 93 characters follow as old text and the file
    // comes out unchanged. In the last case the real delimiter line comes after the long one, so
    // only "old" is dropped.
    const piece_case cases[] = {
        {"long delimiter line: its first piece ends the copy", "all:\n" + long_delim + "old\n",
         {"-Y"}, "all:\n" + long_delim.substr(0, 1023)},
        {"and the rest of it is old text", "all:\n" + long_delim + "old\n", {"-Y", "-a"},
         "all:\n" + long_delim + "old\n"},
        {"a later piece of a long line is no delimiter line", split_line + "old\n", {"-Y"},
         split_line + "old\n" + delim + "\n"},
        {"nor is any later piece", "all:\n" + third_piece + delim + "\nold\n", {"-Y"},
         "all:\n" + third_piece + delim + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write("Makefile", c.old);
        run_result r = run_incscan(dir, c.args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.made, dir.read("Makefile"));
        if (c.made == c.old)
            EXPECT_FALSE(dir.exists("Makefile.bak"));
        else
            EXPECT_EQ(c.old, dir.read("Makefile.bak"));
    }
}

TEST(incscan_run, makefile_choice_and_mode)
{
    scratch_dir dir;
    // Only the lower-case name and GNUmakefile exist at first, so the run without -f has to settle
    // on makefile and pass GNUmakefile by.
    dir.write({{"makefile", "all:\n"}, {"GNUmakefile", "x:\n"}});
    // An unusual mode, which a newly created file would hardly get by itself. The rewritten
    // makefile has to carry it over from the old one.
    chmod(dir.at("makefile").c_str(), 0751);
    run_result r = run_incscan(dir, {"-Y"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    struct stat st;
    // An assertion that stops the test, as st holds nothing usable if stat fails.
    ASSERT_EQ(0, stat(dir.at("makefile").c_str(), &st));
    EXPECT_EQ(0751u, st.st_mode & 07777);
    EXPECT_EQ("all:\n", dir.read("makefile.bak"));

    // Makefile is preferred to makefile, which make reads first: said once.
    dir.write("Makefile", "#A\n");
    // "#A" does not match the delimiter "#B", so it is kept as ordinary text and "#B" is added
    // below it. The other makefile still shows what the first run wrote.
    r = run_incscan(dir, {"-Y", "-s#B"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("incscan: warning:  both makefile and Makefile exist; writing Makefile, which make "
              "reads only when makefile is absent\n", r.err);
    EXPECT_EQ("#A\n#B\n", dir.read("Makefile"));
    EXPECT_EQ("#A\n", dir.read("Makefile.bak"));
    EXPECT_EQ("all:\n# DO NOT DELETE\n", dir.read("makefile"));

    // A name given with -f is used directly, although both makefile and Makefile exist by now.
    r = run_incscan(dir, {"-Y", "-f", "GNUmakefile"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("x:\n# DO NOT DELETE\n", dir.read("GNUmakefile"));
    EXPECT_EQ("x:\n", dir.read("GNUmakefile.bak"));
}

TEST(incscan_run, makefile_to_standard_output)
{
    scratch_dir dir;
    dir.write(project);
    // With "-" as the name, the output starts at the delimiter line, here the one set by -s, and
    // holds none of the old Makefile's text. The Makefile itself is neither changed nor backed up.
    run_result r = run_incscan(dir, {"-Iinclude", "-Y", "-f-", "-s#X", "src/util.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("#X\n\nsrc/util.o: src/util.h include/lib.h\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(old_makefile, dir.read("Makefile"));
    EXPECT_FALSE(dir.exists("Makefile.bak"));
}

TEST(incscan_run, write_errors_end_with_status_1)
{
    scratch_dir dir;
    dir.write(project);
    run_options full;
    // Writes to this Linux device fail as on a full disk. The loop tries it with the delimiter
    // line alone and with a dependency line as well.
    full.stdout_path = "/dev/full";
    for (auto args : {std::vector<std::string>{"-Y", "-f", "-"},
                      std::vector<std::string>{"-Iinclude", "-Y", "-f", "-", "src/util.c"}}) {
        run_result r = run_incscan(dir, args, full);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("incscan: error:  cannot write \"-\"\n", r.err);
    }

    // A Makefile that cannot be written whole, as on a full disk: the old one comes back.
    run_options small;
    // The text to keep is 67 bytes long, so writing it fails at 50, while the error message needs
    // only 41 and still gets through.
    small.file_size_limit = 50;   // room for the message on the standard error
    run_result r = run_incscan(dir, {"-Iinclude", "-Y", "src/util.c"}, small);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("incscan: error:  cannot write \"Makefile\"\n", r.err);
    EXPECT_EQ(old_makefile, dir.read("Makefile"));
    // The old file was brought back from its backup name, so no backup may be left over.
    EXPECT_FALSE(dir.exists("Makefile.bak"));
}

TEST(incscan_run, fatal_makefile_problems)
{
    // The files serve twice: they are written before the run and compared after it, since a fatal
    // error must leave them as they were.
    struct fatal_case {
        const char* what;
        file_list files;
        std::vector<std::string> args;
        std::string err;
    };
    // A missing file named by -f is an error even when a Makefile exists; there is no falling
    // back. Writing Makefile.bak/x makes Makefile.bak a directory, and a plain file cannot be
    // renamed over one.
    const fatal_case cases[] = {
        {"no makefile", {}, {"-Y", "a.c"}, "incscan: error:  [mM]akefile is not present\n"},
        {"named makefile missing", {{"Makefile", "#\n"}}, {"-fmk"},
         "incscan: error:  cannot open \"mk\"\n"},
        {"backup cannot replace a directory", {{"Makefile", "#\n"}, {"Makefile.bak/x", ""}},
         {"-Y"}, "incscan: error:  cannot rename Makefile to Makefile.bak\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write(c.files);
        run_result r = run_incscan(dir, c.args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err, r.err);
        for (const auto& f : c.files)
            EXPECT_EQ(f.second, dir.read(f.first));
    }
}

TEST(incscan_run, record_limit_from_the_environment)
{
    // Five records: src/main.c, src/util.h, include/lib.h, src/util.c, src/alone.c.
    const std::vector<std::string> args{"-Y", "-Iinclude", "src/main.c", "src/util.c", "src/alone.c"};
    // Writes the project into the caller's directory and runs with the given limit. The directory
    // is passed by reference so that the caller can look at the files afterwards.
    auto run_with = [&](const std::string& limit, scratch_dir& dir) {
        dir.write(project);
        run_options opt;
        opt.env = {"INCSCAN_MAXFILES=" + limit};
        return run_incscan(dir, args, opt);
    };
    scratch_dir all;
    // The limit is tested before a record is added, so the fifth record still fits when four exist
    // and the limit is 5. src/alone.c takes up a record although it gets no line in the Makefile.
    run_result r = run_with("5", all);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    std::string full = all.read("Makefile");
    EXPECT_EQ(kept_part + "\nsrc/main.o: src/util.h include/lib.h\nsrc/util.o: src/util.h include/lib.h\n",
              full);

    // At the limit the run ends as the built-in limit ends it, and the Makefile stays
    // as it was, however far the run got.
    for (const char* limit : {"4", "0003", "1"}) {
        // With 4 the run gets as far as the last source before it fails, with 1 only to the second
        // file. "0003" is read as decimal, and the message shows it as 3, which is what atoi gives
        // for the comparison.
        SCOPED_TRACE(limit);
        scratch_dir dir;
        r = run_with(limit, dir);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string("incscan: error:  out of space: increase MAXFILES\n") +
                      "the limit is " + std::to_string(atoi(limit)) +
                      " files; set INCSCAN_MAXFILES=N in the environment for more\n", r.err);
        EXPECT_EQ(old_makefile, dir.read("Makefile"));
        EXPECT_FALSE(dir.exists("Makefile.bak"));
    }

    // Anything but a positive decimal number ends the run before the Makefile is touched.
    for (const char* bad : {"", "0", "-1", "+5", " 5", "5 ", "12x", "0x10", "2147483648",
                            "99999999999999999999999", "many"}) {
        // 2147483648 is one above the largest 32-bit int, and the long row of nines does not even
        // fit 64 bits. Both have to be refused, not wrapped round or cut down to some other limit.
        // Signs, blanks and trailing letters, which atoi would let pass, are refused too.
        SCOPED_TRACE(bad);
        scratch_dir dir;
        r = run_with(bad, dir);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("incscan: error:  INCSCAN_MAXFILES should be a positive decimal number, not \"" +
                      std::string(bad) + "\"\n", r.err);
        EXPECT_EQ(old_makefile, dir.read("Makefile"));
        EXPECT_FALSE(dir.exists("Makefile.bak"));
    }
}

TEST(incscan_run, compiler_options_in_a_bracket_keep_their_values)
{
    // The option values used below exist as a file and a directory, so a directory taken for a
    // source would show up as a warning on the standard error.
    scratch_dir dir;
    dir.write({{"Makefile", "all:\n"}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""},
               {"inc/b.h", ""}, {"sysinc/s.h", ""}});
    // Each with a file and with a directory as its value: neither becomes a source.
    for (const char* opt : {"-o", "-x", "-include", "-imacros", "-isystem", "-iquote",
                            "-idirafter", "-iprefix", "-iwithprefix", "-iwithprefixbefore",
                            "-isysroot", "-MF", "-MT", "-MQ", "-Xpreprocessor", "-Xassembler",
                            "-Xlinker", "-aux-info", "-u", "-T", "-z", "-U", "-L", "-l", "-A",
                            "-B", "-e", "-specs", "-wrapper", "-dumpbase", "-dumpdir"}) {
        for (const char* value : {"inc/b.h", "sysinc"}) {
            SCOPED_TRACE(std::string(opt) + " " + value);
            // The option stands between two others and before the end marker. If it took one word
            // too many or too few, the bracket or the source a.c after it would be misread.
            run_result r = run_incscan(dir, {"-Y", "-f-", "--", "-O2", opt, value, "-Wall", "--",
                                             "a.c"});
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_EQ("# DO NOT DELETE\n\na.o: a.h\n", r.out);
        }
    }
    // Glued to its value it is one word; outside a bracket -o keeps its own meaning; the
    // end marker is never taken for a value.
    run_result r = run_incscan(dir, {"-Y", "-f-", "--", "-isystemsysinc", "-MFdeps.d", "--",
                                     "-o", ".obj", "a.c", "--", "-MT", "--", "a.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // Two lines, because a.c is named twice. The "--" after -MT closes the second bracket and is
    // not its value; otherwise the last a.c would still be inside. The suffix set between the
    // brackets applies to both lines.
    EXPECT_EQ("# DO NOT DELETE\n\na.obj: a.h\na.obj: a.h\n", r.out);
}

TEST(incscan_run, directories_are_warned_about)
{
    scratch_dir dir;
    // "conf" is a directory reached by an #include. The search only asks whether the name exists,
    // so it is found and listed as a dependency, and the warning comes later, when it cannot be
    // read as text. "src" on the command line gets its own warning and no line in the Makefile.
    dir.write({{"Makefile", "all:\n"}, {"a.c", "#include \"conf\"\n#include \"a.h\"\n"},
               {"a.h", ""}, {"conf/x", ""}, {"src/b.c", "#include \"a.h\"\n"}});
    run_result r = run_incscan(dir, {"-Y", "src", "a.c", "src/b.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("incscan: warning:  \"src\" is a directory, not a source\n"
              "incscan: warning:  cannot open \"conf\"\n", r.err);
    EXPECT_EQ("all:\n# DO NOT DELETE\n\na.o: conf a.h\nsrc/b.o: a.h\n", dir.read("Makefile"));
}

TEST(incscan_run, help_and_version_touch_nothing)
{
    // An ordinary run without a Makefile is fatal, so the second round shows that --help and
    // --version do not look for one.
    for (bool with_makefile : {true, false}) {
        SCOPED_TRACE(with_makefile);
        scratch_dir dir;
        if (with_makefile)
            dir.write("Makefile", "all:\n");
        run_result r = run_incscan(dir, {"--help"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        // Position 0 means that the output begins with the usage line, with nothing before it.
        EXPECT_EQ(0u, r.out.find("usage: incscan [options] source.c ...\n"));
        // The newline and two blanks make each option match only at the start of a help line, not
        // where another option's text mentions it. The blank after "-x" keeps it from matching
        // "-xcc=".
        for (const char* opt : {"\n  -D", "\n  -I", "\n  -Y", "\n  -f", "\n  -p", "\n  -o", "\n  -s",
                                "\n  -w", "\n  -a", "\n  -v", "\n  -m", "\n  -O", "\n  -x ",
                                "\n  -xcc=", "\n  -xsys", "\n  -xphony", "\n  -xd", "\n  -xj",
                                "\n  --",
                                "\nThe manual: man incscan\n"})
            EXPECT_NE(std::string::npos, r.out.find(opt)) << opt;
        r = run_incscan(dir, {"--version"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ("incscan " INCSCAN_VERSION "\n", r.out);
        EXPECT_EQ(with_makefile, dir.exists("Makefile"));
        EXPECT_FALSE(dir.exists("Makefile.bak"));
        if (with_makefile) {
            EXPECT_EQ("all:\n", dir.read("Makefile"));
        }
    }
    // Not alone, --help is a bracket as ever.
    scratch_dir dir;
    dir.write("Makefile", "all:\n");
    // Beside other words, --help opens a bracket with "help" as its end marker, just as --END
    // waits for END. So no help is printed and the Makefile is updated as usual.
    run_result r = run_incscan(dir, {"-Y", "--help", "-v"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("all:\n# DO NOT DELETE\n", dir.read("Makefile"));
}

// Names with a blank, '#' or '$' are written as the compiler's -M output writes them,
// and GNU make reads them back as the files they are, running nothing.
TEST(incscan_run, names_make_cannot_read_are_quoted)
{
    scratch_dir dir;
    // The Makefile has its own rule for "my src.o" so that make has something to build. The prefix
    // $(O) is written unchanged and make expands it to nothing, so the generated lines add their
    // prerequisites to that same target.
    dir.write({{"Makefile", "all: my\\ src.o\nmy\\ src.o: ; @echo built\n"},
               {"my src.c", "#include \"a b/x.h\"\n#include \"e#f.h\"\n#include \"c$d.h\"\n"
                            "#include \"$(shell touch PWNED).h\"\n#include \"sl\\ h.h\"\n"
                            "#include \"plain.h\"\n"},
               {"a b/x.h", ""}, {"e#f.h", ""}, {"c$d.h", ""}, {"$(shell touch PWNED).h", ""},
               {"sl\\ h.h", ""}, {"plain.h", ""}});
    // Each special character is quoted in make's own way: a blank or '#' gets a backslash and '$'
    // is doubled, so c$d.h becomes c$$d.h. In the name that has a backslash before its blank, the
    // backslash is doubled and the blank then gets its own, which makes three in a row.
    run_result r = run_incscan(dir, {"-Y", "-p", "$(O)", "my src.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("all: my\\ src.o\nmy\\ src.o: ; @echo built\n# DO NOT DELETE\n\n"
              "$(O)my\\ src.o: a\\ b/x.h e\\#f.h c$$d.h $$(shell\\ touch\\ PWNED).h sl\\\\\\ h.h\n"
              "$(O)my\\ src.o: plain.h\n",
              dir.read("Makefile"));
    // make finds every prerequisite (a misread name has no rule) and runs nothing.
    run_options sh;
    sh.argv0 = "sh";
    r = run_program("/bin/sh", dir, {"-c", "make -s"}, sh);
    // On failure make's own message is printed, which names the prerequisite it could not find.
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("built\n", r.out);
    // This file would appear if make had expanded the header name that looks like a call of its
    // shell function.
    EXPECT_FALSE(dir.exists("PWNED"));
}

TEST(incscan_run, makefile_fifo_is_refused_without_waiting)
{
    scratch_dir dir;
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does.
    ASSERT_EQ(0, mkfifo(dir.at("Makefile").c_str(), 0600));
    run_options quick;
    // A run that does wait is ended after ten seconds and fails the test, instead of hanging the
    // whole suite.
    quick.timeout_seconds = 10;
    run_result r = run_incscan(dir, {"-Y"}, quick);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("incscan: error:  cannot open \"Makefile\"\n", r.err);
    struct stat st;
    // The FIFO must still be there under its own name, neither renamed to a backup nor replaced by
    // a regular file.
    ASSERT_EQ(0, lstat(dir.at("Makefile").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(dir.exists("Makefile.bak"));
}

TEST(incscan_run, argument_file)
{
    scratch_dir dir;
    dir.write(project);
    dir.write({{"args", "-I\"include\" -Y\n-f - src/util.c\n"}, {"inc\\ dir/lib.h", ""},
               {"args2", "-Iinc\\ dir -Y -f- src/util.c"}, {"empty", ""}});
    // The '@' form is honoured only when it is the sole argument. The newline in the file
    // separates words just as a blank does.
    run_result r = run_incscan(dir, {"@args"});
    EXPECT_EQ(0, r.status);
    // The quotes reach the directory name, so lib.h is not found there.
    EXPECT_EQ("# DO NOT DELETE\n\nsrc/util.o: src/util.h\n", r.out);
    EXPECT_EQ("incscan: warning:  src/util.c (reading src/util.h, line 1): "
              "cannot find include file \"lib.h\"\n"
              "\tnot in \"include\"/lib.h\n",
              r.err);

    r = run_incscan(dir, {"@args2"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // The directory's name holds a backslash and a blank, written as make reads them.
    EXPECT_EQ("# DO NOT DELETE\n\nsrc/util.o: src/util.h inc\\\\\\ dir/lib.h\n", r.out);

    r = run_incscan(dir, {"@empty"});   // no words at all: the default Makefile
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    // This run has already removed the old dependencies, so from here on the Makefile holds
    // kept_part.
    EXPECT_EQ(kept_part, dir.read("Makefile"));

    r = run_incscan(dir, {"-Y", "-f-", "@args"});   // not alone: a source name
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("# DO NOT DELETE\n", r.out);
    EXPECT_EQ("incscan: warning:  cannot open \"@args\"\n", r.err);

    r = run_incscan(dir, {"@missing"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("incscan: error:  cannot open \"missing\"\n", r.err);

    // A FIFO with no writer has no size: no words, and no wait for a writer.
    ASSERT_EQ(0, mkfifo(dir.at("fifo").c_str(), 0600));
    run_options quick;
    quick.timeout_seconds = 10;
    // With no words read this is again a default run, and it leaves the Makefile as the run on the
    // empty file made it.
    r = run_incscan(dir, {"@fifo"}, quick);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kept_part, dir.read("Makefile"));
}

TEST(incscan_run, diagnostics_show_the_program_name_as_invoked)
{
    scratch_dir dir;
    dir.write(project);
    run_options opt;
    // Differs from the plain name in the other tests, to show that messages start with the word
    // the program was called by, directory included.
    opt.argv0 = "./tools/incscan";
    // The options are handled in the order written, so the warning about -q comes out before the
    // bad -s value ends the run. The run stops before any output, so nothing reaches the standard
    // output even with -f-.
    run_result r = run_incscan(dir, {"-Y", "-q", "-f-", "-s", "DO"}, opt);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("./tools/incscan: warning:  ignoring option -q\n"
              "./tools/incscan: error:  -s flag's value should start with '#'.\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(old_makefile, dir.read("Makefile"));
}

// The bundled example project, run as the demo runs it, against its golden Makefile.
// UPDATE_GOLDEN=1 rewrites the golden file from the actual output.
TEST(incscan_run, example_project_matches_golden_makefile)
{
    const std::string example = std::string(INCSCAN_TEST_DIR) + "/../../examples/incscan";
    const std::string golden = std::string(INCSCAN_TEST_DIR) + "/golden/example.Makefile";
    scratch_dir dir;
    // Works on a copy, because the run rewrites the Makefile in place and the bundled example must
    // stay as it is.
    std::filesystem::copy(example, dir.path, std::filesystem::copy_options::recursive);
    run_result r = run_incscan(dir, {"-Iinclude", "-Ilib", "-Ysysinc", "-DUSE_FAST",
                                     "src/main.c", "src/parse.c", "lib/strbuf.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    std::string made = dir.read("Makefile");
    const char* update = getenv("UPDATE_GOLDEN");
    // Only the exact value 1 updates the golden file. It is written before the comparison below,
    // which then passes by itself, so the new file has to be read over by hand. The check of the
    // backup still means something in such a run.
    if (update && strcmp(update, "1") == 0) {
        std::ofstream(golden, std::ios::binary) << made;
    }
    EXPECT_EQ(scratch_dir::read_file(golden), made);
    // The backup has to be the example's own Makefile, byte for byte, as it was before the run.
    EXPECT_EQ(scratch_dir::read_file(example + "/Makefile"), dir.read("Makefile.bak"));
}
