// pp_lex.cpp: splices out, then one pass over the text. A line whose first token is '#'
// (after blanks and comments, even a comment that began on an earlier line) is a
// directive and is tokenised; any other line is walked as text, literals and comments
// included, up to its end.
#include "pp_lex.h"

#include <algorithm>
#include <cstring>
#include <new>

pp_idents::~pp_idents()
{
    for (uint32_t b = 0; b < MAX_BLOCKS; ++b)
        delete[] blocks[b].load(std::memory_order_relaxed);
}

void pp_idents_share(pp_idents& t)
{
    constexpr size_t n = 64;
    t.shards = std::make_unique<pp_idents::shard[]>(n);
    t.shard_mask = n - 1;
}

// A new name's place; its block is made by the first id that falls in it.
static std::string& name_slot(pp_idents& t, uint32_t id)
{
    std::atomic<std::string*>& block = t.blocks[id >> pp_idents::BLOCK_BITS];
    std::string* b = block.load(std::memory_order_acquire);
    if (!b) {
        std::lock_guard<std::mutex> g(t.grow);
        b = block.load(std::memory_order_relaxed);
        if (!b) {
            b = new std::string[size_t(1) << pp_idents::BLOCK_BITS];
            block.store(b, std::memory_order_release);
        }
    }
    return b[id & ((1u << pp_idents::BLOCK_BITS) - 1)];
}

uint32_t pp_intern(pp_idents& t, std::string_view name)
{
    pp_idents::shard& s = t.shards[t.shard_mask ? std::hash<std::string_view>{}(name) & t.shard_mask : 0];
    std::unique_lock<std::mutex> g(s.lock, std::defer_lock);
    if (t.shard_mask)
        g.lock();
    auto it = s.ids.find(name);
    if (it != s.ids.end())
        return it->second;
    uint32_t id = t.count.fetch_add(1, std::memory_order_acq_rel);
    if ((id >> pp_idents::BLOCK_BITS) >= pp_idents::MAX_BLOCKS)
        throw std::bad_alloc();
    std::string& slot = name_slot(t, id);
    slot.assign(name);
    s.ids.emplace(slot, id);
    return id;
}

