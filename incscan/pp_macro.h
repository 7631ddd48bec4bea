// pp_macro.h: the exact mode's macros: definitions parsed from #define lines once per
// run, the per-source table, and the expander that #if and computed #include pull
// their tokens from (arguments, #, ##, __VA_ARGS__, __VA_OPT__, and the built-in names).
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pp_lex.h"

enum pp_builtin : uint8_t {
    B_NONE, B_FILE, B_LINE, B_COUNTER, B_INCLUDE_LEVEL, B_BASE_FILE, B_FILE_NAME, B_DATE,
    B_TIME, B_TIMESTAMP,
    // Operators of #if that also count as defined names; the evaluator reads them.
    B_HAS_INCLUDE, B_HAS_INCLUDE_NEXT, B_HAS_ATTRIBUTE, B_HAS_CPP_ATTRIBUTE,
    B_HAS_C_ATTRIBUTE, B_HAS_BUILTIN,
    // clang's own
    B_HAS_FEATURE, B_HAS_EXTENSION, B_HAS_WARNING, B_HAS_DECLSPEC_ATTRIBUTE, B_IS_IDENTIFIER,
    B_BUILDING_MODULE,
};

struct pp_macro {
    uint32_t name = 0;
    bool function_like = false;
    bool variadic = false;
    pp_builtin builtin = B_NONE;
    uint16_t nparams = 0;
    std::vector<uint32_t> params;       // ids; the variadic one last
    std::vector<pp_token> body;         // parameters marked by param, # and ## folded into flags
    std::string error;                  // a malformed #define: the message; nothing is defined
};

// Parses the tokens after "#define" (name first); the result's text points where the
// tokens' text does.
std::unique_ptr<pp_macro> pp_parse_define(const pp_token* t, size_t n, pp_idents& ids);

// What the built-in names expand to, kept up to date by the directive engine.
struct pp_location {
    std::string_view file;         // the presumed name (#line changes it)
    int line = 0;
    int include_level = 0;
    std::string_view base_file;
};

constexpr size_t PP_MAX_TOKENS = 1 << 21;   // tokens one directive's expansion may produce
constexpr size_t PP_MAX_NESTING = 256;      // macro arguments within arguments

// The arguments of one macro call, kept by the expander per nesting level so that their
// storage serves the next call too.
struct pp_args {
    std::vector<std::vector<pp_token>> v;
    std::vector<std::vector<pp_token>> expanded;   // v[k] macro-expanded, made on first use
    std::vector<uint8_t> have_expanded;
    size_t n = 0;

    void clear()
    {
        for (size_t i = 0; i < n; ++i)
            v[i].clear();
        n = 0;
    }
    std::vector<pp_token>& add()
    {
        if (n == v.size())
            v.emplace_back();
        return v[n++];
    }
    size_t size() const { return n; }
    const std::vector<pp_token>& operator[](size_t k) const { return v[k]; }
    std::vector<pp_token>& back() { return v[n - 1]; }
};

// What one expansion asked of the macro table: each identifier once, with the definition
// it had, and whether anything besides the table took part (a built-in name such as
// __LINE__, an include lookup). Without that, the same answers give the same expansion.
struct pp_lookups {
    std::vector<std::pair<uint32_t, const pp_macro*>> seen;
    std::vector<uint32_t> stamp;   // by id: the round that saw it last
    uint32_t round = 0;
    bool outside = false;

    void start()
    {
        seen.clear();
        outside = false;
        if (++round == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            round = 1;
        }
    }
};

struct pp_expander {
    // The table: definitions by identifier id (nullptr: not defined). Owned by the caller.
    std::vector<const pp_macro*>* defs = nullptr;
    pp_lookups* record = nullptr;      // when set, every lookup is noted there
    pp_idents* ids = nullptr;
    pp_lex_options lex;
    pp_location* where = nullptr;
    bool no_expand = false;            // read names as they are (after "defined")
    long counter = 0;                  // __COUNTER__, per source
    bool base_file_used = false;       // __BASE_FILE__ was expanded
    size_t max_tokens = PP_MAX_TOKENS;

    struct context {
        std::vector<pp_token> owned;
        const pp_token* p = nullptr;
        const pp_token* end = nullptr;
        uint32_t macro = 0;            // the macro whose expansion this is; 0: none
    };
    std::vector<context> stack;
    std::vector<uint8_t> disabled;     // by id: inside that macro's expansion
    std::deque<std::string> arena;     // spellings made by #, ## and the built-ins
    std::deque<pp_args> args;          // by call nesting
    std::vector<std::vector<pp_token>> spare;   // storage of finished contexts
    size_t args_level = 0;
    size_t produced = 0;
    size_t nesting = 0;
    std::string error;                 // first failure of this line; empty: none
};

const pp_macro* pp_lookup(const pp_expander& x, uint32_t id);
// Starts reading one directive's tokens.
void pp_begin(pp_expander& x, const pp_token* first, size_t n);
// The next token, macros expanded; PK_EOF at the end of the line (or after an error).
pp_token pp_get(pp_expander& x);
// The next token without expansion (for defined and the like).
pp_token pp_get_raw(pp_expander& x);
// Spells tokens as one text: a blank where one stood before a token.
std::string pp_spell(const std::vector<pp_token>& toks);
