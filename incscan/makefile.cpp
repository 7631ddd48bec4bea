// makefile.cpp: everything incscan writes into the Makefile. Before the first source
// the old Makefile's text up to the delimiter line is copied into a temporary beside it;
// after each source its include graph is walked and written as "object: path path ..."
// lines, wrapped at a width; when the run completes the temporary takes the Makefile's
// name and the old file becomes the backup.
//
// The Makefile is replaced whole or not at all: it is locked for the run so that
// concurrent runs follow one another, the new text is built under a temporary name that
// any failure or handled signal removes, and an unchanged text leaves every file as it was.
#include "makefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "diag.h"
#include "registry.h"

std::string object_base_name(const char* name)
{
    std::string base = name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return base;
}

// Reads one piece of at most 1023 characters, up to and including a newline, into
// line. Gives the length, 0 at the end of the file. Bytes are counted rather than
// left to a terminating null, so a null inside a line is copied like any byte.
static size_t read_piece(FILE* in, char (&line)[1024])
{
    size_t n = 0;
    while (n < sizeof line - 1) {
        int c = getc(in);
        if (c == EOF)
            break;
        line[n++] = char(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return n;
}

// write(2) until every byte is out; false when the descriptor refuses some.
static bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

namespace {
// Holds off every signal while it lives.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};
}  // namespace

// Follows the new text against the old file while they agree.
static void compare_with_old(dependency_writer& w, const char* p, size_t n)
{
    char old[8192];
    while (w.same_as_old && n > 0) {
        size_t k = n < sizeof old ? n : sizeof old;
        ssize_t got = pread(w.lock_fd, old, k, off_t(w.compared));
        if (got != ssize_t(k) || memcmp(old, p, k) != 0) {
            w.same_as_old = false;
            return;
        }
        w.compared += (long long)k;
        p += k;
        n -= k;
    }
}

static void write_out(dependency_writer& w, const char* p, size_t n)
{
    if (n == 0)
        return;
    if (fwrite(p, 1, n, w.out) != n)
        w.write_failed = true;
    if (w.temp_made)
        compare_with_old(w, p, n);
}

void writer_flush(dependency_writer& w)
{
    // A signal arriving now would have the handler write these bytes a second time.
    signals_held held;
    write_out(w, w.buffer.get(), w.pending.load(std::memory_order_relaxed));
    w.pending.store(0, std::memory_order_release);
}

void writer_abandon_on_signal(const dependency_writer& w)
{
    if (w.temp_made)
        unlink(w.temp_name.get());
    else if (w.out_fd >= 0)
        write_all(w.out_fd, w.buffer.get(), w.pending.load(std::memory_order_acquire));
}

void writer_abandon(dependency_writer& w)
{
    signals_held held;
    if (w.temp_made) {
        unlink(w.temp_name.get());
        w.temp_made = false;
    } else {
        writer_flush(w);
    }
}

static void put(dependency_writer& w, const char* p, size_t n)
{
    size_t at = w.pending.load(std::memory_order_relaxed);
    if (at + n > WRITER_BUFFER_SIZE) {
        writer_flush(w);
        at = 0;
    }
    if (n > WRITER_BUFFER_SIZE) {
        signals_held held;
        write_out(w, p, n);
        return;
    }
    memcpy(w.buffer.get() + at, p, n);
    w.pending.store(at + n, std::memory_order_release);
}

static void put_piece(dependency_writer& w) { put(w, w.piece.data(), w.piece.size()); }

// The writer's own buffer is the only one, so the signal handler sees every byte
// not yet written to the standard output.
static void use_stream(dependency_writer& w, FILE* out, bool owned)
{
    setvbuf(out, nullptr, _IONBF, 0);
    w.out = out;
    w.owns_out = owned;
    w.out_fd = owned ? -1 : fileno(out);
}

namespace {
// How long a run has been waiting for the Makefile's lock, over every try.
struct lock_wait {
    const char* name;
    long timeout_ms;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool noted = false;   // the user has been told
};
}  // namespace

// Takes the exclusive lock on fd. After a second of waiting the user is told whose lock
// is awaited, and after the timeout the run ends. False: the file system has no locks.
static bool wait_for_lock(int fd, lock_wait& wait)
{
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        long waited = long(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - wait.start).count());
        if (waited >= wait.timeout_ms)
            report_fatal("gave up waiting for the lock on \"%s\" after %ld s\n", wait.name,
                         wait.timeout_ms / 1000);
        if (!wait.noted && waited >= 1000) {
            report_warning("waiting for the lock on \"%s\"\n", wait.name);
            wait.noted = true;
        }
        std::this_thread::sleep_for(nap);
        if (nap < std::chrono::milliseconds(50))
            nap *= 2;
    }
}

