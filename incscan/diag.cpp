// diag.cpp: the three report routines. Each format carries its own "\n"; nothing is
// added after the message.
#include "diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

const char* program_name = "incscan";
bool fatal_ends_at_once = false;

// kind is "error", "warning" or nullptr (no prefix at all).
__attribute__((format(printf, 2, 0))) static void report(const char* kind, const char* fmt, va_list ap)
{
    if (kind)
        fprintf(stderr, "%s: %s:  ", program_name, kind);
    vfprintf(stderr, fmt, ap);
}

void report_fatal(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report("error", fmt, ap);
    va_end(ap);
    end_failed_run();
}

void report_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report("error", fmt, ap);
    va_end(ap);
}

void end_failed_run()
{
    // A worker process leaves the Makefile and its temporary to the parent: no exit handlers.
    if (fatal_ends_at_once) {
        fflush(stderr);
        _exit(1);
    }
    exit(1);
}

void report_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report("warning", fmt, ap);
    va_end(ap);
}

void report_note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report(nullptr, fmt, ap);
    va_end(ap);
}
