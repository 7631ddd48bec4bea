// The Makefile survives what a build meets: a write that fails, a last line without
// its newline, a fatal error or a signal while the run is under way, a run killed
// outright, a name that is no regular file, two runs at once and a lock nobody releases.
// Each case runs the built incscan in a fresh scratch directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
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

// What a run must leave alone: a file's bytes, inode and modification time.
struct file_state {
    std::string text;
    ino_t ino = 0;
    timespec mtime{};
    bool operator==(const file_state& o) const
    {
        return text == o.text && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

file_state state_of(const scratch_dir& dir, const std::string& rel)
{
    file_state f;
    struct stat st;
    if (stat(dir.at(rel).c_str(), &st) != 0)
        return f;
    f.text = dir.read(rel);
    f.ino = st.st_ino;
    f.mtime = st.st_mtim;
    return f;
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

TEST(makefile_safety, run_ended_halfway_leaves_the_makefile_as_it_was)
{
    // Each run has written a.o's line and is reading big.c when it ends.
    struct ending {
        const char* what;
        int sig;                        // sent while big.c is read; 0: none
        std::vector<std::string> env;
        long file_size_limit;
        std::string err;                // with remove_temporary: its name is added
        bool remove_temporary = false;  // removed by someone else while big.c is read
        off_t big_size = 0;             // 0: long enough to be caught reading, if need be
    };
    const std::string full = "incscan: error:  out of space: increase MAXFILES\n"
                             "the limit is 3 files; set INCSCAN_MAXFILES=N in the environment for more\n";
    const ending cases[] = {
        {"SIGHUP", SIGHUP, {}, -1, "incscan: error:  got signal 1\n"},
        {"SIGINT", SIGINT, {}, -1, "incscan: error:  got signal 2\n"},
        {"SIGQUIT", SIGQUIT, {}, -1, "incscan: error:  got signal 3\n"},
        {"SIGTERM", SIGTERM, {}, -1, "incscan: error:  got signal 15\n"},
        {"record limit", 0, {"INCSCAN_MAXFILES=3"}, -1, full},
        // The write fails first (the head alone is too long), then the record limit.
        {"failed write, then the record limit", 0, {"INCSCAN_MAXFILES=3"}, 1024, full},
        // The last rename fails, after the old file got its second name.
        {"temporary removed meanwhile", 0, {}, -1, "incscan: error:  cannot rename ", true},
        // Too large to hold: the allocation fails, which unwinds out of the run.
        {"failed allocation", 0, {}, -1, "incscan: error:  cannot allocate mem\n", false,
         off_t(1) << 31},
    };
    std::string head;
    for (int i = 0; i < 100; ++i)
        head += "target" + std::to_string(i) + ": ; @echo line " + std::to_string(i) + "\n";
    const std::string old = head + DELIM + "old.o: old.h\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write({{"Makefile", old}, {"Makefile.bak", "an older backup\n"},
                   {"a.c", "#include \"a.h\"\n"}, {"a.h", ""},
                   {"c.c", "#include \"c.h\"\n"}, {"c.h", ""}});
        // A directive, then a long sparse tail: slow enough to be caught reading.
        dir.write("big.c", "#include \"a.h\"\n");
        bool caught_reading = c.sig || c.remove_temporary;
        off_t big_size = c.big_size ? c.big_size : caught_reading ? off_t(256) << 20 : 4096;
        ASSERT_EQ(0, truncate(dir.at("big.c").c_str(), big_size));
        const std::set<std::string> before = names_in(dir);
        const file_state makefile = state_of(dir, "Makefile");
        const file_state backup = state_of(dir, "Makefile.bak");
        run_options opt;
        opt.env = c.env;
        opt.file_size_limit = c.file_size_limit;
        running_program p = start_incscan(dir, {"-Y", "a.c", "big.c", "c.c"}, opt);
        std::string err = c.err;
        if (caught_reading) {
            bool caught = wait_until_open(p.pid, dir.at("big.c"));
            if (c.sig)
                kill(p.pid, c.sig);
            for (const std::string& n : names_in(dir)) {
                if (c.remove_temporary && n.compare(0, 17, "Makefile.incscan-") == 0) {
                    unlink(dir.at(n).c_str());
                    err += n + " to Makefile\n";
                }
            }
            ASSERT_TRUE(caught) << "the run ended before it was seen reading big.c";
        }
        run_result r = wait_program(p);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(err, r.err);
        EXPECT_TRUE(makefile == state_of(dir, "Makefile"));
        EXPECT_TRUE(backup == state_of(dir, "Makefile.bak"));
        EXPECT_EQ(before, names_in(dir));
    }
}

