// expr.cpp: the condition evaluator for #if and #elif. Ten levels of binary operators
// and primaries, each parsing its right operand at its own level again, so chains group
// from the right. Values are signed 32-bit and wrap; everything outside the text comes
// through cond_hooks, so this file knows nothing of macros, files or streams.
#include "expr.h"

#include <cstring>

namespace {

enum binary_op { OP_NONE, OP_OR, OP_AND, OP_BITOR, OP_BITAND, OP_NE, OP_EQ, OP_LE, OP_LT,
                 OP_GE, OP_GT, OP_SHL, OP_SHR, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD };

struct parse_state {
    cond_hooks* hooks;
    int depth;                 // parse_level frames now active
};

}  // namespace

constexpr int PRIMARY_LEVEL = 10;

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_name_start(char c) { return is_letter(c) || c == '_'; }
static bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

static const char* skip_space(const char* p)
{
    while (is_space(*p))
        ++p;
    return p;
}

static int digit_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The conversion of strtol with a 32-bit long: whitespace, a sign, the base prefix
// (base 0 or 16), digits; values out of range saturate. Written out rather than called
// so the result does not depend on the width of long or on newer prefixes of the library.
static int32_t convert_number(const char* text, int base, const char** end)
{
    const char* p = skip_space(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')
        && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    const char* digits = p;
    uint64_t magnitude = 0;
    for (; digit_value(*p) < base; ++p) {
        if (magnitude <= 0x80000000u)       // stays just above the range once it has left it
            magnitude = magnitude * unsigned(base) + unsigned(digit_value(*p));
    }
    if (p == digits) {
        if (end) *end = text;
        return 0;
    }
    if (end) *end = p;
    if (negative)
        return magnitude >= 0x80000000u ? INT32_MIN : -int32_t(magnitude);
    return magnitude > 0x7fffffffu ? INT32_MAX : int32_t(magnitude);
}

namespace {
struct op_match { binary_op op; int length; };
}

// Returned by value: an address-taken length would cost every parse frame a redzone
// under the address sanitizer.
static op_match match_operator(int level, const char* p)
{
    switch (level) {
    case 1:
        if (p[0] == '|' && p[1] == '|') return {OP_OR, 2};
        break;
    case 2:
        if (p[0] == '&' && p[1] == '&') return {OP_AND, 2};
        break;
    case 3:
        if (p[0] == '|' && p[1] != '|') return {OP_BITOR, 1};
        break;
    case 4:
        if (p[0] == '&' && p[1] != '&') return {OP_BITAND, 1};
        break;
    case 5:
        if (p[0] == '!' && p[1] == '=') return {OP_NE, 2};
        if (p[0] == '=' && p[1] == '=') return {OP_EQ, 2};
        if (p[0] == '=') return {OP_EQ, 1};
        break;
    case 6:
        if (p[0] == '<' && p[1] == '=') return {OP_LE, 2};
        if (p[0] == '<') return {OP_LT, 1};
        if (p[0] == '>' && p[1] == '=') return {OP_GE, 2};
        if (p[0] == '>') return {OP_GT, 1};
        break;
    case 7:
        if (p[0] == '<' && p[1] == '<') return {OP_SHL, 2};
        if (p[0] == '>' && p[1] == '>') return {OP_SHR, 2};
        break;
    case 8:
        if (p[0] == '+') return {OP_ADD, 1};
        if (p[0] == '-') return {OP_SUB, 1};
        break;
    case 9:
        if (p[0] == '*') return {OP_MUL, 1};
        if (p[0] == '/') return {OP_DIV, 1};
        if (p[0] == '%') return {OP_MOD, 1};
        break;
    }
    return {OP_NONE, 0};
}

// Wrapping arithmetic is done in uint32_t. A zero divisor gives 0 for both quotient and
// remainder; a divisor of -1 negates with wrapping, so INT32_MIN / -1 is INT32_MIN.
static int32_t combine(binary_op op, int32_t a, int32_t b)
{
    uint32_t ua = uint32_t(a), ub = uint32_t(b);
    switch (op) {
    case OP_OR: return a || b;
    case OP_AND: return a && b;
    case OP_BITOR: return int32_t(ua | ub);
    case OP_BITAND: return int32_t(ua & ub);
    case OP_NE: return a != b;
    case OP_EQ: return a == b;
    case OP_LE: return a <= b;
    case OP_LT: return a < b;
    case OP_GE: return a >= b;
    case OP_GT: return a > b;
    case OP_SHL: return int32_t(ua << (ub & 31));
    case OP_SHR: return a >> (ub & 31);
    case OP_ADD: return int32_t(ua + ub);
    case OP_SUB: return int32_t(ua - ub);
    case OP_MUL: return int32_t(ua * ub);
    case OP_DIV:
        if (b == 0) return 0;
        if (b == -1) return int32_t(0u - ua);
        return a / b;
    case OP_MOD:
        if (b == 0 || b == -1) return 0;
        return a % b;
    case OP_NONE: break;
    }
    return a;
}

static const char* parse_level(parse_state& st, int level, const char* p, int32_t* slot);

static const char* syntax_error(parse_state& st, const char* p, const char* expected)
{
    return st.hooks->on_syntax_error(st.hooks, p, expected);
}

// Skips whitespace and takes a name; *name is where it starts.
static const char* read_name(parse_state& st, const char* p, const char** name)
{
    p = skip_space(p);
    if (!is_name_start(*p))
        return syntax_error(st, p, "variable name");
    *name = p;
    while (is_name_char(*p))
        ++p;
    return p;
}

// After the opening quote; gives the character where the constant ends.
static const char* read_char_constant(const char* p, int32_t* slot)
{
    p = skip_space(p);
    const char* first = p;
    int32_t value;
    if (*p == '\\') {
        ++p;
        switch (*p) {
        case '"': value = 34; break;
        case '\'': value = 39; break;
        case '?': value = 63; break;
        case '\\': value = 92; break;
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        case 'x': value = convert_number(p + 1, 16, nullptr); break;
        default: value = convert_number(p, 8, nullptr); break;
        }
    } else {
        if (*p == '\'' || *p == '\0')
            first = nullptr;       // the constant ends right here
        value = *p;
    }
    *slot = int8_t(uint8_t(value));
    if (!first)
        return p;
    while (*p && *p != '\'')
        ++p;
    return p;
}

// The primaries that do not recurse, kept out of parse_primary so that the frames of
// a deep chain of parentheses or unary operators stay small.
[[gnu::noinline]] static const char* parse_leaf(parse_state& st, const char* p, int32_t* slot)
{
    char c = *p;
    if (c == '#') {
        const char* name = nullptr;
        p = read_name(st, p + 1, &name);
        if (!p) return p;
        p = skip_space(p);
        if (*p != '(')
            return syntax_error(st, p, "(");
        ++p;
        for (;;) {
            p = read_name(st, p, &name);
            if (!p) return p;
            p = skip_space(p);
            if (*p == '\0')
                return syntax_error(st, p, ")");
            if (*p == ')') {
                *slot = 1;
                return p + 1;
            }
            ++p;
        }
    }
    if (c == '\'') {
        p = read_char_constant(p + 1, slot);
        if (*p != '\'')
            return syntax_error(st, p, "'");
        return p + 1;
    }
    if (std::strncmp(p, "defined", 7) == 0 && !is_letter(p[7]) && !is_digit(p[7])) {
        p = skip_space(p + 7);
        bool paren = *p == '(';
        if (paren)
            ++p;
        const char* name = nullptr;
        p = read_name(st, p, &name);
        if (!p) return p;
        int length = int(p - name);
        p = skip_space(p);
        if (paren) {
            if (*p != ')')
                return syntax_error(st, p, ")");
            ++p;
        }
        *slot = st.hooks->name_defined(st.hooks, name, length);
        return p;
    }
    if (is_digit(c)) {
        const char* end = p;
        *slot = convert_number(p, 0, &end);
        p = end;
        while (*p == 'U' || *p == 'u' || *p == 'L' || *p == 'l')
            ++p;
        return p;
    }
    if (is_name_start(c)) {
        const char* name = p;
        while (is_name_char(*p))
            ++p;
        *slot = st.hooks->name_value(st.hooks, name, int(p - name));
        return p;
    }
    return syntax_error(st, p, "variable or number");
}

static const char* parse_primary(parse_state& st, const char* p, int32_t* slot)
{
    *slot = 0;
    p = skip_space(p);
    char c = *p;
    if (c == '\0')
        return p;
    if (c == '(') {
        p = parse_level(st, 1, p + 1, slot);
        if (!p) return p;
        p = skip_space(p);
        if (*p != ')')
            return syntax_error(st, p, ")");
        return p + 1;
    }
    if (c == '!' || c == '-') {
        p = parse_level(st, PRIMARY_LEVEL, p + 1, slot);
        if (!p) return p;
        *slot = c == '!' ? !*slot : int32_t(0u - uint32_t(*slot));
        return p;
    }
    return parse_leaf(st, p, slot);
}

// Levels 1 to 9 are binary; the left operand goes into slot, the right one into a
// slot of its own, and a failed right operand leaves slot holding the left value.
static const char* parse_level(parse_state& st, int level, const char* p, int32_t* slot)
{
    // Each operator and parenthesis recurses; a pathological condition ends here
    // instead of on the end of the stack.
    if (st.depth >= COND_MAX_DEPTH)
        return syntax_error(st, skip_space(p), "variable or number");
    ++st.depth;
    if (level == PRIMARY_LEVEL) {
        p = parse_primary(st, p, slot);
    } else {
        p = parse_level(st, level + 1, p, slot);
        if (p) {
            p = skip_space(p);
            op_match m = match_operator(level, p);
            if (m.op != OP_NONE) {
                int32_t right = 0;
                p = parse_level(st, level, p + m.length, &right);
                if (p)
                    *slot = combine(m.op, *slot, right);
            }
        }
    }
    --st.depth;
    return p;
}

const char* cond_parse(cond_hooks* hooks, const char* text, int32_t* result)
{
    parse_state st{hooks, 0};
    return parse_level(st, 1, text, result);
}

int32_t cond_number(const char* text) { return convert_number(text, 0, nullptr); }
