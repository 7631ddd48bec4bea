// hostfs.cpp: opening, creating and testing files on the host for the converter's own
// backslash paths. Nothing here blocks on a FIFO.
#include "hostfs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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
static int create_temporary(const std::string& dir, std::string* temp)
{
    for (unsigned n = 0; n < 1000; n++) {
        *temp = dir + ".objxlat-" + std::to_string(getpid()) + "-" + std::to_string(n);
        int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int host_output_open(host_output* out, const std::string& path)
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
    if (exists && S_ISREG(st.st_mode) && access(host.c_str(), W_OK) != 0)
        return HOST_CREATE_FAILED;
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    int fd = create_temporary(dir, &out->temp);
    if (fd < 0) {
        out->temp.clear();
        return HOST_CREATE_FAILED;
    }
    out->fd = fd;
    if (exists && S_ISREG(st.st_mode) && fchmod(fd, st.st_mode & 0777) != 0) {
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

bool host_is_regular_or_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}
