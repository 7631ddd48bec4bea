// pp_macro.cpp: #define parsing and macro expansion. The expander is pulled one token
// at a time through a stack of contexts (the line, then one per expansion in progress),
// as the compiler's preprocessor does, so that a function-like name followed by '(' from
// beyond its own expansion, and "defined" produced by a macro, behave as they do there.
#include "pp_macro.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

// Keeps the first message and drops later ones. next_expanded() tests the error before each token,
// so one failure ends the whole expansion.
void fail(pp_expander& x, std::string msg)
{
    if (x.error.empty())
        x.error = std::move(msg);
}

} // namespace

// Takes the tokens that follow the directive word. The result is never null: a malformed
// definition comes back with its error set and is parsed no further, so callers look at error
// before they use the rest.
std::unique_ptr<pp_macro> pp_parse_define(const pp_token* t, size_t n, pp_idents& ids)
{
    auto m = std::make_unique<pp_macro>();
    if (n == 0) {
        m->error = "no macro name given in #define directive";
        return m;
    }
    if (t[0].kind != PK_IDENT) {
        m->error = "macro names must be identifiers";
        return m;
    }
    if (t[0].text == "defined") {
        m->error = "\"defined\" cannot be used as a macro name";
        return m;
    }
    // From here on the name is known, so an error found later still comes with it.
    m->name = t[0].ident;
    // A long parameter list (a hostile line may hold a hundred thousand) is searched
    // through an index, so that the work stays linear in the line.
    constexpr size_t INDEXED_PARAMS = 32;
    std::unordered_map<uint32_t, size_t> index;   // identifier -> its position + 1
    // Gives the parameter's position + 1, or 0 for none, which is the numbering pp_token::param
    // uses.
    auto param_of = [&](uint32_t ident) -> size_t {
        if (m->params.size() > INDEXED_PARAMS) {
            auto it = index.find(ident);
            return it == index.end() ? 0 : it->second;
        }
        for (size_t k = 0; k < m->params.size(); ++k)
            if (m->params[k] == ident)
                return k + 1;
        return 0;
    };
    // The index stays empty up to 32 parameters. The 33rd enters all 33 at once and later ones
    // enter singly, so param_of() can trust it as soon as it stops scanning the list.
    auto add_param = [&](uint32_t ident) {
        m->params.push_back(ident);
        if (m->params.size() == INDEXED_PARAMS + 1)
            for (size_t k = 0; k < m->params.size(); ++k)
                index.emplace(m->params[k], k + 1);
        else if (m->params.size() > INDEXED_PARAMS + 1)
            index.emplace(ident, m->params.size());
    };
    size_t i = 1;
    // Whitespace decides here: "F(x) x" has a parameter list, while "F (x) x" defines an
    // object-like macro whose body starts with '('.
    if (i < n && t[i].kind == PK_PUNCT && t[i].op == P_LPAREN && !(t[i].flags & TF_WHITE)) {
        m->function_like = true;
        ++i;
        // True after '(' and after a comma. A ')' then closes the list only if no parameter was
        // read, so "()" is accepted but "(a,)" is refused.
        bool want_param = true;
        while (true) {
            if (i >= n) {
                m->error = "missing ')' in macro parameter list";
                return m;
            }
            const pp_token& p = t[i++];
            if (p.kind == PK_PUNCT && p.op == P_RPAREN && (m->params.empty() || !want_param))
                break;
            if (!want_param) {
                // No comma is accepted once the list is variadic, as the variable part has to be
                // the last parameter.
                if (p.kind == PK_PUNCT && p.op == P_COMMA && !m->variadic) {
                    want_param = true;
                    continue;
                }
                m->error = m->variadic ? "missing ')' in macro parameter list"
                                       : "expected comma in macro parameter list";
                return m;
            }
            if (p.kind == PK_PUNCT && p.op == P_ELLIPSIS) {
                m->variadic = true;
                // The bare "..." is entered as a parameter with this name. It therefore counts in
                // nparams, and a use of __VA_ARGS__ in the body is numbered like any other
                // parameter.
                add_param(pp_intern(ids, "__VA_ARGS__"));
                want_param = false;
                continue;
            }
            if (p.kind != PK_IDENT) {
                m->error = "expected parameter name, found \"" + std::string(p.text) + "\"";
                return m;
            }
            if (param_of(p.ident)) {
                m->error = "duplicate macro parameter \"" + std::string(p.text) + "\"";
                return m;
            }
            add_param(p.ident);
            want_param = false;
            if (i < n && t[i].kind == PK_PUNCT && t[i].op == P_ELLIPSIS) {
                // Here the name just added stands for the variable part itself, so __VA_ARGS__ is
                // not added.
                m->variadic = true;   // the GNU named form, x...
                ++i;
            }
        }
        m->nparams = uint16_t(m->params.size());
    }
    // The replacement list: parameters numbered, # and ## folded into flags.
    std::vector<pp_token>& body = m->body;
    for (; i < n; ++i) {
        // Works on a copy, so the directive's own tokens keep their flags.
        pp_token tok = t[i];
        if (tok.kind == PK_IDENT && m->function_like) {
            // For F(a, b), each b in the body gets param 2, and substitute() takes args[1] for it.
            if (size_t k = param_of(tok.ident))
                tok.param = uint16_t(k);
            if (m->variadic && tok.text == "__VA_OPT__")
                tok.flags |= TF_VAOPT;
        }
        // In an object-like macro '#' has no special meaning and is stored as an ordinary token.
        if (tok.kind == PK_PUNCT && tok.op == P_HASH && m->function_like) {
            const pp_token* nx = i + 1 < n ? &t[i + 1] : nullptr;
            size_t pnum = nx && nx->kind == PK_IDENT ? param_of(nx->ident) : 0;
            if (!pnum && !(nx && m->variadic && nx->text == "__VA_OPT__")) {
                m->error = "'#' is not followed by a macro parameter";
                return m;
            }
            if (pnum) {
                // '#' and its parameter become one body token. It takes the whitespace that stood
                // before '#', and any between the two is dropped: "x # a" stores x, then a with
                // TF_WHITE and TF_STRINGIFY.
                pp_token s = *nx;
                s.param = uint16_t(pnum);
                s.flags = uint8_t((s.flags & ~TF_WHITE) | (tok.flags & TF_WHITE) | TF_STRINGIFY);
                body.push_back(s);
                ++i;
                continue;
            }
        }
        if (tok.kind == PK_PUNCT && tok.op == P_HASHHASH) {
            if (body.empty()) {
                m->error = "'##' cannot appear at either end of a macro expansion";
                return m;
            }
            if (i + 1 >= n) {
                m->error = "'##' cannot appear at either end of a macro expansion";
                return m;
            }
            // The operator itself is not stored; the mark on its left operand is what substitute()
            // reads. For "a ## b" the body is a, with the mark, then b.
            body.back().flags |= TF_PASTE_LEFT;
            continue;
        }
        body.push_back(tok);
    }
    // The blank between the name and its replacement is no part of the body. At expansion the
    // first token takes the whitespace that stood before the macro's name in the text.
    if (!body.empty())
        body[0].flags &= uint8_t(~TF_WHITE);
    return m;
}

