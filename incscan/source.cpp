// source.cpp: reads a source or include file into memory in one read and hands out
// its directive lines one at a time. Comments and backslash-newline joints are blanked
// in place during the same single pass that looks for line ends, so a returned line is
// a pointer into the file's own text. Ordinary text is crossed a word at a time, and
// comment bodies with memchr.
#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "diag.h"

static void set_text(source_buffer* b, long length)
{
    b->text = b->storage.data();
    b->position = b->text;
    b->end = b->text + length;
    *b->end = '\0';
    b->line = 0;
}

source_buffer* open_source(const char* path)
{
    auto owner = std::make_unique<source_buffer>();
    source_buffer* b = owner.get();
    // Non-blocking, so that a FIFO met as an include cannot stall the run in open().
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        report_warning("cannot open \"%s\"\n", path);
        b->storage.assign(1, '\0');
        set_text(b, 0);
        return owner.release();
    }
    struct stat st;
    long size = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        size = long(st.st_size);
    // Line numbers and offsets are ints: a larger text counts as one that cannot be held.
    if (size >= INT_MAX) {
        close(fd);
        throw std::bad_alloc();
    }
    b->storage.resize(size_t(size) + 1);
    ssize_t got = read(fd, b->storage.data(), size_t(size));
    if (got < 0)
        report_fatal("failed to read %s\n", path);
    close(fd);
    set_text(b, long(got));
    return owner.release();
}

void close_source(source_buffer* buffer)
{
    delete buffer;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes of the 8 in w that equal c have their top bit set in the result; a byte
// above such a match may be set too, so only the lowest set bit is exact.
static uint64_t bytes_equal(uint64_t w, char c)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    uint64_t x = w ^ (ones * uint8_t(c));
    return (x - ones) & ~x & (ones << 7);
}

// The first newline, slash or backslash at or after p, or end: everything else is
// passed over a word at a time.
static char* next_special(char* p, char* end)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t w;
            memcpy(&w, p, 8);
            uint64_t m = bytes_equal(w, '\n') | bytes_equal(w, '/') | bytes_equal(w, '\\');
            if (m)
                return p + std::countr_zero(m) / 8;
            p += 8;
        }
    }
    while (p < end && *p != '\n' && *p != '/' && *p != '\\')
        ++p;
    return p;
}

// Blanks a comment whose "/*" is at p, counting its newlines; gives the character
// after its "*/", or end when the text ends first.
static char* blank_comment(char* p, char* end, int* line)
{
    p[0] = p[1] = ' ';
    p += 2;
    for (;;) {
        char* star = static_cast<char*>(memchr(p, '*', size_t(end - p)));
        char* stop = star ? star : end;
        *line += int(std::count(p, stop, '\n'));
        memset(p, ' ', size_t(stop - p));
        if (!star)
            return end;
        // end points at the text's null, so star[1] can always be read.
        if (star[1] == '/') {
            star[0] = star[1] = ' ';
            return star + 2;
        }
        *star = ' ';
        p = star + 1;
    }
}

char* next_directive(source_buffer* b)
{
    if (b->position >= b->end)
        return nullptr;
    char* p = b->position;
    char* s = p;
    char* const end = b->end;
    int line = b->line;
    // *end is a null, so p[1] can be read wherever p is before end.
    while ((p = next_special(p, end)) < end) {
        if (*p == '/') {
            if (p[1] == '*')
                p = blank_comment(p, end, &line);
            else
                ++p;
        } else if (*p == '\\') {
            if (p[1] == '\n') {
                p[0] = p[1] = ' ';
                ++line;
                p += 2;
            } else {
                ++p;
            }
        } else {
            ++line;
            if (*s == '#') {
                *p = '\0';
                const char* q = s + 1;
                while (*q && is_blank(*q))
                    ++q;
                if (*q) {
                    b->line = line;
                    b->position = p + 1;
                    return s;
                }
            }
            s = ++p;
        }
    }
    b->line = line;
    b->position = end;
    return *s == '#' ? s : nullptr;
}
