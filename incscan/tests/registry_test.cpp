// The include registry: search order, path folding, links and their duplicate check.
#include <gtest/gtest.h>

#include "harness.h"
#include "registry.h"

namespace {

struct registry_test : testing::Test {
    // The test framework builds a new fixture for each test, so every test starts with a registry
    // of its own and count() sees no records from another.
    include_registry reg;

    std::string normalized(std::string path)
    {
        // normalize_path edits a zero-terminated buffer in place, so it gets a writable copy.
        // Returning buf.data() reads up to the first zero byte, which drops what a shortened path
        // leaves behind it.
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back('\0');
        normalize_path(reg, buf.data());
        return buf.data();
    }
    include_record* find(const char* includer, const char* name, bool quoted, bool trace = false)
    {
        return find_include(reg, includer, name, quoted, trace);
    }
    int count() const { return int(reg.records.size()); }
};

// Turns a null record into text, so a failed search can stand in a table of expected paths.
std::string path_of(const include_record* r) { return r ? r->path : "(none)"; }

}  // namespace

TEST_F(registry_test, normalize_path_folds_dir_dotdot_pairs)
{
    scratch_dir dir;
    dir.mkdir("real/sub");
    dir.symlink("real/sub", "lnk");
    // A relative link target counts from the link's own directory, so d/lnk2 leads to real/sub.
    // Its parent is real, not d, and folding "d/lnk2/.." would name another file.
    dir.symlink("../real/sub", "d/lnk2");
    cwd_guard in(dir.path);
    // A pair folds when a plain name stands before "..", whether or not that directory exists: a
    // and b are never made here. Inner pairs go first, so "a/b/../../c" becomes "a/../c" and then
    // "c". A leading "..", the root and "." have nothing to give up and stay.
    const std::pair<const char*, const char*> cases[] = {
        {"src/../inc/x.h", "inc/x.h"},
        {"a/b/../../c", "c"},
        {"a/b/c/../../../d/e/../f", "d/f"},
        {"../x.h", "../x.h"},
        {"/../x.h", "/../x.h"},
        {"./x.h", "./x.h"},
        {"a/./../b", "a/./../b"},
        {"a/../../b", "../b"},
        {"a//b///c", "a/b/c"},
        {"//a/b/../c", "/a/c"},
        {"a/b/", "a/b"},
        {"a/..", ""},
        {"/", "/"},
        {"", ""},
        {"lnk/../x.h", "lnk/../x.h"},          // a symbolic link's parent is elsewhere
        {"d/lnk2/../x.h", "d/lnk2/../x.h"},    // tested as d/lnk2, not as lnk2
        {"d/x/../lnk/../y", "d/y"},          // d/lnk is no link: lnk is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, normalized(c.first));
    }
}

TEST_F(registry_test, too_many_symbolic_links_is_fatal)
{
    scratch_dir dir;
    dir.mkdir("t");
    // One link more than there are slots, so that the last one finds none free.
    for (int i = 0; i < MAXDIRS + 1; ++i) {
        std::string link = "l";
        link += std::to_string(i);
        dir.symlink("t", link);
    }
    cwd_guard in(dir.path);
    for (int i = 0; i < MAXDIRS; ++i) {
        std::string up = "l";
        up += std::to_string(i) + "/../x";
        normalized(up);
        normalized(up);   // remembered: no new slot
    }
    // The link's number is written out and has to follow MAXDIRS: with a limit of 63 the loop
    // remembers l0 to l62, and l63 is the first new one. The exit happens in a child process, so
    // the test itself goes on.
    EXPECT_EXIT(normalized("l63/../x"), testing::ExitedWithCode(1),
                "^incscan: error:  out of \\.\\. dirs, increase MAXDIRS\n$");
}