// An id past the end of the table counts as undefined, so the table need not grow with each new
// identifier.
const pp_macro* pp_lookup(const pp_expander& x, uint32_t id)
{
    const std::vector<const pp_macro*>& d = *x.defs;
    const pp_macro* m = id < d.size() ? d[id] : nullptr;
    if (pp_lookups* r = x.record) {
        // Grows to about twice the id, so that rising ids do not cause a resize each time. New
        // entries are 0, so a round must not be 0 or names would look already seen.
        if (r->stamp.size() <= id)
            r->stamp.resize(size_t(id) * 2 + 64, 0);
        // Notes each name once per round, with the answer found. A null answer is noted too, since
        // the result also depends on a name being undefined. Changing the round makes all the old
        // stamps stale without clearing them.
        if (r->stamp[id] != r->round) {
            r->stamp[id] = r->round;
            r->seen.emplace_back(id, m);
        }
    }
    return m;
}

// Has to come before any read, because the readers take the top of the stack without testing that
// there is one. The tokens are borrowed, so the caller keeps them while the line is read. The
// __COUNTER__ value is not reset and runs on from line to line.
void pp_begin(pp_expander& x, const pp_token* first, size_t n)
{
    // A line that was left early still has expansions on the stack. Their macros must be enabled
    // again before the stack is emptied, or they would stay unexpanded in the lines that follow.
    for (const auto& c : x.stack)
        if (c.macro && c.macro < x.disabled.size())
            x.disabled[c.macro] = 0;
    x.stack.clear();
    // Macro 0 marks a context that belongs to no macro, as no identifier has id 0.
    x.stack.push_back({{}, first, first + n, 0});
    // Destroys the texts made for the previous line, so tokens kept from it must not have their
    // text read after this.
    x.arena.clear();
    x.produced = 0;
    x.nesting = 0;
    x.args_level = 0;
    x.no_expand = false;
    x.error.clear();
}