static bool ident_start(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
static bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool hspace(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }

namespace {

struct lexer {
    const char* s;
    size_t n;
    size_t pos = 0;
    pp_idents& ids;
    const pp_lex_options& o;
    // Physical lines: newlines passed, plus the splices removed before pos.
    const std::vector<size_t>* splices = nullptr;
    size_t splice_next = 0;
    int newlines = 0;
    bool in_directive = false;

    char at(size_t i) const { return i < n ? s[i] : '\0'; }

    int line_at(size_t p)
    {
        while (splices && splice_next < splices->size() && (*splices)[splice_next] <= p)
            ++splice_next;
        return 1 + newlines + int(splice_next);
    }

    // Skips a block comment starting at pos ("/*"); counts its newlines.
    void skip_block_comment()
    {
        size_t p = pos + 2;
        while (true) {
            const char* star = p < n ? static_cast<const char*>(memchr(s + p, '*', n - p)) : nullptr;
            size_t e = star ? size_t(star - s) : n;
            newlines += int(std::count(s + p, s + e, '\n'));
            if (!star) {
                pos = n;
                return;
            }
            if (e + 1 < n && s[e + 1] == '/') {
                pos = e + 2;
                return;
            }
            p = e + 1;
        }
    }

    // Whether the "//" at p starts a comment. Strict C90 has none, yet gcc takes one in
    // ordinary text, unless "//*" (a division, then a block comment) as C90 reads it.
    bool line_comment_at(size_t p) const
    {
        return !o.c90_comments || (!in_directive && at(p + 2) != '*');
    }

    // Skips blanks and comments within the line; true when something was skipped.
    bool skip_white()
    {
        size_t start = pos;
        while (pos < n) {
            unsigned char c = (unsigned char)s[pos];
            if (hspace(c)) {
                ++pos;
            } else if (c == '/' && at(pos + 1) == '*') {
                skip_block_comment();
            } else if (c == '/' && at(pos + 1) == '/' && line_comment_at(pos)) {
                while (pos < n && s[pos] != '\n')
                    ++pos;
            } else {
                break;
            }
        }
        return pos != start;
    }

    // A quoted literal from pos (at the opening quote); stops at the line's end when
    // the closing quote is missing, as the compiler does.
    void skip_quoted(char q)
    {
        ++pos;
        while (pos < n && s[pos] != '\n') {
            char c = s[pos];
            if (c == '\\' && pos + 1 < n && s[pos + 1] != '\n') {
                pos += 2;
                continue;
            }
            ++pos;
            if (c == q)
                return;
        }
    }

    // R"delim( ... )delim", pos at the '"'. False when it is not a raw string after all.
    bool skip_raw()
    {
        size_t p = pos + 1;
        std::string_view delim;
        size_t d0 = p;
        while (p < n && p - d0 <= 16 && s[p] != '(' && s[p] != ')' && s[p] != '\\' &&
               !hspace((unsigned char)s[p]) && s[p] != '\n' && s[p] != '"')
            ++p;
        if (p >= n || s[p] != '(' || p - d0 > 16)
            return false;
        delim = std::string_view(s + d0, p - d0);
        ++p;
        while (p < n) {
            if (s[p] == ')' && p + 1 + delim.size() < n + 1 &&
                std::string_view(s + p + 1, std::min(delim.size(), n - p - 1)) == delim &&
                at(p + 1 + delim.size()) == '"') {
                pos = p + 2 + delim.size();
                return true;
            }
            if (s[p] == '\n')
                ++newlines;
            ++p;
        }
        pos = n;
        return true;
    }

    size_t number_end(size_t p)
    {
        while (p < n) {
            unsigned char c = (unsigned char)s[p];
            if ((c == '+' || c == '-') && p > 0 &&
                (s[p - 1] == 'e' || s[p - 1] == 'E' || s[p - 1] == 'p' || s[p - 1] == 'P')) {
                ++p;
            } else if (ident_char(c) || c == '.') {
                ++p;
            } else if (c == '\'' && o.digit_separators && p + 1 < n &&
                       (ident_char((unsigned char)s[p + 1]))) {
                p += 2;
            } else {
                break;
            }
        }
        return p;
    }

    // C++'s alternative spellings of operators, which are no identifiers there.
    static bool named_operator(std::string_view w, pp_op& op)
    {
        static const struct {
            const char* name;
            pp_op op;
        } names[] = {{"and", P_ANDAND}, {"or", P_OROR}, {"not", P_NOT}, {"bitand", P_AMP},
                     {"bitor", P_PIPE}, {"xor", P_CARET}, {"compl", P_TILDE}, {"not_eq", P_NE},
                     {"and_eq", P_MISC}, {"or_eq", P_MISC}, {"xor_eq", P_MISC}};
        if (w.size() < 2 || w.size() > 6 || w[0] < 'a' || w[0] > 'x')
            return false;
        for (const auto& n : names)
            if (w == n.name) {
                op = n.op;
                return true;
            }
        return false;
    }

    static bool raw_prefix(std::string_view w)
    {
        return w == "R" || w == "LR" || w == "uR" || w == "UR" || w == "u8R";
    }
    static bool quote_prefix(std::string_view w)
    {
        return w == "L" || w == "u" || w == "U" || w == "u8";
    }

    // Whether the '"' at p ends a raw-string prefix (R, LR, uR, UR, u8R) standing alone.
    bool raw_prefix_before(size_t p) const
    {
        size_t b = p;
        while (b > 0 && ident_char((unsigned char)s[b - 1]))
            --b;
        return raw_prefix(std::string_view(s + b, p - b));
    }

    // Whether the '\'' at p lies inside a number (C2x digit separators).
    bool in_number(size_t p) const
    {
        size_t b = p;
        while (b > 0 && (ident_char((unsigned char)s[b - 1]) || s[b - 1] == '.' || s[b - 1] == '\''))
            --b;
        return b < p && (is_digit((unsigned char)s[b]) || (s[b] == '.' && b + 1 < p && is_digit((unsigned char)s[b + 1])));
    }

    // Walks one text line from pos to its newline (not consumed). Only quotes, comments
    // and the newline matter here; runs of other characters are passed over at once.
    void skip_text_line(bool& saw_text)
    {
        while (pos < n) {
            unsigned char c = (unsigned char)s[pos];
            if (c == '\n')
                return;
            if (hspace(c)) {
                ++pos;
                continue;
            }
            if (c == '/') {
                if (at(pos + 1) == '*') {
                    skip_block_comment();
                    continue;
                }
                if (at(pos + 1) == '/' && line_comment_at(pos)) {
                    while (pos < n && s[pos] != '\n')
                        ++pos;
                    return;
                }
                if (at(pos + 1) == '/') {
                    saw_text = true;
                    ++pos;
                    continue;
                }
            }
            saw_text = true;
            if (c == '"') {
                if (!(o.raw_strings && raw_prefix_before(pos) && skip_raw()))
                    skip_quoted('"');
                continue;
            }
            if (c == '\'') {
                if (o.digit_separators && in_number(pos))
                    ++pos;
                else
                    skip_quoted('\'');
                continue;
            }
            ++pos;
            while (pos < n) {
                char d = s[pos];
                if (d == '\n' || d == '"' || d == '\'' || d == '/')
                    break;
                ++pos;
            }
        }
    }

    pp_token punct(size_t b, size_t len, pp_op op)
    {
        pp_token t;
        t.kind = PK_PUNCT;
        t.op = op;
        t.text = std::string_view(s + b, len);
        pos = b + len;
        return t;
    }

    // One token from pos (not at a blank, comment or newline).
    pp_token token(bool header_ok)
    {
        size_t b = pos;
        unsigned char c = (unsigned char)s[pos];
        char c1 = at(pos + 1), c2 = at(pos + 2);
        pp_token t;
        if (header_ok && c == '<') {
            size_t p = pos + 1;
            while (p < n && s[p] != '\n' && s[p] != '>')
                ++p;
            if (p < n && s[p] == '>') {
                t.kind = PK_HEADER;
                t.text = std::string_view(s + b, p + 1 - b);
                pos = p + 1;
                return t;
            }
        }
        if (ident_start(c)) {
            while (pos < n && ident_char((unsigned char)s[pos]))
                ++pos;
            std::string_view w(s + b, pos - b);
            if (at(pos) == '"' && o.raw_strings && raw_prefix(w) && skip_raw()) {
                t.kind = PK_STRING;
            } else if ((at(pos) == '"' || at(pos) == '\'') && quote_prefix(w)) {
                char q = s[pos];
                skip_quoted(q);
                t.kind = q == '"' ? PK_STRING : PK_CHAR;
            } else if (pp_op op; o.cplusplus && named_operator(w, op)) {
                t.kind = PK_PUNCT;
                t.op = op;
            } else {
                t.kind = PK_IDENT;
                t.ident = pp_intern(ids, w);
            }
            t.text = std::string_view(s + b, pos - b);
            return t;
        }
        if (is_digit(c) || (c == '.' && is_digit((unsigned char)c1))) {
            pos = number_end(pos + 1);
            t.kind = PK_NUMBER;
            t.text = std::string_view(s + b, pos - b);
            return t;
        }
        if (c == '"' || c == '\'') {
            skip_quoted(char(c));
            t.kind = c == '"' ? PK_STRING : PK_CHAR;
            t.text = std::string_view(s + b, pos - b);
            return t;
        }
        switch (c) {
        case '(': return punct(b, 1, P_LPAREN);
        case ')': return punct(b, 1, P_RPAREN);
        case ',': return punct(b, 1, P_COMMA);
        case '?': return punct(b, 1, P_QUESTION);
        case '~': return punct(b, 1, P_TILDE);
        case '[': case ']': case '{': case '}': case ';': return punct(b, 1, P_MISC);
        case '#': return c1 == '#' ? punct(b, 2, P_HASHHASH) : punct(b, 1, P_HASH);
        case '.':
            if (c1 == '.' && c2 == '.')
                return punct(b, 3, P_ELLIPSIS);
            return punct(b, 1, P_MISC);
        case ':': return c1 == '>' ? punct(b, 2, P_MISC) : punct(b, 1, P_COLON);
        case '<':
            if (c1 == '<')
                return c2 == '=' ? punct(b, 3, P_MISC) : punct(b, 2, P_SHL);
            if (c1 == '=')
                return punct(b, 2, P_LE);
            if (c1 == ':' || c1 == '%')
                return punct(b, 2, P_MISC);
            return punct(b, 1, P_LT);
        case '>':
            if (c1 == '>')
                return c2 == '=' ? punct(b, 3, P_MISC) : punct(b, 2, P_SHR);
            return c1 == '=' ? punct(b, 2, P_GE) : punct(b, 1, P_GT);
        case '%':
            if (c1 == ':' && o.digraphs) {
                if (c2 == '%' && at(pos + 3) == ':')
                    return punct(b, 4, P_HASHHASH);
                return punct(b, 2, P_HASH);
            }
            if (c1 == '>' || c1 == '=')
                return punct(b, 2, P_MISC);
            return punct(b, 1, P_PERCENT);
        case '=': return c1 == '=' ? punct(b, 2, P_EQ) : punct(b, 1, P_MISC);
        case '!': return c1 == '=' ? punct(b, 2, P_NE) : punct(b, 1, P_NOT);
        case '&':
            if (c1 == '&')
                return punct(b, 2, P_ANDAND);
            return c1 == '=' ? punct(b, 2, P_MISC) : punct(b, 1, P_AMP);
        case '|':
            if (c1 == '|')
                return punct(b, 2, P_OROR);
            return c1 == '=' ? punct(b, 2, P_MISC) : punct(b, 1, P_PIPE);
        case '^': return c1 == '=' ? punct(b, 2, P_MISC) : punct(b, 1, P_CARET);
        case '*': return c1 == '=' ? punct(b, 2, P_MISC) : punct(b, 1, P_STAR);
        case '/': return c1 == '=' ? punct(b, 2, P_MISC) : punct(b, 1, P_SLASH);
        case '+':
            if (c1 == '+' || c1 == '=')
                return punct(b, 2, P_MISC);
            return punct(b, 1, P_PLUS);
        case '-':
            if (c1 == '>' || c1 == '-' || c1 == '=')
                return punct(b, 2, P_MISC);
            return punct(b, 1, P_MINUS);
        default: break;
        }
        pos = b + 1;
        t.kind = PK_OTHER;
        t.text = std::string_view(s + b, 1);
        return t;
    }

    // The tokens up to the end of the logical line, into out.
    void rest_of_line(std::vector<pp_token>& out, bool include_like)
    {
        bool first = true;
        // __has_include ( <x> ): a header name is read only right after "__has_include(".
        int has_include_state = 0;
        while (true) {
            bool white = skip_white();
            if (pos >= n || s[pos] == '\n')
                break;
            bool header_ok = (include_like && first) || has_include_state == 2;
            pp_token t = token(header_ok);
            if (white)
                t.flags |= TF_WHITE;
            if (t.kind == PK_IDENT &&
                (t.text == "__has_include" || t.text == "__has_include_next"))
                has_include_state = 1;
            else if (has_include_state == 1 && t.kind == PK_PUNCT && t.op == P_LPAREN)
                has_include_state = 2;
            else
                has_include_state = 0;
            out.push_back(t);
            first = false;
        }
    }
};

struct dname {
    const char* name;
    pp_dkind kind;
};
const dname directive_names[] = {
    {"include", D_INCLUDE}, {"include_next", D_INCLUDE_NEXT}, {"import", D_IMPORT},
    {"define", D_DEFINE}, {"undef", D_UNDEF}, {"if", D_IF}, {"ifdef", D_IFDEF},
    {"ifndef", D_IFNDEF}, {"elif", D_ELIF}, {"elifdef", D_ELIFDEF}, {"elifndef", D_ELIFNDEF},
    {"else", D_ELSE}, {"endif", D_ENDIF}, {"line", D_LINE}, {"error", D_ERROR},
    {"warning", D_WARNING}, {"pragma", D_PRAGMA}, {"ident", D_IDENT}, {"sccs", D_SCCS},
    {"assert", D_ASSERT}, {"unassert", D_UNASSERT},
};

pp_dkind directive_kind(std::string_view w)
{
    for (const dname& d : directive_names)
        if (w == d.name)
            return d.kind;
    return D_UNKNOWN;
}

// The strict modes' trigraphs: ??= ??( ??/ and the rest become the character they stand for.
void replace_trigraphs(std::string& text)
{
    static const char from[] = "=()/'<>!-";
    static const char to[] = "#[]\\^{}|~";
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '?' && r + 2 < text.size() && text[r + 1] == '?') {
            const char* p = strchr(from, text[r + 2]);
            if (p && text[r + 2]) {
                text[w++] = to[p - from];
                r += 2;
                continue;
            }
        }
        text[w++] = text[r];
    }
    text.resize(w);
}

