// source.cpp: reads a source or include file into memory in one read and hands out
// its directive lines one at a time. Comments and backslash-newline joints are blanked
// in place during the same single pass that looks for line ends, so a returned line is
// a pointer into the file's own text.
#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

char* next_directive(source_buffer* b)
{
    if (b->position >= b->end)
        return nullptr;
    char* p = b->position;
    char* s = p;
    char* const end = b->end;
    while (p < end) {
        if (p[0] == '/' && p + 1 < end && p[1] == '*') {
            p[0] = p[1] = ' ';
            p += 2;
            while (p < end && !(p[0] == '*' && p + 1 < end && p[1] == '/')) {
                if (*p == '\n')
                    ++b->line;
                *p++ = ' ';
            }
            if (p >= end)
                break;                    // unclosed: the comment runs to the end
            p[0] = p[1] = ' ';
            p += 2;
        } else if (p[0] == '\\' && p + 1 < end && p[1] == '\n') {
            p[0] = p[1] = ' ';
            ++b->line;
            p += 2;
        } else if (*p == '\n') {
            ++b->line;
            if (*s == '#') {
                *p = '\0';
                const char* q = s + 1;
                while (*q && is_blank(*q))
                    ++q;
                if (*q) {
                    b->position = p + 1;
                    return s;
                }
            }
            s = ++p;
        } else {
            ++p;
        }
    }
    b->position = end;
    return *s == '#' ? s : nullptr;
}