// Any run of whitespace or comments between two tokens comes out as one space, and whitespace
// before the first spelled token is dropped.
std::string pp_spell(const std::vector<pp_token>& toks)
{
    std::string s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind == PK_PLACEMARKER)
            continue;
        if (i && (toks[i].flags & TF_WHITE) && !s.empty())
            s.push_back(' ');
        s.append(toks[i].text);
    }
    return s;
}

namespace {

// The context stack below `floor` is not popped: an argument's expansion stops at its end.
struct reader {
    pp_expander& x;
    // Index of the reader's bottom context: 0 for the line itself, the stack size before the push
    // for an argument. That context stays even when it is used up, so the stack is never empty
    // while reading.
    size_t floor;
};

// The limit is on work done, not on output: argument tokens read and replacement tokens put in
// both count towards it, so an expansion that yields little can still reach it.
void too_many(pp_expander& x)
{
    fail(x, "macro expansion exceeds " + std::to_string(x.max_tokens) + " tokens");
}

// Leaving a context is what makes its macro expandable again, so a context has to be taken off
// through here, not popped directly.
void pop_context(pp_expander& x)
{
    pp_expander::context& c = x.stack.back();
    if (c.macro && c.macro < x.disabled.size())
        x.disabled[c.macro] = 0;
    // Keeps the buffer for a later substitute(), at most 64 of them. Contexts that borrow their
    // tokens have no buffer to keep.
    if (c.owned.capacity() && x.spare.size() < 64)
        x.spare.push_back(std::move(c.owned));
    x.stack.pop_back();
}

// The next token without expansion, popping finished contexts down to the floor.
bool next_raw(reader& r, pp_token& out)
{
    pp_expander& x = r.x;
    while (true) {
        pp_expander::context& c = x.stack.back();
        if (c.p != c.end) {
            out = *c.p++;
            return true;
        }
        // The used-up bottom context is left in place, so further calls go on returning false.
        if (x.stack.size() <= r.floor + 1)
            return false;
        pop_context(x);
    }
}

// Whether the next token is '(' (popping finished contexts, as the compiler does while
// it looks for one); it is not taken.
bool peek_lparen(reader& r)
{
    pp_expander& x = r.x;
    while (true) {
        pp_expander::context& c = x.stack.back();
        if (c.p != c.end)
            return c.p->kind == PK_PUNCT && c.p->op == P_LPAREN;
        if (x.stack.size() <= r.floor + 1)
            return false;
        // Popping here enables the macro whose expansion just ended. With f(a) as a*g and g(a) as
        // f(a), the text f(2)(9) gives 2*g. Looking past that g for '(' leaves f's expansion, so
        // the f(9) that g(9) yields is expanded too, and the result is 2*9*g.
        pop_context(x);
    }
}

pp_token make_token(pp_expander& x, pp_kind kind, std::string text, uint8_t flags)
{
    // The token is a view into the arena, valid until the next pp_begin(). The arena must not move
    // its strings as it grows, since earlier tokens point into them.
    x.arena.push_back(std::move(text));
    pp_token t;
    t.kind = kind;
    t.flags = flags;
    t.text = x.arena.back();
    return t;
}

// Works on the argument as written, before expansion.
std::string stringify(const std::vector<pp_token>& arg)
{
    std::string s = "\"";
    bool first = true;
    for (const pp_token& t : arg) {
        if (t.kind == PK_PLACEMARKER)
            continue;
        if (!first && (t.flags & TF_WHITE))
            s.push_back(' ');
        first = false;
        // Quotes and backslashes are escaped within literals and nowhere else. The argument "a\n"
        // x becomes "\"a\\n\" x".
        if (t.kind == PK_STRING || t.kind == PK_CHAR) {
            for (char c : t.text) {
                if (c == '"' || c == '\\')
                    s.push_back('\\');
                s.push_back(c);
            }
        } else {
            s.append(t.text);
        }
    }
    s.push_back('"');
    return s;
}

pp_token expand_builtin(pp_expander& x, const pp_macro& m, uint8_t flags)
{
    // The value comes from the place or state of the expansion and not from the macro table, so
    // the recorded lookups alone do not determine the result.
    if (x.record)
        x.record->outside = true;
    pp_location fallback;
    const pp_location& w = x.where ? *x.where : fallback;
    auto quoted = [](std::string_view s) {
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                q.push_back('\\');
            q.push_back(c);
        }
        q.push_back('"');
        return q;
    };
    switch (m.builtin) {
    case B_FILE: return make_token(x, PK_STRING, quoted(w.file), flags);
    case B_BASE_FILE:
        x.base_file_used = true;
        return make_token(x, PK_STRING, quoted(w.base_file), flags);
    case B_FILE_NAME: {
        // The part after the last slash: a/b.h gives b.h, and a path without a slash is given
        // whole.
        std::string_view f = w.file;
        size_t slash = f.rfind('/');
        return make_token(x, PK_STRING, quoted(slash == f.npos ? f : f.substr(slash + 1)), flags);
    }
    case B_LINE: return make_token(x, PK_NUMBER, std::to_string(w.line), flags);
    case B_INCLUDE_LEVEL: return make_token(x, PK_NUMBER, std::to_string(w.include_level), flags);
    case B_COUNTER:
        return make_token(x, PK_NUMBER, std::to_string(x.counter++), flags);
    // The three date and time builtins give fixed texts; the clock is not read.
    case B_DATE: return make_token(x, PK_STRING, "\"??? ?? ????\"", flags);
    case B_TIME: return make_token(x, PK_STRING, "\"??:??:??\"", flags);
    case B_TIMESTAMP: return make_token(x, PK_STRING, "\"??? ??? ?? ??:??:?? ????\"", flags);
    default: break;
    }
    pp_token t;
    return t;
}

