// pp_engine.cpp: the directives of one file in order, conditionals tracked on a stack,
// includes found along the compiler's chains of directories and read recursively.
#include "pp_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "diag.h"

namespace {

constexpr int MAX_INCLUDE_DEPTH = 200;

void diagnose(pp_engine& e, int line, const std::string& msg)
{
    ++e.errors;
    ++e.reports;
    report_warning_to(e.messages, "%s:%d: %s\n", std::string(e.loc.file).c_str(), line, msg.c_str());
}

// A report on a directive, at the line #line has made it.
void diagnose_at(pp_engine& e, const pp_directive& d, const std::string& msg)
{
    diagnose(e, d.line + e.line_delta, msg);
}

// The table and its marks grow together, as identifiers are met; apart from the
// common path of set_def.
[[gnu::noinline]] void grow_defs(pp_engine& e, uint32_t id)
{
    size_t n = std::max(size_t(pp_ident_count(e.run->ids)), size_t(id) + 1) + 64;
    e.defs.resize(std::max(n, e.defs.size()), nullptr);
    e.touched_mark.resize(e.defs.size(), 0);
}

inline void set_def(pp_engine& e, uint32_t id, const pp_macro* m)
{
    if (id >= e.touched_mark.size())
        grow_defs(e, id);
    if (!e.touched_mark[id]) {
        e.touched_mark[id] = 1;
        e.touched.push_back(id);
    }
    e.defs[id] = m;
}

const pp_macro* get_def(const pp_engine& e, uint32_t id)
{
    return id < e.defs.size() ? e.defs[id] : nullptr;
}

// A lock held only while several threads scan at once.
struct run_lock {
    std::mutex* m;
    run_lock(const pp_run& r, std::mutex& mu) : m(r.threaded ? &mu : nullptr)
    {
        if (m)
            m->lock();
    }
    ~run_lock()
    {
        if (m)
            m->unlock();
    }
    run_lock(const run_lock&) = delete;
    run_lock& operator=(const run_lock&) = delete;
};

void queue_prefetches(pp_run& r, const pp_file& f);
std::string compose(const pp_dir* d, std::string_view name);

// Cuts l's text into directives and parses its #define lines.
void lex_loaded(pp_run& r, pp_loaded& l, const pp_lex_options& o)
{
    pp_lex_file(l.file, r.ids, o);
    std::vector<pp_directive>& ds = l.file.directives;
    l.defines.resize(ds.size());
    const pp_token* toks = l.file.tokens.data();
    for (size_t i = 0; i < ds.size(); ++i) {
        pp_directive& d = ds[i];
        if (d.kind == D_DEFINE) {
            l.defines[i] = pp_parse_define(toks + d.first, d.count, r.ids);
            d.ident = l.defines[i]->error.empty() ? l.defines[i]->name : 0;
        } else if ((d.kind == D_IFDEF || d.kind == D_IFNDEF || d.kind == D_ELIFDEF ||
                    d.kind == D_ELIFNDEF) && d.count && toks[d.first].kind == PK_IDENT) {
            d.ident = toks[d.first].ident;
        }
    }
}

// Reads a file into l and lexes it.
void read_file(pp_run& r, pp_loaded& l, const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text(size_t(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        text.resize(got);
        // A UTF-8 byte order mark is no text, nor part of what once-only files compare.
        size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        text.erase(0, bom);
        l.exists = true;
        l.file.path = path;
        l.file.size = st.st_size - (long long)bom;
        l.file.mtime = st.st_mtim.tv_sec;
        l.file.mtime_ns = st.st_mtim.tv_nsec;
        // gcc reads "//" comments in a system header even in strict C90: a file that
        // holds "//" has a second reading for when it is entered in system mode.
        if (r.config.lex.c90_comments && text.find("//") != std::string::npos) {
            l.system_reading = std::make_unique<pp_loaded>();
            pp_loaded& sr = *l.system_reading;
            sr.exists = true;
            sr.file.path = path;
            sr.file.text = text;
            sr.file.size = l.file.size;
            sr.file.mtime = l.file.mtime;
            sr.file.mtime_ns = l.file.mtime_ns;
            pp_lex_options o = r.config.lex;
            o.c90_comments = false;
            lex_loaded(r, sr, o);
        }
        l.file.text = std::move(text);
        lex_loaded(r, l, r.config.lex);
        const pp_token* toks = l.file.tokens.data();
        // The feature tests written in it, asked in one batch when one is first needed.
        // The run's table tells the operators, not the source that reads the file first
        // (a test gathered for a name a source redefined only takes a place in a
        // question); the four every compiler has are known before it is asked.
        std::vector<std::pair<int, std::string>> tests;
        bool set_up = r.chains_known.load(std::memory_order_acquire);
        for (size_t i = 0; i + 2 < l.file.tokens.size(); ++i) {
            const pp_token& t = toks[i];
            if (t.kind != PK_IDENT || t.text.size() < 13 || t.text[0] != '_')
                continue;
            const pp_macro* m = set_up && t.ident < r.predefined.size() ? r.predefined[t.ident] : nullptr;
            for (int k = 0; k < PP_FEATURE_TESTS; ++k)
                if (t.text == pp_feature_names[k] &&
                    (B_HAS_ATTRIBUTE + k <= B_HAS_BUILTIN || (m && m->builtin == pp_builtin(B_HAS_ATTRIBUTE + k))) &&
                    toks[i + 1].op == P_LPAREN &&
                    toks[i + 1].kind == PK_PUNCT && toks[i + 2].kind == PK_IDENT) {
                    std::string name(toks[i + 2].text);
                    size_t j = i + 3;
                    while (j + 1 < l.file.tokens.size() && toks[j].kind == PK_PUNCT &&
                           toks[j].text == ":" && toks[j + 1].text == ":") {
                        name += "::";
                        j += 2;
                        if (j < l.file.tokens.size() && toks[j].kind == PK_IDENT)
                            name.append(toks[j++].text);
                    }
                    tests.emplace_back(k, name);
                    break;
                }
        }
        if (!tests.empty()) {
            run_lock g(r, r.features_lock);
            for (auto& t : tests)
                r.pending_tests.push_back(std::move(t));
            if (r.threaded)
                r.features_seen.notify_one();
        }
        if (r.threaded)
            queue_prefetches(r, l.file);
    }
    if (fd >= 0)
        close(fd);
}

// The files f names in #include lines of one string or header name (not an absolute
// one), in order, each with a key that tells it from the others.
void plain_includes(const pp_file& f, std::vector<std::pair<std::string, pp_run::prefetch>>& out)
{
    std::string_view dir = f.path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string_view() : dir.substr(0, slash + 1);
    for (const pp_directive& d : f.directives) {
        if ((d.kind != D_INCLUDE && d.kind != D_IMPORT) || d.count != 1)
            continue;
        const pp_token& t = f.tokens[d.first];
        bool angled = t.kind == PK_HEADER;
        if (!angled && !(t.kind == PK_STRING && t.text[0] == '"'))
            continue;
        if (t.text.size() <= 2 || t.text[1] == '/')
            continue;
        pp_run::prefetch p{std::string(t.text.substr(1, t.text.size() - 2)),
                           angled ? std::string() : std::string(dir), angled};
        std::string key;
        key.push_back(angled ? '<' : '"');
        key += p.dir;
        key.push_back('\n');
        key += p.name;
        out.emplace_back(std::move(key), std::move(p));
    }
}

// Queues the files f names, to be read ahead, the first one first.
void queue_prefetches(pp_run& r, const pp_file& f)
{
    std::vector<std::pair<std::string, pp_run::prefetch>> found;
    plain_includes(f, found);
    if (found.empty())
        return;
    std::lock_guard<std::mutex> g(r.prefetch_lock);
    for (size_t i = found.size(); i-- > 0;)
        if (r.prefetches_seen.insert(std::move(found[i].first)).second)
            r.prefetches.push_back(std::move(found[i].second));
}

pp_loaded* load(pp_engine& e, const std::string& path);
bool prefetch_one(pp_engine& e);

// Reads ahead the file that an include of p would find, if it is one (only regular
// files are opened ahead of need); nullptr when none is found.
pp_loaded* read_ahead(pp_engine& e, const pp_run::prefetch& p)
{
    pp_run& r = *e.run;
    auto try_path = [&](const std::string& path) -> pp_loaded* {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return nullptr;
        return load(e, path);
    };
    if (!p.angled)
        if (pp_loaded* l = try_path(p.dir + p.name))
            return l;
    // Before the compiler has answered, only the -I directories are known (they come
    // first in its chains); a guess that turns out wrong only reads a file for nothing.
    bool known = r.chains_known.load(std::memory_order_acquire);
    if (!known && !p.angled)
        return nullptr;
    pp_dir* first = !known ? (r.early_dirs.empty() ? nullptr : &r.early_dirs.front())
                           : p.angled ? r.bracket_head : r.quote_head;
    for (pp_dir* d = first; d; d = d->next)
        if (pp_loaded* l = try_path(compose(d, p.name)))
            return l;
    return nullptr;
}

// Reads one file ahead, as a thread that waits may; false when there is none to read.
bool prefetch_one(pp_engine& e)
{
    pp_run& r = *e.run;
    if (e.prefetching)
        return false;
    pp_run::prefetch p;
    {
        std::lock_guard<std::mutex> g(r.prefetch_lock);
        if (r.prefetches.empty())
            return false;
        p = std::move(r.prefetches.back());
        r.prefetches.pop_back();
    }
    e.prefetching = true;
    read_ahead(e, p);
    e.prefetching = false;
    return true;
}

// Reads and lexes a path once per run; nullptr when there is no such (regular) file.
pp_loaded* load(pp_engine& e, const std::string& path)
{
    pp_run& r = *e.run;
    pp_loaded* l;
    bool fresh;
    {
        auto& shard = pp_shard_of(r.files, path, r.threaded);
        run_lock g(r, shard.lock);
        auto it = shard.map.try_emplace(path);
        fresh = it.second;
        if (fresh) {
            // No other thread may find the name without its record.
            try {
                it.first->second = std::make_unique<pp_loaded>();
            } catch (const std::bad_alloc&) {
                shard.map.erase(it.first);
                throw;
            }
        }
        l = it.first->second.get();
    }
    if (!fresh) {
        if (r.threaded)
            while (!l->ready.load(std::memory_order_acquire))
                if (!prefetch_one(e)) {
                    l->ready.wait(false, std::memory_order_acquire);
                    break;
                }
        // The source that needs a file whose reading failed fails as well.
        if (l->failed)
            throw std::bad_alloc();
        return l->exists ? l : nullptr;
    }
    try {
        read_file(r, *l, path);
    } catch (const std::bad_alloc&) {
        // Whoever waits for the file is woken to fail in turn, not left waiting.
        l->failed = true;
        l->ready.store(true, std::memory_order_release);
        if (r.threaded)
            l->ready.notify_all();
        throw;
    }
    l->ready.store(true, std::memory_order_release);
    if (r.threaded)
        l->ready.notify_all();
    return l->exists ? l : nullptr;
}

// With one thread, before the compiler is asked: the files that the open files name in
// plain #include lines, and the files those name, up to a bound, are read now, so that
// the feature tests they hold go in the same question.
void look_ahead(pp_engine& e)
{
    constexpr size_t MAX_LOOKUPS = 128;
    std::vector<std::pair<std::string, pp_run::prefetch>> todo;
    std::unordered_set<std::string> seen;
    auto add = [&](const pp_file& f) {
        std::vector<std::pair<std::string, pp_run::prefetch>> found;
        plain_includes(f, found);
        for (size_t i = found.size(); i-- > 0;)
            if (seen.insert(found[i].first).second)
                todo.push_back(std::move(found[i]));
    };
    // The current file's names first, then its includers'.
    for (const pp_entry* open : e.open)
        add(open->file->file);
    for (size_t n = 0; n < MAX_LOOKUPS && !todo.empty(); ++n) {
        pp_run::prefetch p = std::move(todo.back().second);
        todo.pop_back();
        pp_loaded* l = read_ahead(e, p);
        if (l)
            add(l->file);
    }
}

// The file's absolute name with symbolic links and "." and ".." resolved; "" when it
// has none.
const std::string& real_path(pp_run& r, pp_loaded& l)
{
    run_lock g(r, r.real_lock);
    if (!l.real_known) {
        l.real_known = true;
        if (char* p = realpath(l.file.path.c_str(), nullptr)) {
            l.real = p;
            free(p);
        }
    }
    return l.real;
}

pp_dir* file_dir(pp_engine& e, std::string_view name, int sysp)
{
    auto it = e.file_dirs.find(name);
    if (it == e.file_dirs.end())
        it = e.file_dirs.emplace(std::string(name), pp_dir_slot{}).first;
    pp_dir_slot& slot = it->second;
    if (slot.source == e.source)
        return slot.dir;
    slot.source = e.source;
    if (slot.prefix && e.prefix.valid)
        return slot.dir = slot.prefix;
    std::unique_ptr<pp_dir>& d = slot.kinds[sysp ? 1 : 0];
    if (!d) {
        d = std::make_unique<pp_dir>();
        d->name = it->first;
        d->sysp = sysp ? 1 : 0;
        d->next = e.run->quote_head;
    }
    return slot.dir = d.get();
}

std::string compose(const pp_dir* d, std::string_view name)
{
    std::string path = d->name;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path.append(name);
}

void add_dep(pp_engine& e, std::string_view path)
{
    // The compiler drops leading "./" from the names it lists.
    size_t i = 0;
    while (path.size() > i + 1 && path[i] == '.' && path[i + 1] == '/') {
        i += 2;
        while (i < path.size() && path[i] == '/')
            ++i;
    }
    e.deps.push_back(path.substr(i));
}

pp_entry* cached(std::vector<std::pair<pp_dir*, pp_entry*>>& slot, pp_dir* d)
{
    for (auto& p : slot)
        if (p.first == d)
            return p.second;
    return nullptr;
}

// The compiler's lookup: the place it starts from, the directories after it, and a
// cache checked only at the start and at the heads of the two chains.
// The walk from a start along the directories, which the file system alone decides:
// kept for the run, keyed by the start (an includer's directory by its name, a
// directory of the chains by its place) and the name.
const pp_walk& walk(pp_engine& e, std::string_view name, pp_dir* start)
{
    std::string& key = e.walk_key;
    key.clear();
    // (A deque's elements lie in blocks: an address between its first and last tells nothing.)
    if (start->chain_index >= 0)
        key.append("C").append(std::to_string(start->chain_index));
    else if (start == &e.run->no_search)
        key.append("N");
    else
        key.append(start->sysp ? "S" : "F").append(start->name);
    key.push_back('\n');
    key.append(name);
    auto& shard = pp_shard_of(e.run->walks, key, e.run->threaded);
    {
        run_lock g(*e.run, shard.lock);
        auto it = shard.map.find(key);
        if (it != shard.map.end())
            return it->second;
    }
    // Two threads may walk at once: they find the same, and the first one's is kept.
    pp_walk w;
    w.path = name;   // what a missing file is listed as
    for (pp_dir* d = start;;) {
        std::string path = compose(d, name);
        if (pp_loaded* l = load(e, path)) {
            // The compiler names a file found in a system directory by its real path
            // when that is shorter.
            if (d->sysp && !e.run->clang) {
                const std::string& real = real_path(*e.run, *l);
                if (!real.empty() && real.size() < path.size())
                    path = real;
            }
            w.path = std::move(path);
            w.file = l;
            w.dir = d == start ? nullptr : d;
            break;
        }
        d = d->next;
        if (!d)
            break;
        if (d == e.run->bracket_head)
            w.passes_bracket = true;
        else if (d == e.run->quote_head)
            w.passes_quote = true;
    }
    run_lock g(*e.run, shard.lock);
    return shard.map.emplace(key, std::move(w)).first->second;
}

// The compiler's lookup: the place it starts from, the directories after it, and a
// cache checked only at the start and at the heads of the two chains.
pp_entry* find_file(pp_engine& e, std::string_view name, pp_dir* start, bool angled,
                    pp_find_kind kind, uint32_t name_id = 0)
{
    if (!name_id)
        name_id = pp_intern(e.run->ids, name);
    if (e.cache_index.size() <= name_id)
        e.cache_index.resize(std::max(size_t(pp_ident_count(e.run->ids)), size_t(name_id) + 1) + 64, 0);
    uint32_t& index = e.cache_index[name_id];
    if (!index) {
        e.cache.emplace_back();
        index = uint32_t(e.cache.size());
    }
    pp_name_slot& names = e.cache[index - 1];
    if (names.source != e.source) {
        names.source = e.source;
        if (names.in_prefix && e.prefix.valid)
            names.found = names.prefix;
        else
            names.found.clear();
    }
    pp_found& slot = names.found;
    // clang names a missing header at each #include of it, however the lookup was had.
    auto named = [&](pp_entry* f) {
        if (e.run->clang && kind == FIND_NORMAL && !f->file && !f->listed) {
            f->listed = true;
            add_dep(e, f->path);
        }
        return f;
    };
    if (pp_entry* hit = cached(slot, start))
        return named(hit);
    const pp_walk* known = nullptr;
    for (const auto& [d, pw] : names.walks)
        if (d == start) {
            known = pw;
            break;
        }
    if (!known) {
        known = &walk(e, name, start);
        names.walks.emplace_back(start, known);
    }
    const pp_walk& w = *known;
    pp_entry* found = nullptr;
    pp_dir* found_in_cache = nullptr;
    bool saw_quote = w.passes_quote, saw_bracket = w.passes_bracket;
    if (saw_quote && (found = cached(slot, e.run->quote_head))) {
        found_in_cache = e.run->quote_head;
        saw_bracket = false;   // the walk stopped there
    } else if (saw_bracket && (found = cached(slot, e.run->bracket_head))) {
        found_in_cache = e.run->bracket_head;
    }
    if (!found) {
        if (!w.file) {
            if (kind == FIND_PRE_INCLUDE)
                return nullptr;
            // gcc names a missing header under -MM when it is quoted, from outside system
            // headers.
            if (kind == FIND_NORMAL && !e.run->clang &&
                (e.run->config.system_headers || (!angled && !e.current_sysp)))
                add_dep(e, w.path);
        }
        found = e.entries.add();
        found->path = w.path;
        found->dir = w.file ? (w.dir ? w.dir : start) : nullptr;
        found->file = w.file;
    }
    slot.emplace_back(start, found);
    if (saw_bracket && e.run->bracket_head != start && found_in_cache != e.run->bracket_head)
        slot.emplace_back(e.run->bracket_head, found);
    if (saw_quote && e.run->quote_head != start && found_in_cache != e.run->quote_head)
        slot.emplace_back(e.run->quote_head, found);
    return named(found);
}

void process(pp_engine& e, pp_entry* entry, int sysp);

bool defined_now(pp_engine& e, uint32_t id) { return get_def(e, id) != nullptr; }

// A file's bytes as read, its UTF-8 byte order mark left out; false when it cannot be read.
bool raw_bytes(const std::string& path, std::string& out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        out.append(block, size_t(n));
    close(fd);
    if (out.compare(0, 3, "\xEF\xBB\xBF") == 0)
        out.erase(0, 3);
    return n == 0;
}

// Whether another once-only file has the same contents (the compiler compares them).
bool same_as_once_file(pp_engine& e, pp_entry* entry)
{
    const pp_file& f = entry->file->file;
    for (pp_entry* o : e.once_entries) {
        if (o == entry)
            continue;
        const pp_file& g = o->file->file;
        if (g.size != f.size || g.mtime != f.mtime || g.text != f.text)
            continue;
        // The texts kept have their line ends and splices folded; the compiler compares
        // the bytes, so two files that differ only there are two files.
        std::string a, b;
        if (raw_bytes(g.path, a) && raw_bytes(f.path, b) && a == b)
            return true;
    }
    return false;
}

void stack_file(pp_engine& e, pp_entry* entry, bool import, int line)
{
    if (!entry->file)
        return;
    // A file included from a system header is one too.
    int s = std::max(e.current_sysp, int(entry->dir ? entry->dir->sysp : 0));
    bool listable = e.run->config.system_headers || s == 0;
    // clang names a file that any inclusion from outside system headers reaches, entered
    // or skipped; gcc only at its first entry.
    if (e.run->clang && listable && !entry->listed) {
        entry->listed = true;
        add_dep(e, entry->path);
    }
    if (entry->once_only)
        return;
    if (import) {
        if (!entry->once_only) {
            entry->once_only = true;
            e.once_entries.push_back(entry);
        }
        if (entry->stack_count)
            return;
    }
    const pp_file& f = entry->file->file;
    bool guarded = f.guard && defined_now(e, f.guard);
    if (guarded && entry->stack_count)
        return;
    if (!e.once_entries.empty() && same_as_once_file(e, entry))
        return;
    if (entry->stack_count == 0 && listable && !e.run->clang)
        add_dep(e, entry->path);
    ++entry->stack_count;
    if (guarded)
        return;
    if (++e.files_entered > e.max_files_entered) {
        diagnose(e, line, "more than " + std::to_string(e.max_files_entered) +
                              " files entered for this source; the rest of it is not read");
        e.stopped = true;
        return;
    }
    if (e.depth >= MAX_INCLUDE_DEPTH) {
        diagnose(e, line, "#include nested depth " + std::to_string(e.depth) +
                              " exceeds maximum of " + std::to_string(MAX_INCLUDE_DEPTH));
        return;
    }
    process(e, entry, s);
}

enum include_type { IT_INCLUDE, IT_NEXT, IT_IMPORT, IT_CMDLINE };

pp_dir* search_start(pp_engine& e, std::string_view name, bool angled, include_type type,
                     int line)
{
    pp_dir* d;
    if (!name.empty() && name[0] == '/')
        return &e.run->no_search;
    if (type == IT_NEXT && e.current && e.current->dir && e.current->dir != &e.run->no_search)
        d = e.current->dir->next;
    else if (angled)
        d = e.run->bracket_head;
    else if (type == IT_CMDLINE)
        return file_dir(e, "./", 0);
    else if (e.run->config.quote_ignores_source_dir)
        d = e.run->quote_head;
    else {
        std::string_view p = e.current->path;
        size_t slash = p.rfind('/');
        return file_dir(e, slash == std::string::npos ? std::string_view() : p.substr(0, slash + 1),
                        e.current_sysp);
    }
    if (!d)
        diagnose(e, line, "no include path in which to search for " + std::string(name));
    return d;
}

void feature_setup(pp_engine& e);

void do_include(pp_engine& e, const pp_directive& d, const pp_token* toks)
{
    std::string_view name;
    bool angled = false;
    uint32_t name_id = 0;
    if (d.count && toks[0].ident && (toks[0].kind == PK_HEADER || toks[0].kind == PK_STRING)) {
        // Written as it is (the lexer gave it its id): the name is the token's own text.
        name = toks[0].text.substr(1, toks[0].text.size() - 2);
        angled = toks[0].kind == PK_HEADER;
        name_id = toks[0].ident;
    } else {
        // Needed only until the file is found: a nested #include may reuse it after.
        std::string msg;
        if (!pp_include_operand(e.x, toks, d.count, e.include_name, angled, name_id, msg)) {
            diagnose_at(e, d, msg);
            return;
        }
        name = e.include_name;
    }
    if (name.empty()) {
        diagnose_at(e, d, std::string("empty filename in #") + std::string(d.name));
        return;
    }
    include_type type = d.kind == D_INCLUDE_NEXT ? IT_NEXT : d.kind == D_IMPORT ? IT_IMPORT : IT_INCLUDE;
    pp_dir* start = search_start(e, name, angled, type, d.line + e.line_delta);
    if (!start)
        return;
    pp_entry* entry = find_file(e, name, start, angled, FIND_NORMAL, name_id);
    stack_file(e, entry, type == IT_IMPORT, d.line + e.line_delta);
}

std::string rest_text(const pp_token* toks, size_t n)
{
    std::vector<pp_token> v(toks, toks + n);
    return pp_spell(v);
}

void do_pragma(pp_engine& e, const pp_directive& d, const pp_token* t)
{
    size_t n = d.count;
    if (n >= 1 && t[0].kind == PK_IDENT && t[0].text == "once") {
        if (e.depth == 0) {
            ++e.reports;
            report_warning_to(e.messages, "%s:%d: #pragma once in main file\n", std::string(e.loc.file).c_str(),
                           d.line + e.line_delta);
        }
        if (!e.current->once_only) {
            e.current->once_only = true;
            e.once_entries.push_back(e.current);
        }
        return;
    }
    if (n >= 4 && t[0].kind == PK_IDENT && (t[0].text == "push_macro" || t[0].text == "pop_macro") &&
        t[1].op == P_LPAREN && t[2].kind == PK_STRING && t[3].op == P_RPAREN) {
        std::string_view s = t[2].text;
        if (s.size() < 2 || s[0] != '"')
            return;
        uint32_t id = pp_intern(e.run->ids, s.substr(1, s.size() - 2));
        auto& stack = e.pushed[id];
        if (t[0].text == "push_macro") {
            stack.push_back(get_def(e, id));
        } else if (!stack.empty()) {
            set_def(e, id, stack.back());
            stack.pop_back();
        }
        return;
    }
    if (n >= 2 && t[0].text == "GCC" && t[1].kind == PK_IDENT) {
        if (t[1].text == "system_header") {
            if (e.depth > 0)
                e.current_sysp = 1;
        } else if (t[1].text == "error" || t[1].text == "warning") {
            diagnose_at(e, d, (t[1].text == "error" ? "error: " : "warning: ") + rest_text(t + 2, n - 2));
        }
    }
}

// #line and "# 33 "file"": the presumed line and file of what follows.
void do_line(pp_engine& e, const pp_directive& d, const pp_token* t, int& line_delta,
             std::string& presumed)
{
    pp_begin(e.x, t, d.count);
    pp_token num = pp_get(e.x);
    if (num.kind != PK_NUMBER) {
        diagnose_at(e, d, "\"" + std::string(num.text) + "\" after #line is not a positive integer");
        return;
    }
    long v = strtol(std::string(num.text).c_str(), nullptr, 10);
    line_delta = int(v) - (d.line + 1);
    pp_token f = pp_get(e.x);
    if (f.kind == PK_STRING && f.text.size() >= 2 && f.text[0] == '"') {
        presumed = std::string(f.text.substr(1, f.text.size() - 2));
        e.loc.file = presumed;
        if (d.kind == D_LINEMARKER)
            for (pp_token fl = pp_get(e.x); fl.kind == PK_NUMBER; fl = pp_get(e.x))
                if (fl.text == "3")
                    e.current_sysp = 1;
    }
}

const char* kind_name(pp_dkind k)
{
    switch (k) {
    case D_IFDEF: return "#ifdef";
    case D_IFNDEF: return "#ifndef";
    default: return "#if";
    }
}

constexpr size_t IF_MEMOS_PER_LINE = 4;
// What the kept results may hold: lines whose expansion asks many names, or results
// past the total (a kernel's core keeps some 6,000 lookups), are evaluated each time.
constexpr size_t IF_MEMO_LOOKUPS = 1024;
constexpr size_t IF_MEMO_TOTAL = size_t(1) << 20;

bool eval(pp_engine& e, const pp_directive& d, const pp_token* t, int line_delta)
{
    e.loc.line = d.line + line_delta;
    std::vector<pp_if_memo>& memos = e.if_memos[&d];
    for (const pp_if_memo& m : memos) {
        bool same = true;
        for (const auto& [id, def] : m.seen)
            if (get_def(e, id) != def) {
                same = false;
                break;
            }
        if (same) {
            e.x.produced = m.produced;
            return m.result;
        }
    }
    bool result = false;
    std::string msg;
    e.lookups.start();
    e.x.record = &e.lookups;
    bool ok = pp_eval_if(e.x, t, d.count, e.ifc, result, msg);
    e.x.record = nullptr;
    if (!ok) {
        diagnose_at(e, d, msg);
        return false;
    }
    size_t asked = e.lookups.seen.size();
    if (!e.lookups.outside && asked <= IF_MEMO_LOOKUPS && e.memo_lookups + asked <= IF_MEMO_TOTAL) {
        // A line that keeps meeting other definitions keeps its latest few results.
        if (memos.size() < IF_MEMOS_PER_LINE)
            memos.emplace_back();
        std::rotate(memos.begin(), memos.end() - 1, memos.end());
        pp_if_memo& m = memos.front();
        e.memo_lookups = e.memo_lookups - m.seen.size() + asked;
        m.seen = e.lookups.seen;
        m.produced = e.x.produced;
        m.result = result;
    }
    return result;
}

// #ifdef (or, negated, #ifndef) and their #elif forms; a malformed one is false either way.
bool ifdef_test(pp_engine& e, const pp_directive& d, const pp_token* t, bool negated)
{
    if (d.ident)
        return defined_now(e, d.ident) != negated;
    if (d.count == 0 || t[0].kind != PK_IDENT) {
        diagnose_at(e, d, d.count == 0 ? "no macro name given in #" + std::string(d.name) + " directive"
                                         : "macro names must be identifiers");
        return false;
    }
    return defined_now(e, t[0].ident) != negated;
}

// After a conditional that leaves its group inactive, the walk goes on at the group's
// next #elif, #else or #endif: what lies between cannot act.
inline void skip_group(const pp_directive& d, size_t& i, bool active)
{
    if (!active && d.kind >= D_IF && d.kind <= D_ELSE && d.skip > int32_t(i))
        i = size_t(d.skip) - 1;
}

void process(pp_engine& e, pp_entry* entry, int sysp)
{
    pp_entry* saved_current = e.current;
    int saved_sysp = e.current_sysp;
    int saved_delta = e.line_delta;
    pp_location saved_loc = e.loc;
    e.current = entry;
    e.open.push_back(entry);
    e.current_sysp = sysp;
    std::string presumed;
    e.loc.file = entry->path;
    e.loc.include_level = e.depth;
    ++e.depth;
    // What #line added to the physical line numbers of this file, for every report.
    int& line_delta = e.line_delta;
    line_delta = 0;
    const pp_loaded& l =
        sysp && entry->file->system_reading ? *entry->file->system_reading : *entry->file;
    const std::vector<pp_directive>& ds = l.file.directives;
    const pp_token* toks = l.file.tokens.data();
    if (e.conds.size() <= size_t(e.depth))
        e.conds.resize(size_t(e.depth) + 1);
    std::vector<pp_cond>& stack = e.conds[size_t(e.depth)];
    stack.clear();
    bool active = true;
    for (size_t i = 0; i < ds.size() && !e.stopped; ++i) {
        const pp_directive& d = ds[i];
        const pp_token* t = toks + d.first;
        if (e.x.produced) {
            e.tokens_expanded += e.x.produced;
            e.x.produced = 0;
            if (e.tokens_expanded > e.max_tokens_expanded) {
                diagnose_at(e, d, "more than " + std::to_string(e.max_tokens_expanded) +
                                        " tokens expanded for this source; the rest of it is not read");
                e.stopped = true;
                break;
            }
        }
        if (!active) {
            switch (d.kind) {
            case D_IF: case D_IFDEF: case D_IFNDEF:
                stack.push_back({false, true, false, d.line + e.line_delta, uint8_t(d.kind)});
                break;
            case D_ELIF: case D_ELIFDEF: case D_ELIFNDEF: {
                pp_cond& c = stack.back();
                if (c.seen_else) {
                    diagnose_at(e, d, std::string("#").append(d.name) + " after #else");
                    break;
                }
                if (c.parent_active && !c.taken) {
                    bool v = d.kind == D_ELIF ? eval(e, d, t, line_delta)
                                              : ifdef_test(e, d, t, d.kind == D_ELIFNDEF);
                    if (v)
                        active = c.taken = true;
                }
                break;
            }
            case D_ELSE: {
                pp_cond& c = stack.back();
                if (c.seen_else && c.parent_active)
                    diagnose_at(e, d, "#else after #else");
                c.seen_else = true;
                if (c.parent_active && !c.taken)
                    active = c.taken = true;
                break;
            }
            case D_ENDIF:
                active = stack.back().parent_active;
                stack.pop_back();
                break;
            default: break;
            }
            skip_group(d, i, active);
            continue;
        }
        switch (d.kind) {
        case D_IF: case D_IFDEF: case D_IFNDEF: {
            bool v = d.kind == D_IF ? eval(e, d, t, line_delta)
                                    : ifdef_test(e, d, t, d.kind == D_IFNDEF);
            stack.push_back({true, v, false, d.line + e.line_delta, uint8_t(d.kind)});
            active = v;
            break;
        }
        case D_ELIF: case D_ELIFDEF: case D_ELIFNDEF: case D_ELSE: case D_ENDIF:
            if (stack.empty()) {
                diagnose_at(e, d, std::string("#").append(d.name) + " without #if");
                break;
            }
            if (d.kind == D_ENDIF) {
                stack.pop_back();
                break;
            }
            if (stack.back().seen_else) {
                diagnose_at(e, d, std::string("#").append(d.name) + " after #else");
                break;
            }
            if (d.kind == D_ELSE)
                stack.back().seen_else = true;
            active = false;   // a group was taken already
            break;
        case D_DEFINE:
            // A run of #define lines changes the table alone: none of what the loop
            // checks between directives. The compiler lets a built-in name such as
            // __FILE__ or __has_include be redefined or undefined, with a warning.
            for (;; ++i) {
                const pp_directive& di = ds[i];
                if (!di.ident)
                    diagnose_at(e, di, l.defines[i]->error);
                else
                    set_def(e, di.ident, l.defines[i].get());
                if (i + 1 >= ds.size() || ds[i + 1].kind != D_DEFINE)
                    break;
            }
            continue;
        case D_UNDEF:
            if (d.count == 0 || t[0].kind != PK_IDENT)
                diagnose_at(e, d, d.count == 0 ? "no macro name given in #undef directive"
                                                 : "macro names must be identifiers");
            else
                set_def(e, t[0].ident, nullptr);
            break;
        case D_INCLUDE: case D_INCLUDE_NEXT: case D_IMPORT:
            e.loc.line = d.line + line_delta;
            do_include(e, d, t);
            e.loc.file = presumed.empty() ? std::string_view(entry->path) : std::string_view(presumed);
            break;
        case D_LINE: case D_LINEMARKER:
            do_line(e, d, t, line_delta, presumed);
            break;
        case D_ERROR:
            diagnose_at(e, d, "#error " + rest_text(t, d.count));
            break;
        case D_WARNING:
            ++e.reports;
            report_warning_to(e.messages, "%s:%d: #warning %s\n", std::string(e.loc.file).c_str(),
                           d.line + e.line_delta, rest_text(t, d.count).c_str());
            break;
        case D_PRAGMA:
            do_pragma(e, d, t);
            break;
        case D_IDENT: case D_SCCS: case D_ASSERT: case D_UNASSERT: case D_NULL:
            break;
        case D_UNKNOWN:
            diagnose_at(e, d, "invalid preprocessing directive #" + std::string(d.name));
            break;
        }
        skip_group(d, i, active);
    }
    if (!e.stopped)
        for (const pp_cond& c : stack)
            diagnose(e, c.line, std::string("unterminated ") + kind_name(pp_dkind(c.kind)));
    --e.depth;
    e.open.pop_back();
    e.current = saved_current;
    e.current_sysp = saved_sysp;
    e.line_delta = saved_delta;
    e.loc = saved_loc;
}

// Every test seen so far but those answered or being asked, into batch, marked as being
// asked; features_lock held.
void take_pending(pp_run& r, std::vector<std::pair<int, std::string>>& batch)
{
    const auto& answers = r.config.facts.features;
    for (auto& t : r.pending_tests)
        if (!answers.count(t) && std::find(r.asking.begin(), r.asking.end(), t) == r.asking.end() &&
            std::find(batch.begin(), batch.end(), t) == batch.end())
            batch.push_back(std::move(t));
    r.pending_tests.clear();
    r.asking.insert(r.asking.end(), batch.begin(), batch.end());
}

// Asks the compiler the tests of batch in one run (features_lock let go meanwhile when
// threads share the run); when that fails, `alone` by itself: one test the compiler
// rejects must not cost the others.
bool ask_batch(pp_run& r, std::unique_lock<std::mutex>& g,
               const std::vector<std::pair<int, std::string>>& batch,
               const std::pair<int, std::string>* alone, std::string& message)
{
    pp_facts q;
    q.compiler = r.config.facts.compiler;
    q.language = r.config.facts.language;
    q.flags = r.config.facts.flags;
    q.child_mask = r.config.facts.child_mask;
    // Done with the batch, answered or not (a failed allocation too): the threads that
    // wait for one of its tests go on.
    auto settle = [&] {
        if (r.threaded)
            g.lock();
        r.config.facts.features.insert(q.features.begin(), q.features.end());
        for (const auto& t : batch)
            r.asking.erase(std::find(r.asking.begin(), r.asking.end(), t));
        if (r.threaded)
            r.features_asked.notify_all();
    };
    if (r.threaded)
        g.unlock();
    bool asked;
    try {
        asked = pp_query_features(q, batch, message) ||
                (alone && pp_query_features(q, {*alone}, message));
    } catch (...) {
        settle();
        throw;
    }
    settle();
    return asked;
}

void feature_setup(pp_engine& e)
{
    e.ifc.char_unsigned = e.run->char_unsigned;
    e.ifc.wchar_unsigned = e.run->wchar_unsigned;
    e.ifc.cplusplus = e.run->config.lex.cplusplus;
    e.ifc.has_include_always = e.run->clang;
    e.ifc.has_include = [&e](std::string_view name, bool angled, bool next) {
        std::string n(name);
        include_type type = next ? IT_NEXT : IT_INCLUDE;
        pp_dir* start = search_start(e, n, angled, type, e.loc.line);
        if (!start)
            return false;
        pp_entry* entry = find_file(e, n, start, angled, FIND_HAS_INCLUDE);
        // clang names a header that __has_include finds outside the system directories,
        // whoever asks.
        if (entry->file && e.run->clang && !entry->listed &&
            (e.run->config.system_headers || !(entry->dir && entry->dir->sysp))) {
            entry->listed = true;
            add_dep(e, entry->path);
        }
        return entry->file != nullptr;
    };
    e.ifc.has_feature = [&e](pp_builtin which, std::string_view name, long long& value,
                             std::string& message) {
        pp_run& r = *e.run;
        int kind = int(which) - int(B_HAS_ATTRIBUTE);
        std::pair<int, std::string> key(kind, std::string(name));
        std::map<std::pair<int, std::string>, long long>& answers = r.config.facts.features;
        std::unique_lock<std::mutex> g(r.features_lock, std::defer_lock);
        if (r.threaded)
            g.lock();
        for (;;) {
            auto it = answers.find(key);
            if (it != answers.end()) {
                value = it->second;
                return true;
            }
            if (r.config.no_queries) {
                message = "no compiler to answer " + std::string(pp_feature_names[kind]);
                return false;
            }
            // Another thread asks for it now: its answer, or its failure, will do.
            if (std::find(r.asking.begin(), r.asking.end(), key) == r.asking.end())
                break;
            r.features_asked.wait(g);
        }
        if (!r.threaded)
            look_ahead(e);   // threads read ahead as they wait
        std::vector<std::pair<int, std::string>> batch;
        r.pending_tests.push_back(key);
        take_pending(r, batch);
        bool asked = ask_batch(r, g, batch, &key, message);
        if (!asked)
            return false;
        auto it = answers.find(key);
        if (it == answers.end()) {
            message = "the compiler gave no answer for " + std::string(pp_feature_names[kind]) +
                      "(" + std::string(name) + ")";
            return false;
        }
        value = it->second;
        return true;
    };
}

void add_builtin(pp_run& r, const char* name, pp_builtin b)
{
    auto m = std::make_unique<pp_macro>();
    m->name = pp_intern(r.ids, name);
    m->builtin = b;
    if (r.predefined.size() <= m->name)
        r.predefined.resize(m->name + 1, nullptr);
    r.predefined[m->name] = m.get();
    r.builtins.push_back(std::move(m));
}

} // namespace

bool pp_run_start(pp_run& r, std::string& message)
{
    if (!pp_query_compiler(r.config.facts, r.config.user_dirs, message))
        return false;
    pp_run_setup(r);
    return true;
}

void pp_run_setup(pp_run& r)
{
    pp_facts& f = r.config.facts;
    // The chains: -iquote dirs, then the bracket chain.
    for (const std::string& d : f.bracket_dirs) {
        r.chain.push_back({});
        r.chain.back().name = d;
        r.chain.back().sysp = f.bracket_system[r.chain.size() - 1] ? 1 : 0;
    }
    size_t nb = r.chain.size();
    for (size_t i = 0; i + 1 < nb; ++i)
        r.chain[i].next = &r.chain[i + 1];
    r.bracket_head = nb ? &r.chain[0] : nullptr;
    size_t first_quote = r.chain.size();
    for (const std::string& d : f.quote_dirs) {
        r.chain.push_back({});
        r.chain.back().name = d;
    }
    for (size_t i = first_quote; i < r.chain.size(); ++i)
        r.chain[i].next = i + 1 < r.chain.size() ? &r.chain[i + 1] : r.bracket_head;
    r.quote_head = first_quote < r.chain.size() ? &r.chain[first_quote] : r.bracket_head;
    for (size_t i = 0; i < r.chain.size(); ++i)
        r.chain[i].chain_index = int(i);

    // The predefined macros, as the compiler printed them.
    r.predefined_source.exists = true;
    r.predefined_source.file.path = "<predefined>";
    r.predefined_source.file.text = f.predefined;
    pp_lex_file(r.predefined_source.file, r.ids, r.config.lex);
    const pp_file& pf = r.predefined_source.file;
    r.predefined_source.defines.resize(pf.directives.size());
    bool clang = f.clang;
    for (size_t i = 0; i < pf.directives.size(); ++i) {
        const pp_directive& d = pf.directives[i];
        if (d.kind != D_DEFINE)
            continue;
        auto m = pp_parse_define(pf.tokens.data() + d.first, d.count, r.ids);
        if (!m->error.empty())
            continue;
        const std::string& name = pp_ident_name(r.ids, m->name);
        if (name == "__CHAR_UNSIGNED__")
            r.char_unsigned = true;
        if (name == "__WCHAR_UNSIGNED__")
            r.wchar_unsigned = true;
        if (name == "__clang__")
            clang = true;
        if (name == "__STDC_HOSTED__" && !m->body.empty() && m->body[0].text == "1")
            r.pre_include_stdc = true;
        if (r.predefined.size() <= m->name)
            r.predefined.resize(m->name + 1, nullptr);
        r.predefined[m->name] = m.get();
        r.predefined_source.defines[i] = std::move(m);
    }
    // gcc reads <stdc-predef.h> before the first -include of a hosted compilation.
    r.pre_include_stdc = r.pre_include_stdc && !clang && !r.config.no_std_inc;
    r.clang = clang;
    if (clang)
        r.config.lex.elifdef = true;   // clang reads #elifdef and #elifndef in every mode
    static const struct {
        const char* name;
        pp_builtin b;
    } names[] = {
        {"__FILE__", B_FILE}, {"__LINE__", B_LINE}, {"__COUNTER__", B_COUNTER},
        {"__INCLUDE_LEVEL__", B_INCLUDE_LEVEL}, {"__BASE_FILE__", B_BASE_FILE},
        {"__FILE_NAME__", B_FILE_NAME}, {"__DATE__", B_DATE}, {"__TIME__", B_TIME},
        {"__TIMESTAMP__", B_TIMESTAMP}, {"__has_include", B_HAS_INCLUDE},
        {"__has_include_next", B_HAS_INCLUDE_NEXT}, {"__has_attribute", B_HAS_ATTRIBUTE},
        {"__has_cpp_attribute", B_HAS_CPP_ATTRIBUTE}, {"__has_c_attribute", B_HAS_C_ATTRIBUTE},
        {"__has_builtin", B_HAS_BUILTIN},
    };
    for (const auto& n : names)
        add_builtin(r, n.name, n.b);
    if (clang)
        for (int b = B_HAS_FEATURE; b <= B_BUILDING_MODULE; ++b)
            add_builtin(r, pp_feature_names[b - B_HAS_ATTRIBUTE], pp_builtin(b));
    r.chains_known.store(true, std::memory_order_release);
}

void pp_run_read_early(pp_run& r, const std::vector<std::string>& sources)
{
    for (const std::string& d : r.config.user_dirs) {
        r.early_dirs.push_back({});
        r.early_dirs.back().name = d;
    }
    for (size_t i = 0; i + 1 < r.early_dirs.size(); ++i)
        r.early_dirs[i].next = &r.early_dirs[i + 1];
    // The first to read last: the command line's files, then the sources in order.
    std::lock_guard<std::mutex> g(r.prefetch_lock);
    for (size_t i = sources.size(); i-- > 0;)
        r.prefetches.push_back({sources[i], std::string(), false});
    for (size_t i = r.config.preincludes.size(); i-- > 0;) {
        const std::string& name = r.config.preincludes[i].second;
        r.prefetches.push_back({name, name[0] == '/' ? std::string() : std::string("./"), false});
    }
}

void pp_run_read_ahead(pp_run& r)
{
    pp_engine e;
    e.run = &r;
    while (!r.chains_known.load(std::memory_order_acquire) && prefetch_one(e)) {
    }
}

void pp_engine_init(pp_engine& e, pp_run& r)
{
    e.run = &r;
    e.defs = r.predefined;
    e.touched_mark.assign(e.defs.size(), 0);
    e.x.defs = &e.defs;
    e.x.ids = &r.ids;
    e.x.lex = r.config.lex;
    e.x.where = &e.loc;
    feature_setup(e);
}

namespace {

// -imacros, the compiler's own pre-include, then -include, as if from the main file.
void read_prefix(pp_engine& e, const std::string& source)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [imacros, name] : e.run->config.preincludes) {
            if (imacros != (pass == 0))
                continue;
            e.depth = 1;
            pp_dir* start = search_start(e, name, false, IT_CMDLINE, 0);
            pp_entry* entry = find_file(e, name, start, false, FIND_NORMAL);
            if (!entry->file) {
                ++e.reports;
                report_warning_to(e.messages, "%s: cannot find %s\n", source.c_str(), name.c_str());
            }
            stack_file(e, entry, false, 0);
            e.depth = 0;
        }
        if (pass == 0 && e.run->pre_include_stdc && e.run->bracket_head) {
            e.depth = 1;
            if (pp_entry* entry = find_file(e, "stdc-predef.h", e.run->bracket_head, true, FIND_PRE_INCLUDE))
                stack_file(e, entry, false, 0);
            e.depth = 0;
        }
    }
}

