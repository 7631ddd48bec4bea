// hostfs.cpp: opening, creating and testing files on the host for the converter's own
// backslash paths. Nothing here blocks on a FIFO.
#include "hostfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

std::string host_path(const std::string& path)
{
    std::string host = path;
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

int host_open_read(const std::string& path)
{
    // A terminal named by the input never becomes the run's controlling one.
    return open(host_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// Kernel pseudo-file systems: their "regular files" are the state of the kernel and of
// processes (an environment, a memory map of any size), never a source.
static bool is_pseudo_file_system(int fd)
{
#if defined(__linux__)
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return true;                    // can't tell: not taken for an ordinary one
    static const unsigned long pseudo[] = {
        0x9fa0,       // proc
        0x62656572,   // sysfs
        0x64626720,   // debugfs
        0x74726163,   // tracefs
        0x73636673,   // securityfs
        0x27e0eb,     // cgroup
        0x63677270,   // cgroup2
        0x1cd1,       // devpts
        0xcafe4a11,   // bpf
        0x62656570,   // configfs
        0x6165676c,   // pstore
        0xde5e81e4,   // efivarfs
        0x65735543,   // fusectl
        0xf97cff8c,   // selinuxfs
        0x43415d53,   // smackfs
        0x5a3c69f0,   // apparmorfs
        0x42494e4d,   // binfmt_misc
        0x6e736673,   // nsfs
        0x09041934,   // anonymous inodes
        0x7655821,    // resctrl
        0xabba1974,   // xenfs
        0x9fa2,       // usbdevfs
    };
    for (unsigned long magic : pseudo)
        if ((unsigned long)(fs.f_type) == magic)
            return true;
#else
    (void)fd;
#endif
    return false;
}

int host_open_source(const std::string& path, host_file_id* id, const char** refusal)
{
    *refusal = nullptr;
    // Opening alone does something to some devices (a tape rewinds, a FIFO's waiting
    // writer goes on): what isn't a regular file is refused unopened. What is opened is
    // looked at again, as the name may have been given another file meanwhile.
    struct stat st;
    if (stat(host_path(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *refusal = "not a regular file";
        return -1;
    }
    int fd = host_open_read(path);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        *refusal = "not a regular file";
    else if (is_pseudo_file_system(fd))
        *refusal = "a file of a kernel pseudo-file system";
    if (*refusal) {
        close(fd);
        return -1;
    }
    id->device = uint64_t(st.st_dev);
    id->inode = uint64_t(st.st_ino);
    id->size = uint64_t(st.st_size);
    // Group permissions are for the source's group; a copy made by this run has the run's
    // group, so it keeps them only where that is the source's group.
    id->mode = uint32_t(st.st_mode & (st.st_gid == getegid() ? 0777 : 0707));
    return fd;
}

// Opening without blocking keeps a FIFO without a reader from stopping the run; the
// flag is cleared again once the file is open.
static int open_nonblocking(const std::string& host, int flags, mode_t mode = 0)
{
    int fd = open(host.c_str(), flags | O_NONBLOCK, mode);
    if (fd >= 0) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

int host_open_write(const std::string& path)
{
    std::string host = host_path(path);
    int fd = open_nonblocking(host, O_WRONLY | O_TRUNC);
    if (fd >= 0)
        return fd;
    // Created with write permission, so that it isn't read-only.
    fd = open_nonblocking(host, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return HOST_CREATE_FAILED;
    close(fd);
    fd = open_nonblocking(host, O_WRONLY | O_TRUNC);
    return fd >= 0 ? fd : HOST_REOPEN_FAILED;
}

host_output::~host_output() { host_output_discard(this); }

// The run's temporaries, for the signal handler and host_out_of_memory.
static host_run_files* volatile armed = nullptr;
static const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Holds off the ending signals while it lives, so that a slot and the file it names
// change together.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : ending_signals)
            sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

// Only async-signal-safe calls: the run may be anywhere, inside malloc or stdio too.
static void remove_temporaries()
{
    host_run_files* files = armed;
    if (!files)
        return;
    for (int i = 0; i < HOST_TEMP_SLOTS; i++)
        if (files->used[i])
            unlink(files->temp[i]);
}

static void handle_ending_signal(int)
{
    remove_temporaries();
    _exit(HOST_SIGNAL_STATUS);
}

static void write_all(int fd, const char* text)
{
    for (size_t left = strlen(text); left > 0;) {
        ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void host_out_of_memory()
{
    signals_held held;
    // What the run printed comes first; the stream's buffer exists already or is empty.
    fflush(stdout);
    write_all(1, "objxlat: out of memory\n");
    remove_temporaries();
    _exit(HOST_NO_MEMORY_STATUS);
}

constexpr size_t STACK_RESERVE = 1 << 20;
constexpr size_t PAGE_STEP = 4096;

// A fault while the stack is being grown can only mean there is no room for it.
static void handle_no_stack_room(int)
{
    write_all(1, "objxlat: out of memory\n");
    _exit(HOST_NO_MEMORY_STATUS);
}

// Touches the lowest `bytes` of its frame; gives an address of it, so that the room is
// used and stays.
__attribute__((noinline)) static uintptr_t touch_stack(size_t bytes)
{
    volatile char room[STACK_RESERVE];
    for (size_t i = STACK_RESERVE - bytes; i < STACK_RESERVE; i += PAGE_STEP)
        room[i] = 0;
    return reinterpret_cast<uintptr_t>(&room[0]) + room[STACK_RESERVE - bytes];
}

void host_reserve_stack()
{
    // The handler needs a stack of its own, as the fault is one of having none.
    static char handler_stack[1 << 16];
    stack_t alt = {}, old_alt = {};
    alt.ss_sp = handler_stack;
    alt.ss_size = sizeof handler_stack;
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handle_no_stack_room;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // A stack limit below twice the room (ulimit -s) is left half of it for the run.
    struct rlimit limit;
    size_t bytes = STACK_RESERVE;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < 2 * STACK_RESERVE)
        bytes = size_t(limit.rlim_cur / 2) / PAGE_STEP * PAGE_STEP;
    if (bytes == 0 || sigaltstack(&alt, &old_alt) != 0)
        return;
    if (sigaction(SIGSEGV, &sa, &old) == 0) {
        (void)touch_stack(bytes);
        sigaction(SIGSEGV, &old, nullptr);
    }
    sigaltstack(&old_alt, nullptr);
}

static void handle_failed_allocation()
{
    host_run_files* files = armed;
    if (files && files->optional_depth > 0)
        throw std::bad_alloc();
    host_out_of_memory();
}

host_optional_memory::host_optional_memory()
{
    if (host_run_files* files = armed)
        files->optional_depth++;
}

host_optional_memory::~host_optional_memory()
{
    if (host_run_files* files = armed)
        files->optional_depth--;
}

void host_arm(host_run_files* files)
{
    armed = files;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handle_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : ending_signals)
        sigaddset(&sa.sa_mask, s);
    static_assert(sizeof files->before / sizeof files->before[0] ==
                  sizeof ending_signals / sizeof ending_signals[0]);
    for (int i = 0; i < 4; i++) {
        struct sigaction& old = files->before[i];
        if (sigaction(ending_signals[i], nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &sa, nullptr);
    }
    files->new_before = std::set_new_handler(handle_failed_allocation);
}

void host_disarm()
{
    host_run_files* files = armed;
    if (!files)
        return;
    std::set_new_handler(files->new_before);
    for (int i = 0; i < 4; i++)
        if (files->before[i].sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &files->before[i], nullptr);
    armed = nullptr;
}

// Takes a free slot for the temporary at host path temp; -1 when none is free or the
// name doesn't fit one. Signals are held by the caller.
static int take_slot(const std::string& temp)
{
    host_run_files* files = armed;
    if (!files)
        return -1;
    if (temp.size() >= size_t(HOST_TEMP_PATH))
        return -2;
    for (int i = 0; i < HOST_TEMP_SLOTS; i++)
        if (!files->used[i]) {
            memcpy(files->temp[i], temp.c_str(), temp.size() + 1);
            files->used[i] = 1;
            return i;
        }
    return -2;
}

static void release_slot(host_output* out)
{
    if (out->slot >= 0 && armed)
        armed->used[out->slot] = 0;
    out->slot = -1;
}

// A name for the temporary in the output's directory that no other file has: the
// process id tells concurrent runs apart, the count a name left by an earlier one.
// When the run is armed, the name is in a slot before the file exists, and signals are
// held until both are there.
static int create_temporary(const std::string& dir, host_output* out, mode_t mode)
{
    std::string* temp = &out->temp;
    for (unsigned n = 0; n < 1000; n++) {
        *temp = dir + ".objxlat-" + std::to_string(getpid()) + "-" + std::to_string(n);
        signals_held held;
        int slot = take_slot(*temp);
        if (slot == -2)
            return -1;
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            out->slot = slot;
            return fd;
        }
        if (slot >= 0)
            armed->used[slot] = 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int host_output_open(host_output* out, const std::string& path, int mode)
{
    host_output_discard(out);
    out->path = path;
    std::string host = host_path(path);
    struct stat st;
    bool exists = lstat(host.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return HOST_CREATE_FAILED;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        int fd = host_open_write(path);
        out->fd = fd >= 0 ? fd : -1;
        return fd;
    }
    // A file made with permissions of its own replaces whatever is there, as a copy of
    // a read-only source must on the next run; any other output leaves alone a file it
    // may not write.
    if (mode == HOST_KEEP_MODE && exists && S_ISREG(st.st_mode) && access(host.c_str(), W_OK) != 0)
        return HOST_CREATE_FAILED;
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    // Created with the permissions asked for, the umask taking its part.
    int fd = create_temporary(dir, out, mode == HOST_KEEP_MODE ? 0666 : mode_t(mode & 0777));
    if (fd < 0) {
        out->temp.clear();
        return HOST_CREATE_FAILED;
    }
    out->fd = fd;
    if (mode == HOST_KEEP_MODE && exists && S_ISREG(st.st_mode) &&
        fchmod(fd, st.st_mode & 0777) != 0) {
        host_output_discard(out);
        return HOST_CREATE_FAILED;
    }
    // A directory that hands its own group to new files gives the permissions asked for
    // to a group other than the run's: those are not for it.
    struct stat made;
    if (mode != HOST_KEEP_MODE && (mode & 070) != 0 &&
        (fstat(fd, &made) != 0 || (made.st_gid != getegid() &&
                                   fchmod(fd, made.st_mode & 0707) != 0))) {
        host_output_discard(out);
        return HOST_CREATE_FAILED;
    }
    return fd;
}

bool host_output_commit(host_output* out)
{
    bool ok = true;
    if (out->fd >= 0) {
        ok = close(out->fd) == 0;
        out->fd = -1;
    }
    if (!out->temp.empty()) {
        std::string place = host_path(out->path);
        signals_held held;
        ok = ok && rename(out->temp.c_str(), place.c_str()) == 0;
        if (!ok)
            unlink(out->temp.c_str());
        release_slot(out);
        out->temp.clear();
    }
    return ok;
}

void host_output_discard(host_output* out)
{
    if (out->fd >= 0) {
        close(out->fd);
        out->fd = -1;
    }
    if (!out->temp.empty()) {
        signals_held held;
        unlink(out->temp.c_str());
        release_slot(out);
        out->temp.clear();
    }
}

// ".objxlat-PID-N" with PID and N decimal: the process id, or 0 when name isn't one.
static pid_t temporary_owner(const char* name)
{
    const char prefix[] = ".objxlat-";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return 0;
    const char* p = name + sizeof prefix - 1;
    long long pid = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9' && p - digits < 10; p++)
        pid = pid * 10 + (*p - '0');
    if (p == digits || *p != '-' || !p[1])
        return 0;
    for (p++; *p; p++)
        if (*p < '0' || *p > '9')
            return 0;
    return pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
}

void host_remove_stale_temporaries(const std::string& path)
{
    std::string dir = host_path(path);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        pid_t owner = temporary_owner(e->d_name);
        // A process that exists, ours or another's (whatever user), may still be writing.
        if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        std::string name = dir + e->d_name;
        struct stat st;
        if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(name.c_str());
    }
    closedir(d);
}

int host_make_dir(const std::string& path)
{
    return mkdir(host_path(path).c_str(), 0777) == 0 ? 0 : errno;
}

bool host_is_directory(const std::string& path)
{
    struct stat st;
    return stat(host_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_same_file(int fd, const std::string& path)
{
    struct stat from, to;
    return fstat(fd, &from) == 0 && stat(host_path(path).c_str(), &to) == 0 &&
           from.st_dev == to.st_dev && from.st_ino == to.st_ino;
}