// Pastes two tokens into one; false when the result is not one token.
bool paste(pp_expander& x, const pp_token& a, const pp_token& b, pp_token& out)
{
    // A placemarker stands for an empty operand, so the other operand is the result. It still
    // takes the whitespace that stood on the left.
    if (a.kind == PK_PLACEMARKER) {
        out = b;
        out.flags = uint8_t((out.flags & ~TF_WHITE) | (a.flags & TF_WHITE));
        return true;
    }
    if (b.kind == PK_PLACEMARKER) {
        out = a;
        return true;
    }
    // The joined text goes to the arena first because the token lexed from it points into it.
    x.arena.push_back(std::string(a.text) + std::string(b.text));
    std::string_view s = x.arena.back();
    std::vector<pp_token> toks;
    pp_lex_line(s, *x.ids, x.lex, toks);
    // The text must lex as exactly one token that covers all of it: '+' and '+' give "++", whereas
    // 'a' and '+' give two tokens and fail.
    if (toks.size() != 1 || toks[0].text.size() != s.size())
        return false;
    out = toks[0];
    // Only the left operand's whitespace is carried over. A TF_NO_EXPAND on either operand is
    // lost, so a pasted name is looked up as a new one.
    out.flags = uint8_t(a.flags & TF_WHITE);
    return true;
}