// Opens the Makefile and locks it for the run. Once the lock is granted the name must
// still refer to the locked file: a run that held the lock meanwhile has replaced it,
// and this run then works on that run's result. Gives the locked descriptor and the
// file's status; only a regular file (or a link to one) is accepted.
static int lock_makefile(const char* name, struct stat* st, long timeout_ms)
{
    lock_wait wait{name, timeout_ms};
    for (;;) {
        // Non-blocking, so that a FIFO named as the Makefile cannot stall the run.
        int fd = open(name, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            report_fatal("cannot open \"%s\"\n", name);
        if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
            close(fd);
            report_fatal("cannot open \"%s\"\n", name);
        }
        if (!wait_for_lock(fd, wait))
            return fd;   // a file system without locks: the run goes on unserialised
        struct stat now;
        if (stat(name, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino)
            return fd;
        close(fd);
    }
}

// The temporaries of a Makefile are named "<name>.incscan-" and six characters.
static const char TEMP_MARK[] = ".incscan-";
constexpr size_t TEMP_UNIQUE = 6;

// Removes the temporaries that killed runs left beside the Makefile. A running incscan
// holds the lock on its temporary, so one whose lock can be had is stale.
static void remove_stale_temporaries(const char* name)
{
    const char* slash = strrchr(name, '/');
    std::string dir = slash ? std::string(name, size_t(slash - name + 1)) : std::string("./");
    std::string base = slash ? slash + 1 : name;
    std::string stem = base + TEMP_MARK;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len != stem.size() + TEMP_UNIQUE || strncmp(e->d_name, stem.c_str(), stem.size()) != 0)
            continue;
        std::string path = dir + e->d_name;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            unlink(path.c_str());
        close(fd);
    }
    closedir(d);
}

// Creates the temporary beside the Makefile, locked and with the old file's mode.
static FILE* create_temporary(dependency_writer& w, const char* name, mode_t mode)
{
    std::string tmpl = std::string(name) + TEMP_MARK + std::string(TEMP_UNIQUE, 'X');
    w.temp_name = std::make_unique<char[]>(tmpl.size() + 1);
    memcpy(w.temp_name.get(), tmpl.c_str(), tmpl.size() + 1);
    int fd;
    {
        // Until its name is known the signal path could not remove it.
        signals_held held;
        fd = mkostemp(w.temp_name.get(), O_CLOEXEC);
        if (fd >= 0)
            w.temp_made = true;
    }
    FILE* out = nullptr;
    if (fd >= 0) {
        fchmod(fd, mode);
        w.new_lock_fd = dup(fd);
        if (w.new_lock_fd >= 0)
            flock(w.new_lock_fd, LOCK_EX);
        out = fdopen(fd, "w");
        if (!out)
            close(fd);
    }
    if (!out)
        report_fatal("cannot open \"%s\"\n", name);
    return out;
}

