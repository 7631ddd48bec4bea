// condition.cpp: binds the condition parser's hooks to the macro store and writes its
// caret diagnostic: the file and line, the condition, and a caret under the character
// where the parse failed.
#include "condition.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diag.h"
#include "expr.h"
#include "macro.h"
#include "source.h"

namespace {
struct cond_context {
    macro_store* store;
    const source_buffer* buffer;   // its line is shown in diagnostics
    include_record* root;          // lookups start here
    const include_record* current; // the file being read; its path is shown in diagnostics
    const char* expression;        // the condition text; diagnostic positions count from here
};
}  // namespace

static cond_context* context_of(cond_hooks* hooks) { return static_cast<cond_context*>(hooks->context); }

static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static macro_def* visible_macro(cond_hooks* hooks, const char* name, size_t length)
{
    if (length > size_t(COND_MAX_NAME))
        return nullptr;
    cond_context* ctx = context_of(hooks);
    return find_macro(*ctx->store, std::string_view(name, length), ctx->root);
}

// A value that is itself the name of a macro is replaced by that macro's value; a
// chain longer than COND_MAX_CHAIN is taken for a cycle and counts as 0.
static int32_t macro_value(cond_hooks* hooks, const char* name, int length)
{
    macro_def* def = length < 0 ? nullptr : visible_macro(hooks, name, size_t(length));
    if (!def)
        return 0;
    const std::string* value = &def->value;
    for (int steps = 0; !value->empty() && is_name_start((*value)[0]); ++steps) {
        macro_def* next = visible_macro(hooks, value->data(), value->size());
        if (!next)
            break;
        if (steps == COND_MAX_CHAIN)
            return 0;
        value = &next->value;
    }
    return cond_number(value->c_str());
}

static int32_t macro_defined(cond_hooks* hooks, const char* name, int length)
{
    return length >= 0 && visible_macro(hooks, name, size_t(length)) ? 1 : 0;
}

static void write_spaces(size_t count)
{
    static const char blanks[] = "                                                                ";
    while (count > 0) {
        size_t n = count < sizeof blanks - 1 ? count : sizeof blanks - 1;
        std::fwrite(blanks, 1, n, stderr);
        count -= n;
    }
}

static const char* report_syntax_error(cond_hooks* hooks, const char* position, const char* expected)
{
    const cond_context* ctx = context_of(hooks);
    std::string prefix = "\"";
    prefix += ctx->current ? ctx->current->path : std::string();
    prefix += "\":";
    prefix += std::to_string(ctx->buffer ? ctx->buffer->line : 0);
    report_warning("%s:  %s", prefix.c_str(), ctx->expression);
    size_t off = size_t(position - ctx->expression);
    if (off > 0 && position[-1] != '\n')
        std::fputc('\n', stderr);
    // The caret stands under the failing character, past the program's prefix too.
    size_t lead = std::strlen(program_name) + std::strlen(": warning:  ");
    write_spaces(lead + prefix.size() + off + 3);
    std::fprintf(stderr, "^--- expecting %s\n", expected);
    return nullptr;
}

bool eval_condition(macro_store& store, const char* text, const source_buffer* buffer,
                    include_record* root, const include_record* current)
{
    cond_context ctx{&store, buffer, root, current, text};
    cond_hooks hooks{report_syntax_error, macro_value, macro_defined, &ctx};
    int32_t result = 0;
    cond_parse(&hooks, text, &result);
    return result != 0;
}
