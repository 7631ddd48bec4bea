// driver.cpp: the entry routine of incscan. Reads the command line (or the argument
// file that replaces it) into the run settings and lists, has the Makefile prepared,
// then reads, interprets and lists each source file in turn. Also the three
// diagnostic routines the rest of the scanner reports through.
#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "directive.h"
#include "macro.h"
#include "makefile.h"
#include "source.h"

#ifndef INCSCAN_LIBC_INCLUDE_DIR
#define INCSCAN_LIBC_INCLUDE_DIR "/usr/include"
#endif
#ifndef INCSCAN_COMPILER_INCLUDE_DIR
#define INCSCAN_COMPILER_INCLUDE_DIR "/usr/lib/gcc/include"
#endif

run_settings settings;
const char* program_name = "incscan";
std::vector<std::string> include_dirs;
std::vector<std::string> source_files;
bool output_started = false;
include_record predefined_record;

static const char* const builtin_system_dirs[] = {
    "/usr/local/lib/gcc-include",
    INCSCAN_LIBC_INCLUDE_DIR,
    INCSCAN_COMPILER_INCLUDE_DIR,
};

static const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGBUS, SIGSEGV, SIGSYS};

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

void handle_signal(int signo)
{
    fflush(stdout);
    report_fatal("got signal %d\n", signo);
}

static void install_signal_handler()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handle_signal;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_signals)
        sigaddset(&sa.sa_mask, s);
    sigaddset(&sa.sa_mask, SIGPIPE);
    for (int s : fatal_signals)
        sigaction(s, &sa, nullptr);
}

std::vector<std::string> read_argument_file(const char* name)
{
    // Non-blocking, so that a FIFO named as the argument file cannot stall the run in open().
    int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        report_fatal("cannot open \"%s\"\n", name);
    struct stat st;
    size_t size = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        size = size_t(st.st_size);
    std::vector<char> text(size + 1);
    ssize_t got = read(fd, text.data(), size);
    if (got < 0)
        report_fatal("failed to read %s\n", name);
    text[size_t(got)] = '\0';
    close(fd);

    // Unquoted blanks and newlines become nulls; the words are the runs left between
    // them. Quotes and backslashes only protect separators and stay in the words.
    size_t len = strlen(text.data());
    char pending = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (!pending) {
            if (c == '"' || c == '\'' || c == '\\')
                pending = c;
            else if (c == ' ' || c == '\n')
                text[i] = '\0';
        } else if (pending == '\\') {
            pending = 0;
        } else if (c == pending && text[i - 1] != '\\') {
            pending = 0;
        }
    }
    std::vector<std::string> words{program_name};
    for (size_t i = 0; i < len;) {
        if (!text[i]) {
            ++i;
            continue;
        }
        words.emplace_back(&text[i]);
        i += words.back().size();
    }
    return words;
}

static void add_include_dir(const std::string& dir)
{
    if (include_dirs.size() >= size_t(MAX_INCLUDE_DIRS))
        report_fatal("Too many -I flags.\n");
    include_dirs.push_back(dir);
}

// atoi's reading, saturated instead of overflowing.
static int read_width(const char* text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

void read_arguments(const std::vector<std::string>& args)
{
    bool in_bracket = false;
    std::string end_marker;
    size_t n = args.size();
    for (size_t i = 1; i < n; ++i) {
        const std::string& word = args[i];
        if (in_bracket && word == end_marker) {
            in_bracket = false;
            continue;
        }
        if (word.empty() || word[0] != '-') {
            if (!(in_bracket && word[0] == '+'))
                source_files.push_back(word);
            continue;
        }
        char letter = word.size() > 1 ? word[1] : '\0';
        // The value of an option written attached to it or as the next word.
        auto value = [&]() -> std::string {
            if (word.size() > 2)
                return word.substr(2);
            if (i + 1 >= n)
                report_fatal("option %s needs a value\n", word.c_str());
            return args[++i];
        };
        switch (letter) {
        case 'D': {
            std::string text = value();
            size_t eq = text.find('=');
            if (eq != std::string::npos)
                text[eq] = ' ';
            define_from_text(text.c_str(), &predefined_record);
            break;
        }
        case 'I':
            add_include_dir(value());
            break;
        case 'Y':
            settings.has_system_dir = true;
            settings.system_dir = word.substr(2);
            break;
        case 'm':
            settings.warn_multiple = true;
            break;
        case 'O':
        case 'g':
            break;
        case '-':
            in_bracket = true;
            end_marker = word.size() > 2 ? word.substr(2) : "--";
            break;
        default:
            if (in_bracket)
                break;
            switch (letter) {
            case 'a': settings.append_old = true; break;
            case 'v': settings.verbose = true; break;
            case 'f':
                settings.makefile_name = value();
                settings.has_makefile_name = true;
                break;
            case 'o': settings.object_suffix = value(); break;
            case 'p': settings.object_prefix = value(); break;
            case 's': {
                std::string v = value();
                if (v.empty() || v[0] != '#')
                    report_fatal("-s flag's value should start %s\n", "with '#'.");
                settings.delimiter_line = v;
                break;
            }
            case 'w': settings.line_width = read_width(value().c_str()); break;
            default: report_warning("ignoring option %s\n", word.c_str()); break;
            }
        }
    }
    if (!settings.has_system_dir) {
        for (const char* d : builtin_system_dirs)
            add_include_dir(d);
    } else if (!settings.system_dir.empty()) {
        add_include_dir(settings.system_dir);
    }
}

static void finish_output()
{
    if (output_started)
        putchar('\n');
    if (fflush(stdout) != 0 || ferror(stdout))
        report_fatal("cannot write \"%s\"\n", makefile_output_name());
}

static int run(int argc, char** argv)
{
    program_name = argc > 0 && argv[0] ? argv[0] : "incscan";
    insert_defn("__GNUC__", "1", &predefined_record);
    insert_defn("__STDC__", "1", &predefined_record);

    std::vector<std::string> args;
    if (argc == 2 && argv[1][0] == '@') {
        args = read_argument_file(argv[1] + 1);
    } else {
        args.push_back(program_name);
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
    }
    read_arguments(args);

    prepare_makefile(settings.delimiter_line.c_str(),
                     settings.has_makefile_name ? settings.makefile_name.c_str() : nullptr);
    install_signal_handler();

    for (const std::string& name : source_files) {
        source_buffer* buffer = open_source(name.c_str());
        include_record* record = register_file(name.c_str(), nullptr);
        scan_file(buffer, record, record, 0);
        close_source(buffer);
        const char* base = object_base_name(name.c_str());
        list_dependencies(record, record, base);
        clear_listing_marks();
    }
    finish_output();
    return 0;
}

int incscan_main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        report_fatal("cannot allocate mem\n");
    }
}

void driver_reset()
{
    settings = run_settings{};
    program_name = "incscan";
    include_dirs.clear();
    source_files.clear();
    output_started = false;
    predefined_record.macros.clear();
    predefined_record.includes.clear();
    predefined_record.merged.clear();
    predefined_record.flags = 0;
}