TEST(makefile_safety, unchanged_text_touches_nothing)
{
    scratch_dir dir;
    dir.write({{"Makefile", "all:\n"}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""}});
    run_result r = run_incscan(dir, {"-Y", "a.c"});
    ASSERT_EQ(0, r.status);
    const file_state made = state_of(dir, "Makefile");
    const file_state backup = state_of(dir, "Makefile.bak");
    EXPECT_EQ("all:\n" + DELIM + "\na.o: a.h\n", made.text);
    EXPECT_EQ("all:\n", backup.text);
    // A time stamp a second run would visibly renew.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = run_incscan(dir, {"-Y", "a.c"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(made == state_of(dir, "Makefile"));
    EXPECT_TRUE(backup == state_of(dir, "Makefile.bak"));
    EXPECT_EQ((std::set<std::string>{"Makefile", "Makefile.bak", "a.c", "a.h"}), names_in(dir));

    // A text that grew by one byte, or lost one, is a change.
    for (const char* other : {"\na.o: a.h\n\n", "\na.o: a.h"}) {
        dir.write("Makefile", "all:\n" + DELIM + other);
        r = run_incscan(dir, {"-Y", "a.c"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(made.text, dir.read("Makefile"));
        EXPECT_EQ("all:\n" + DELIM + other, dir.read("Makefile.bak"));
    }
}

TEST(makefile_safety, stale_temporaries_go_and_held_ones_stay)
{
    scratch_dir dir;
    dir.write({{"Makefile", "all:\n"}, {"sub/Makefile", "sub:\n"},
               {"Makefile.incscan-Ab3dE9", "left by a killed run"},
               {"sub/Makefile.incscan-zzzzzz", "left by a killed run"},
               {"Makefile.incscan-held01", "being written"},
               {"Makefile.incscan-toolong", "not a temporary of ours"},
               {"other.incscan-abcdef", "another Makefile's"}});
    // This test stands for a running incscan: it holds the lock on its temporary.
    int held = open(dir.at("Makefile.incscan-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    run_result r = run_incscan(dir, {"-Y"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ((std::set<std::string>{"Makefile", "Makefile.bak", "Makefile.incscan-held01",
                                     "Makefile.incscan-toolong", "other.incscan-abcdef", "sub"}),
              names_in(dir));
    EXPECT_TRUE(dir.exists("sub/Makefile.incscan-zzzzzz"));
    close(held);

    r = run_incscan(dir, {"-Y", "-f", "sub/Makefile"});
    EXPECT_EQ(0, r.status);
    EXPECT_FALSE(dir.exists("sub/Makefile.incscan-zzzzzz"));
    EXPECT_EQ("sub:\n" + DELIM, dir.read("sub/Makefile"));
    r = run_incscan(dir, {"-Y"});   // unchanged, and yet the now stale one goes
    EXPECT_EQ(0, r.status);
    EXPECT_FALSE(dir.exists("Makefile.incscan-held01"));
}