void prepare_makefile(dependency_writer& w, const char* name)
{
    const std::string& delimiter = w.layout.delimiter_line;
    if (name && strcmp(name, "-") == 0) {
        use_stream(w, stdout, false);
        w.piece = delimiter;
        w.piece.push_back('\n');
        put_piece(w);
        return;
    }
    if (!name) {
        struct stat upper, lower;
        bool have_upper = stat("Makefile", &upper) == 0;
        bool have_lower = stat("makefile", &lower) == 0;
        if (have_upper && have_lower &&
            (upper.st_dev != lower.st_dev || upper.st_ino != lower.st_ino))
            report_warning("both makefile and Makefile exist; writing Makefile, which make "
                           "reads only when makefile is absent\n");
        if (have_upper)
            name = "Makefile";
        else if (have_lower)
            name = "makefile";
        else
            report_fatal("[mM]akefile is not present\n");
    }
    struct stat st;
    w.lock_fd = lock_makefile(name, &st, w.lock_timeout_ms);
    w.output_name = name;
    remove_stale_temporaries(name);
    int in_fd = dup(w.lock_fd);
    FILE* in = in_fd < 0 ? nullptr : fdopen(in_fd, "r");
    if (!in)
        report_fatal("cannot open \"%s\"\n", name);
    use_stream(w, create_temporary(w, name, st.st_mode & 07777), true);

    // Only a piece that starts a line can be the delimiter line.
    size_t delim_len = delimiter.size();
    bool found = false;
    char last = '\n';   // the last character copied
    char line[1024];
    while (size_t n = read_piece(in, line)) {
        put(w, line, n);
        bool line_start = last == '\n';
        last = line[n - 1];
        if (line_start && line[0] == '#' && n >= delim_len &&
            memcmp(line, delimiter.data(), delim_len) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (w.layout.verbose)
            report_warning("Adding new delimiting line \"%s\" and dependencies...\n",
                           delimiter.c_str());
        // A last line without its newline would otherwise run into the delimiter.
        w.piece.clear();
        if (last != '\n')
            w.piece.push_back('\n');
        w.piece.append(delimiter).push_back('\n');
        put_piece(w);
    } else if (w.layout.append_old) {
        char block[8192];
        while (size_t n = fread(block, 1, sizeof block, in))
            put(w, block, n);
    }
    fclose(in);
    writer_flush(w);
}

// Whether a name may hold a character make reads otherwise (' ', '\t', '#', '$', all
// below '%'): eight bytes at a time, since almost no name does.
static bool may_need_quoting(std::string_view s)
{
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        memcpy(&w, s.data() + i, 8);
        if ((w - ones * '%') & ~w & highs)   // some byte is below '%'
            return true;
    }
    for (; i < s.size(); ++i)
        if ((unsigned char)s[i] < '%')
            return true;
    return false;
}

std::string_view make_name(std::string_view name, std::string& scratch)
{
    bool plain = true;
    if (may_need_quoting(name))
        for (char c : name)
            if (c == ' ' || c == '\t' || c == '#' || c == '$')
                plain = false;
    if (plain)
        return name;
    scratch.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == ' ' || c == '\t') {
            for (size_t k = i; k > 0 && name[k - 1] == '\\'; --k)
                scratch.push_back('\\');
            scratch.push_back('\\');
        } else if (c == '#') {
            scratch.push_back('\\');
        } else if (c == '$') {
            scratch.push_back('$');
        }
        scratch.push_back(c);
    }
    return scratch;
}

void write_entry(dependency_writer& w, std::string_view path, const void* source, const char* base)
{
    const output_layout& layout = w.layout;
    std::string& piece = w.piece;
    w.output_started = true;
    long long n = (long long)path.size() + 1;
    if (w.current_width + n > layout.line_width || source != w.current_source) {
        w.current_source = source;
        piece.assign(1, '\n').append(layout.object_prefix).append(make_name(base, w.quoted_base));
        piece.append(layout.object_suffix).append(": ").append(path);
        w.current_width = (long long)piece.size();
    } else {
        piece.assign(1, ' ').append(path);
        w.current_width += n;
    }
    put_piece(w);
}

void write_phony_target(dependency_writer& w, const std::string& path)
{
    w.output_started = true;
    w.current_source = nullptr;
    w.piece.assign(1, '\n').append(path).push_back(':');
    put_piece(w);
}

void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base)
{
    const output_layout& layout = w.layout;
    std::string& piece = w.piece;
    write_entry(w, make_name(record->path, w.quoted_path), source, base);
    if (layout.verbose && !record->includes.empty() && !(record->flags & NOTED)) {
        record->flags |= NOTED;
        w.current_source = nullptr;
        piece.assign(1, '\n').append("# ").append(record->path).append(" includes:");
        for (include_record* e : record->includes)
            piece.append("\n#\t").append(e->name);
        put_piece(w);
    }
}

