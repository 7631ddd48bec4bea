// pp_facts.cpp: runs the compiler with its output in temporary files (no pipes to
// juggle) and reads what it printed.
#include "pp_facts.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The compiler is given this process's environment, and POSIX leaves it to the program to declare
// this variable.
extern char** environ;

// A test's kind indexes this table directly, so it must lie between 0 and PP_FEATURE_TESTS - 1.
// The spelling found here goes as it stands into the query text.
const char* const pp_feature_names[PP_FEATURE_TESTS] = {
    "__has_attribute", "__has_cpp_attribute", "__has_c_attribute", "__has_builtin",
    "__has_feature", "__has_extension", "__has_warning", "__has_declspec_attribute",
    "__is_identifier", "__building_module"};

namespace {

// An empty TMPDIR counts as unset, since it would otherwise put the files in the root directory.
std::string temp_dir()
{
    const char* t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A new empty temporary file; its name in `name`.
int make_temp(std::string& name)
{
    name = temp_dir() + "/incscan-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    // The caller owns both the descriptor and the file, and has to close one and unlink the other.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0)
        name = buf.data();
    return fd;
}

// Seeks to the start first because the compiler wrote through a duplicate of this descriptor,
// which shares its offset and leaves it at the end. A last read of 0 means the whole file was
// taken; a negative one makes the result false.
bool read_all(int fd, std::string& out)
{
    out.clear();
    lseek(fd, 0, SEEK_SET);
    char block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        out.append(block, size_t(got));
    return got == 0;
}

// Runs argv with the standard output and error in out and err; status in status.
bool run(const std::vector<std::string>& argv, std::string& out, std::string& err, int& status,
         std::string& message, const sigset_t& mask)
{
    std::string out_name, err_name;
    int out_fd = make_temp(out_name);
    int err_fd = make_temp(err_name);
    if (out_fd < 0 || err_fd < 0) {
        message = "cannot make a temporary file in " + temp_dir();
        if (out_fd >= 0)
            close(out_fd), unlink(out_name.c_str());
        if (err_fd >= 0)
            close(err_fd), unlink(err_name.c_str());
        return false;
    }
    // The names can go at once: the open descriptors keep the files alive, and the space is freed
    // when the last of them closes, however the run ends.
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn
    // returns.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The compiler gets the signal mask the run began with, not the asking thread's.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    // posix_spawnp searches PATH for a name without a slash. It returns the error number instead
    // of setting errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        message = "cannot run " + argv[0] + ": " + strerror(rc);
        close(out_fd);
        close(err_fd);
        return false;
    }
    int st = 0;
    // A signal can interrupt the wait; without the retry the output would be read while the
    // compiler may still be writing it.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    bool ok = read_all(out_fd, out) && read_all(err_fd, err);
    close(out_fd);
    close(err_fd);
    // A normal exit gives its own code and a death by signal gives 128 plus the signal, so SIGKILL
    // (9) becomes 137. A true return only says that the output was read; callers must check status
    // themselves.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    if (!ok)
        message = "cannot read what " + argv[0] + " printed";
    return ok;
}

// Lets "inc//" and "inc" compare equal; the size test keeps the root directory "/" from becoming
// empty.
std::string strip_slashes(std::string d)
{
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

// The first lines of the compiler's complaint, for a message.
std::string first_lines(const std::string& err)
{
    std::string s;
    size_t pos = 0;
    // Takes at most three lines and joins them with "; ", so "a\nb\nc\nd" gives "a; b; c".
    for (int i = 0; i < 3 && pos < err.size(); ++i) {
        size_t nl = err.find('\n', pos);
        if (nl == std::string::npos)
            nl = err.size();
        s.append(i ? "; " : "").append(err, pos, nl - pos);
        pos = nl + 1;
    }
    return s;
}

} // namespace

bool pp_query_compiler(pp_facts& f, const std::vector<std::string>& user_dirs,
                       std::string& message)
{
    // The macros come on standard output and the -v text, with the search list, on standard error.
    // -x must precede /dev/null, whose name has no suffix to tell the language. The directory
    // lists are appended to, so f should come in with them empty.
    std::vector<std::string> argv{f.compiler};
    argv.insert(argv.end(), f.flags.begin(), f.flags.end());
    for (const char* w : {"-E", "-dM", "-v", "-x"})
        argv.emplace_back(w);
    argv.push_back(f.language);
    argv.emplace_back("/dev/null");
    std::string out, err;
    int status = 0;
    // With a null new set, pthread_sigmask only reads the mask. It is kept from the first call, so
    // later queries from other threads start the compiler with the same one.
    if (!f.child_mask_known) {
        pthread_sigmask(SIG_SETMASK, nullptr, &f.child_mask);
        f.child_mask_known = true;
    }
    if (!run(argv, out, err, status, message, f.child_mask))
        return false;
    if (status != 0) {
        message = f.compiler + " could not tell its predefined macros (status " +
                  std::to_string(status) + "): " + first_lines(err);
        return false;
    }
    f.predefined = out;
    f.clang = err.find("clang version ") != std::string::npos;
    // The search list between its two headings and "End of search list."
    int state = 0;
    size_t pos = 0;
    bool found_list = false;
    while (pos < err.size()) {
        size_t nl = err.find('\n', pos);
        if (nl == std::string::npos)
            nl = err.size();
        std::string line = err.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.rfind("#include \"...\" search starts here:", 0) == 0) {
            state = 1;
            found_list = true;
        } else if (line.rfind("#include <...> search starts here:", 0) == 0) {
            state = 2;
            found_list = true;
        } else if (line.rfind("End of search list.", 0) == 0) {
            state = 0;
        } else if (state && !line.empty() && line[0] == ' ') {
            std::string d = line.substr(1);
            const char* fw = " (framework directory)";
            if (d.size() > strlen(fw) && d.compare(d.size() - strlen(fw), strlen(fw), fw) == 0)
                continue;
            (state == 1 ? f.quote_dirs : f.bracket_dirs).push_back(d);
        }
    }
    // A list with headings but no directories is accepted; only missing headings are an error.
    if (!found_list) {
        message = f.compiler + " did not print its include search list";
        return false;
    }
    // The -I directories come first; the rest are system directories. The compiler
    // drops an -I directory that -isystem or -idirafter also names (however spelled):
    // what it lists for it then is the system one.
    std::vector<std::string> mine;
    for (const std::string& d : user_dirs)
        mine.push_back(strip_slashes(d));
    std::vector<std::pair<dev_t, ino_t>> system_given;
    for (size_t i = 0; i < f.flags.size(); ++i) {
        const std::string& w = f.flags[i];
        for (const char* opt : {"-isystem", "-idirafter"}) {
            size_t len = strlen(opt);
            if (w.compare(0, len, opt) != 0)
                continue;
            // The directory may be joined to the option ("-isysteminc") or be the next word
            // ("-isystem inc"). An option that ends the flags gives an empty name and is skipped.
            std::string d = w.size() > len ? w.substr(len) : i + 1 < f.flags.size() ? f.flags[i + 1] : "";
            // Device and inode identify a directory however its path is spelled, so "inc" and
            // "./inc" match.
            struct stat st;
            if (!d.empty() && stat(d.c_str(), &st) == 0)
                system_given.emplace_back(st.st_dev, st.st_ino);
        }
    }
    bool user = true;
    for (const std::string& d : f.bracket_dirs) {
        bool is_mine = false;
        for (const std::string& m : mine)
            if (m == d || strip_slashes(d) == m)
                is_mine = true;
        struct stat st;
        if (is_mine && !system_given.empty() && stat(d.c_str(), &st) == 0)
            for (const auto& id : system_given)
                if (id.first == st.st_dev && id.second == st.st_ino)
                    is_mine = false;
        // Once one directory is not the user's, all later ones count as system too. With user
        // directories a and b, the list a, b, /usr/include gives false, false, true. One entry is
        // pushed per directory, keeping the indexes of both vectors in step.
        user = user && is_mine;
        f.bracket_system.push_back(!user);
    }
    return true;
}

