// harness.h: helpers for tests that need files on disk or a run of the built program.
// A scratch_dir is a fresh temporary directory, removed with everything in it when the
// object goes; run_incscan starts the program with that directory as its working
// directory, without a shell, and captures its exit status and both output streams.
// stderr_of and written_text capture what in-process code writes.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

using file_list = std::vector<std::pair<std::string, std::string>>;   // {path, text}

struct scratch_dir {
    std::string path;   // absolute, no trailing '/'

    scratch_dir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "incscan-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // Absolute name of a path relative to the directory.
    std::string at(const std::string& rel) const { return path + "/" + rel; }

    // Writes one file, creating its parent directories.
    void write(const std::string& rel, const std::string& text) const
    {
        std::filesystem::path p = at(rel);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f)
            throw std::runtime_error("cannot write " + p.string());
    }
    void write(const file_list& files) const
    {
        for (const auto& f : files)
            write(f.first, f.second);
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    // Makes rel a symbolic link whose content is target, exactly as given.
    void symlink(const std::string& target, const std::string& rel) const
    {
        std::filesystem::path p = at(rel);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        if (::symlink(target.c_str(), p.c_str()) != 0)
            throw std::runtime_error("symlink failed: " + p.string());
    }

    bool exists(const std::string& rel) const
    {
        struct stat st;
        return lstat(at(rel).c_str(), &st) == 0;
    }
    // Whole content of a file; throws when it cannot be read.
    std::string read(const std::string& rel) const { return read_file(at(rel)); }

    static std::string read_file(const std::string& name)
    {
        std::ifstream f(name, std::ios::binary);
        if (!f)
            throw std::runtime_error("cannot read " + name);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

struct run_options {
    std::string argv0 = "incscan";   // the program name the diagnostics show
    std::string stdin_path;          // empty: /dev/null
    std::string stdout_path;         // empty: captured; else stdout goes to this file
    std::string cwd;                 // relative to the scratch directory; empty: its top
    unsigned timeout_seconds = 60;   // a run that takes longer is killed by SIGALRM
    long file_size_limit = -1;       // >= 0: largest file the run may write (RLIMIT_FSIZE);
                                     // writes past it fail with EFBIG, like a full disk
    long address_space_limit = -1;   // >= 0: the run's address space (RLIMIT_AS) in bytes
    std::vector<std::string> env;    // "NAME=value" entries added to the environment; the
                                     // caller's INCSCAN_MAXFILES is never passed on
};

struct run_result {
    int status = -1;    // exit status, or -(signal number) when killed by a signal
    std::string out;    // standard output (empty when redirected)
    std::string err;    // standard error
};

struct running_program {
    pid_t pid = -1;
    int out_fd = -1;    // where its standard output and error go
    int err_fd = -1;
};

// Starts program (a path) with argv0 and args, in dir, without waiting for it.
inline running_program start_program(const std::string& program, const scratch_dir& dir,
                                     const std::vector<std::string>& args,
                                     const run_options& opt = {})
{
    // Output goes through unlinked temporary files, so neither stream can fill a pipe
    // while the other is being read.
    std::string tmpl = (std::filesystem::temp_directory_path() / "incscan-out-XXXXXX").string();
    std::vector<char> out_name(tmpl.begin(), tmpl.end()), err_name(tmpl.begin(), tmpl.end());
    out_name.push_back('\0');
    err_name.push_back('\0');
    int out_fd = mkstemp(out_name.data());
    int err_fd = mkstemp(err_name.data());
    if (out_fd < 0 || err_fd < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(out_name.data());
    unlink(err_name.data());

    std::vector<std::string> words;
    words.push_back(opt.argv0);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = opt.env;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "INCSCAN_MAXFILES=", 17) != 0)
            envp.push_back(*e);
    }
    for (auto& w : env_words)
        envp.push_back(w.data());
    envp.push_back(nullptr);
    std::string cwd = opt.cwd.empty() ? dir.path : dir.at(opt.cwd);
    std::string in = opt.stdin_path.empty() ? "/dev/null" : opt.stdin_path;

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in_fd = open(in.c_str(), O_RDONLY);
        int so_fd = opt.stdout_path.empty()
            ? out_fd : open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || so_fd < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in_fd, 0);
        dup2(so_fd, 1);
        dup2(err_fd, 2);
        signal(SIGXFSZ, SIG_DFL);   // as a shell leaves it: the program must cope itself
        if (opt.file_size_limit >= 0) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(opt.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (opt.address_space_limit >= 0) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(opt.address_space_limit);
            setrlimit(RLIMIT_AS, &rl);
        }
        alarm(opt.timeout_seconds);   // survives exec: a hung run ends by SIGALRM
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return {pid, out_fd, err_fd};
}

// Waits for a started program and collects what it wrote.
inline run_result wait_program(const running_program& p)
{
    int ws = 0;
    while (waitpid(p.pid, &ws, 0) < 0 && errno == EINTR) {
    }
    run_result r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? -WTERMSIG(ws) : -1;
    auto slurp = [](int fd) {
        std::string s;
        char buf[4096];
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            s.append(buf, size_t(n));
        close(fd);
        return s;
    };
    r.out = slurp(p.out_fd);
    r.err = slurp(p.err_fd);
    return r;
}

// Runs program (a path) with argv0 and args, in dir, and waits for it.
inline run_result run_program(const std::string& program, const scratch_dir& dir,
                              const std::vector<std::string>& args, const run_options& opt = {})
{
    return wait_program(start_program(program, dir, args, opt));
}

#ifdef INCSCAN_BIN
// Runs the built incscan with args in dir.
inline run_result run_incscan(const scratch_dir& dir, const std::vector<std::string>& args,
                              const run_options& opt = {})
{
    return run_program(INCSCAN_BIN, dir, args, opt);
}
inline running_program start_incscan(const scratch_dir& dir, const std::vector<std::string>& args,
                                     const run_options& opt = {})
{
    return start_program(INCSCAN_BIN, dir, args, opt);
}
#endif

// Makes the working directory dir for the lifetime of the guard (in-process tests of
// code that resolves names relative to the working directory).
struct cwd_guard {
    std::string saved;
    explicit cwd_guard(const std::string& dir)
    {
        saved = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    ~cwd_guard()
    {
        std::error_code ec;
        std::filesystem::current_path(saved, ec);
    }
    cwd_guard(const cwd_guard&) = delete;
    cwd_guard& operator=(const cwd_guard&) = delete;
};

// What fn writes on the standard error. The descriptor is pointed at a temporary
// file for the call, so diagnostics written by any routine are caught.
template <typename F> std::string stderr_of(F fn)
{
    fflush(stderr);
    FILE* tmp = tmpfile();
    if (!tmp)
        throw std::runtime_error("tmpfile failed");
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string s;
    rewind(tmp);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, tmp)) > 0;)
        s.append(buf, n);
    fclose(tmp);
    return s;
}

// What write(f) writes to the FILE* it is given.
template <typename F> std::string written_text(F write)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f)
        throw std::runtime_error("open_memstream failed");
    write(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}