// Declared early because the calls form a ring: substitute() expands arguments here, which runs
// next_expanded(), which calls substitute() for the calls inside them.
void expand_arg(pp_expander& x, const std::vector<pp_token>& arg, std::vector<pp_token>& out);

using arg_list = pp_args;

// The replacement list with the arguments put in.
std::vector<pp_token> substitute(pp_expander& x, const pp_macro& m, const arg_list& args,
                                 uint8_t first_white)
{
    std::vector<std::vector<pp_token>>& expanded = const_cast<arg_list&>(args).expanded;
    std::vector<uint8_t>& have_expanded = const_cast<arg_list&>(args).have_expanded;
    if (expanded.size() < args.size())
        expanded.resize(args.size());
    // The buffers are reused from call to call, so the marks must be cleared or an earlier call's
    // expansion would be taken for this one's.
    have_expanded.assign(args.size(), 0);
    // Expands an argument on first use and keeps the result, so a parameter used twice does not
    // expand it twice: a __COUNTER__ in it counts once.
    auto expanded_arg = [&](size_t k) -> const std::vector<pp_token>& {
        if (!have_expanded[k]) {
            expand_arg(x, args[k], expanded[k]);
            have_expanded[k] = 1;
        }
        return expanded[k];
    };
    // The result becomes a context's own tokens; a finished context's storage is reused.
    std::vector<pp_token> out;
    if (!x.spare.empty()) {
        out = std::move(x.spare.back());
        x.spare.pop_back();
        out.clear();
    }
    const std::vector<pp_token>& body = m.body;
    // Position of the variable part. Without one it is a value that no parameter position equals.
    size_t va = m.variadic ? m.nparams - 1 : size_t(-1);
    bool va_present = false;
    if (m.variadic && va < args.size()) {
        // Judged on the expanded argument: a variable part made of macros that expand to nothing
        // counts as absent for __VA_OPT__.
        for (const pp_token& t : expanded_arg(va))
            if (t.kind != PK_PLACEMARKER)
                va_present = true;
    }
    // Where __VA_OPT__'s group ends, and whether the token before it pastes.
    std::vector<size_t> vaopt_end;
    std::vector<pp_token> piece;   // what one replacement token stands for
    bool paste_next = false;   // the previous output token was the left side of ##
    for (size_t i = 0; i < body.size(); ++i) {
        pp_token t = body[i];
        if (t.flags & TF_VAOPT) {
            size_t j = i + 1;
            if (j < body.size() && body[j].op == P_LPAREN && body[j].kind == PK_PUNCT) {
                int depth = 0;
                size_t k = j;
                for (; k < body.size(); ++k) {
                    if (body[k].kind == PK_PUNCT && body[k].op == P_LPAREN)
                        ++depth;
                    else if (body[k].kind == PK_PUNCT && body[k].op == P_RPAREN && --depth == 0)
                        break;
                }
                if (k >= body.size()) {
                    fail(x, "unterminated __VA_OPT__");
                    return out;
                }
                // In "__VA_OPT__(x) ## y" the mark sits on the closing ')', the last token before
                // ##.
                bool pastes_on = body[k].flags & TF_PASTE_LEFT;
                // The whole group gives way to one placemarker, so a ## on either side of it still
                // has an operand.
                if (!va_present) {
                    pp_token pm;
                    pm.kind = PK_PLACEMARKER;
                    pm.flags = uint8_t(t.flags & TF_WHITE);
                    if (pastes_on)
                        pm.flags |= TF_PASTE_LEFT;
                    if (paste_next && !out.empty()) {
                        pp_token r;
                        paste(x, out.back(), pm, r);
                        out.back() = r;
                        if (pastes_on)
                            out.back().flags |= TF_PASTE_LEFT;
                    } else {
                        out.push_back(pm);
                    }
                    paste_next = pastes_on;
                    i = k;
                    continue;
                }
                // Present: the group's tokens stand in place; the closing ')' carries a paste.
                vaopt_end.push_back(k);
                // paste_next is left alone, so a ## before __VA_OPT__ applies to the first token
                // inside the group.
                i = j;   // skip "__VA_OPT__ ("
                continue;
            }
        }
        // The group's ')' is not put out; its paste mark passes to the last token that was.
        if (!vaopt_end.empty() && i == vaopt_end.back()) {
            vaopt_end.pop_back();
            if ((t.flags & TF_PASTE_LEFT) && !out.empty())
                out.back().flags |= TF_PASTE_LEFT;
            paste_next = t.flags & TF_PASTE_LEFT;
            continue;
        }
        bool pastes = t.flags & TF_PASTE_LEFT;
        piece.clear();
        if (t.param && t.param <= args.size()) {
            size_t k = t.param - 1;
            if (t.flags & TF_STRINGIFY) {
                piece.push_back(make_token(x, PK_STRING, stringify(args[k]), uint8_t(t.flags & TF_WHITE)));
            } else if (pastes || paste_next) {
                piece = args[k];   // an operand of ## is not expanded
                // GNU: ", ## __VA_ARGS__" drops the comma when the variable part is empty.
                if (paste_next && k == va && !out.empty() && out.back().kind == PK_PUNCT &&
                    out.back().op == P_COMMA) {
                    // With E(f, ...) as p(f, ## __VA_ARGS__), E(x) gives p(x) and E(x, 1) gives
                    // p(x, 1).
                    bool empty = true;
                    for (const pp_token& a : piece)
                        if (a.kind != PK_PLACEMARKER)
                            empty = false;
                    if (empty) {
                        out.pop_back();
                        paste_next = false;
                        continue;
                    }
                    // The comma stays and is not pasted: ',' and the first token of the variable
                    // part would not form one token.
                    out.back().flags &= uint8_t(~TF_PASTE_LEFT);
                    paste_next = false;
                }
                // An empty operand still needs a token to paste, so that "a ## b" with b empty
                // gives a.
                if (piece.empty()) {
                    pp_token pm;
                    pm.kind = PK_PLACEMARKER;
                    piece.push_back(pm);
                }
                piece[0].flags = uint8_t((piece[0].flags & ~TF_WHITE) | (t.flags & TF_WHITE));
            } else {
                // A copy, because the kept expansion may be used again and the first token's
                // whitespace is changed to that of the parameter's place in the body.
                piece = expanded_arg(k);
                if (!piece.empty())
                    piece[0].flags = uint8_t((piece[0].flags & ~TF_WHITE) | (t.flags & TF_WHITE));
            }
        } else {
            t.param = 0;
            // These flags have a meaning only within a replacement list and must not go out with
            // the token.
            t.flags &= uint8_t(~(TF_PASTE_LEFT | TF_STRINGIFY | TF_VAOPT));
            piece.push_back(t);
        }
        for (pp_token& p : piece)
            p.flags &= uint8_t(~TF_PASTE_LEFT);
        size_t start = 0;
        // Only the tokens that touch are pasted. With "a ## x" and x given as 1 + 2, 'a' joins '1'
        // and the result is a1 + 2.
        if (paste_next && !piece.empty() && !out.empty()) {
            pp_token r;
            if (!paste(x, out.back(), piece[0], r)) {
                fail(x, "pasting \"" + std::string(out.back().text) + "\" and \"" +
                            std::string(piece[0].text) +
                            "\" does not give a valid preprocessing token");
                return out;
            }
            out.back() = r;
            start = 1;
        }
        for (size_t k = start; k < piece.size(); ++k)
            out.push_back(piece[k]);
        paste_next = pastes;
        if (pastes && piece.empty()) {
            pp_token pm;
            pm.kind = PK_PLACEMARKER;
            out.push_back(pm);
        }
        x.produced += piece.size();
        if (x.produced > x.max_tokens) {
            too_many(x);
            return out;
        }
    }
    // Placemarkers can go once all pasting is done; the readers of the result do not expect them.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const pp_token& p) { return p.kind == PK_PLACEMARKER; }),
              out.end());
    if (!out.empty())
        out[0].flags = uint8_t((out[0].flags & ~TF_WHITE) | first_white);
    return out;
}