void list_dependencies(dependency_writer& w, include_record* record, include_record* source,
                       const char* base)
{
    // Depth-first, pre-order, with an explicit stack: include chains can be far deeper
    // than the call stack should be.
    struct frame {
        include_record* rec;
        size_t next;   // next entry of rec->includes to visit
    };
    if (record->flags & LISTED)
        return;
    record->flags |= LISTED;
    w.listed.push_back(record);
    if (record != source)
        write_dependency(w, record, source, base);
    std::vector<frame> stack{{record, 0}};
    while (!stack.empty()) {
        frame& top = stack.back();
        if (top.next >= top.rec->includes.size()) {
            stack.pop_back();
            continue;
        }
        include_record* child = top.rec->includes[top.next++];
        if (child->flags & LISTED)
            continue;
        child->flags |= LISTED;
        w.listed.push_back(child);
        if (child != source)
            write_dependency(w, child, source, base);
        stack.push_back({child, 0});   // invalidates top
    }
}

// Puts the complete temporary in the Makefile's place; the old file keeps the backup
// name. Signals are held off by the caller, so this is one step for them. Until the new
// file has the Makefile's name the previous backup waits under a temporary name, so that
// a rename that fails leaves the Makefile and its backup as they were.
static void replace_makefile(dependency_writer& w)
{
    const char* name = w.output_name.c_str();
    const char* temp = w.temp_name.get();
    std::string backup = w.output_name + ".bak";
    // A killed run's leftover of this name goes as a stale temporary; where no name can
    // be had, the previous backup goes at once.
    std::string saved = w.output_name + TEMP_MARK + std::string(TEMP_UNIQUE, 'X');
    w.temp_made = false;   // one way or the other it is gone when this returns
    bool have_saved = false;
    struct stat st;
    if (lstat(backup.c_str(), &st) == 0) {
        int fd = mkostemp(saved.data(), O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            have_saved = rename(backup.c_str(), saved.c_str()) == 0;
            if (!have_saved)
                unlink(saved.c_str());
        }
        if (!have_saved)
            unlink(backup.c_str());
    }
    // Where the backup's name cannot be had back (a link this run may not remove, in a
    // sticky directory), the previous backup goes rather than stay as a temporary.
    auto put_back_saved = [&]() {
        if (have_saved && rename(saved.c_str(), backup.c_str()) != 0)
            unlink(saved.c_str());
    };
    // The backup becomes a second name of the old file, so the Makefile's name stays in
    // place until the new file replaces it; where links are not to be had, a rename.
    bool moved = false;
    if (link(name, backup.c_str()) != 0) {
        if (rename(name, backup.c_str()) != 0) {
            unlink(temp);
            put_back_saved();
            report_fatal("cannot rename %s to %s\n", name, backup.c_str());
        }
        moved = true;
    }
    if (rename(temp, name) != 0) {
        if (moved)
            rename(backup.c_str(), name);
        else
            unlink(backup.c_str());
        unlink(temp);
        put_back_saved();
        report_fatal("cannot rename %s to %s\n", temp, name);
    }
    if (have_saved)
        unlink(saved.c_str());
}

void finish_makefile(dependency_writer& w)
{
    if (w.output_started)
        put(w, "\n", 1);
    writer_flush(w);
    bool failed = w.write_failed || fflush(w.out) != 0 || ferror(w.out);
    // From here the run either completes or leaves the Makefile as it was.
    signals_held held;
    w.out_fd = -1;
    if (w.owns_out) {
        failed = fclose(w.out) != 0 || failed;
        w.out = nullptr;
        w.owns_out = false;
    }
    if (w.temp_made) {
        struct stat old;
        bool same = !failed && w.same_as_old && fstat(w.lock_fd, &old) == 0 &&
                    old.st_size == off_t(w.compared);
        if (failed || same) {
            unlink(w.temp_name.get());
            w.temp_made = false;
        } else {
            replace_makefile(w);
        }
    }
    for (int* fd : {&w.new_lock_fd, &w.lock_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (failed)
        report_fatal("cannot write \"%s\"\n", w.output_name.c_str());
    w.committed = true;
}
