// exact.cpp: the driver of the exact mode. Words that the compiler takes as option
// values are no sources; dependency names are written as make reads them.
#include "exact.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "diag.h"
#include "makefile.h"
#include "pp_engine.h"
#include "pp_options.h"

struct exact_run {
    pp_run shared;
    pp_engine engine;
};

exact_run* exact_start(run_settings& settings)
{
    auto run = std::make_unique<exact_run>();
    pp_config& c = run->shared.config;
    c.system_headers = settings.exact.system_headers;
    c.facts.compiler = settings.exact.compiler;
    std::vector<std::string> words;
    for (const compiler_word& w : settings.compiler_words)
        words.push_back(w.text);
    std::vector<size_t> values;
    pp_read_words(words, c, values);
    // A word the compiler takes as an option's value is no source file.
    std::vector<bool> drop(settings.source_files.size(), false);
    for (size_t v : values)
        if (settings.compiler_words[v].source >= 0)
            drop[size_t(settings.compiler_words[v].source)] = true;
    std::vector<std::string> kept;
    for (size_t i = 0; i < settings.source_files.size(); ++i)
        if (!drop[i])
            kept.push_back(settings.source_files[i]);
    settings.source_files = std::move(kept);
    std::string message;
    if (!pp_run_start(run->shared, message))
        report_fatal("%s\n", message.c_str());
    pp_engine_init(run->engine, run->shared);
    return run.release();
}

// A name as make reads it (the writer's quoting, as the compiler's -M output has it).
static std::string make_escape(std::string_view s)
{
    std::string scratch;
    return std::string(make_name(s, scratch));
}

// The dependency file the compiler's -MD would write beside the object.
static void write_d_file(const std::string& object, const std::string& source,
                         const std::vector<std::string_view>& deps, bool phony)
{
    std::string name = object;
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.resize(dot);
    name += ".d";
    std::string text = make_escape(object) + ":";
    size_t col = text.size();
    auto add = [&](const std::string& word) {
        if (col + 1 + word.size() > 75 && col > 1) {
            text += " \\\n ";
            col = 1;
        } else {
            text += " ";
            ++col;
        }
        text += word;
        col += word.size();
    };
    add(make_escape(source));
    for (std::string_view d : deps)
        add(make_escape(d));
    text += "\n";
    if (phony)
        for (std::string_view d : deps)
            text.append("\n").append(make_escape(d)).append(":\n");
    // An unchanged file keeps its time stamp, so nothing that depends on it is remade.
    if (FILE* old = fopen(name.c_str(), "r")) {
        std::string had(text.size() + 1, '\0');
        size_t got = fread(had.data(), 1, had.size(), old);
        fclose(old);
        if (got == text.size() && had.compare(0, got, text) == 0)
            return;
    }
    // A temporary of its own, so runs side by side never write one file.
    std::string tmp = name + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fd >= 0 && !f)
        close(fd);
    mode_t mask = umask(0);
    umask(mask);
    bool ok = f && fchmod(fd, 0666 & ~mask) == 0 &&
              fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (f && fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), name.c_str()) != 0) {
        if (fd >= 0)
            remove(tmp.c_str());
        report_warning("cannot write \"%s\"\n", name.c_str());
    }
}

// One source's dependency lines (and .d file) through the shared writer.
static void emit(const run_settings& settings, size_t i, const std::vector<std::string_view>& deps,
                 dependency_writer& w)
{
    const std::string& name = settings.source_files[i];
    const output_layout& layout = settings.layout;
    std::string base = object_base_name(name.c_str());
    // Any address unique to this source marks its line.
    const void* key = &settings.source_files[i];
    std::string scratch;
    for (std::string_view d : deps)
        write_entry(w, make_name(d, scratch), key, base.c_str());
    if (settings.exact.phony)
        for (std::string_view d : deps)
            write_phony_target(w, std::string(make_name(d, scratch)));
    if (settings.exact.write_d)
        write_d_file(layout.object_prefix + base + layout.object_suffix, name, deps,
                     settings.exact.phony);
}

// A worker's results: per source scanned, its index, then its dependencies, each a
// length and the bytes; a source that could not be read is left out.
static void put_u32(FILE* f, uint32_t v) { fwrite(&v, sizeof v, 1, f); }
static bool get_u32(FILE* f, uint32_t& v) { return fread(&v, sizeof v, 1, f) == 1; }

// Scans sources [first, last) in a child process; its results in out, its diagnostics
// in err. Returns the child's pid, or -1 when no child could be made.
static pid_t start_worker(pp_engine& e, const run_settings& settings, size_t first, size_t last,
                          FILE* out, FILE* err, dependency_writer& w)
{
    writer_flush(w);
    if (w.out)
        fflush(w.out);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The parent alone writes the Makefile and answers signals for it.
    fatal_ends_at_once = true;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGILL, SIGBUS, SIGSEGV, SIGSYS})
        signal(s, SIG_DFL);
    dup2(fileno(err), 2);
    for (size_t i = first; i < last; ++i) {
        if (!pp_engine_scan(e, settings.source_files[i]))
            continue;
        put_u32(out, uint32_t(i));
        put_u32(out, uint32_t(e.deps.size()));
        for (std::string_view d : e.deps) {
            put_u32(out, uint32_t(d.size()));
            fwrite(d.data(), 1, d.size(), out);
        }
    }
    fflush(stderr);
    _exit(fflush(out) == 0 && !ferror(out) ? 0 : 3);
}