// Reads the arguments of a call whose '(' is next; false (with an error) when the line
// ends first.
bool collect_args(reader& r, const pp_macro& m, arg_list& args, std::string_view name)
{
    pp_expander& x = r.x;
    pp_token t;
    // The caller has seen the '(' through peek_lparen(), so this read cannot fail. The parenthesis
    // belongs to no argument.
    next_raw(r, t);   // '('
    args.clear();
    // One argument is open from the start, so "F()" reads as one empty argument until the count is
    // settled below.
    args.add();
    int depth = 0;
    while (true) {
        // Reading pops finished contexts, so an argument list may begin inside an expansion and
        // end in the text after it.
        if (!next_raw(r, t)) {
            fail(x, "unterminated argument list invoking macro \"" + std::string(name) + "\"");
            return false;
        }
        if (t.kind == PK_PUNCT && t.op == P_LPAREN) {
            ++depth;
        } else if (t.kind == PK_PUNCT && t.op == P_RPAREN) {
            if (depth == 0)
                break;
            // Commas inside inner parentheses do not separate arguments, nor do those within the
            // variable part: for F(a, ...), the call F(1, 2, 3) gives "1" and "2, 3".
            --depth;
        } else if (t.kind == PK_PUNCT && t.op == P_COMMA && depth == 0 &&
                   !(m.variadic && args.size() == m.nparams)) {
            args.add();
            continue;
        }
        args.back().push_back(t);
        if (++x.produced > x.max_tokens) {
            too_many(x);
            return false;
        }
    }
    size_t given = args.size();
    // Only a macro without parameters turns "F()" into no arguments; with one parameter it is a
    // single empty argument.
    if (m.nparams == 0 && given == 1 && args[0].empty())
        args.clear();
    else if (m.variadic && given + 1 == m.nparams)
        args.add();   // the variable part left out altogether
    if (args.size() != m.nparams) {
        // The name is cut to 60 characters so that the message fits. The count given is the one
        // written in the call, before the adjustments above.
        char buf[160];
        if (args.size() > m.nparams)
            snprintf(buf, sizeof buf, "macro \"%.60s\" passed %zu arguments, but takes just %u",
                     std::string(name).c_str(), given, unsigned(m.nparams));
        else
            snprintf(buf, sizeof buf, "macro \"%.60s\" requires %u arguments, but only %zu given",
                     std::string(name).c_str(), unsigned(m.nparams), given);
        fail(x, buf);
        return false;
    }
    return true;
}

