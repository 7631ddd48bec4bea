// libFuzzer target for the exact mode's preprocessor: the input is cut at lines "@@"
// into a source and headers h1.h, h2.h, ... in a scratch directory, which is the only
// include directory; the source is scanned with a small set of predefined macros and no
// compiler to ask. Any crash, sanitizer report or hang is a finding, and so is a source
// whose dependencies change when it is scanned again after another source: what the run
// keeps from source to source may save work but never change a result.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pp_engine.h"

static std::string scratch()
{
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/incscan-fuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
    }
    return dir;
}

static void write_file(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dir = scratch();
    std::string in(reinterpret_cast<const char*>(data), size);
    int part = 0;
    size_t pos = 0;
    while (part < 8) {
        size_t cut = in.find("\n@@\n", pos);
        std::string text = in.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
        write_file(dir + (part ? "/h" + std::to_string(part) + ".h" : "/main.c"), text);
        ++part;
        if (cut == std::string::npos)
            break;
        pos = cut + 4;
    }
    for (; part < 8; ++part)
        unlink((dir + "/h" + std::to_string(part) + ".h").c_str());

    pp_run r;
    r.config.no_queries = true;
    r.config.facts.predefined = "#define __GNUC__ 12\n#define __STDC_VERSION__ 201710L\n"
                                "#define __x86_64__ 1\n#define __INT_MAX__ 0x7fffffff\n"
                                "#define __STDC_HOSTED__ 1\n";
    r.config.facts.bracket_dirs = {dir};
    r.config.facts.bracket_system = {false};
    r.config.lex.digit_separators = size % 2;
    // Some inputs also read their last header first, as -include would.
    if (size % 3 == 0 && part > 1)
        r.config.preincludes.push_back({false, "h" + std::to_string(part - 1) + ".h"});
    pp_run_setup(r);
    pp_engine e;
    pp_engine_init(e, r);
    // The bounds are what matter, not their sizes: small ones keep runs quick.
    e.x.max_tokens = 1 << 14;
    e.max_files_entered = 1 << 10;
    e.max_tokens_expanded = 1 << 18;
    auto scan = [&](const std::string& name) {
        std::vector<std::string> deps;
        if (pp_engine_scan(e, name))
            deps.assign(e.deps.begin(), e.deps.end());
        return std::make_pair(deps, e.stopped);
    };
    auto first = scan(dir + "/main.c");
    // A source stopped by a bound may stop elsewhere the next time only if the bound
    // counts differently; it does not, so the same holds for it.
    if (part > 1)
        scan(dir + "/h1.h");
    if (scan(dir + "/main.c") != first)
        abort();
    return 0;
}
