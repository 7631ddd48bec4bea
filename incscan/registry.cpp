// registry.cpp: every file the scanner meets, one record each for the whole run.
// An include name resolves once; later sources find the same record by name, so each
// header is looked for, read and interpreted at most once per run. Also the search
// along the include path, the folding of "dir/.." in composed paths, and the links
// that make up the include graph.
#include "registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "diag.h"

include_record* register_file(include_registry& reg, const char* path, const char* name)
{
    if (reg.records.size() >= reg.max_files) {
        report_error("out of space: increase MAXFILES\n");
        // Not a full disk: the record limit, and how to raise it.
        report_note("the limit is %zu files; set INCSCAN_MAXFILES=N in the environment for more\n",
                    reg.max_files);
        end_failed_run();
    }
    auto rec = std::make_unique<include_record>();
    rec->path = path;
    rec->name = name ? name : path;
    include_record* r = rec.get();
    reg.records.push_back(std::move(rec));
    reg.by_name[r->name].records.push_back(r);
    return r;
}

static include_record* lookup(include_registry& reg, const char* name)
{
    auto it = reg.by_name.find(name);
    if (it == reg.by_name.end())
        return nullptr;
    name_slot& slot = it->second;
    while (slot.first < slot.records.size()) {
        include_record* r = slot.records[slot.first];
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
static include_record* try_candidate(include_registry& reg, const std::string& candidate,
                                     const char* name, bool trace)
{
    char path_buffer[PATH_BUFFER_SIZE];
    const char* tried = candidate.c_str();
    if (candidate.size() < size_t(PATH_BUFFER_SIZE)) {
        memcpy(path_buffer, candidate.c_str(), candidate.size() + 1);
        normalize_path(reg, path_buffer);
        if (file_exists(path_buffer))
            return register_file(reg, path_buffer, name);
        tried = path_buffer;
    }
    if (trace)
        report_note("\tnot in %s\n", tried);
    return nullptr;
}

include_record* find_include(include_registry& reg, const char* includer_path, const char* name,
                             bool quoted, bool trace)
{
    if (include_record* r = lookup(reg, name))
        return r;
    if (quoted || name[0] == '/') {
        if (file_exists(name))
            return register_file(reg, name, name);
        if (trace)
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
        if (include_record* r = try_candidate(reg, candidate, name, trace))
            return r;
    }
    for (const std::string& dir : reg.search_path) {
        std::string candidate = dir + "/" + name;
        if (include_record* r = try_candidate(reg, candidate, name, trace))
            return r;
    }
    return nullptr;
}

void normalize_path(include_registry& reg, char* path)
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
            fold = !is_symlink_dir(reg, prefix.c_str(), c.c_str());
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

bool is_symlink_dir(include_registry& reg, const char* prefix, const char* component)
{
    std::string name = prefix;
    if (*prefix)
        name += '/';
    name += component;
    // Too long to test: keep the component, which is always safe, as ".." then
    // stays for the kernel to resolve.
    if (name.size() >= size_t(PATH_BUFFER_SIZE))
        return true;
    if (std::find(reg.symlink_dirs.begin(), reg.symlink_dirs.end(), name) != reg.symlink_dirs.end())
        return true;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    reg.symlink_dirs.push_back(name);
    if (reg.symlink_dirs.size() >= size_t(MAXDIRS) + 1)
        report_fatal("out of .. dirs, increase MAXDIRS\n");
    return true;
}

void link_include(include_record* parent, include_record* child, bool warn_multiple)
{
    for (include_record* have : parent->includes) {
        if (have != child)
            continue;
        size_t n = child->path.size();
        bool c_file = n > 2 && child->path.compare(n - 2, 2, ".c") == 0;
        if (!(parent->flags & COMPUTED_INCLUDE) && !c_file && warn_multiple) {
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

void clear_listing_marks(std::vector<include_record*>& listed)
{
    for (include_record* r : listed)
        r->flags &= uint8_t(~LISTED);
    listed.clear();
}
