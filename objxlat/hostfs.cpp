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

int host_make_dir(const std::string& path)
{
    return mkdir(host_path(path).c_str(), 0777) == 0 ? 0 : errno;
}

bool host_same_file(int fd, const std::string& path)
{
    struct stat from, to;
    return fstat(fd, &from) == 0 && stat(host_path(path).c_str(), &to) == 0 &&
           from.st_dev == to.st_dev && from.st_ino == to.st_ino;
}

bool host_is_regular(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool host_is_regular_or_directory(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

void host_remove(const std::string& path)
{
    unlink(host_path(path).c_str());
}
