// makefile.cpp: everything incscan writes into the Makefile. Before the first source
// the old Makefile becomes the backup and the standard output is reopened onto a new
// one holding the old text up to the delimiter line; after each source its include
// graph is walked and written as "object: path path ..." lines, wrapped at a width.
#include "makefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "registry.h"

static include_record* current_source = nullptr;   // owner of the open dependency line
static long long current_width = 0;                // its length, leading newline included
static const char* output_name = "-";              // what the final write is reported as

// Base names handed out by object_base_name; they live to the end of the run.
static std::vector<std::unique_ptr<char[]>> base_names;

char* object_base_name(const char* name)
{
    size_t n = strlen(name);
    base_names.push_back(std::make_unique<char[]>(n + 1));
    char* copy = base_names.back().get();
    memcpy(copy, name, n + 1);
    for (size_t i = n; i-- > 0;) {
        if (copy[i] == '.') {
            copy[i] = '\0';
            break;
        }
    }
    return copy;
}

// Reads one piece of at most 1023 characters, up to and including a newline, into
// line. Gives the length, 0 at the end of the file. Bytes are counted rather than
// left to a terminating null, so a null inside a line is copied like any byte.
static size_t read_piece(FILE* in, char (&line)[1024])
{
    size_t n = 0;
    while (n < sizeof line - 1) {
        int c = getc(in);
        if (c == EOF)
            break;
        line[n++] = char(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return n;
}

void prepare_makefile(const char* delimiter, const char* name)
{
    if (name && strcmp(name, "-") == 0) {
        output_name = "-";
        printf("%s\n", delimiter);
        return;
    }
    struct stat st;
    bool have_mode = false;
    if (name) {
        have_mode = stat(name, &st) == 0;
    } else if (stat("Makefile", &st) == 0) {
        name = "Makefile";
        have_mode = true;
    } else if (stat("makefile", &st) == 0) {
        name = "makefile";
        have_mode = true;
    } else {
        report_fatal("[mM]akefile is not present\n");
    }
    // Both opens are non-blocking, so that a FIFO named as the Makefile cannot stall the
    // run: with no writer it reads as empty.
    int probe = open(name, O_RDONLY | O_NONBLOCK);
    if (probe < 0)
        report_fatal("cannot open \"%s\"\n", name);
    std::string backup = std::string(name) + ".bak";
    unlink(backup.c_str());
    close(probe);
    if (rename(name, backup.c_str()) != 0)
        report_fatal("cannot rename %s to %s\n", name, backup.c_str());
    int in_fd = open(backup.c_str(), O_RDONLY | O_NONBLOCK);
    FILE* in = in_fd < 0 ? nullptr : fdopen(in_fd, "r");
    if (!in)
        report_fatal("cannot open \"%s\"\n", backup.c_str());
    if (!freopen(name, "w", stdout))
        report_fatal("cannot open \"%s\"\n", name);
    output_name = copy_string(name);

    size_t delim_len = strlen(delimiter);
    bool found = false;
    char line[1024];
    while (size_t n = read_piece(in, line)) {
        fwrite(line, 1, n, stdout);
        if (line[0] == '#' && n >= delim_len && memcmp(line, delimiter, delim_len) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (settings.verbose)
            report_warning("Adding new delimiting line \"%s\" and dependencies...\n", delimiter);
        printf("%s\n", delimiter);
    } else if (settings.append_old) {
        char block[8192];
        while (size_t n = fread(block, 1, sizeof block, in))
            fwrite(block, 1, n, stdout);
    }
    fclose(in);
    fflush(stdout);
    if (have_mode)
        chmod(name, st.st_mode & 07777);
}

void write_dependency(include_record* record, include_record* source, const char* base)
{
    output_started = true;
    long long n = (long long)record->path.size() + 1;
    if (current_width + n > settings.line_width || source != current_source) {
        current_source = source;
        std::string head = "\n";
        head.append(settings.object_prefix).append(base).append(settings.object_suffix);
        head.append(": ").append(record->path);
        current_width = (long long)head.size();
        fwrite(head.data(), 1, head.size(), stdout);
    } else {
        putchar(' ');
        fwrite(record->path.data(), 1, record->path.size(), stdout);
        current_width += n;
    }
    if (settings.verbose && !record->includes.empty() && !(record->flags & NOTED)) {
        record->flags |= NOTED;
        current_source = nullptr;
        printf("\n# %s includes:", record->path.c_str());
        for (include_record* e : record->includes)
            printf("\n#\t%s", e->name.c_str());
    }
}

void list_dependencies(include_record* record, include_record* source, const char* base)
{
    // Depth-first, pre-order, with an explicit stack: include chains can be far deeper
    // than the call stack should be.
    struct frame {
        include_record* rec;
        size_t next;   // next entry of rec->includes to visit
    };
    if (record->flags & LISTED)
        return;
    record->flags |= LISTED;
    if (record != source)
        write_dependency(record, source, base);
    std::vector<frame> stack{{record, 0}};
    while (!stack.empty()) {
        frame& top = stack.back();
        if (top.next >= top.rec->includes.size()) {
            stack.pop_back();
            continue;
        }
        include_record* child = top.rec->includes[top.next++];
        if (child->flags & LISTED)
            continue;
        child->flags |= LISTED;
        if (child != source)
            write_dependency(child, source, base);
        stack.push_back({child, 0});   // invalidates top
    }
}

const char* makefile_output_name() { return output_name; }

void makefile_reset()
{
    current_source = nullptr;
    current_width = 0;
    output_name = "-";
}
