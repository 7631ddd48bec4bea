// The Makefile survives what a build meets: a write that fails, a last line without
// its newline, a signal while the run is under way, a name that is no regular file, and
// two runs at once. Each case runs the built incscan in a fresh scratch directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "harness.h"

namespace {

const std::string DELIM = "# DO NOT DELETE\n";

// Every name in the directory (no "." or ".."), to see that nothing is left behind.
std::set<std::string> names_in(const scratch_dir& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.insert(n);
        }
        closedir(d);
    }
    return names;
}

bool is_symlink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Waits until process pid holds path open; false when it ends or 30 seconds pass first.
bool wait_until_open(pid_t pid, const std::string& path)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        DIR* d = opendir(fds.c_str());
        if (!d)
            return false;
        bool seen = false;
        while (dirent* e = readdir(d)) {
            char target[4096];
            std::string link = fds + "/" + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target);
            if (n > 0 && std::string(target, size_t(n)) == path)
                seen = true;
        }
        closedir(d);
        if (seen)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void make_sparse(const scratch_dir& dir, const std::string& rel, off_t size)
{
    dir.write(rel, "");
    ASSERT_EQ(0, truncate(dir.at(rel).c_str(), size));
}

}  // namespace

TEST(makefile_safety, failed_write_puts_the_old_makefile_back)
{
    std::string old;
    for (int i = 0; i < 100; ++i)
        old += "target" + std::to_string(i) + ": ; @echo line " + std::to_string(i) + "\n";
    scratch_dir dir;
    dir.write({{"Makefile", old}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""}});
    chmod(dir.at("Makefile").c_str(), 0640);
    const std::set<std::string> before = names_in(dir);

    // A file-size limit fails the write instead of killing the run; then a run that
    // can write works on the original.
    run_options small;
    small.file_size_limit = 1024;
    run_result r = run_incscan(dir, {"-Y", "a.c"}, small);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("incscan: error:  cannot write \"Makefile\"\n", r.err);
    EXPECT_EQ(old, dir.read("Makefile"));
    EXPECT_EQ(before, names_in(dir));
    struct stat st;
    ASSERT_EQ(0, stat(dir.at("Makefile").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    r = run_incscan(dir, {"-Y", "a.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(old + DELIM + "\na.o: a.h\n", dir.read("Makefile"));
    EXPECT_EQ(old, dir.read("Makefile.bak"));
}

TEST(makefile_safety, last_line_without_newline)
{
    struct newline_case {
        const char* what;
        std::string old;
        std::vector<std::string> args;
        std::string made;
    };
    const newline_case cases[] = {
        {"no delimiter: a newline comes first", "all:\n\ttrue", {},
         "all:\n\ttrue\n" + DELIM + "\na.o: a.h\n"},
        {"delimiter as the last line: copied as it is", "all:\n# DO NOT DELETE", {},
         "all:\n# DO NOT DELETE\na.o: a.h\n"},
        {"old dependency lines kept", "all:\n" + DELIM + "old.o: x.h", {"-a"},
         "all:\n" + DELIM + "old.o: x.h\na.o: a.h\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write({{"Makefile", c.old}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""}});
        std::vector<std::string> args{"-Y"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("a.c");
        run_result r = run_incscan(dir, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(c.made, dir.read("Makefile"));
        if (c.old.find('#') == std::string::npos) {   // a second run finds the added delimiter
            r = run_incscan(dir, args);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ(c.made, dir.read("Makefile"));
        }
    }
}

TEST(makefile_safety, handled_signal_keeps_the_lines_written_so_far)
{
    const std::string old = "all:\n" + DELIM + "old.o: old.h\n";
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(sig);
        scratch_dir dir;
        dir.write({{"Makefile", old}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""},
                   {"c.c", "#include \"c.h\"\n"}, {"c.h", ""}});
        make_sparse(dir, "big.c", off_t(256) << 20);   // slow enough to be caught reading
        running_program p = start_incscan(dir, {"-Y", "a.c", "big.c", "c.c"});
        bool caught = wait_until_open(p.pid, dir.at("big.c"));
        kill(p.pid, sig);
        run_result r = wait_program(p);
        ASSERT_TRUE(caught) << "the run ended before it was seen reading big.c";
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("incscan: error:  got signal " + std::to_string(sig) + "\n", r.err);
        EXPECT_EQ("all:\n" + DELIM + "\na.o: a.h", dir.read("Makefile"));
        EXPECT_EQ(old, dir.read("Makefile.bak"));
    }
}

TEST(makefile_safety, only_a_regular_file_is_rewritten)
{
    scratch_dir dir;
    dir.write({{"real.mk", "all:\n"}, {"sub/x", ""}});
    dir.symlink("/dev/null", "null.mk");
    dir.symlink("/dev/zero", "zero.mk");
    dir.symlink("real.mk", "link.mk");
    for (const char* name : {"null.mk", "zero.mk", "sub"}) {
        SCOPED_TRACE(name);
        run_result r = run_incscan(dir, {"-Y", "-f", name});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string("incscan: error:  cannot open \"") + name + "\"\n", r.err);
        EXPECT_FALSE(dir.exists(std::string(name) + ".bak"));
    }
    EXPECT_TRUE(is_symlink(dir.at("null.mk")));
    EXPECT_TRUE(is_symlink(dir.at("zero.mk")));
    EXPECT_TRUE(dir.exists("sub/x"));

    // A link to a regular file is followed for the test; the link itself goes to the
    // backup and a regular file takes its name.
    run_result r = run_incscan(dir, {"-Y", "-f", "link.mk"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("all:\n" + DELIM, dir.read("link.mk"));
    EXPECT_FALSE(is_symlink(dir.at("link.mk")));
    EXPECT_TRUE(is_symlink(dir.at("link.mk.bak")));
    EXPECT_EQ("all:\n", dir.read("real.mk"));
}

TEST(makefile_safety, concurrent_runs_end_as_serial_runs)
{
    const std::string old = "CC = cc\nall:\n\t$(CC) m.c\n" + DELIM + "old.o: old.h\n";
    const std::string made = "CC = cc\nall:\n\t$(CC) m.c\n" + DELIM + "\nm.o: a.h\nbig.o: a.h\n";
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        scratch_dir dir;
        dir.write({{"Makefile", old}, {"m.c", "#include \"a.h\"\n"}, {"a.h", ""}});
        // A directive, then a long sparse tail: long enough for the runs to meet.
        dir.write("big.c", "#include \"a.h\"\n");
        ASSERT_EQ(0, truncate(dir.at("big.c").c_str(), off_t(8) << 20));
        const std::set<std::string> before = names_in(dir);
        running_program first = start_incscan(dir, {"-Y", "m.c", "big.c"});
        running_program second = start_incscan(dir, {"-Y", "m.c", "big.c"});
        run_result r1 = wait_program(first);
        run_result r2 = wait_program(second);
        EXPECT_EQ(0, r1.status);
        EXPECT_EQ("", r1.err);
        EXPECT_EQ(0, r2.status);
        EXPECT_EQ("", r2.err);
        EXPECT_EQ(made, dir.read("Makefile"));
        EXPECT_EQ(made, dir.read("Makefile.bak"));   // the later run backed up the earlier's result
        std::set<std::string> after = before;
        after.insert("Makefile.bak");
        EXPECT_EQ(after, names_in(dir));
    }
}
