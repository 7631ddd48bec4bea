// exact.cpp: the driver of the exact mode. Words that the compiler takes as option
// values are no sources; dependency names are written as make reads them.
#include "exact.h"

#include <cstdio>
#include <memory>

#include "diag.h"
#include "makefile.h"
#include "pp_engine.h"
#include "pp_options.h"

struct exact_run {
    pp_engine engine;
};

exact_run* exact_start(run_settings& settings)
{
    auto run = std::make_unique<exact_run>();
    pp_config& c = run->engine.config;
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
    if (!pp_engine_start(run->engine, message))
        report_fatal("%s\n", message.c_str());
    return run.release();
}

// A name as make reads it (the writer's quoting, as the compiler's -M output has it).
static std::string make_escape(const std::string& s)
{
    std::string scratch;
    return std::string(make_name(s, scratch));
}

// The dependency file the compiler's -MD would write beside the object.
static void write_d_file(const std::string& object, const std::string& source,
                         const std::vector<std::string>& deps, bool phony)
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
    for (const std::string& d : deps)
        add(make_escape(d));
    text += "\n";
    if (phony)
        for (const std::string& d : deps)
            text.append("\n").append(make_escape(d)).append(":\n");
    std::string tmp = name + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (f && fclose(f) == 0) && ok;
    if (!ok || rename(tmp.c_str(), name.c_str()) != 0) {
        remove(tmp.c_str());
        report_warning("cannot write \"%s\"\n", name.c_str());
    }
}

void exact_scan_all(exact_run* run, const run_settings& settings, dependency_writer& w)
{
    pp_engine& e = run->engine;
    const output_layout& layout = settings.layout;
    for (size_t i = 0; i < settings.source_files.size(); ++i) {
        const std::string& name = settings.source_files[i];
        if (!pp_engine_scan(e, name))
            continue;
        std::string base = object_base_name(name.c_str());
        // Any address unique to this source marks its line.
        const void* key = &settings.source_files[i];
        std::vector<std::string> escaped;
        for (const std::string& d : e.deps)
            escaped.push_back(make_escape(d));
        for (const std::string& d : escaped)
            write_entry(w, d, key, base.c_str());
        if (settings.exact.phony)
            for (const std::string& d : escaped)
                write_phony_target(w, d);
        if (settings.exact.write_d)
            write_d_file(layout.object_prefix + base + layout.object_suffix, name, e.deps,
                         settings.exact.phony);
    }
}
