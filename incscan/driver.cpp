// driver.cpp: placeholder until the command line and run driver land.
#include "driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

run_settings settings;
const char* program_name = "incscan";
std::vector<std::string> include_dirs;
std::vector<std::string> source_files;
bool output_started = false;
include_record predefined_record;

void report_fatal(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: error:  ", program_name);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    exit(1);
}

void report_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: warning:  ", program_name);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void report_note(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void handle_signal(int) {}
std::vector<std::string> read_argument_file(const char*) { return {}; }
void read_arguments(const std::vector<std::string>&) {}
int incscan_main(int, char**) { return 0; }
void driver_reset() {}
