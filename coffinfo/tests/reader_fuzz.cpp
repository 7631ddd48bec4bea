// reader_fuzz.cpp: feeds arbitrary bytes to the parser, the checks, the listings and the
// command line, which must never read outside the buffer whatever the headers claim. The
// first byte picks the view's parts; the bytes also go through a file to the loader and
// to coffinfo_main with options from that byte.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coffinfo/check.h"
#include "coffinfo/driver.h"
#include "coffinfo/listing.h"
#include "coffinfo/reader.h"

static int input_fd = -1, null_fd = -1;
static std::string input_path;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The program's listings go nowhere, and its messages too unless COFFINFO_FUZZ_LOUD
    // is set (to see a sanitizer's report from inside the command when replaying).
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    if (!std::getenv("COFFINFO_FUZZ_LOUD"))
        null_fd = open("/dev/null", O_WRONLY);
    input_fd = memfd_create("coffinfo-fuzz", 0);
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t pick = size ? data[size - 1] : 0;
    coff_file f;
    if (coff_parse(bytes, &f).empty()) {
        coff_check(f, bytes);
        coff_view(f, bytes, {});
        coff_view_parts some{bool(pick & 1), bool(pick & 2), bool(pick & 4), bool(pick & 8),
                             bool(pick & 16), bool(pick & 32)};
        coff_view(f, bytes, some);
    }
    coff_check(bytes);
    coff_listing(bytes);
    coff_summary(bytes, "fuzz");

    // The loader and the whole command, on a file holding the bytes.
    if (input_fd < 0 || ftruncate(input_fd, 0) != 0 ||
        pwrite(input_fd, data, size, 0) != ssize_t(size))
        return 0;
    std::vector<uint8_t> loaded;
    coff_load(input_path, &loaded, pick & 64 ? 64 : COFF_FILE_MAX);
    static const char* const options[] = {"-s", "-l", "-t", "-hdS", "-sl", "--symbols",
                                          "--", "-d"};
    std::string arg0 = "coffinfo", opt = options[pick % 8], path = input_path;
    char* argv[] = {arg0.data(), opt.data(), path.data(), nullptr};
    int saved = null_fd >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved >= 0)
        dup2(null_fd, STDERR_FILENO);
    coffinfo_main(3, argv);
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return 0;
}