void keep_prefix(pp_engine& e)
{
    pp_prefix& p = e.prefix;
    p.valid = true;
    for (uint32_t id : e.touched)
        p.defs.emplace_back(id, e.defs[id]);
    for (size_t i = 0; i < e.entries.used; ++i)
        p.entries.push_back(e.entries[i]);
    for (auto& [name, slot] : e.file_dirs)
        if (slot.source == e.source)
            slot.prefix = slot.dir;
    for (pp_name_slot& slot : e.cache)
        if (slot.source == e.source) {
            slot.in_prefix = true;
            slot.prefix = slot.found;
        }
    p.once_entries = e.once_entries;
    p.pushed = e.pushed;
    p.deps = e.deps;
    p.counter = e.x.counter;
    p.files_entered = e.files_entered;
    p.tokens_expanded = e.tokens_expanded;
    p.produced = e.x.produced;
}

} // namespace

bool pp_engine_scan(pp_engine& e, const std::string& source)
{
    pp_prefix& prefix = e.prefix;
    ++e.source;
    if (prefix.valid)
        e.deps = prefix.deps;
    else
        e.deps.clear();
    pp_loaded* main = load(e, source);
    if (!main) {
        ++e.reports;
        report_warning_to(e.messages, "cannot open \"%s\"\n", source.c_str());
        return false;
    }
    pp_entry* me = &e.main_entry;
    *me = pp_entry{};
    me->path = source;
    me->dir = &e.run->no_search;
    me->file = main;
    me->stack_count = 1;
    e.loc = pp_location{};
    e.stopped = false;
    e.loc.base_file = source;
    e.loc.file = source;
    e.current = me;
    e.current_sysp = 0;
    e.depth = 0;
    if (prefix.valid) {
        e.x.counter = prefix.counter;
        e.files_entered = prefix.files_entered;
        e.tokens_expanded = prefix.tokens_expanded;
        e.x.produced = prefix.produced;
    } else {
        e.x.counter = 0;
        e.files_entered = 0;
        e.tokens_expanded = 0;
        long reports = e.reports;
        e.x.base_file_used = false;
        read_prefix(e, source);
        if (!prefix.tried && !e.stopped && e.reports == reports && !e.x.base_file_used)
            keep_prefix(e);
        prefix.tried = true;
    }
    e.current = me;
    e.depth = 0;
    process(e, me, 0);

    // Back to the state after the prefix, or the compiler's own, for the next source.
    size_t kept = prefix.valid ? prefix.defs.size() : 0;
    const std::vector<const pp_macro*>& predefined = e.run->predefined;
    const pp_macro** defs = e.defs.data();
    uint8_t* marks = e.touched_mark.data();
    for (size_t k = kept, n = e.touched.size(); k < n; ++k) {
        uint32_t id = e.touched[k];
        defs[id] = id < predefined.size() ? predefined[id] : nullptr;
        marks[id] = 0;
    }
    e.touched.resize(kept);
    for (size_t k = 0; k < kept; ++k)
        e.defs[prefix.defs[k].first] = prefix.defs[k].second;
    // The lookup tables empty themselves as the next source meets them.
    if (prefix.valid) {
        e.entries.used = prefix.entries.size();
        for (size_t i = 0; i < e.entries.used; ++i)
            e.entries[i] = prefix.entries[i];
        e.once_entries = prefix.once_entries;
        e.pushed = prefix.pushed;
    } else {
        e.entries.used = 0;
        e.once_entries.clear();
        e.pushed.clear();
    }
    e.current = nullptr;
    // clang names a file once, however often it is listed.
    if (e.run->clang) {
        std::unordered_set<std::string_view> seen;
        size_t n = 0;
        for (std::string_view d : e.deps)
            if (seen.insert(d).second)
                e.deps[n++] = d;
        e.deps.resize(n);
    }
    return true;
}

void pp_run_ask_ahead(pp_run& r)
{
    if (r.config.no_queries)
        return;
    std::unique_lock<std::mutex> g(r.features_lock);
    for (;;) {
        r.features_seen.wait(g, [&] { return r.stop_asking || !r.pending_tests.empty(); });
        if (r.stop_asking)
            return;
        std::vector<std::pair<int, std::string>> batch;
        take_pending(r, batch);
        std::string message;
        if (!batch.empty())
            ask_batch(r, g, batch, nullptr, message);
    }
}

void pp_run_stop_asking(pp_run& r)
{
    std::lock_guard<std::mutex> g(r.features_lock);
    r.stop_asking = true;
    r.features_seen.notify_all();
}
