// makefile.cpp: everything incscan writes into the Makefile. Before the first source
// the old Makefile becomes the backup and a new one is created holding the old text up
// to the delimiter line; after each source its include graph is walked and written as
// "object: path path ..." lines, wrapped at a width.
#include "makefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "diag.h"
#include "registry.h"

std::string object_base_name(const char* name)
{
    std::string base = name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return base;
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

void prepare_makefile(dependency_writer& w, const char* name)
{
    const char* delimiter = w.layout.delimiter_line.c_str();
    if (name && strcmp(name, "-") == 0) {
        w.out = stdout;
        w.owns_out = false;
        fprintf(w.out, "%s\n", delimiter);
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
    FILE* out = fopen(name, "w");
    if (!out)
        report_fatal("cannot open \"%s\"\n", name);
    w.out = out;
    w.owns_out = true;
    w.output_name = name;

    size_t delim_len = strlen(delimiter);
    bool found = false;
    char line[1024];
    while (size_t n = read_piece(in, line)) {
        fwrite(line, 1, n, out);
        if (line[0] == '#' && n >= delim_len && memcmp(line, delimiter, delim_len) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (w.layout.verbose)
            report_warning("Adding new delimiting line \"%s\" and dependencies...\n", delimiter);
        fprintf(out, "%s\n", delimiter);
    } else if (w.layout.append_old) {
        char block[8192];
        while (size_t n = fread(block, 1, sizeof block, in))
            fwrite(block, 1, n, out);
    }
    fclose(in);
    fflush(out);
    if (have_mode)
        chmod(name, st.st_mode & 07777);
}

void write_dependency(dependency_writer& w, include_record* record, include_record* source,
                      const char* base)
{
    const output_layout& layout = w.layout;
    w.output_started = true;
    long long n = (long long)record->path.size() + 1;
    if (w.current_width + n > layout.line_width || source != w.current_source) {
        w.current_source = source;
        std::string head = "\n";
        head.append(layout.object_prefix).append(base).append(layout.object_suffix);
        head.append(": ").append(record->path);
        w.current_width = (long long)head.size();
        fwrite(head.data(), 1, head.size(), w.out);
    } else {
        putc(' ', w.out);
        fwrite(record->path.data(), 1, record->path.size(), w.out);
        w.current_width += n;
    }
    if (layout.verbose && !record->includes.empty() && !(record->flags & NOTED)) {
        record->flags |= NOTED;
        w.current_source = nullptr;
        fprintf(w.out, "\n# %s includes:", record->path.c_str());
        for (include_record* e : record->includes)
            fprintf(w.out, "\n#\t%s", e->name.c_str());
    }
}

void list_dependencies(dependency_writer& w, include_record* record, include_record* source,
                       const char* base)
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
        write_dependency(w, record, source, base);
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
            write_dependency(w, child, source, base);
        stack.push_back({child, 0});   // invalidates top
    }
}

void finish_makefile(dependency_writer& w)
{
    if (w.output_started)
        putc('\n', w.out);
    bool failed = fflush(w.out) != 0 || ferror(w.out);
    if (w.owns_out) {
        failed = fclose(w.out) != 0 || failed;
        w.out = nullptr;
        w.owns_out = false;
    }
    if (failed)
        report_fatal("cannot write \"%s\"\n", w.output_name.c_str());
}
