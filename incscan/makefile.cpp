// makefile.cpp: everything incscan writes into the Makefile. Before the first source
// the old Makefile becomes the backup and a new one takes its name, holding the old text
// up to the delimiter line; after each source its include graph is walked and written
// as "object: path path ..." lines, wrapped at a width.
//
// The Makefile is never left broken: it is locked for the run so that concurrent runs
// follow one another, its name always refers to a whole file (the new one replaces it in
// one rename), a failed write puts the previous file back, and the output goes out in
// whole pieces that a signal handler can still write.
#include "makefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

static void write_out(dependency_writer& w, const char* p, size_t n)
{
    if (n > 0 && fwrite(p, 1, n, w.out) != n)
        w.write_failed = true;
}

void writer_flush(dependency_writer& w)
{
    // A signal arriving now would have the handler write these bytes a second time.
    signals_held held;
    write_out(w, w.buffer.get(), w.pending.load(std::memory_order_relaxed));
    w.pending.store(0, std::memory_order_release);
}

void writer_write_pending(const dependency_writer& w)
{
    size_t n = w.pending.load(std::memory_order_acquire);
    if (w.out_fd >= 0)
        write_all(w.out_fd, w.buffer.get(), n);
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
// not yet written.
static void use_stream(dependency_writer& w, FILE* out, bool owned)
{
    setvbuf(out, nullptr, _IONBF, 0);
    w.out = out;
    w.owns_out = owned;
    w.out_fd = fileno(out);
}

// Opens the Makefile and locks it for the run. Once the lock is granted the name must
// still refer to the locked file: a run that held the lock meanwhile has replaced it,
// and this run then works on that run's result. Gives the locked descriptor and the
// file's status; only a regular file (or a link to one) is accepted.
static int lock_makefile(const char* name, struct stat* st)
{
    for (;;) {
        // Non-blocking, so that a FIFO named as the Makefile cannot stall the run.
        int fd = open(name, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            report_fatal("cannot open \"%s\"\n", name);
        if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
            close(fd);
            report_fatal("cannot open \"%s\"\n", name);
        }
        int r;
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0)
            return fd;   // a file system without locks: the run goes on unserialised
        struct stat now;
        if (stat(name, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino)
            return fd;
        close(fd);
    }
}

// Creates the new Makefile under a scratch name beside it, locked and with the old
// file's mode, then gives it the Makefile's name in one rename, so that the name never
// refers to a missing or an unlocked file.
static FILE* create_makefile(dependency_writer& w, const char* name, mode_t mode)
{
    std::string scratch = std::string(name) + ".XXXXXX";
    int fd = mkstemp(scratch.data());
    if (fd >= 0) {
        fchmod(fd, mode);
        w.new_lock_fd = dup(fd);
        if (w.new_lock_fd >= 0)
            flock(w.new_lock_fd, LOCK_EX);
        if (rename(scratch.c_str(), name) != 0) {
            unlink(scratch.c_str());
            close(fd);
            fd = -1;
        }
    }
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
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
        struct stat probe;
        if (stat("Makefile", &probe) == 0)
            name = "Makefile";
        else if (stat("makefile", &probe) == 0)
            name = "makefile";
        else
            report_fatal("[mM]akefile is not present\n");
    }
    struct stat st;
    w.lock_fd = lock_makefile(name, &st);
    std::string backup = std::string(name) + ".bak";
    unlink(backup.c_str());
    // The backup becomes a second name of the old file, so the Makefile's name stays in
    // place until the new file replaces it; where links are not to be had, a rename.
    if (link(name, backup.c_str()) != 0 && rename(name, backup.c_str()) != 0)
        report_fatal("cannot rename %s to %s\n", name, backup.c_str());
    w.backup_name = backup;
    w.output_name = name;
    int in_fd = open(backup.c_str(), O_RDONLY | O_NONBLOCK);
    FILE* in = in_fd < 0 ? nullptr : fdopen(in_fd, "r");
    if (!in)
        report_fatal("cannot open \"%s\"\n", backup.c_str());
    // From the scratch file's creation until the whole head is written, signals wait:
    // the run never leaves the scratch name behind, nor a Makefile without its head.
    signals_held held;
    use_stream(w, create_makefile(w, name, st.st_mode & 07777), true);

    size_t delim_len = delimiter.size();
    bool found = false;
    char last = '\n';   // the last character copied
    char line[1024];
    while (size_t n = read_piece(in, line)) {
        put(w, line, n);
        last = line[n - 1];
        if (line[0] == '#' && n >= delim_len && memcmp(line, delimiter.data(), delim_len) == 0) {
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

void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base)
{
    const output_layout& layout = w.layout;
    std::string& piece = w.piece;
    w.output_started = true;
    long long n = (long long)record->path.size() + 1;
    if (w.current_width + n > layout.line_width || source != w.current_source) {
        w.current_source = source;
        piece.assign(1, '\n').append(layout.object_prefix).append(base).append(layout.object_suffix);
        piece.append(": ").append(record->path);
        w.current_width = (long long)piece.size();
    } else {
        piece.assign(1, ' ').append(record->path);
        w.current_width += n;
    }
    put_piece(w);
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

void finish_makefile(dependency_writer& w)
{
    if (w.output_started)
        put(w, "\n", 1);
    writer_flush(w);
    bool failed = w.write_failed || fflush(w.out) != 0 || ferror(w.out);
    w.out_fd = -1;
    if (w.owns_out) {
        failed = fclose(w.out) != 0 || failed;
        w.out = nullptr;
        w.owns_out = false;
    }
    // Put back while the new file is still locked, so no other run takes up the broken one.
    if (failed && !w.backup_name.empty())
        rename(w.backup_name.c_str(), w.output_name.c_str());
    for (int* fd : {&w.new_lock_fd, &w.lock_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (failed)
        report_fatal("cannot write \"%s\"\n", w.output_name.c_str());
}
