// End-to-end runs ended early: by a memory limit at every point of a run, by each of the
// signals a build system or a user sends while a large input is converted, and by a
// SIGKILL whose temporaries the next run removes. Nothing partial is ever left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

bool is_temporary(const std::string& name) { return name.starts_with(".objxlat-"); }

std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : dir_names(dir))
        if (is_temporary(name))
            found.push_back(name);
    return found;
}

// True when the started run has ended; it is left to be waited for.
bool has_ended(const started_run& run)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == run.pid;
}

// Starts a run and sends it signo as soon as one of its temporaries shows in dir, that
// is while it writes an output; false when the run ended before any showed.
bool signalled_while_writing(const started_run& run, const std::string& dir, int signo)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (!temporaries(dir).empty()) {
            kill(run.pid, signo);
            return true;
        }
        if (has_ended(run))
            return false;
    }
    kill(run.pid, signo);
    return true;
}

// The name of a temporary of process pid.
std::string temporary_of(pid_t pid, int n)
{
    std::string name = ".objxlat-";
    name += std::to_string(pid);
    name += '-';
    name += std::to_string(n);
    return name;
}

// The process id of a process that has ended.
pid_t gone_process()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(ending, out_of_memory_at_any_point_leaves_nothing_partial)
{
    // A sanitizer reserves far more address space than any limit here allows.
    if (sanitized)
        GTEST_SKIP() << "address space limits don't apply under AddressSanitizer";
    scratch_dir s("ending");
    std::vector<function_spec> functions;
    std::vector<std::string> names;
    for (int i = 0; i < 400; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%d", i);
        names.emplace_back(name);
    }
    for (const std::string& n : names)
        functions.push_back({n.c_str(), 200});
    write_program(s, program(functions, 1 << 20), 1 << 20);
    // A compiler's DWARF as well, read by libdw, whose allocations and deep stack frames
    // fail as the run's own do; in finer steps, as it needs less.
    fs::copy_file(std::string(OBJXLAT_TEST_DIR) + "/dwarf_fixtures/classes.dwarf.o",
                  s.at("dwarf.o"));
    struct limits {
        const char* input;
        rlim_t from, to, step;
    };
    for (const limits& l : {limits{"in.o", 4 << 20, 96 << 20, 1 << 20},
                            limits{"dwarf.o", 4 << 20, 16 << 20, 1 << 16}}) {
        SCOPED_TRACE(l.input);
        run_result whole = run_objxlat(s, {l.input, "whole", "x.coff", "d.txt"});
        ASSERT_EQ(0, whole.status);
        const std::string coff_size = std::to_string(fs::file_size(s.at("whole/x.coff")));

        // From too little to start up to enough: the run either completes or says so once,
        // with status 7, and leaves no temporary; each output it left (a source copy, the
        // COFF file before the dump) is whole.
        int ended = 0, out_of_memory = 0;
        for (rlim_t limit = l.from; limit <= l.to; limit += l.step) {
            SCOPED_TRACE(limit);
            std::string dest = std::string("out-") + l.input + "-" + std::to_string(limit);
            run_result r =
                run_objxlat(s, {l.input, dest, "x.coff", "d.txt"}, {.memory_limit = limit});
            if (r.status == 127)
                continue;                   // too little to load the program at all
            if (r.status == 0) {
                ended++;
                EXPECT_EQ("Ended\n", r.out);
                EXPECT_EQ(coff_size, std::to_string(fs::file_size(s.at(dest + "/x.coff"))));
                EXPECT_EQ(read_text(s.at("whole/d.txt")), read_text(s.at(dest + "/d.txt")));
                continue;
            }
            out_of_memory++;
            EXPECT_EQ(7, r.status);
            EXPECT_EQ("objxlat: out of memory\n", r.out);
            EXPECT_EQ("", r.err);
            if (fs::exists(s.at(dest))) {
                for (const std::string& name : dir_names(s.at(dest))) {
                    SCOPED_TRACE(name);
                    if (name == "x.coff")
                        EXPECT_EQ(coff_size, std::to_string(fs::file_size(s.at(dest + "/x.coff"))));
                    else
                        EXPECT_EQ(read_text(s.at("whole/" + name)), read_text(s.at(dest + "/" + name)));
                }
            }
        }
        EXPECT_LT(0, ended);
        EXPECT_LT(2, out_of_memory);
        fs::remove_all(s.at("whole"));
    }
}

TEST(ending, a_signal_removes_the_temporaries_and_leaves_earlier_outputs)
{
    // A large text section and source: each takes a while to write.
    scratch_dir s("ending");
    const uint32_t size = 24 << 20;
    write_program(s, program({{"main", 3}}, size), size);
    const std::string earlier = "earlier output\n";
    int caught = 0;
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        for (int trial = 0; trial < 2; trial++) {
            SCOPED_TRACE(std::to_string(signo) + " trial " + std::to_string(trial));
            fs::remove_all(s.at("out"));
            write_text(s.at("out/x.coff"), earlier);
            write_text(s.at("out/d.txt"), earlier);
            started_run run = start_objxlat(s, {"in.o", "out", "x.coff", "d.txt"});
            bool sent = signalled_while_writing(run, s.at("out"), signo);
            run_result r = finish_objxlat(run);
            caught += sent && r.status == 1;
            EXPECT_TRUE(r.status == 1 || (!sent && r.status == 0)) << r.status;
            EXPECT_EQ("", r.err);
            EXPECT_EQ(std::vector<std::string>{}, temporaries(s.at("out")));
            // Each output is the earlier one or this run's whole one.
            for (const char* name : {"x.coff", "d.txt"}) {
                std::string text = read_text(s.at(std::string("out/") + name));
                EXPECT_TRUE(text == earlier || text.size() > size_t(name[0] == 'x' ? size : 1000))
                    << name;
            }
            if (fs::exists(s.at("out/prog.c"))) {
                EXPECT_EQ(size, fs::file_size(s.at("out/prog.c")));
            }
        }
    }
    EXPECT_LT(0, caught);
}

TEST(ending, the_next_run_removes_what_a_killed_one_left)
{
    scratch_dir s("ending");
    const uint32_t size = 24 << 20;
    write_program(s, program({{"main", 3}}, size), size);
    fs::create_directory(s.at("out"));
    // Another run's temporaries while it still runs (ours stands for it), and names that
    // aren't temporaries of this pattern, stay.
    const std::string live = temporary_of(getpid(), 0);
    const std::vector<std::string> kept = {live, ".objxlat-12x-0", ".objxlat-1-", "keep.txt"};
    for (const std::string& name : kept)
        write_text(s.at("out/" + name), "x");
    write_text(s.at("out/" + temporary_of(gone_process(), 3)), "stale");

    started_run run = start_objxlat(s, {"in.o", "out", "x.coff"});
    bool sent = false;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sent && std::chrono::steady_clock::now() < give_up) {
        for (const std::string& name : temporaries(s.at("out")))
            if (name.starts_with(temporary_of(run.pid, 0).substr(0, name.rfind('-') + 1)))
                sent = kill(run.pid, SIGKILL) == 0;
        if (!sent && has_ended(run))
            break;
    }
    run_result killed = finish_objxlat(run);
    if (sent) {
        EXPECT_EQ(128 + SIGKILL, killed.status);
    }

    run_result r = run_objxlat(s, {"in.o", "out", "x.coff"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    std::vector<std::string> expected = kept;
    expected.push_back("prog.c");
    expected.push_back("x.coff");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, dir_names(s.at("out")));
}
