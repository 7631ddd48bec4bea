// pp_lex.h: the exact mode's lexer. A file's text is read once per run and cut into
// its directive lines, each a list of preprocessing tokens as the compiler's
// preprocessor forms them; ordinary text is only walked (strings, character constants,
// comments and splices) so that nothing in it is taken for a directive.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum pp_kind : uint8_t {
    PK_EOF,
    PK_IDENT,
    PK_NUMBER,
    PK_CHAR,      // a character constant, prefix included
    PK_STRING,    // a string literal, prefix included
    PK_HEADER,    // <...> after #include or __has_include(, brackets included
    PK_PUNCT,     // an operator or punctuator; op says which
    PK_OTHER,     // a stray character
    PK_PLACEMARKER,
};

// Punctuators the #if evaluator and the expander tell apart; the rest are P_MISC.
enum pp_op : uint8_t {
    P_MISC, P_LPAREN, P_RPAREN, P_COMMA, P_HASH, P_HASHHASH, P_LT, P_GT, P_LE, P_GE, P_EQ,
    P_NE, P_PLUS, P_MINUS, P_STAR, P_SLASH, P_PERCENT, P_SHL, P_SHR, P_AMP, P_PIPE, P_CARET,
    P_TILDE, P_NOT, P_ANDAND, P_OROR, P_QUESTION, P_COLON, P_ELLIPSIS,
};

constexpr uint8_t TF_WHITE = 0x01;       // whitespace came before it
constexpr uint8_t TF_NO_EXPAND = 0x02;   // a macro name met inside its own expansion
constexpr uint8_t TF_PASTE_LEFT = 0x04;  // the left operand of ## in a replacement list
constexpr uint8_t TF_STRINGIFY = 0x08;   // a parameter after # in a replacement list
constexpr uint8_t TF_VAOPT = 0x10;       // __VA_OPT__ in a variadic macro's body

struct pp_token {
    pp_kind kind = PK_EOF;
    pp_op op = P_MISC;
    uint8_t flags = 0;
    uint16_t param = 0;          // in a replacement list: parameter number + 1, or 0
    uint32_t ident = 0;          // identifiers: the interned id; an #include's written name: its id
    std::string_view text;       // spelling; points into storage the run keeps
};

// Every identifier spelling met in the run gets one id; the macro tables index by it.
// Threads that share a run intern at once: the table is then cut into shards, each
// with its lock, and the names are kept in blocks that never move, so that one is read
// while others are added.
struct pp_idents {
    static constexpr uint32_t BLOCK_BITS = 12;
    static constexpr uint32_t MAX_BLOCKS = 1u << 14;   // 2^26 names
    struct shard {
        std::mutex lock;
        std::unordered_map<std::string_view, uint32_t> ids;
    };
    std::unique_ptr<shard[]> shards = std::make_unique<shard[]>(1);
    size_t shard_mask = 0;                               // 0: one shard, no locks
    std::unique_ptr<std::atomic<std::string*>[]> blocks =
        std::make_unique<std::atomic<std::string*>[]>(MAX_BLOCKS);
    std::atomic<uint32_t> count{1};                      // id 0 means none
    std::mutex grow;

    pp_idents() = default;
    pp_idents(const pp_idents&) = delete;
    pp_idents& operator=(const pp_idents&) = delete;
    ~pp_idents();
};
// Makes the (still empty) table safe for threads that intern at once.
void pp_idents_share(pp_idents& t);
uint32_t pp_intern(pp_idents& t, std::string_view name);
// The spelling of an id that pp_intern gave.
inline const std::string& pp_ident_name(const pp_idents& t, uint32_t id)
{
    return t.blocks[id >> pp_idents::BLOCK_BITS].load(std::memory_order_acquire)
        [id & ((1u << pp_idents::BLOCK_BITS) - 1)];
}
// One more than the largest id given so far.
inline uint32_t pp_ident_count(const pp_idents& t) { return t.count.load(std::memory_order_acquire); }

enum pp_dkind : uint8_t {
    D_NULL, D_INCLUDE, D_INCLUDE_NEXT, D_IMPORT, D_DEFINE, D_UNDEF, D_IF, D_IFDEF, D_IFNDEF,
    D_ELIF, D_ELIFDEF, D_ELIFNDEF, D_ELSE, D_ENDIF, D_LINE, D_LINEMARKER, D_ERROR, D_WARNING,
    D_PRAGMA, D_IDENT, D_SCCS, D_ASSERT, D_UNASSERT, D_UNKNOWN,
};

struct pp_directive {
    pp_dkind kind = D_NULL;
    int line = 0;                // physical line of the '#'
    uint32_t first = 0;          // its tokens after the directive name, in pp_file::tokens
    uint32_t count = 0;
    int32_t skip = -1;           // #if/#elif/#else: the group's next #elif/#else/#endif
    // A well-formed #define's name, and the identifier after #ifdef and its kin: its id, so
    // that they are read without their tokens or macro; 0: none (see the tokens).
    uint32_t ident = 0;
    std::string_view name;       // the directive word as written (for messages)
    bool conditional() const { return kind >= D_IF && kind <= D_ENDIF; }
};

struct pp_lex_options {
    bool raw_strings = true;        // GNU modes from gnu99 on read R"x(...)x"
    bool digraphs = true;           // all but strict C89 read %: as #
    bool digit_separators = false;  // C2x reads 1'000 as one number
    bool elifdef = true;            // #elifdef and #elifndef (GNU modes and C2x) are directives
    bool trigraphs = false;         // the strict ISO modes replace ??= and the like
    bool c90_comments = false;      // strict C90: "//" is no comment in a directive or before '*'
    bool cplusplus = false;         // C++: "and", "or", "not" and the like are operators
};

struct pp_file {
    std::string path;
    std::string text;                         // the file, kept for the run
    std::vector<pp_token> tokens;
    std::vector<pp_directive> directives;
    // Whole-file guard: the first thing is #ifndef G (or #if !defined G) whose #endif is the
    // last thing; then an inclusion while G is defined cannot change anything.
    uint32_t guard = 0;                       // G's id, 0: none
    long long size = 0, mtime = 0, mtime_ns = 0;
};

// Cuts text (already in f.text) into f's directives and tokens.
void pp_lex_file(pp_file& f, pp_idents& ids, const pp_lex_options& o);
// Lexes one line of text (no directive), for -D bodies and the like; the tokens' text
// points into `text`, which the caller keeps.
void pp_lex_line(std::string_view text, pp_idents& ids, const pp_lex_options& o,
                 std::vector<pp_token>& out);
