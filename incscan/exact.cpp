// exact.cpp: the driver of the exact mode. Words that the compiler takes as option
// values are no sources; dependency names are written as make reads them.
#include "exact.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "diag.h"
#include "makefile.h"
#include "pp_engine.h"
#include "pp_options.h"

struct exact_run {
    pp_run shared;
    pp_engine engine;
    std::vector<std::unique_ptr<pp_engine>> helpers;   // one per thread but the first
    std::thread asker;                                 // asks feature tests ahead
};

// The signals that end a run: threads but the main one leave them to it, as it writes
// the Makefile (a fault is still the faulting thread's).
static void hold_run_signals(sigset_t& old)
{
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
}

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
    // Sources that gcc compiles as C++ by their names: the run asks and reads as C++
    // (a run holds one language; C beside them is read as C++ too).
    if (!c.language_given && !c.lex.cplusplus && !settings.source_files.empty() &&
        std::all_of(settings.source_files.begin(), settings.source_files.end(), pp_cplusplus_source))
        pp_set_language(c, true);
    // Threads share the run: its tables take their locks from the start. While the
    // compiler is asked, they read the sources and the command line's files, and ask the
    // feature tests these hold.
    std::vector<std::thread> early;
    pp_run& r = run->shared;
    if (settings.exact.jobs > 1 && settings.source_files.size() > 1) {
        r.threaded = true;
        pp_idents_share(r.ids);
        pthread_sigmask(SIG_SETMASK, nullptr, &c.facts.child_mask);
        c.facts.child_mask_known = true;
        pp_run_read_early(r, settings.source_files);
        sigset_t old;
        hold_run_signals(old);
        try {
            run->asker = std::thread([&r] {
                try {
                    pp_run_ask_ahead(r);
                } catch (const std::bad_alloc&) {
                    // Then each test is asked when a condition needs it.
                }
            });
            size_t n = std::min(size_t(settings.exact.jobs), settings.source_files.size());
            for (size_t k = 1; k < n; ++k)
                early.emplace_back([&r] {
                    try {
                        pp_run_read_ahead(r);
                    } catch (const std::bad_alloc&) {
                    }
                });
        } catch (const std::system_error&) {
            // Fewer threads read ahead then.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    std::string message;
    bool started = pp_run_start(r, message);
    if (!started) {
        std::lock_guard<std::mutex> g(r.prefetch_lock);
        r.prefetches.clear();
    }
    for (std::thread& t : early)
        t.join();
    if (!started) {
        if (run->asker.joinable()) {
            pp_run_stop_asking(r);
            run->asker.join();
        }
        report_fatal("%s\n", message.c_str());
    }
    pp_engine_init(run->engine, r);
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
    // A temporary of its own, so runs side by side never write one file. A signal that
    // ends the run waits until it is renamed or removed: none is left behind.
    sigset_t hold, old_mask;
    sigemptyset(&hold);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&hold, s);
    pthread_sigmask(SIG_BLOCK, &hold, &old_mask);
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
    bool placed = ok && rename(tmp.c_str(), name.c_str()) == 0;
    if (!placed && fd >= 0)
        remove(tmp.c_str());
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (!placed)
        report_warning("cannot write \"%s\"\n", name.c_str());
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

// One source's results, kept until the sources before it are written.
struct source_result {
    bool done = false;
    bool read = false;
    bool out_of_memory = false;
    std::vector<std::string_view> deps;
    std::string messages;
};

// The sources scanned by several threads over one run: each takes the next source not
// taken; the main thread, which alone writes, writes each result in source order, as
// one thread would have written it.
struct scan_pool {
    const run_settings* settings = nullptr;
    std::vector<source_result> results;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable finished;
};

// Scans sources until none is left; false when an allocation failed (the engine is then
// of no further use).
static bool scan_sources(scan_pool& pool, pp_engine& e, size_t& written, dependency_writer* w);

// Writes the results that are done, from `written` on, through w.
static void write_done(scan_pool& pool, size_t& written, dependency_writer& w, bool wait)
{
    size_t n = pool.results.size();
    while (written < n) {
        source_result& r = pool.results[written];
        {
            std::unique_lock<std::mutex> g(pool.lock);
            if (!r.done && !wait)
                return;
            pool.finished.wait(g, [&] { return r.done; });
        }
        if (r.out_of_memory)
            throw std::bad_alloc();
        if (!r.messages.empty()) {
            fflush(stderr);
            (void)!fwrite(r.messages.data(), 1, r.messages.size(), stderr);
        }
        if (r.read)
            emit(*pool.settings, written, r.deps, w);
        r = source_result{};
        ++written;
    }
}

static bool scan_sources(scan_pool& pool, pp_engine& e, size_t& written, dependency_writer* w)
{
    const std::vector<std::string>& sources = pool.settings->source_files;
    while (!pool.stop.load(std::memory_order_relaxed)) {
        size_t i = pool.next.fetch_add(1);
        if (i >= sources.size()) {
            // Tests seen from now on are for sources being scanned: asked when needed.
            pp_run_stop_asking(*e.run);
            break;
        }
        source_result& r = pool.results[i];
        e.messages = &r.messages;
        bool ok = true;
        try {
            r.read = pp_engine_scan(e, sources[i]);
            r.deps.swap(e.deps);
        } catch (const std::bad_alloc&) {
            r.out_of_memory = true;
            pool.stop = true;
            ok = false;
        }
        e.messages = nullptr;
        {
            std::lock_guard<std::mutex> g(pool.lock);
            r.done = true;
        }
        pool.finished.notify_all();
        if (!ok)
            return false;
        if (w)
            write_done(pool, written, *w, false);
    }
    return true;
}

void exact_scan_all(exact_run* run, const run_settings& settings, dependency_writer& w)
{
    pp_engine& e = run->engine;
    size_t n = settings.source_files.size();
    size_t jobs = std::min(size_t(std::max(1, settings.exact.jobs)), n);
    if (jobs <= 1 || !run->shared.threaded) {
        for (size_t i = 0; i < n; ++i)
            if (pp_engine_scan(e, settings.source_files[i]))
                emit(settings, i, e.deps, w);
        return;
    }
    scan_pool pool;
    pool.settings = &settings;
    pool.results.resize(n);
    sigset_t old;
    hold_run_signals(old);
    std::vector<std::thread> threads;
    for (size_t k = 1; k < jobs; ++k) {
        auto other = std::make_unique<pp_engine>();
        pp_engine_init(*other, run->shared);
        pp_engine* oe = other.get();
        try {
            threads.emplace_back([&pool, oe] {
                size_t unused = 0;
                scan_sources(pool, *oe, unused, nullptr);
            });
        } catch (const std::system_error&) {
            break;   // fewer threads then
        }
        run->helpers.push_back(std::move(other));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    size_t written = 0;
    auto join_all = [&] {
        pool.stop = true;
        pp_run_stop_asking(run->shared);
        if (run->asker.joinable())
            run->asker.join();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    };
    try {
        // After a failed allocation, up to the source it failed in.
        scan_sources(pool, e, written, &w);
        write_done(pool, written, w, true);
    } catch (...) {
        join_all();
        throw;
    }
    join_all();
}