// Removes backslash-newline (and backslash, blanks, newline, as the compiler allows),
// turns CR LF and a lone CR into LF, and notes where each removed splice was.
void clean_text(std::string& text, std::vector<size_t>& splices)
{
    size_t n = text.size();
    const char* base = text.data();
    // The next backslash or carriage return from p (n: none); the next CR is kept found.
    size_t cr = 0;
    auto find = [&](char ch, size_t p) {
        const void* q = p < n ? memchr(base + p, ch, n - p) : nullptr;
        return q ? size_t(static_cast<const char*>(q) - base) : n;
    };
    cr = find('\r', 0);
    auto next_special = [&](size_t p) {
        if (cr < p)
            cr = find('\r', p);
        return std::min(find('\\', p), cr);
    };
    size_t r = next_special(0);
    if (r >= n)
        return;
    size_t w = r;
    while (r < n) {
        char c = text[r];
        if (c == '\\') {
            size_t j = r + 1;
            while (j < n && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j < n && text[j] == '\r' && j + 1 < n && text[j + 1] == '\n')
                ++j;
            if (j < n && (text[j] == '\n' || text[j] == '\r')) {
                splices.push_back(w);
                r = j + 1;
                continue;
            }
        } else if (c == '\r' && r + 1 < n && text[r + 1] == '\n') {
            ++r;
            continue;
        } else if (c == '\r') {
            text[r] = '\n';   // an old Mac line end
        }
        // Copy up to the next backslash or carriage return in one piece.
        size_t next = next_special(r + 1);
        if (w != r)
            memmove(&text[w], &text[r], next - r);
        w += next - r;
        r = next;
    }
    text.resize(w);
}

