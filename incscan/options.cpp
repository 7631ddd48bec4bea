// options.cpp: the option reader and the argument-file splitter. Option brackets
// ("--" ... "--", --END ... END) let a build pass compiler flags through: inside one
// only the options that change what is scanned act, and a compiler option whose value
// is the next word passes over that word with it.
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "compiler_options.h"
#include "diag.h"

#ifndef INCSCAN_LIBC_INCLUDE_DIR
// Both directory macros can be set by the build; these values apply only where it leaves them
// undefined.
#define INCSCAN_LIBC_INCLUDE_DIR "/usr/include"
#endif
#ifndef INCSCAN_COMPILER_INCLUDE_DIR
#define INCSCAN_COMPILER_INCLUDE_DIR "/usr/lib/gcc/include"
#endif

// Used only when no -Y is given, and in this order, after every -I directory.
static const char* const builtin_system_dirs[] = {
    "/usr/local/lib/gcc-include",
    INCSCAN_LIBC_INCLUDE_DIR,
    INCSCAN_COMPILER_INCLUDE_DIR,
};

// One pass turns separators into nulls inside the buffer, and a second collects the words. For
// example, -I"a b" c gives two words, -I"a b" with its quotes and c.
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
    // One byte more than the file size, so the terminator fits even when the read fills the
    // buffer.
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
            // A backslash protects just the one character after it, whatever that is.
            pending = 0;
        } else if (c == pending && text[i - 1] != '\\') {
            pending = 0;
        }
    }
    // read_arguments starts at index 1, so slot 0 has to be filled here as it is in a real command
    // line.
    std::vector<std::string> words{program_name};
    for (size_t i = 0; i < len;) {
        if (!text[i]) {
            ++i;
            continue;
        }
        words.emplace_back(&text[i]);
        // Lands on the null that ended the word; the terminator stored after the text does this
        // for the last one.
        i += words.back().size();
    }
    return words;
}

static void add_include_dir(run_settings& s, const std::string& dir)
{
    // System directories count too: with the three built-in ones, at most 61 -I directories fit.
    if (s.include_dirs.size() >= size_t(MAX_INCLUDE_DIRS))
        report_fatal("Too many -I flags.\n");
    s.include_dirs.push_back(dir);
}

// atoi's reading, saturated instead of overflowing.
static int read_width(const char* text)
{
    // Text after the digits is ignored and text without a number gives 0, so "80x" is read as 80.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

// -x, -xcc=COMPILER, -xsys, -xphony, -xd, -xjN; false: not one of them.
static bool read_exact_option(exact_options& x, const std::string& word)
{
    std::string rest = word.substr(2);
    if (rest.empty()) {
    } else if (rest.compare(0, 3, "cc=") == 0 && rest.size() > 3) {
        x.compiler = rest.substr(3);
    } else if (rest == "sys") {
        x.system_headers = true;
    } else if (rest == "phony") {
        x.phony = true;
    } else if (rest == "d") {
        x.write_d = true;
    } else if (rest[0] == 'j' && rest.size() > 1 &&
               rest.find_first_not_of("0123456789", 1) == std::string::npos && rest.size() < 6) {
        x.jobs = std::max(1, atoi(rest.c_str() + 1));
    } else {
        return false;
    }
    x.on = true;
    return true;
}

run_settings read_arguments(const std::vector<std::string>& args)
{
    run_settings s;
    output_layout& layout = s.layout;
    bool in_bracket = false;
    std::string end_marker;
    size_t n = args.size();
    for (size_t i = 1; i < n; ++i) {
        const std::string& word = args[i];
        if (in_bracket && word == end_marker) {
            in_bracket = false;
            continue;
        }
        if (in_bracket)
            s.compiler_words.push_back({word, -1});
        if (word.empty() || word[0] != '-') {
            if (!(in_bracket && word[0] == '+')) {
                if (in_bracket)
                    s.compiler_words.back().source = long(s.source_files.size());
                s.source_files.push_back(word);
            }
            continue;
        }
        char letter = word.size() > 1 ? word[1] : '\0';
        // Inside a bracket a compiler option's separate value ("-include x.h", "-o prog",
        // "-isystem dir") is its own, never a source; the end marker still ends the
        // bracket. -D and -I act on theirs below.
        if (in_bracket && letter != '-' && letter != 'D' && letter != 'I' &&
            compiler_option_takes_next_word(word)) {
            if (i + 1 < n && args[i + 1] != end_marker)
                s.compiler_words.push_back({args[++i], -1});
            continue;
        }
        // The value of an option written attached to it or as the next word.
        auto value = [&]() -> std::string {
            if (word.size() > 2)
                return word.substr(2);
            if (i + 1 >= n)
                report_fatal("option %s needs a value\n", word.c_str());
            if (in_bracket)
                s.compiler_words.push_back({args[i + 1], -1});
            return args[++i];
        };
        switch (letter) {
        case 'D': {
            std::string text = value();
            size_t eq = text.find('=');
            if (eq != std::string::npos)
                text[eq] = ' ';
            s.defines.push_back(std::move(text));
            break;
        }
        case 'I':
            add_include_dir(s, value());
            break;
        case 'Y':
            s.has_system_dir = true;
            s.system_dir = word.substr(2);
            break;
        case 'm':
            s.warn_multiple = true;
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
            case 'a': layout.append_old = true; break;
            case 'v': layout.verbose = true; break;
            case 'f':
                s.makefile_name = value();
                s.has_makefile_name = true;
                break;
            case 'o': layout.object_suffix = value(); break;
            case 'p': layout.object_prefix = value(); break;
            case 's': {
                std::string v = value();
                if (v.empty() || v[0] != '#')
                    report_fatal("-s flag's value should start %s\n", "with '#'.");
                layout.delimiter_line = v;
                break;
            }
            case 'w': layout.line_width = read_width(value().c_str()); break;
            case 'x':
                if (!read_exact_option(s.exact, word))
                    report_warning("ignoring option %s\n", word.c_str());
                break;
            default: report_warning("ignoring option %s\n", word.c_str()); break;
            }
        }
    }
    if (!s.has_system_dir) {
        for (const char* d : builtin_system_dirs)
            add_include_dir(s, d);
    } else if (!s.system_dir.empty()) {
        add_include_dir(s, s.system_dir);
    }
    return s;
}

// The digits-only decimal number text, or -1 when it is anything else or above limit.
static long long read_decimal(const char* text, long long limit)
{
    long long n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && n <= limit; ++p)
        n = n * 10 + (*p - '0');
    return p == text || *p || n > limit ? -1 : n;
}

size_t read_record_limit(const char* text, size_t default_limit)
{
    if (!text)
        return default_limit;
    long long n = read_decimal(text, INT_MAX);
    if (n <= 0)
        report_fatal("INCSCAN_MAXFILES should be a positive decimal number, not \"%s\"\n", text);
    return size_t(n);
}

long read_lock_timeout(const char* text, long default_seconds)
{
    if (!text)
        return default_seconds;
    // A day at most: beyond it nobody is waiting for the run any more.
    long long n = read_decimal(text, 86400);
    if (n < 0)
        report_fatal("INCSCAN_LOCK_TIMEOUT should be a number of seconds up to 86400, not \"%s\"\n",
                     text);
    return long(n);
}