// The next token of the reader, expanded.
bool next_expanded(reader& r, pp_token& out)
{
    pp_expander& x = r.x;
    // Each pass either returns a token or pushes an expansion and reads on from it, which is how a
    // replacement is itself scanned for macros.
    while (true) {
        if (!x.error.empty())
            return false;
        pp_token t;
        if (!next_raw(r, t))
            return false;
        if (t.kind != PK_IDENT || x.no_expand || (t.flags & TF_NO_EXPAND)) {
            out = t;
            return true;
        }
        const pp_macro* m = pp_lookup(x, t.ident);
        // Builtins from B_HAS_INCLUDE on are handed back as plain names, for the caller to deal
        // with.
        if (!m || m->builtin >= B_HAS_INCLUDE) {
            out = t;
            return true;
        }
        if (t.ident < x.disabled.size() && x.disabled[t.ident]) {
            out = t;
            // The mark stays with the token, even after the macro is enabled again or when the
            // token passes through an argument. With x defined as x + 1, the inner x is never
            // expanded.
            out.flags |= TF_NO_EXPAND;
            return true;
        }
        if (m->builtin) {
            out = expand_builtin(x, *m, uint8_t(t.flags & TF_WHITE));
            return true;
        }
        if (x.stack.size() > x.max_tokens / 16) {
            fail(x, "macro expansion nested too deeply");
            return false;
        }
        if (m->function_like) {
            // Without a '(' the name is an ordinary token. It is not marked, so a later scan that
            // finds a '(' after it can still expand it.
            if (!peek_lparen(r)) {
                out = t;
                return true;
            }
            // One argument list per level, kept for reuse. Deeper calls may add a level while this
            // one is in use, so adding must not move the existing lists.
            if (x.args.size() <= x.args_level)
                x.args.emplace_back();
            arg_list& args = x.args[x.args_level];
            if (!collect_args(r, *m, args, t.text))
                return false;
            ++x.args_level;   // arguments of calls inside these arguments use the next level
            std::vector<pp_token> body = substitute(x, *m, args, uint8_t(t.flags & TF_WHITE));
            --x.args_level;
            if (!x.error.empty())
                return false;
            if (x.disabled.size() <= t.ident)
                x.disabled.resize(pp_ident_count(*x.ids) + 1, 0);
            // Disabled after the arguments were expanded, not before, so a macro may appear in its
            // own arguments. With f(a) as a+1, f(f(1)) gives 1+1+1.
            x.disabled[t.ident] = 1;
            x.stack.push_back({std::move(body), nullptr, nullptr, t.ident});
            pp_expander::context& c = x.stack.back();
            // The range can be set only now that the tokens lie in the context's own buffer.
            c.p = c.owned.data();
            c.end = c.p + c.owned.size();
        } else {
            if (x.disabled.size() <= t.ident)
                x.disabled.resize(pp_ident_count(*x.ids) + 1, 0);
            x.disabled[t.ident] = 1;
            x.produced += m->body.size();
            if (x.produced > x.max_tokens) {
                too_many(x);
                return false;
            }
            if (!m->body.empty() && (t.flags & TF_WHITE) != (m->body[0].flags & TF_WHITE)) {
                // A copy is made just to give the first token the whitespace of the name; the
                // macro's own body is shared and must not change.
                std::vector<pp_token> body = m->body;
                body[0].flags = uint8_t((body[0].flags & ~TF_WHITE) | (t.flags & TF_WHITE));
                x.stack.push_back({std::move(body), nullptr, nullptr, t.ident});
                pp_expander::context& c = x.stack.back();
                c.p = c.owned.data();
                c.end = c.p + c.owned.size();
            } else {
                // Reads the macro's body in place, so the macro has to stay alive until this
                // context is popped.
                x.stack.push_back({{}, m->body.data(), m->body.data() + m->body.size(), t.ident});
            }
        }
    }
}