// #ifndef G / #if !defined G / #if !defined(G) first, its #endif last, nothing outside.
uint32_t find_guard(const pp_file& f, bool text_before, bool text_after)
{
    if (f.directives.empty() || text_before || text_after)
        return 0;
    const pp_directive& d = f.directives[0];
    const pp_token* t = f.tokens.data() + d.first;
    uint32_t id = 0;
    if (d.kind == D_IFNDEF && d.count >= 1 && t[0].kind == PK_IDENT) {
        id = t[0].ident;
    } else if (d.kind == D_IF && d.count >= 3 && t[0].kind == PK_PUNCT && t[0].op == P_NOT &&
               t[1].text == "defined") {
        if (d.count == 3 && t[2].kind == PK_IDENT)
            id = t[2].ident;
        else if (d.count == 5 && t[2].op == P_LPAREN && t[3].kind == PK_IDENT &&
                 t[4].op == P_RPAREN)
            id = t[3].ident;
    }
    if (!id)
        return 0;
    int depth = 0;
    size_t last = f.directives.size() - 1;
    for (size_t i = 0; i <= last; ++i) {
        pp_dkind k = f.directives[i].kind;
        if (k == D_IF || k == D_IFDEF || k == D_IFNDEF) {
            ++depth;
        } else if (k == D_ENDIF) {
            if (--depth == 0)
                return i == last ? id : 0;
        } else if (depth == 1 && (k == D_ELIF || k == D_ELSE || k == D_ELIFDEF || k == D_ELIFNDEF)) {
            return 0;
        }
    }
    return 0;
}