TEST(makefile_safety, killed_runs_leave_the_old_makefile_or_the_whole_new_one)
{
    // A large head takes a while to copy, and the kill comes at spread-out moments.
    std::string head;
    for (int i = 0; head.size() < (size_t(8) << 20); ++i)
        head += "rule" + std::to_string(i) + ": ; @echo a rule with a fairly long command line\n";
    const std::string old = head + DELIM + "old.o: old.h\n";
    const std::string made = head + DELIM + "\na.o: a.h\n";
    scratch_dir dir;
    dir.write({{"a.c", "#include \"a.h\"\n"}, {"a.h", ""}});
    auto start = std::chrono::steady_clock::now();
    dir.write("Makefile", old);
    ASSERT_EQ(0, run_incscan(dir, {"-Y", "a.c"}).status);
    auto span = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(made, dir.read("Makefile"));
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE(trial);
        // A handled signal undoes the run, unless it came while the result was put in
        // place: then it ends the run as completed.
        int sig = trial % 2 ? SIGTERM : SIGKILL;
        dir.write("Makefile", old);
        unlink(dir.at("Makefile.bak").c_str());
        running_program p = start_incscan(dir, {"-Y", "a.c"});
        std::this_thread::sleep_for(span * (trial / 2) / 10);
        kill(p.pid, sig);
        run_result ended = wait_program(p);
        std::string left = dir.read("Makefile");
        EXPECT_TRUE(left == old || left == made) << left.size() << " bytes";
        if (sig == SIGTERM && ended.status == 0) {
            EXPECT_EQ(made, left);
        } else if (sig == SIGTERM) {
            EXPECT_EQ(old, left);
            EXPECT_FALSE(dir.exists("Makefile.bak"));
        }
        // Between the backup's link and the rename only the backup is new: it names the
        // old file too.
        if (left == made || dir.exists("Makefile.bak")) {
            EXPECT_EQ(old, dir.read("Makefile.bak"));
        }
        // The next run completes the work and clears what the killed one left.
        run_result r = run_incscan(dir, {"-Y", "a.c"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(made, dir.read("Makefile"));
        EXPECT_EQ(old, dir.read("Makefile.bak"));
        EXPECT_EQ((std::set<std::string>{"Makefile", "Makefile.bak", "a.c", "a.h"}), names_in(dir));
    }
}

TEST(makefile_safety, lock_nobody_releases)
{
    scratch_dir dir;
    dir.write({{"Makefile", "all:\n"}, {"a.c", "#include \"a.h\"\n"}, {"a.h", ""}});
    const file_state before = state_of(dir, "Makefile");
    // Anyone who may read the Makefile can hold a shared lock on it.
    int holder = open(dir.at("Makefile").c_str(), O_RDONLY | O_CLOEXEC);   // not for the run
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_SH));
    run_options opt;
    opt.env = {"INCSCAN_LOCK_TIMEOUT=2"};
    run_result r = run_incscan(dir, {"-Y", "a.c"}, opt);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("incscan: warning:  waiting for the lock on \"Makefile\"\n"
              "incscan: error:  gave up waiting for the lock on \"Makefile\" after 2 s\n", r.err);
    EXPECT_TRUE(before == state_of(dir, "Makefile"));
    EXPECT_EQ((std::set<std::string>{"Makefile", "a.c", "a.h"}), names_in(dir));

    // Released while the run waits: the run goes on.
    running_program p = start_incscan(dir, {"-Y", "a.c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(holder);
    r = wait_program(p);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("incscan: warning:  waiting for the lock on \"Makefile\"\n", r.err);
    EXPECT_EQ("all:\n" + DELIM + "\na.o: a.h\n", dir.read("Makefile"));

    for (const char* bad : {"", "-1", "1.5", "x", "86401"}) {
        SCOPED_TRACE(bad);
        opt.env = {std::string("INCSCAN_LOCK_TIMEOUT=") + bad};
        r = run_incscan(dir, {"-Y", "a.c"}, opt);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("incscan: error:  INCSCAN_LOCK_TIMEOUT should be a number of seconds up to "
                  "86400, not \"" + std::string(bad) + "\"\n", r.err);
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
        EXPECT_EQ(old, dir.read("Makefile.bak"));   // the later run found nothing to change
        std::set<std::string> after = before;
        after.insert("Makefile.bak");
        EXPECT_EQ(after, names_in(dir));
    }
}
