// registry.cpp: every file the scanner meets, one record each for the whole run.
// An include name resolves once; later sources find the same record by name, so each
// header is looked for, read and interpreted at most once per run. Also the search
// along the include path, the folding of "dir/.." in composed paths, and the links
// that make up the include graph.
#include "registry.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "driver.h"

bool trace_search = false;

// Creation order; the slot after the last record stays empty.
static std::array<std::unique_ptr<include_record>, MAXFILES + 1> registry;
static int record_count = 0;

// Name -> indexes of the records with that name, in creation order. A lookup skips
// the leading ones that have since gained COMPUTED_INCLUDE (the flag is never cleared,
// so they can be dropped for good), which gives the result of the creation-order walk.
struct name_slot {
    std::vector<int> records;
    size_t first = 0;   // records before this one all have COMPUTED_INCLUDE
};
static std::unordered_map<std::string, name_slot> by_name;

static std::array<std::string, MAXDIRS + 1> symlink_dirs;
static int symlink_count = 0;

// Texts handed out by copy_string; they live to the end of the run.
static std::vector<std::unique_ptr<char[]>> string_pool;

include_record* register_file(const char* path, const char* name)
{
    if (record_count >= MAXFILES)
        report_fatal("out of space: increase MAXFILES\n");
    auto rec = std::make_unique<include_record>();
    rec->path = path;
    rec->name = name ? name : path;
    include_record* r = rec.get();
    registry[size_t(record_count)] = std::move(rec);
    by_name[r->name].records.push_back(record_count);
    ++record_count;
    return r;
}

static include_record* lookup(const char* name)
{
    auto it = by_name.find(name);
    if (it == by_name.end())
        return nullptr;
    name_slot& slot = it->second;
    while (slot.first < slot.records.size()) {
        include_record* r = registry[size_t(slot.records[slot.first])].get();
        if (!(r->flags & COMPUTED_INCLUDE))
            return r;
        ++slot.first;
    }
    return nullptr;
}

static bool file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Normalises a composed candidate and tests it; one that does not fit the path
// buffer is not found.
static include_record* try_candidate(std::string candidate, const char* name)
{
    if (candidate.size() < size_t(PATH_BUFFER_SIZE)) {
        char path_buffer[PATH_BUFFER_SIZE];
        memcpy(path_buffer, candidate.c_str(), candidate.size() + 1);
        normalize_path(path_buffer);
        if (file_exists(path_buffer))
            return register_file(path_buffer, name);
        candidate = path_buffer;
    }
    if (trace_search)
        report_note("\tnot in %s\n", candidate.c_str());
    return nullptr;
}

include_record* find_include(const char* includer_path, const char* name, bool quoted)
{
    if (include_record* r = lookup(name))
        return r;
    if (quoted || name[0] == '/') {
        if (file_exists(name))
            return register_file(name, name);
        if (trace_search)
            report_note("\tnot in %s\n", name);
    }
    if (quoted) {
        size_t len = strlen(includer_path);
        size_t cut = 0;   // length of the directory part, its '/' included
        for (size_t i = len; i-- > 1;) {
            if (includer_path[i] == '/') {
                cut = i + 1;
                break;
            }
        }
        std::string candidate(includer_path, cut);
        candidate += name;
        if (include_record* r = try_candidate(candidate, name))
            return r;
    }
    for (const std::string& dir : include_dirs) {
        std::string candidate = dir + "/" + name;
        if (include_record* r = try_candidate(candidate, name))
            return r;
    }
    return nullptr;
}

void normalize_path(char* path)
{
    bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    for (const char* p = path; *p;) {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p && *p != '/')
            ++p;
        if (p > start)
            parts.emplace_back(start, size_t(p - start));
    }
    std::string prefix;   // root and the components kept before parts[i]
    size_t i = 0;
    while (i < parts.size()) {
        const std::string& c = parts[i];
        bool fold = c != "." && c != ".." && i + 1 < parts.size() && parts[i + 1] == "..";
        if (fold) {
            prefix.assign(absolute ? 1 : 0, '/');
            for (size_t k = 0; k < i; ++k) {
                if (k > 0)
                    prefix += '/';
                prefix += parts[k];
            }
            fold = !is_symlink_dir(prefix.c_str(), c.c_str());
        }
        if (!fold) {
            ++i;
            continue;
        }
        parts.erase(parts.begin() + long(i), parts.begin() + long(i) + 2);
        if (i > 0)
            --i;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out += '/';
        out += parts[k];
    }
    // Never longer than the input: only separators and folded pairs go.
    memcpy(path, out.c_str(), out.size() + 1);
}

bool is_symlink_dir(const char* prefix, const char* component)
{
    std::string name = prefix;
    if (*prefix)
        name += '/';
    name += component;
    // Too long to test: keep the component, which is always safe, as ".." then
    // stays for the kernel to resolve.
    if (name.size() >= size_t(PATH_BUFFER_SIZE))
        return true;
    for (int k = 0; k < symlink_count; ++k) {
        if (symlink_dirs[size_t(k)] == name)
            return true;
    }
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    symlink_dirs[size_t(symlink_count++)] = name;
    if (symlink_count >= MAXDIRS + 1)
        report_fatal("out of .. dirs, increase MAXDIRS\n");
    return true;
}

void link_include(include_record* parent, include_record* child)
{
    for (include_record* have : parent->includes) {
        if (have != child)
            continue;
        size_t n = child->path.size();
        bool c_file = n > 2 && child->path.compare(n - 2, 2, ".c") == 0;
        if (!(parent->flags & COMPUTED_INCLUDE) && !c_file && settings.warn_multiple) {
            report_warning("%s includes %s more than once!\n", parent->path.c_str(),
                           child->path.c_str());
            report_note("Already have\n");
            for (include_record* e : parent->includes)
                report_note("\t%s\n", e->path.c_str());
        }
        return;
    }
    parent->includes.push_back(child);
    parent->merged.push_back(0);
}

void clear_listing_marks()
{
    for (int i = 0; i < record_count; ++i)
        registry[size_t(i)]->flags &= uint8_t(~LISTED);
}

char* copy_string(const char* text)
{
    size_t n = strlen(text) + 1;
    string_pool.push_back(std::make_unique<char[]>(n));
    memcpy(string_pool.back().get(), text, n);
    return string_pool.back().get();
}

int string_index(const char* text, const char* const* list)
{
    for (int i = 0; list[i] && list[i][0]; ++i) {
        if (strcmp(text, list[i]) == 0)
            return i;
    }
    return -1;
}

int registry_count() { return record_count; }

include_record* registry_at(int i)
{
    return i >= 0 && i < record_count ? registry[size_t(i)].get() : nullptr;
}

void registry_reset()
{
    for (auto& r : registry)
        r.reset();
    record_count = 0;
    by_name.clear();
    for (auto& s : symlink_dirs)
        s.clear();
    symlink_count = 0;
    trace_search = false;
}