// Links each #if, #elif and #else to the next directive of its group chain, so that an
// inactive group is passed over in one step.
void link_groups(std::vector<pp_directive>& ds)
{
    std::vector<size_t> open;
    for (size_t i = 0; i < ds.size(); ++i) {
        switch (ds[i].kind) {
        case D_IF: case D_IFDEF: case D_IFNDEF:
            open.push_back(i);
            break;
        case D_ELIF: case D_ELIFDEF: case D_ELIFNDEF: case D_ELSE:
            if (!open.empty()) {
                ds[open.back()].skip = int32_t(i);
                open.back() = i;
            }
            break;
        case D_ENDIF:
            if (!open.empty()) {
                ds[open.back()].skip = int32_t(i);
                open.pop_back();
            }
            break;
        default: break;
        }
    }
}

} // namespace

void pp_lex_line(std::string_view text, pp_idents& ids, const pp_lex_options& o,
                 std::vector<pp_token>& out)
{
    lexer lx{text.data(), text.size(), 0, ids, o};
    lx.in_directive = true;
    lx.rest_of_line(out, false);
}

void pp_lex_file(pp_file& f, pp_idents& ids, const pp_lex_options& o)
{
    std::vector<size_t> splices;
    if (o.trigraphs && f.text.find("??") != std::string::npos)
        replace_trigraphs(f.text);
    clean_text(f.text, splices);
    lexer lx{f.text.data(), f.text.size(), 0, ids, o};
    lx.splices = &splices;
    bool text_before = false, text_after = false;
    size_t n = f.text.size();
    while (lx.pos < n) {
        lx.skip_white();
        if (lx.pos >= n)
            break;
        char c = f.text[lx.pos];
        bool hash = c == '#' || (c == '%' && o.digraphs && lx.at(lx.pos + 1) == ':' &&
                                 !(lx.at(lx.pos + 2) == '%' && lx.at(lx.pos + 3) == ':'));
        if (c == '#' && lx.at(lx.pos + 1) == '#')
            hash = false;
        if (hash) {
            pp_directive d;
            d.line = lx.line_at(lx.pos);
            lx.pos += c == '#' ? 1 : 2;
            lx.in_directive = true;
            lx.skip_white();
            if (lx.pos >= n || f.text[lx.pos] == '\n') {
                // the null directive
            } else {
                pp_token name = lx.token(false);
                d.name = name.text;
                if (name.kind == PK_IDENT)
                    d.kind = directive_kind(name.text);
                else if (name.kind == PK_NUMBER)
                    d.kind = D_LINEMARKER;
                else
                    d.kind = D_UNKNOWN;
                if (!o.elifdef && (d.kind == D_ELIFDEF || d.kind == D_ELIFNDEF))
                    d.kind = D_UNKNOWN;
                bool include_like = d.kind == D_INCLUDE || d.kind == D_INCLUDE_NEXT ||
                                    d.kind == D_IMPORT;
                d.first = uint32_t(f.tokens.size());
                if (d.kind == D_LINEMARKER)
                    f.tokens.push_back(name);
                lx.rest_of_line(f.tokens, include_like);
                d.count = uint32_t(f.tokens.size() - d.first);
                // A name written as it is, <x.h> or "x.h", is interned too: the lookups
                // of one source are kept by it.
                if (include_like && d.count) {
                    pp_token& op = f.tokens[d.first];
                    if ((op.kind == PK_HEADER || (op.kind == PK_STRING && op.text[0] == '"')) &&
                        op.text.size() >= 2)
                        op.ident = pp_intern(ids, op.text.substr(1, op.text.size() - 2));
                }
                f.directives.push_back(d);
                text_after = false;
            }
            lx.in_directive = false;
        } else {
            bool saw = false;
            lx.skip_text_line(saw);
            if (saw) {
                if (f.directives.empty())
                    text_before = true;
                text_after = true;
            }
        }
        // the newline that ends the line
        while (lx.pos < n && f.text[lx.pos] != '\n')
            ++lx.pos;
        if (lx.pos < n) {
            ++lx.pos;
            ++lx.newlines;
        }
    }
    f.guard = find_guard(f, text_before, text_after);
    link_groups(f.directives);
}
