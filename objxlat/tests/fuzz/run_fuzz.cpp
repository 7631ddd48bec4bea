// run_fuzz.cpp: feeds arbitrary bytes to whole runs of the converter, as an input object
// from someone else's build: acceptance, the walks, the section copy, the conversion with
// its source copies, the COFF file and the dump. Byte 0, which the reader never looks
// at, picks the extended mode. Runs in a scratch directory holding a few sources (a
// file, one in a subdirectory, a link into /proc, a FIFO) for the stabs to name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.h"

static void put(const char* path, const char* text)
{
    if (FILE* f = std::fopen(path, "w")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/objxlat-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        std::abort();
    put("a.c", "int a;\n");
    mkdir("sub", 0755);
    put("sub/b.c", "int b;\n");
    (void)!symlink("/proc/self/environ", "env.c");
    mkfifo("pipe.c", 0600);
    // The run's messages would drown the fuzzer's own.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = open("in.o", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != ssize_t(size) || close(fd) != 0)
        std::abort();
    char program[] = "objxlat", x[] = "-x", in[] = "in.o", out[] = "out", coff[] = "x.coff",
         dump[] = "d.txt";
    char* classic[] = {program, in, out, coff, dump, nullptr};
    char* extended[] = {program, x, in, out, coff, dump, nullptr};
    if (size > 0 && (data[0] & 1))
        objxlat_main(6, extended);
    else
        objxlat_main(5, classic);
    return 0;
}
