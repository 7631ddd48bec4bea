// harness.h: helpers shared by the objxlat tests. A scratch_dir is a fresh directory,
// removed with everything in it when the object goes; run_objxlat starts the built
// program there and captures its exit status and output; the rest read and write whole
// files, compare with golden files and collect what a routine writes to a FILE*.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbase.h"

// Whole content of a file. One that cannot be read gives a marker naming it, so that a
// missing file never compares equal to an empty one, nor to another missing one.
inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing " + path + ">";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whole content of a file as bytes; empty when it cannot be read.
inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes a file, creating its parent directories; throws when it cannot.
inline void write_text(const std::string& path, const std::string& text)
{
    std::filesystem::path p = path;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

// The names in a directory, sorted; hidden ones included, so a leftover temporary shows.
inline std::vector<std::string> dir_names(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compares with golden/<name>; UPDATE_GOLDEN=1 rewrites the file instead.
inline void expect_golden(const std::string& name, const std::string& actual)
{
    std::string path = std::string(OBJXLAT_TEST_DIR) + "/golden/" + name;
    const char* update = std::getenv("UPDATE_GOLDEN");
    if (update && std::strcmp(update, "1") == 0) {
        write_text(path, actual);
        return;
    }
    EXPECT_EQ(read_text(path), actual) << "golden file " << path;
}

// What write(f) writes to the FILE* it is given.
template <typename F> std::string written_text(F write)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

struct db_deleter {
    void operator()(elf_dbase* db) const { dbase_free(db); }
};
using db_ptr = std::unique_ptr<elf_dbase, db_deleter>;

struct scratch_dir {
    std::string path;   // /tmp/objxlat-<tag>-XXXXXX, no trailing '/'

    explicit scratch_dir(const std::string& tag)
    {
        std::string tmpl = "/tmp/objxlat-" + tag + "-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string at(const std::string& rel) const { return path + "/" + rel; }
};

enum class stderr_to {
    captured,       // into run_result::err
    inherited,      // the test's own standard error
    stdout_too,     // into run_result::out, interleaved with standard output
};

struct run_options {
    rlim_t file_size_limit = 0;             // > 0: largest file the run may write
    rlim_t memory_limit = 0;                // > 0: largest address space the run may have
    bool ignore_sigxfsz = false;            // start with SIGXFSZ ignored, else at its default
    stderr_to err = stderr_to::captured;
};

struct run_result {
    int status = -1;    // exit status, or 128 + the signal that ended the run
    std::string out;    // standard output
    std::string err;    // standard error, when captured
};

// A run of the built objxlat that has been started and not yet waited for.
struct started_run {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts the built objxlat with args, in dir.
inline started_run start_objxlat(const scratch_dir& dir, const std::vector<std::string>& args,
                                 const run_options& opt = {})
{
    // Output goes to unlinked files outside dir: no pipe to fill, and nothing in dir
    // that the run did not make.
    auto unlinked = [] {
        char tmpl[] = "/tmp/objxlat-out-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        unlink(tmpl);
        return fd;
    };
    int out_fd = unlinked();
    int err_fd = opt.err == stderr_to::captured ? unlinked() : -1;

    std::vector<char*> argv{const_cast<char*>(OBJXLAT_BIN)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0)
            _exit(127);
        dup2(out_fd, 1);
        if (opt.err != stderr_to::inherited)
            dup2(opt.err == stderr_to::captured ? err_fd : out_fd, 2);
        alarm(60);              // a hang fails the test instead of stopping the suite
        signal(SIGXFSZ, opt.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        if (opt.file_size_limit) {
            rlimit lim{opt.file_size_limit, opt.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (opt.memory_limit) {
            rlimit lim{opt.memory_limit, opt.memory_limit};
            setrlimit(RLIMIT_AS, &lim);
        }
        execv(OBJXLAT_BIN, argv.data());
        _exit(127);
    }
    return {pid, out_fd, err_fd};
}

// Waits for a started run and collects what it wrote.
inline run_result finish_objxlat(const started_run& run)
{
    int ws = 0;
    while (waitpid(run.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    auto slurp = [](int fd) {
        std::string s;
        if (fd < 0)
            return s;
        char buf[4096];
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            s.append(buf, size_t(n));
        close(fd);
        return s;
    };
    run_result r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(run.out_fd);
    r.err = slurp(run.err_fd);
    return r;
}

// Runs the built objxlat with args, in dir, and waits for it.
inline run_result run_objxlat(const scratch_dir& dir, const std::vector<std::string>& args,
                              const run_options& opt = {})
{
    return finish_objxlat(start_objxlat(dir, args, opt));
}
