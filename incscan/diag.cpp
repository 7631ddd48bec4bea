// diag.cpp: the three report routines. Each format carries its own "\n"; nothing is
// added after the message.
#include "diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>


const char* program_name = "incscan";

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
    // This call does not return, which keeps the function's own noreturn promise.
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
    // exit flushes the open stdio streams, so output still buffered is written before the run
    // ends.
    exit(1);
}

void report_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    report("warning", fmt, ap);
    va_end(ap);
}

void report_warning_to(std::string* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (!out) {
        report("warning", fmt, ap);
    } else {
        out->append(program_name).append(": warning:  ");
        char small[512];
        va_list again;
        // The first vsnprintf uses up ap, so a second pass needs its own copy, taken beforehand.
        va_copy(again, ap);
        int n = vsnprintf(small, sizeof small, fmt, ap);
        // A result of 512 already means the text was cut, since the terminator takes a byte; up to
        // 511 characters come from small.
        if (n >= 0 && size_t(n) < sizeof small) {
            out->append(small, size_t(n));
        } else if (n > 0) {
            size_t at = out->size();
            // n leaves out the terminator: a 600-character message grows the string by 601, and
            // the last resize drops the extra byte.
            out->resize(at + size_t(n) + 1);
            vsnprintf(out->data() + at, size_t(n) + 1, fmt, again);
            out->resize(at + size_t(n));
        }
        va_end(again);
    }
    va_end(ap);
}

void report_note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // A null kind writes no prefix, so the text can continue a line already begun.
    report(nullptr, fmt, ap);
    va_end(ap);
}