bool pp_query_features(pp_facts& f, const std::vector<std::pair<int, std::string>>& tests,
                       std::string& message)
{
    // Each answer as 31 bits, one #if per bit, after a marker; nothing else is printed.
    std::string q;
    std::vector<std::pair<int, std::string>> asked;
    for (const auto& t : tests) {
        // Answers already in f.features are not asked again, and the loop below drops repeats
        // within this batch. If nothing remains, the compiler is not run.
        if (f.features.count(t))
            continue;
        bool seen = false;
        for (const auto& a : asked)
            if (a == t)
                seen = true;
        if (seen)
            continue;
        asked.push_back(t);
        const char* op = pp_feature_names[t.first];
        // The marker carries the test's index in asked, which ties the answer back to it. The
        // "defined" guard makes a compiler without the operator skip the whole group instead of
        // failing on it.
        q += "#if defined " + std::string(op) + "\n@" + std::to_string(asked.size() - 1) + "\n";
        // An #if only tells zero from nonzero, so a value has to be read bit by bit, lowest first.
        // A value of 5 prints 1, 0, 1 and then 28 zeros, which the reader below adds up as 1 + 4.
        for (int b = 0; b < 31; ++b)
            q += "#if (" + std::string(op) + "(" + t.second + ") >> " + std::to_string(b) +
                 ") & 1\n1\n#else\n0\n#endif\n";
        q += "#endif\n";
    }
    if (asked.empty())
        return true;
    std::string name;
    int fd = make_temp(name);
    if (fd < 0) {
        message = "cannot make a temporary file in " + temp_dir();
        return false;
    }
    bool wrote = write(fd, q.data(), q.size()) == ssize_t(q.size());
    close(fd);
    if (!wrote) {
        unlink(name.c_str());
        message = "cannot write a temporary file in " + temp_dir();
        return false;
    }
    std::vector<std::string> argv{f.compiler};
    argv.insert(argv.end(), f.flags.begin(), f.flags.end());
    for (const char* w : {"-E", "-P", "-x"})
        argv.emplace_back(w);
    argv.push_back(f.language);
    argv.push_back(name);
    std::string out, err;
    int status = 0;
    // Uses the signal mask saved by pp_query_compiler, which therefore has to come first. run
    // returns only after the compiler has ended, so the query file can then be removed, whether or
    // not the run succeeded.
    bool ran = run(argv, out, err, status, message, f.child_mask);
    unlink(name.c_str());
    if (!ran)
        return false;
    if (status != 0) {
        message = f.compiler + " could not answer the feature tests: " + first_lines(err);
        return false;
    }
    // "@i" then its 31 bits; a test whose operator the compiler lacks prints no marker.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t b = out.find_first_not_of(" \t\n", pos);
        if (b == std::string::npos)
            break;
        size_t e = out.find_first_of(" \t\n", b);
        if (e == std::string::npos)
            e = out.size();
        words.push_back(out.substr(b, e - b));
        pos = e;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i][0] != '@')
            continue;
        size_t idx = size_t(strtoul(words[i].c_str() + 1, nullptr, 10));
        // The last bit is at i + 31, so a marker with fewer than 31 words after it is ignored.
        if (idx >= asked.size() || i + 31 >= words.size())
            continue;
        long long v = 0;
        for (int bit = 0; bit < 31; ++bit)
            if (words[i + 1 + size_t(bit)] == "1")
                v |= 1LL << bit;
        f.features[asked[idx]] = v;
        // Steps over the bits; the loop's own increment then lands on the next marker.
        i += 31;
    }
    // A test whose operator this compiler lacks stays unanswered; the caller says so
    // for the one it needs.
    return true;
}
