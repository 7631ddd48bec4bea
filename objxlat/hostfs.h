// hostfs.h: the converter's access to the host file system. The converter composes its
// paths with backslashes; every routine here takes such a path and opens, creates or
// tests the file it names on this host, where each backslash is a slash.
#pragma once
#include <string>

// The host's form of a converter path.
std::string host_path(const std::string& path);

// Opens for reading without blocking, so that a FIFO without a writer can't stop the
// run. -1 on failure.
int host_open_read(const std::string& path);

// Results of host_open_write besides a descriptor.
constexpr int HOST_CREATE_FAILED = -1;
constexpr int HOST_REOPEN_FAILED = -2;

// Opens for writing, truncating an existing file, else creating it with write
// permission; never blocks on a FIFO.
int host_open_write(const std::string& path);

// 0 when the directory was made, else the error number of the failure.
int host_make_dir(const std::string& path);

// True when fd is open on the file path names.
bool host_same_file(int fd, const std::string& path);
bool host_is_regular(int fd);
bool host_is_regular_or_directory(int fd);
void host_remove(const std::string& path);
