// pp_expr.cpp: precedence climbing over a stream of expanded tokens with one token of
// look-ahead, fetched only when needed so that the operand of "defined" is read
// unexpanded, as the compiler reads it.
#include "pp_expr.h"

#include <vector>

namespace {

// A 64-bit operand. The bits stay in v even when the value is signed, so -1 is all ones with
// is_unsigned false. Only the flag tells division, right shift and the ordering comparisons how to
// read them.
struct value {
    uint64_t v = 0;
    bool is_unsigned = false;
};

// Recursive descent over the tokens that the expander x delivers. parse_cond calls parse_binary,
// which calls parse_primary and parse_operand, and a parenthesis leads back to parse_cond. All of
// them share this one object, so the look-ahead, the first error and the skip count hold across
// the recursion.
struct parser {
    pp_expander& x;
    const pp_if_context& c;
    std::string error;
    pp_token la;
    bool have_la = false;
    // A count, not a flag, because undecided operands nest: whoever raises it must lower it again.
    // Above zero, tokens are still parsed and syntax errors still reported, but division by zero
    // is accepted and feature tests are not asked.
    int skip = 0;   // inside an operand that is not evaluated
    int depth = 0;  // parentheses and unary operators open

    // Fetches a token from the expander only when none is held. The reference is to la itself, so
    // the next fetch overwrites what it shows; copy what is needed before parsing on.
    const pp_token& peek()
    {
        if (!have_la) {
            la = pp_get(x);
            have_la = true;
        }
        return la;
    }
    // Hands out the token and leaves the slot empty without fetching another. The code for
    // "defined" and glue_header rely on this: after next() the expander stands exactly behind the
    // returned token.
    pp_token next()
    {
        peek();
        have_la = false;
        return la;
    }
    // Keeps the first message only, since later ones tend to follow from it. A non-empty error is
    // also the signal on which the parsing loops stop.
    void fail(std::string msg)
    {
        if (error.empty())
            error = std::move(msg);
    }
    bool is_op(const pp_token& t, pp_op op) { return t.kind == PK_PUNCT && t.op == op; }
};

// Splits the number into prefix, digits and suffix, checks the suffix, then computes the value.
// For 0x1Fu the base is 16, the digits are "1F", the suffix is "u", and the value is 1 * 16 + 15 =
// 31, unsigned. On failure out is left as it was and err holds the message.
bool parse_number(std::string_view s, value& out, std::string& err)
{
    std::string digits;
    size_t i = 0;
    int base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        i = 2;
    } else if (s[0] == '0') {
        // The leading 0 stays among the digits here, so a plain 0 is an octal constant with one
        // digit and the digit list is not empty.
        base = 8;
    }
    for (; i < s.size(); ++i) {
        char ch = s[i];
        // Digit separators are dropped: 1'000 reads as 1000.
        if (ch == '\'')
            continue;
        // 8 and 9 are taken in every base, so that 089 is reported later as an invalid octal digit
        // and not as an invalid suffix.
        bool ok = (ch >= '0' && ch <= '9') ||
                  (base == 16 && ((ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')));
        if (!ok)
            break;
        digits.push_back(ch);
    }
    std::string_view suffix = s.substr(i);
    // In a hexadecimal number e is a digit and the exponent letter is p, so the two cases are told
    // apart by base: 1e5 and 0x1p3 are floating, 0x1e5 is an integer. This must come before the
    // suffix check, which would otherwise report "e5" as a bad suffix.
    if (s.find('.') != s.npos ||
        (base != 16 && (suffix.find_first_of("eE") == 0)) ||
        (base == 16 && suffix.find_first_of("pP") != suffix.npos)) {
        err = "floating constant in preprocessor expression";
        return false;
    }
    bool u = false;
    int l = 0;
    std::string low;
    for (char ch : suffix)
        low.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
    // Compared in lower case, so that UL, Ul and uL need no entries of their own.
    static const char* const ok_suffixes[] = {"", "u", "l", "ul", "lu", "ll", "ull", "llu", "wb", "uwb", "wbu"};
    bool known = false;
    for (const char* sfx : ok_suffixes)
        if (low == sfx)
            known = true;
    // "lL" and "Ll" are not suffixes
    if (known && (suffix.find("lL") != suffix.npos || suffix.find("Ll") != suffix.npos))
        known = false;
    // A bare 0x or 0b has an empty and therefore known suffix, so the missing digits need their
    // own test.
    if (!known || (base == 2 && digits.empty()) || (base == 16 && digits.empty())) {
        err = "invalid suffix \"" + std::string(suffix) + "\" on integer constant";
        // Without digits the prefix letter is reported as part of the suffix: 0xg names "xg".
        if (digits.empty() && base != 10)
            err = "invalid suffix \"" + std::string(s.substr(1)) + "\" on integer constant";
        return false;
    }
    u = low.find('u') != low.npos;
    (void)l;
    uint64_t v = 0;
    for (char ch : digits) {
        // Setting bit 0x20 turns an upper-case letter into lower case: 'F' becomes 'f', which
        // gives 5 + 10 = 15.
        int d = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
        // Only octal and binary constants can get here, because the scan above admits no digit too
        // large for base 10 or 16. That is why the message names just those two.
        if (d >= base) {
            err = "invalid digit \"" + std::string(1, ch) + "\" in " +
                  (base == 8 ? "octal" : "binary") + " constant";
            return false;
        }
        v = v * uint64_t(base) + uint64_t(d);
    }
    out.v = v;
    // A value that does not fit the signed 64-bit type is unsigned even without a u:
    // 0x7fffffffffffffff is signed, 0x8000000000000000 is not.
    out.is_unsigned = u || v > uint64_t(INT64_MAX);
    return true;
}

// A character constant's value as the compiler computes it for the target.
bool parse_char(const pp_if_context& c, std::string_view s, value& out, std::string& err)
{
    // The prefix decides the width in bits, the signedness and i, the index of the opening quote.
    // Without a prefix the target's plain char applies.
    int width = 8;
    bool wide = false, unsigned_p = c.char_unsigned;
    size_t i = 0;
    if (s[0] == 'L') {
        wide = true, width = 32, unsigned_p = c.wchar_unsigned, i = 1;
    } else if (s[0] == 'U') {
        wide = true, width = 32, unsigned_p = true, i = 1;
    } else if (s[0] == 'u' && s.size() > 1 && s[1] == '8') {
        unsigned_p = true, i = 2;   // unsigned char in C2x
    } else if (s[0] == 'u') {
        wide = true, width = 16, unsigned_p = true, i = 1;
    }
    // Two quotes are needed after the prefix. Exactly two with nothing between them is the empty
    // constant, which gets its own message.
    if (s.size() < i + 2 || s.back() != '\'' || s.size() == i + 2) {
        err = s.size() == i + 2 ? "empty character constant" : "missing terminating ' character";
        return false;
    }
    std::string_view body = s.substr(i + 1, s.size() - i - 2);
    std::vector<uint32_t> chars;
    for (size_t k = 0; k < body.size();) {
        unsigned char ch = (unsigned char)body[k++];
        if (ch != '\\') {
            chars.push_back(ch);
            continue;
        }
        if (k >= body.size())
            break;
        char e = body[k++];
        uint32_t v = 0;
        switch (e) {
        case 'n': v = '\n'; break;
        case 't': v = '\t'; break;
        case 'r': v = '\r'; break;
        case 'a': v = 7; break;
        case 'b': v = 8; break;
        case 'f': v = 12; break;
        case 'v': v = 11; break;
        case 'e': case 'E': v = 27; break;
        // A hexadecimal escape takes every hexadecimal digit that follows, with no limit on their
        // number.
        case 'x': {
            while (k < body.size() && isxdigit((unsigned char)body[k])) {
                char h = body[k++];
                v = v * 16 + uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            break;
        }
        case 'u': case 'U': {
            size_t len = e == 'u' ? 4 : 8;
            for (size_t q = 0; q < len && k < body.size(); ++q) {
                char h = body[k++];
                v = v * 16 + uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            break;
        }
        default:
            // An octal escape ends after three digits: '\1234' is the character 0123 (83) followed
            // by '4' (52).
            if (e >= '0' && e <= '7') {
                v = uint32_t(e - '0');
                for (int q = 0; q < 2 && k < body.size() && body[k] >= '0' && body[k] <= '7'; ++q)
                    v = v * 8 + uint32_t(body[k++] - '0');
            } else {
                // Any other escaped character stands for itself, which covers the escaped quotes
                // and the backslash.
                v = (unsigned char)e;
            }
        }
        chars.push_back(v);
    }
    uint64_t result = 0;
    if (wide) {
        // A wide constant with several characters has the value of the last one.
        result = chars.empty() ? 0 : chars.back();
    } else {
        // Narrow characters are packed one byte each, the first one highest: 'ab' is 0x61 * 256 +
        // 0x62 = 24930.
        for (uint32_t ch : chars)
            result = (result << 8) | (ch & 0xff);
        // A constant of several characters is a signed 32-bit int whatever the signedness of char,
        // so the sign extension below must look at bit 31 and not at bit 7.
        if (chars.size() > 1) {
            unsigned_p = false;
            width = 32;
        }
        if (chars.size() > 4)
            result &= 0xffffffffu;
    }
    // Cuts to the width, then copies the sign bit upwards for a signed type. '\xff' is 255 in 8
    // bits: with signed char it becomes -1, with unsigned char it stays 255. The width is at most
    // 32, so the shift is in range.
    uint64_t mask = (uint64_t(1) << width) - 1;
    result &= mask;
    if (!unsigned_p && (result >> (width - 1)) & 1)
        result |= ~mask;
    out.v = result;
    out.is_unsigned = unsigned_p && wide;
    if (!wide && unsigned_p && chars.size() == 1)
        out.is_unsigned = false;   // promoted to int
    return true;
}

value parse_cond(parser& p);

// The name of <...> made of tokens (after the '<'), spelled as the compiler glues them.
bool glue_header(pp_expander& x, std::string& name)
{
    std::vector<pp_token> parts;
    while (true) {
        pp_token b = pp_get(x);
        if (b.kind == PK_EOF)
            return false;
        if (b.kind == PK_PUNCT && b.op == P_GT)
            break;
        parts.push_back(b);
    }
    name = pp_spell(parts);
    // White space between the '<' and the first token belongs to the name, as one blank.
    if (!parts.empty() && (parts[0].flags & TF_WHITE))
        name.insert(name.begin(), ' ');
    return true;
}

// The parenthesised operand of a __has_* test, spelled without blanks.
bool feature_operand(parser& p, std::string_view op, std::string& name)
{
    if (!p.is_op(p.next(), P_LPAREN)) {
        p.fail("missing '(' after \"" + std::string(op) + "\"");
        return false;
    }
    int depth = 0;
    while (true) {
        pp_token t = p.next();
        if (t.kind == PK_EOF) {
            p.fail("missing ')' after \"" + std::string(op) + "\" operand");
            return false;
        }
        if (p.is_op(t, P_LPAREN))
            ++depth;
        // Only a parenthesis met at depth 0 closes the operand; an inner one lowers the depth and
        // is kept in the name.
        if (p.is_op(t, P_RPAREN) && depth-- == 0)
            break;
        name.append(t.text);
    }
    if (name.empty()) {
        p.fail("macro \"" + std::string(op) + "\" requires an identifier");
        return false;
    }
    return true;
}

constexpr int MAX_EXPR_DEPTH = 1024;

value parse_operand(parser& p);

// Parentheses and unary operators nest by recursion; the depth keeps the stack bounded.
value parse_primary(parser& p)
{
    if (++p.depth > MAX_EXPR_DEPTH) {
        p.fail("#if expression nested too deeply");
        --p.depth;
        p.next();
        return value{};
    }
    value r = parse_operand(p);
    --p.depth;
    return r;
}

value parse_operand(parser& p)
{
    value r;
    pp_token t = p.next();
    switch (t.kind) {
    case PK_NUMBER: {
        std::string err;
        if (!parse_number(t.text, r, err))
            p.fail(err);
        return r;
    }
    case PK_CHAR: {
        std::string err;
        if (!parse_char(p.c, t.text, r, err))
            p.fail(err);
        return r;
    }
    case PK_IDENT: {
        if (t.text == "defined") {
            // Must be set before the operand is fetched, or a defined macro would be replaced by
            // its body and its name lost. It works because next() holds no token after "defined".
            // Each path below clears it, and only once the ')' is read, so the tokens that follow
            // are expanded again.
            p.x.no_expand = true;
            pp_token a = p.next();
            bool paren = p.is_op(a, P_LPAREN);
            if (paren)
                a = p.next();
            if (a.kind != PK_IDENT) {
                p.x.no_expand = false;
                p.fail("operator \"defined\" requires an identifier");
                return r;
            }
            if (paren && !p.is_op(p.next(), P_RPAREN)) {
                p.x.no_expand = false;
                p.fail("missing ')' after \"defined\"");
                return r;
            }
            p.x.no_expand = false;
            r.v = pp_lookup(p.x, a.ident) != nullptr;
            return r;
        }
        const pp_macro* m = pp_lookup(p.x, t.ident);
        // These tests are recognised by the macro the name is bound to, not by its spelling.
        if (m && (m->builtin == B_HAS_INCLUDE || m->builtin == B_HAS_INCLUDE_NEXT)) {
            if (p.x.record)
                p.x.record->outside = true;   // the answer depends on the includer
            bool next = m->builtin == B_HAS_INCLUDE_NEXT;
            if (!p.is_op(p.next(), P_LPAREN)) {
                p.fail("missing '(' before \"" + std::string(t.text) + "\" operand");
                return r;
            }
            pp_token a = p.next();
            std::string name;
            bool angled = false;
            if (a.kind == PK_HEADER) {
                name = std::string(a.text.substr(1, a.text.size() - 2));
                angled = true;
            } else if (a.kind == PK_STRING && a.text.size() >= 2 && a.text[0] == '"') {
                name = std::string(a.text.substr(1, a.text.size() - 2));
            } else if (p.is_op(a, P_LT)) {
                if (!glue_header(p.x, name)) {
                    p.fail("missing terminating > character");
                    return r;
                }
                angled = true;
            } else {
                p.fail("operator \"" + std::string(t.text) + "\" requires a header-name");
                return r;
            }
            if (!p.is_op(p.next(), P_RPAREN)) {
                p.fail("missing ')' after \"" + std::string(t.text) + "\" operand");
                return r;
            }
            // In an operand that is not evaluated the file is not looked for, unless
            // has_include_always asks for it. The answer is then 0, which is also the result when
            // no callback is set.
            if ((!p.skip || p.c.has_include_always) && p.c.has_include)
                r.v = p.c.has_include(name, angled, next);
            return r;
        }
        // Relies on the order of the enumerators: B_HAS_ATTRIBUTE and all after it are taken as
        // tests with a free-form operand.
        if (m && m->builtin >= B_HAS_ATTRIBUTE) {
            std::string name;
            if (!feature_operand(p, t.text, name))
                return r;
            long long v = 0;
            std::string msg;
            // Checked only after the operand has been read, so that parsing goes on behind its
            // ')'.
            if (p.skip)
                return r;   // not evaluated: its value cannot matter
            if (!p.c.has_feature || !p.c.has_feature(m->builtin, name, v, msg)) {
                p.fail(msg.empty() ? "cannot answer " + std::string(t.text) + "(" + name + ")" : msg);
                return r;
            }
            r.v = uint64_t(v);
            return r;
        }
        if (p.c.cplusplus && t.text == "true")
            r.v = 1;
        return r;   // any other name is 0
    }
    case PK_PUNCT:
        switch (t.op) {
        case P_LPAREN: {
            if (p.is_op(p.peek(), P_RPAREN)) {
                p.fail("missing expression between '(' and ')'");
                return r;
            }
            r = parse_cond(p);
            if (!p.error.empty())
                return r;
            if (!p.is_op(p.next(), P_RPAREN))
                p.fail("missing ')' in expression");
            return r;
        }
        case P_PLUS: return parse_primary(p);
        case P_MINUS: {
            r = parse_primary(p);
            // Negation on the unsigned bits wraps and has no undefined case, even for the smallest
            // signed value. The operand's signedness is kept, so -1 stays signed and -1u is the
            // largest unsigned value.
            r.v = uint64_t(0) - r.v;
            return r;
        }
        case P_TILDE: {
            r = parse_primary(p);
            r.v = ~r.v;
            return r;
        }
        case P_NOT: {
            r = parse_primary(p);
            r.v = r.v == 0;
            r.is_unsigned = false;
            return r;
        }
        default: break;
        }
        break;
    case PK_EOF:
        p.fail("#if with no expression");
        return r;
    default: break;
    }
    if (t.kind == PK_STRING)
        p.fail("token \"" + std::string(t.text) + "\" is not valid in preprocessor expressions");
    else
        p.fail("token \"" + std::string(t.text) + "\" is not valid in preprocessor expressions");
    return r;
}

// Binding strength of a binary operator, higher binding tighter. Anything else, such as ')', '?',
// ':', a comma or the end, gives -1, which ends the loop in parse_binary.
int precedence(const pp_token& t)
{
    if (t.kind != PK_PUNCT)
        return -1;
    switch (t.op) {
    case P_STAR: case P_SLASH: case P_PERCENT: return 10;
    case P_PLUS: case P_MINUS: return 9;
    case P_SHL: case P_SHR: return 8;
    case P_LT: case P_GT: case P_LE: case P_GE: return 7;
    case P_EQ: case P_NE: return 6;
    case P_AMP: return 5;
    case P_CARET: return 4;
    case P_PIPE: return 3;
    case P_ANDAND: return 2;
    case P_OROR: return 1;
    default: return -1;
    }
}

// Computes one binary operator other than && and ||, which parse_binary handles itself. If either
// side is unsigned both are read as unsigned, so -1 < 0u is false while -1 < 0 is true.
// Comparisons give a signed 0 or 1. Sums and products use unsigned arithmetic, whose low 64 bits
// are the same for signed operands and which may wrap.
value apply(parser& p, pp_op op, value a, value b)
{
    value r;
    bool u = a.is_unsigned || b.is_unsigned;
    int64_t sa = int64_t(a.v), sb = int64_t(b.v);
    r.is_unsigned = u;
    switch (op) {
    case P_STAR: r.v = a.v * b.v; break;
    case P_SLASH:
    case P_PERCENT:
        // An operand that is not evaluated may divide by zero, so 0 && 1 / 0 is a valid line with
        // the value 0.
        if (b.v == 0) {
            if (!p.skip)
                p.fail("division by zero in #if");
            r.v = 0;
            break;
        }
        // Dividing the smallest signed value by -1 overflows and can trap the scanner itself. That
        // divisor is therefore handled as a negation with remainder 0.
        if (u)
            r.v = op == P_SLASH ? a.v / b.v : a.v % b.v;
        else if (sb == -1)
            r.v = op == P_SLASH ? uint64_t(0) - a.v : 0;
        else
            r.v = uint64_t(op == P_SLASH ? sa / sb : sa % sb);
        break;
    case P_PLUS: r.v = a.v + b.v; break;
    case P_MINUS: r.v = a.v - b.v; break;
    case P_SHL:
    case P_SHR: {
        // The result has the left operand's type; a negative count shifts the other way.
        r.is_unsigned = a.is_unsigned;
        bool left = op == P_SHL;
        uint64_t n = b.v;
        if (!b.is_unsigned && sb < 0) {
            left = !left;
            n = uint64_t(0) - b.v;
        }
        // C++ leaves shifts by 64 or more undefined, so they are given their limit here: 0, or -1
        // when a negative signed value goes right. With a negative count, 8 >> -1 turns into 8 <<
        // 1 = 16.
        if (left)
            r.v = n >= 64 ? 0 : a.v << n;
        else if (a.is_unsigned)
            r.v = n >= 64 ? 0 : a.v >> n;
        else
            r.v = uint64_t(n >= 64 ? (sa < 0 ? -1 : 0) : sa >> n);
        break;
    }
    case P_LT: r.v = u ? a.v < b.v : sa < sb; r.is_unsigned = false; break;
    case P_GT: r.v = u ? a.v > b.v : sa > sb; r.is_unsigned = false; break;
    case P_LE: r.v = u ? a.v <= b.v : sa <= sb; r.is_unsigned = false; break;
    case P_GE: r.v = u ? a.v >= b.v : sa >= sb; r.is_unsigned = false; break;
    case P_EQ: r.v = a.v == b.v; r.is_unsigned = false; break;
    case P_NE: r.v = a.v != b.v; r.is_unsigned = false; break;
    case P_AMP: r.v = a.v & b.v; break;
    case P_CARET: r.v = a.v ^ b.v; break;
    case P_PIPE: r.v = a.v | b.v; break;
    default: break;
    }
    return r;
}

// Takes operators that bind at least as tightly as min_prec and leaves the others to the caller.
// The right side is parsed with prec + 1, so equal operators group to the left: in 10 - 4 - 3 the
// first right side stops at the second minus, giving 6 and then 3. In 1 + 2 * 3 the right side
// takes the product first.
value parse_binary(parser& p, int min_prec)
{
    value lhs = parse_primary(p);
    while (p.error.empty()) {
        const pp_token& t = p.peek();
        int prec = precedence(t);
        if (prec < min_prec || prec < 0)
            break;
        // Copied now because t refers to the look-ahead slot, which parsing the right side
        // overwrites.
        pp_op op = t.op;
        p.next();
        if (op == P_ANDAND || op == P_OROR) {
            // The left side alone settles the result when it is 0 for && or non-zero for ||. The
            // right side must still be parsed to move past its tokens, so it is read with skip
            // raised.
            bool decided = op == P_ANDAND ? lhs.v == 0 : lhs.v != 0;
            if (decided)
                ++p.skip;
            value rhs = parse_binary(p, prec + 1);
            if (decided)
                --p.skip;
            lhs.v = op == P_ANDAND ? (lhs.v && rhs.v) : (lhs.v || rhs.v);
            lhs.is_unsigned = false;
            continue;
        }
        value rhs = parse_binary(p, prec + 1);
        lhs = apply(p, op, lhs, rhs);
    }
    return lhs;
}

// Parses a full expression with ?: and the comma, and is the entry for the whole line and for each
// parenthesis. Both branches are parsed, the one not chosen with skip raised, so 1 ? 2 : 1 / 0
// gives 2 without an error.
value parse_cond(parser& p)
{
    value c = parse_binary(p, 1);
    if (!p.error.empty() || !p.is_op(p.peek(), P_QUESTION)) {
        if (p.error.empty() && p.is_op(p.peek(), P_COMMA)) {
            p.next();
            return parse_cond(p);   // the comma operator: the right operand's value
        }
        return c;
    }
    p.next();
    if (!c.v)
        ++p.skip;
    value a = parse_cond(p);
    if (!c.v)
        --p.skip;
    if (!p.error.empty())
        return a;
    if (!p.is_op(p.next(), P_COLON)) {
        p.fail("'?' without following ':'");
        return a;
    }
    if (c.v)
        ++p.skip;
    value b = parse_cond(p);
    if (c.v)
        --p.skip;
    value r = c.v ? a : b;
    // The type comes from both branches, even the one not chosen: (1 ? -1 : 0u) > 0 is true, as -1
    // is then read as the largest unsigned value.
    r.is_unsigned = a.is_unsigned || b.is_unsigned;
    return r;
}

} // namespace

bool pp_eval_if(pp_expander& x, const pp_token* first, size_t n, const pp_if_context& c,
                bool& result, std::string& message)
{
    // Restarts the expander on the tokens of this line; the parser then pulls from it on demand.
    // The return value tells whether the line could be evaluated, and result whether its group is
    // taken. On failure result is false and message is set.
    pp_begin(x, first, n);
    parser p{x, c, {}, {}, false, 0};
    if (p.peek().kind == PK_EOF && x.error.empty()) {
        message = "#if with no expression";
        result = false;
        return false;
    }
    value v = parse_cond(p);
    // A complete expression must use up the line. What is left over tells which message fits: 1 2
    // lacks an operator before "2", and 1) lacks a '('.
    if (p.error.empty() && x.error.empty()) {
        const pp_token& t = p.peek();
        if (t.kind != PK_EOF) {
            if (p.is_op(t, P_RPAREN))
                p.fail("missing '(' in expression");
            else if (p.is_op(t, P_COLON))
                p.fail("':' without preceding '?'");
            else
                p.fail("missing binary operator before token \"" + std::string(t.text) + "\"");
        }
    }
    // An error of the expander goes first, because the parser's own complaint may only be a
    // consequence of the tokens it broke off.
    if (!x.error.empty()) {
        message = x.error;
        result = false;
        return false;
    }
    if (!p.error.empty()) {
        message = p.error;
        result = false;
        return false;
    }
    result = v.v != 0;
    return true;
}

bool pp_include_operand(pp_expander& x, const pp_token* first, size_t n, std::string& name,
                        bool& angled, uint32_t& name_id, std::string& message)
{
    // Stays 0 for a name that comes out of macro expansion; only a name written directly in the
    // line brings the id its token carries.
    name_id = 0;
    if (n >= 1 && first[0].kind == PK_HEADER) {
        name.assign(first[0].text.substr(1, first[0].text.size() - 2));
        angled = true;
        name_id = first[0].ident;
        return true;
    }
    // Testing the first character for a quote keeps out strings with a prefix, such as L"a.h".
    if (n >= 1 && first[0].kind == PK_STRING && first[0].text[0] == '"') {
        name.assign(first[0].text.substr(1, first[0].text.size() - 2));
        angled = false;
        name_id = first[0].ident;
        return true;
    }
    // Neither form was written directly, so the operand is expanded and judged by its first token.
    // With H defined as <a.h>, #include H may deliver a '<' token, and glue_header joins the rest
    // up to the '>'.
    pp_begin(x, first, n);
    pp_token t = pp_get(x);
    if (x.error.empty() && t.kind == PK_STRING && t.text[0] == '"' && t.text.size() >= 2) {
        name.assign(t.text.substr(1, t.text.size() - 2));
        angled = false;
        return true;
    }
    if (x.error.empty() && t.kind == PK_HEADER) {
        name.assign(t.text.substr(1, t.text.size() - 2));
        angled = true;
        return true;
    }
    if (x.error.empty() && t.kind == PK_PUNCT && t.op == P_LT) {
        if (!glue_header(x, name)) {
            message = x.error.empty() ? "missing terminating > character" : x.error;
            return false;
        }
        angled = true;
        return true;
    }
    message = x.error.empty() ? "#include expects \"FILENAME\" or <FILENAME>" : x.error;
    return false;
}
