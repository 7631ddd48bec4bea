// source.cpp: reads a source or include file into memory in one read and hands out
// its directive lines one at a time. Comments and backslash-newline joints are blanked
// in place during the same single pass, so a returned line is a pointer into the file's
// own text. Ordinary text is crossed 16 or 8 bytes at a time, stopping only where a
// comment, a continuation or a directive may start; comment bodies go by memchr.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    struct stat st;
    bool have_status = fd >= 0 && fstat(fd, &st) == 0;
    // A directory opens, but holds no text: it is as unreadable as a missing file.
    if (fd < 0 || (have_status && S_ISDIR(st.st_mode))) {
        if (fd >= 0)
            close(fd);
        report_warning("cannot open \"%s\"\n", path);
        b->storage.assign(1, '\0');
        set_text(b, 0);
        return owner.release();
    }
    long size = 0;
    if (have_status && st.st_size > 0)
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

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGHS = ONES << 7;

// The top bit of each of the 8 bytes of w that equals c.
static uint64_t bytes_equal(uint64_t w, char c)
{
    uint64_t x = w ^ (ONES * uint8_t(c));
    return ~(((x & ~HIGHS) + ~HIGHS) | x) & HIGHS;
}

// Adds the newlines marked in mask, found in the 8 bytes at p, to *line and moves *s
// past the last of them.
static void count_newlines(uint64_t mask, char* p, int* line, char** s)
{
    if (mask) {
        *line += std::popcount(mask);
        *s = p + (63 - std::countl_zero(mask)) / 8 + 1;
    }
}

// In ordinary text only a slash, a backslash or a '#' can matter: the first of them
// at or after p, or end. The newlines passed on the way are counted, and *s follows
// them to the start of the latest line.
static char* next_in_text(char* p, char* end, int* line, char** s)
{
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n'), slash = _mm_set1_epi8('/');
    const __m128i backslash = _mm_set1_epi8('\\'), hash = _mm_set1_epi8('#');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned nl = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        unsigned m = unsigned(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, backslash)),
            _mm_cmpeq_epi8(v, hash))));
        int k = m ? std::countr_zero(m) : 16;
        nl &= (1u << k) - 1;
        if (nl) {
            *line += std::popcount(nl);
            *s = p + (31 - std::countl_zero(nl)) + 1;
        }
        if (m)
            return p + k;
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t w;
            memcpy(&w, p, 8);
            uint64_t nl = bytes_equal(w, '\n');
            uint64_t m = bytes_equal(w, '/') | bytes_equal(w, '\\') | bytes_equal(w, '#');
            if (m) {
                int k = std::countr_zero(m) / 8;
                count_newlines(nl & ((uint64_t(1) << (8 * k)) - 1), p, line, s);
                return p + k;
            }
            count_newlines(nl, p, line, s);
            p += 8;
        }
    }
    for (; p < end && *p != '/' && *p != '\\' && *p != '#'; ++p) {
        if (*p == '\n') {
            ++*line;
            *s = p + 1;
        }
    }
    return p;
}

// Within a directive line: the first newline, slash or backslash at or after p, or end.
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

// A comment or a backslash-newline at p (a slash or a backslash) is blanked; gives
// where the walk goes on.
static char* pass_special(char* p, char* end, int* line)
{
    // end points at the text's null, so p[1] can always be read.
    if (p[0] == '/' && p[1] == '*')
        return blank_comment(p, end, line);
    if (p[0] == '\\' && p[1] == '\n') {
        p[0] = p[1] = ' ';
        ++*line;
        return p + 2;
    }
    return p + 1;
}

char* next_directive(source_buffer* b)
{
    if (b->position >= b->end)
        return nullptr;
    char* p = b->position;
    char* s = p;                   // the start of the current logical line
    char* const end = b->end;
    int line = b->line;
    while ((p = next_in_text(p, end, &line, &s)) < end) {
        if (*p != '#') {
            p = pass_special(p, end, &line);
            continue;
        }
        if (p != s) {              // a '#' inside a line
            ++p;
            continue;
        }
        // A line that starts with '#': on to the newline that ends it.
        while ((p = next_special(p + 1, end)) < end && *p != '\n')
            p = pass_special(p, end, &line) - 1;
        if (p >= end)
            break;
        ++line;
        *p = '\0';
        const char* q = s + 1;
        while (*q && is_blank(*q))
            ++q;
        if (*q) {
            b->line = line;
            b->position = p + 1;
            return s;
        }
        s = ++p;                   // a null directive
    }
    b->line = line;
    b->position = end;
    return *s == '#' ? s : nullptr;
}
