// diag.h: the scanner's diagnostics on the standard error stream. The ground floor:
// every other module reports through these three routines.
#pragma once
#include <string>

// The first word of the command line, as given; set once by the driver, then only read.
extern const char* program_name;

// "<program>: error:  " and the message, then the end of the run with status 1.
[[noreturn]] void report_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same without ending the run, for an error that notes follow; end_failed_run then
// ends it.
void report_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void end_failed_run();
// "<program>: warning:  " and the message; the run goes on.
void report_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, appended to *out instead when out is set (a report held back to keep the
// order of sources).
void report_warning_to(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The message alone: continuation lines of a warning.
void report_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