// Expands an argument as if it were a whole line: with its own floor, a function-like name at its
// end cannot take a '(' from the text beyond. The argument is borrowed and must not change
// meanwhile.
void expand_arg(pp_expander& x, const std::vector<pp_token>& arg, std::vector<pp_token>& out)
{
    out.clear();
    // Each level of arguments within arguments is a real recursion, so this bounds the use of the
    // program's stack.
    if (++x.nesting > PP_MAX_NESTING) {
        fail(x, "macro arguments nested too deeply");
        --x.nesting;
        return;
    }
    size_t floor = x.stack.size();
    x.stack.push_back({{}, arg.data(), arg.data() + arg.size(), 0});
    reader r{x, floor};
    pp_token t;
    while (next_expanded(r, t))
        out.push_back(t);
    // After a normal end one context is left; after an error there may be several, and popping
    // them all enables their macros again.
    while (x.stack.size() > floor)
        pop_context(x);
    --x.nesting;
}

} // namespace

// Returns PK_EOF both at the end of the line and on failure; x.error tells the two apart.
pp_token pp_get(pp_expander& x)
{
    reader r{x, 0};
    pp_token t;
    if (!next_expanded(r, t))
        return pp_token{};
    return t;
}

// Reads from the same stack as pp_get(), so the two can be mixed token by token. A macro name
// comes back as it stands and is not recorded as looked up.
pp_token pp_get_raw(pp_expander& x)
{
    reader r{x, 0};
    pp_token t;
    if (!x.error.empty() || !next_raw(r, t))
        return pp_token{};
    return t;
}
