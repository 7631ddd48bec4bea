// hostfs.h: the converter's access to the host file system. The converter composes its
// paths with backslashes; every routine here takes such a path and opens, creates or
// tests the file it names on this host, where each backslash is a slash.
#pragma once
#include <csignal>
#include <cstdint>
#include <new>
#include <string>

// The host's form of a converter path.
std::string host_path(const std::string& path);

// Opens for reading without blocking, so that a FIFO without a writer can't stop the
// run. -1 on failure.
int host_open_read(const std::string& path);

// What a source file was when it was opened for copying.
struct host_file_id {
    uint64_t device = 0, inode = 0;     // the file, whatever the path that named it
    uint64_t size = 0;                  // bytes at open; a copy takes no more
    uint32_t mode = 0;                  // its permission bits; the group's only if ours
};

// Opens a source file to copy it: a descriptor, or -1. Only a regular file on an
// ordinary file system may be copied: for anything else (a directory, FIFO or device, a
// file of procfs, sysfs or another kernel pseudo-file system) the result is -1 and
// *refusal says why; for a file that can't be opened *refusal is null.
int host_open_source(const std::string& path, host_file_id* id, const char** refusal);

// Results of host_open_write besides a descriptor.
constexpr int HOST_CREATE_FAILED = -1;
constexpr int HOST_REOPEN_FAILED = -2;

// Opens for writing, truncating an existing file, else creating it with write
// permission; never blocks on a FIFO.
int host_open_write(const std::string& path);

// One output file on its way into place. A file that may be replaced is written under a
// temporary name in its own directory and renamed into place only when complete, so a
// reader never sees it half-written, two runs never mix their bytes, and a failed write
// leaves any earlier file of that name as it was. Anything else already there (a
// device, a FIFO, a directory) is opened in place, as it can't be replaced.
struct host_output {
    std::string path;                   // converter path of the file in place
    std::string temp;                   // host path written; empty when writing in place
    int fd = -1;                        // -1 once closed
    int slot = -1;                      // its place in the run's temporaries, if armed
    host_output() = default;
    host_output(const host_output&) = delete;
    host_output& operator=(const host_output&) = delete;
    ~host_output();                     // discards what wasn't committed
};

// Opens out for writing to path: a descriptor, HOST_CREATE_FAILED or HOST_REOPEN_FAILED.
// An existing file keeps its permissions, and one we may not write is refused, as
// opening it would be; unless mode is given: then the new file has those permission bits
// as far as the umask allows (the group's only when the file has the run's group) and
// replaces any file there. A symbolic link is replaced, not written through.
constexpr int HOST_KEEP_MODE = -1;
int host_output_open(host_output* out, const std::string& path, int mode = HOST_KEEP_MODE);
// Closes out (unless the caller has closed fd and set it to -1) and moves it into place.
// False when closing or moving fails; nothing is left behind then.
bool host_output_commit(host_output* out);
// Closes out and removes what it wrote, unless it was opened in place.
void host_output_discard(host_output* out);

// 0 when the directory was made, else the error number of the failure.
int host_make_dir(const std::string& path);

// True when path names a directory (through symbolic links).
bool host_is_directory(const std::string& path);

// True when fd is open on the file path names.
bool host_same_file(int fd, const std::string& path);

// Ending a run early. A signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) or an allocation that
// fails may end the run at any point: the temporaries it is writing are removed then, and
// every output already in place stays as it is. The handlers can't allocate, so the
// temporaries' names are kept in fixed slots, each set and cleared with signals held.
constexpr int HOST_TEMP_SLOTS = 8;          // outputs being written at once
constexpr int HOST_TEMP_PATH = 4352;        // longer names can't be opened anyway
constexpr int HOST_SIGNAL_STATUS = 1;
constexpr int HOST_NO_MEMORY_STATUS = 7;

struct host_run_files {
    char temp[HOST_TEMP_SLOTS][HOST_TEMP_PATH] = {};
    volatile sig_atomic_t used[HOST_TEMP_SLOTS] = {};
    int optional_depth = 0;                 // host_optional_memory scopes open
    struct sigaction before[4] = {};        // the handlers host_disarm puts back
    std::new_handler new_before = nullptr;
};

// From here on the temporaries of outputs opened by host_output_open are kept in files;
// a signal removes them and ends the run with HOST_SIGNAL_STATUS, an allocation that
// fails (outside a host_optional_memory scope) with host_out_of_memory. A signal ignored
// when the run started stays ignored.
void host_arm(host_run_files* files);
// Puts back what host_arm replaced.
void host_disarm();

// Grows the stack now by what the deepest callers take (libdw's line reader alone
// about 200 KiB), so that under an address-space limit (ulimit -v) a stack that would
// find no room to grow later doesn't end the run with SIGSEGV there. Where there is no
// room even now, the run ends as out of memory; nothing has been written yet.
void host_reserve_stack();

// Prints "objxlat: out of memory" (after what is already on standard output), removes
// the run's temporaries and ends the process with HOST_NO_MEMORY_STATUS.
[[noreturn]] void host_out_of_memory();

// While one lives, an allocation that fails throws std::bad_alloc, for a caller that
// has another way (a shortcut that is only an optimisation), instead of ending the run.
struct host_optional_memory {
    host_optional_memory();
    ~host_optional_memory();
    host_optional_memory(const host_optional_memory&) = delete;
    host_optional_memory& operator=(const host_optional_memory&) = delete;
};

// Removes, from the directory path names, the temporaries (".objxlat-PID-N") that runs
// ended by SIGKILL left behind: those of processes that no longer exist.
void host_remove_stale_temporaries(const std::string& path);