TEST_F(registry_test, find_include_search_order)
{
    scratch_dir dir;
    dir.write({
        {"x.h", ""}, {"src/x.h", ""}, {"src/y.h", ""}, {"src/main.c", ""},
        {"inc1/z.h", ""}, {"inc2/z.h", ""}, {"inc2/w.h", ""}, {"inc1/sub/v.h", ""},
    });
    cwd_guard in(dir.path);
    reg.search_path = {"inc1", "inc2", dir.path};
    std::string abs = dir.at("src/y.h");
    struct search_case {
        const char* includer;
        // A std::string because one case uses the absolute path, known only at run time.
        std::string name;
        bool quoted;
        std::string expected;
    };
    // All cases share one registry, and a name once found keeps its record, so each case needs a
    // name no earlier case has used. "y.h" and "src/y.h" count as different names.
    const search_case cases[] = {
        {"src/main.c", "x.h", true, "x.h"},           // working directory first
        {"src/main.c", "y.h", true, "src/y.h"},       // then beside the includer
        {"src/main.c", "z.h", true, "inc1/z.h"},      // then the directories, in order
        {"src/main.c", "w.h", false, "inc2/w.h"},
        {"src/main.c", "sub/v.h", false, "inc1/sub/v.h"},
        {"inc1/sub/v.h", "../z.h", true, "inc1/z.h"}, // composed beside, then folded
        {"main.c", "src/y.h", true, "src/y.h"},
        {"src/main.c", abs, false, abs},              // absolute names are tested as they are
        {"src/main.c", "nothere.h", true, "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, path_of(find(c.includer, c.name.c_str(), c.quoted)));
    }
}

TEST_F(registry_test, angle_include_never_looks_beside_the_includer)
{
    scratch_dir dir;
    dir.write({{"src/y.h", ""}, {"y.h", ""}});
    cwd_guard in(dir.path);
    // y.h lies both in the working directory and beside the includer, but the search path is empty
    // and an angle include tries nothing else. The failed search must not leave a record behind.
    EXPECT_EQ(nullptr, find("src/main.c", "y.h", false));
    EXPECT_EQ(0, count());
}

TEST_F(registry_test, one_name_stands_for_one_file)
{
    scratch_dir dir;
    dir.write({{"a/h.h", ""}, {"b/h.h", ""}});
    cwd_guard in(dir.path);
    include_record* first = find("a/main.c", "h.h", true);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("a/h.h", first->path);
    EXPECT_EQ("h.h", first->name);
    // No directory is set for this angle include, so a search would find nothing. The name alone
    // leads back to the first record, and b/h.h never gets one.
    EXPECT_EQ(first, find("b/main.c", "h.h", false));
    EXPECT_EQ(1, count());
}

TEST_F(registry_test, computed_include_record_is_never_found_again)
{
    scratch_dir dir;
    dir.write({{"h.h", ""}});
    cwd_guard in(dir.path);
    include_record* first = find("main.c", "h.h", true);
    // Registered without a name, this record is still found as "h.h", its path.
    include_record* second_src = register_file(reg, "h.h", nullptr);   // same name, later
    first->flags |= COMPUTED_INCLUDE;
    EXPECT_EQ(second_src, find("main.c", "h.h", true));
    second_src->flags |= COMPUTED_INCLUDE;
    // With both records flagged the file is searched for again and gets a third record. Being
    // unflagged, that one is found by the next call.
    include_record* fresh = find("main.c", "h.h", true);
    EXPECT_NE(first, fresh);
    EXPECT_NE(second_src, fresh);
    EXPECT_EQ(3, count());
    EXPECT_EQ(fresh, find("main.c", "h.h", true));
}

TEST_F(registry_test, trace_notes_every_place_tried)
{
    scratch_dir dir;
    dir.mkdir("inc");
    cwd_guard in(dir.path);
    // Joined with "/m.h" this directory makes a path of 1020 + 4 = 1024 characters, and 1033 with
    // "//nowhere/q.h". The notes must show both in full.
    reg.search_path = {"inc", std::string(1020, 'd')};
    std::string err = stderr_of([&] {
        EXPECT_EQ(nullptr, find("src/main.c", "m.h", true, true));
        EXPECT_EQ(nullptr, find("src/main.c", "/nowhere/q.h", true, true));
        EXPECT_EQ(nullptr, find("src/main.c", "a.h", false, true));
    });
    std::string long_dir = std::string(1020, 'd');
    // A missing absolute name is still tried beside the includer and in the directories. Short
    // joined paths are noted with the double slash folded, the long one with it kept. The angle
    // include a.h starts at inc.
    EXPECT_EQ("\tnot in m.h\n\tnot in src/m.h\n\tnot in inc/m.h\n"
              "\tnot in " + long_dir + "/m.h\n"
              "\tnot in /nowhere/q.h\n\tnot in src/nowhere/q.h\n\tnot in inc/nowhere/q.h\n"
              "\tnot in " + long_dir + "//nowhere/q.h\n"
              "\tnot in inc/a.h\n\tnot in " + long_dir + "/a.h\n",
              err);
    EXPECT_EQ("", stderr_of([&] { find("src/main.c", "m.h", true); }));   // untraced: silent
}

TEST_F(registry_test, angle_include_with_no_directories_is_not_found)
{
    // There is no built-in directory: a system header is found only if search_path names its
    // place.
    EXPECT_EQ(nullptr, find("main.c", "stdio.h", false));
}

TEST_F(registry_test, link_include_records_each_child_once)
{
    include_record* p = register_file(reg, "src/main.c", nullptr);
    include_record* a = register_file(reg, "a.h", "a.h");
    include_record* b = register_file(reg, "b.h", "b.h");
    include_record* c = register_file(reg, "x.c", "x.c");
    link_include(p, a, true);
    link_include(p, b, true);
    link_include(p, c, true);
    EXPECT_EQ("", stderr_of([&] { link_include(p, a, false); }));   // without -m: silent
    EXPECT_EQ((std::vector<include_record*>{a, b, c}), p->includes);
    // merged runs parallel to includes, with one entry per child that starts at 0.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), p->merged);

    EXPECT_EQ("incscan: warning:  src/main.c includes b.h more than once!\n"
              "Already have\n\ta.h\n\tb.h\n\tx.c\n",
              stderr_of([&] {
                  link_include(p, b, true);
                  link_include(p, c, true);   // a repeated .c file draws nothing
              }));

    // For a parent with a computed include a repeated child is no cause for a warning, but it is
    // still not added twice.
    p->flags |= COMPUTED_INCLUDE;
    EXPECT_EQ("", stderr_of([&] { link_include(p, a, true); }));
    EXPECT_EQ(3u, p->includes.size());
}

TEST_F(registry_test, registry_holds_maxfiles_records)
{
    // register_file does not look for an existing record: the same path takes a new slot each
    // time, so one name is enough to fill the registry.
    for (int i = 0; i < MAXFILES; ++i)
        register_file(reg, "f.c", nullptr);
    EXPECT_EQ(MAXFILES, count());
    EXPECT_EXIT(register_file(reg, "g.c", nullptr), testing::ExitedWithCode(1),
                "^incscan: error:  out of space: increase MAXFILES\nthe limit is " +
                    std::to_string(MAXFILES) +
                    " files; set INCSCAN_MAXFILES=N in the environment for more\n$");
}

TEST_F(registry_test, clear_listing_marks_keeps_other_flags)
{
    include_record* a = register_file(reg, "a.c", nullptr);
    include_record* b = register_file(reg, "b.h", "b.h");
    a->flags = LISTED | SCANNED | NOTED;
    b->flags = LISTED | FINISHED;
    std::vector<include_record*> listed{a, b};
    // The function gets just this list, so a marked record has to be in it to be cleared. It
    // removes the LISTED bit alone and empties the list for the next source.
    clear_listing_marks(listed);
    EXPECT_EQ(SCANNED | NOTED, a->flags);
    EXPECT_EQ(FINISHED, b->flags);
    EXPECT_TRUE(listed.empty());
}