// Copies what f holds (its first `limit` bytes at most) to the standard error.
static void copy_to_stderr(FILE* f, long limit = -1)
{
    fflush(stderr);
    rewind(f);
    char block[8192];
    size_t left = limit < 0 ? size_t(-1) : size_t(limit);
    while (left) {
        size_t n = fread(block, 1, std::min(sizeof block, left), f);
        if (!n)
            break;
        (void)!write(2, block, n);
        left -= n;
    }
}

// Reads a worker's results and writes them through w.
static void emit_results(const run_settings& settings, FILE* out, dependency_writer& w)
{
    rewind(out);
    uint32_t index, count, len;
    while (get_u32(out, index) && get_u32(out, count)) {
        std::vector<std::string> deps(count);
        for (std::string& d : deps) {
            if (!get_u32(out, len))
                report_fatal("a worker's results are cut short\n");
            d.resize(len);
            if (len && fread(d.data(), 1, len, out) != len)
                report_fatal("a worker's results are cut short\n");
        }
        std::vector<std::string_view> views(deps.begin(), deps.end());
        emit(settings, index, views, w);
    }
}

// One worker's run of sources; its first source is scanned by the parent beforehand, so
// that the worker starts with the headers of its part of the tree read.
struct worker_run {
    size_t lo = 0, hi = 0;
    FILE* out = nullptr;
    FILE* err = nullptr;             // the diagnostics of the whole run, in order
    pid_t pid = -1;
    bool first_read = false;
    std::vector<std::string_view> first_deps;
    long first_err = 0;              // bytes of err that the first source wrote
};

void exact_scan_all(exact_run* run, const run_settings& settings, dependency_writer& w)
{
    pp_engine& e = run->engine;
    size_t n = settings.source_files.size();
    size_t jobs = std::min(size_t(std::max(1, settings.exact.jobs)), n);
    std::vector<worker_run> runs;
    bool all_started = jobs > 1;
    for (size_t k = 0; k < jobs && all_started; ++k) {
        worker_run r;
        r.lo = k * n / jobs;
        r.hi = (k + 1) * n / jobs;
        r.out = tmpfile();
        r.err = tmpfile();
        if (!r.out || !r.err) {
            if (r.out)
                fclose(r.out);
            if (r.err)
                fclose(r.err);
            all_started = false;
            break;
        }
        fflush(stderr);
        int saved = dup(2);
        dup2(fileno(r.err), 2);
        r.first_read = pp_engine_scan(e, settings.source_files[r.lo]);
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        r.first_err = lseek(fileno(r.err), 0, SEEK_CUR);
        r.first_deps = e.deps;   // names kept by the run
        runs.push_back(std::move(r));
    }
    // Sources are independent: the workers' results are written in source order, as one
    // process would write them.
    for (size_t k = 0; k < runs.size() && all_started; ++k) {
        runs[k].pid = start_worker(e, settings, runs[k].lo + 1, runs[k].hi, runs[k].out,
                                   runs[k].err, w);
        all_started = runs[k].pid > 0;
    }
    // Each run is written as soon as it and the runs before it are done, while the later
    // workers still scan.
    auto wait_for = [](worker_run& r) {
        int st = 0;
        while (waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
        }
        r.pid = -1;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    };
    if (!all_started)
        for (worker_run& r : runs)
            if (r.pid > 0)
                wait_for(r);
    size_t next = 0;   // the first source not written yet
    for (worker_run& r : runs) {
        if (all_started) {
            if (!wait_for(r)) {
                for (worker_run& other : runs)
                    if (other.pid > 0)
                        wait_for(other);
                report_fatal("a worker process failed\n");
            }
            copy_to_stderr(r.err);
            if (r.first_read)
                emit(settings, r.lo, r.first_deps, w);
            emit_results(settings, r.out, w);
        } else {
            // Not every worker could start: the parent scans the rest itself.
            copy_to_stderr(r.err, r.first_err);
            if (r.first_read)
                emit(settings, r.lo, r.first_deps, w);
            for (size_t i = r.lo + 1; i < r.hi; ++i)
                if (pp_engine_scan(e, settings.source_files[i]))
                    emit(settings, i, e.deps, w);
        }
        next = r.hi;
        fclose(r.out);
        fclose(r.err);
    }
    for (size_t i = next; i < n; ++i)
        if (pp_engine_scan(e, settings.source_files[i]))
            emit(settings, i, e.deps, w);
}
