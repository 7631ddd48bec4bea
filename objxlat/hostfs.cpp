// hostfs.cpp: opening, creating and testing files on the host for the converter's own
// backslash paths. Nothing here blocks on a FIFO.
#include "hostfs.h"

#include <cerrno>
#include <fcntl.h>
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
    return open(host_path(path).c_str(), O_RDONLY | O_NONBLOCK);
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
    int fd = host_open_read(path);
    if (fd < 0)
        return -1;
    struct stat st;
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
    id->mode = uint32_t(st.st_mode & 0777);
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

// A name for the temporary in the output's directory that no other file has: the
// process id tells concurrent runs apart, the count a name left by an earlier one.
static int create_temporary(const std::string& dir, std::string* temp, mode_t mode)
{
    for (unsigned n = 0; n < 1000; n++) {
        *temp = dir + ".objxlat-" + std::to_string(getpid()) + "-" + std::to_string(n);
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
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
    int fd = create_temporary(dir, &out->temp, mode == HOST_KEEP_MODE ? 0666 : mode_t(mode & 0777));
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
        ok = ok && rename(out->temp.c_str(), host_path(out->path).c_str()) == 0;
        if (!ok)
            unlink(out->temp.c_str());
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
        unlink(out->temp.c_str());
        out->temp.clear();
    }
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
