// directive.cpp: the reduced preprocessor. Walks the directive lines of a source file
// and of every file its active text includes: decides the conditionals, records
// #define and #undef in the macro tables, and links each #include into the include
// tree that the Makefile writer lists.
//
// Active text (scan_file) and inactive text (skip_block) call each other once per
// open conditional and once per included file, so nesting depth comes from the input.
// Both are therefore run as one loop over an explicit stack of frames: each frame is
// one such call, and `resume` says what the caller does with the result it gets back.
#include "directive.h"

#include <cstdint>
#include <vector>

#include "driver.h"
#include "expr.h"
#include "macro.h"
#include "registry.h"
#include "source.h"

const char* const directive_names[] = {"if", "ifdef", "ifndef", "else", "endif", "define",
    "undef", "include", "line", "pragma", "error", "ident", "sccs", "elif", "eject", nullptr};

// An include operand naming a macro whose value names a macro, and so on, is followed
// this many times at most; a cycle then leaves a bare name, which draws the
// incomplete-include warning.
constexpr int MAX_INCLUDE_REPLACEMENTS = 256;

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

static int include_operand(const char* text, include_record* root, include_record* current,
                           std::string* operand)
{
    std::string t = text;
    // Every operand is looked up, even one that cannot be a name: the lookup merges
    // finished headers, which decides what later lookups see.
    for (int n = 0; n < MAX_INCLUDE_REPLACEMENTS; ++n) {
        macro_def** slot = find_macro(t.c_str(), root);
        if (!slot)
            break;
        t = (*slot)->value;
        current->flags |= COMPUTED_INCLUDE;
    }
    size_t open = t.find_first_of("\"<");
    if (open == std::string::npos)
        return DIR_INCLUDE_INCOMPLETE;
    bool quoted = t[open] == '"';
    size_t close = t.find(quoted ? '"' : '>', open + 1);
    if (operand)
        operand->assign(t, open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    return quoted ? DIR_INCLUDE_QUOTED : DIR_INCLUDE;
}

int classify_directive(char* line, source_buffer* buffer, include_record* root,
                       include_record* current, bool parse, std::string* operand)
{
    const char* p = skip_blanks(*line ? line + 1 : line);
    const char* word = p;
    while (*p >= 'a' && *p <= 'z')
        ++p;
    std::string w(word, p);
    int code = w.empty() ? DIR_UNKNOWN : string_index(w.c_str(), directive_names);
    if (code == DIR_ELIF && !parse)
        return eval_condition(skip_blanks(p), buffer, root) ? DIR_ELIF : DIR_ELIF_FALSE;
    if (code == DIR_UNKNOWN || !parse)
        return code;
    const char* text = skip_blanks(p);
    switch (code) {
    case DIR_IF:
        return eval_condition(text, buffer, root) ? DIR_IF : DIR_IF_FALSE;
    case DIR_IFDEF:
    case DIR_IFNDEF:
    case DIR_UNDEF: {
        const char* end = text;
        while (is_name_char(*end))
            ++end;
        if (operand)
            operand->assign(text, end);
        return code;
    }
    case DIR_DEFINE:
        if (operand)
            operand->assign(text);
        return code;
    case DIR_INCLUDE:
        return include_operand(text, root, current, operand);
    default:
        return code;
    }
}

// The first three steps of following an #include: find the file, report it missing
// (with a traced second search), link it. Gives the record still to be interpreted,
// or nullptr when there is nothing to read.
static include_record* resolve_include(source_buffer* buffer, include_record* current,
                                       include_record* root, const char* name, bool quoted)
{
    include_record* f = find_include(current->path.c_str(), name, quoted);
    if (!f) {
        if (current == root)
            report_warning("%s, line %d: ", root->path.c_str(), buffer->line);
        else
            report_warning("%s (reading %s, line %d): ", root->path.c_str(), current->path.c_str(),
                           buffer->line);
        report_note("cannot find include file \"%s\"\n", name);
        trace_search = true;
        f = find_include(current->path.c_str(), name, quoted);
        trace_search = false;
        if (!f)
            return nullptr;
    }
    link_include(current, f);
    if (f->flags & SCANNED)
        return nullptr;
    f->flags |= SCANNED;
    return f;
}

void enter_include(source_buffer* buffer, include_record* current, include_record* root,
                   const char* name, bool quoted)
{
    include_record* f = resolve_include(buffer, current, root, name, quoted);
    if (!f)
        return;
    source_buffer* b = open_source(f->path.c_str());
    scan_file(b, f, root, 0);
    close_source(b);
}

static void warn_active(include_record* root, include_record* current, int line, bool include,
                        const char* text)
{
    report_warning("%s", root->path.c_str());
    if (current != root)
        report_note(" (reading %s)", current->path.c_str());
    if (include)
        report_note(", line %d: incomplete include == \"%s\"\n", line, text);
    else
        report_note(", line %d: unknown directive == \"%s\"\n", line, text);
}

namespace {

enum resume_point : uint8_t {
    READ,           // go on with the next line, whatever came back
    AFTER_TAKEN,    // a taken branch (or a nested inactive conditional) ended
    AFTER_PASSED,   // a passed branch ended
};

struct frame {
    source_buffer* buffer;
    include_record* current;
    int depth;              // open conditionals of this file, for active text
    bool skipping;          // inactive text (skip_block) rather than active (scan_file)
    bool owns_buffer;       // an included file's text, closed when the frame ends
    resume_point resume;    // what to do with the result of the frame above
};

}  // namespace

static int interpret(const frame& start, include_record* root)
{
    std::vector<frame> stack{start};
    int r = 0;
    bool returned = false;   // r holds the result of the frame just ended

    // Suspends the top frame until a new frame on the same text returns.
    auto call = [&stack](bool skipping, int depth, resume_point resume) {
        frame& caller = stack.back();
        caller.resume = resume;
        frame callee{caller.buffer, caller.current, depth, skipping, false, READ};
        stack.push_back(callee);
    };
    auto finish = [&stack, &r, &returned](int result) {
        if (stack.back().owns_buffer)
            close_source(stack.back().buffer);
        stack.pop_back();
        r = result;
        returned = true;
    };

    for (;;) {
        if (returned) {
            if (stack.empty())
                return r;
            returned = false;
            frame& f = stack.back();
            resume_point at = f.resume;
            f.resume = READ;
            if (at == AFTER_TAKEN) {
                // Later #elif and #else branches of a conditional already decided stay inactive.
                if (r == DIR_ELIF || r == DIR_ELIF_FALSE) {
                    call(true, 0, AFTER_TAKEN);
                    continue;
                }
                if (r == DIR_ELSE) {
                    call(true, 0, READ);
                    continue;
                }
            } else if (at == AFTER_PASSED) {
                if (r == DIR_ELSE) {
                    call(false, f.depth + 1, READ);
                    continue;
                }
                if (r == DIR_ELIF) {
                    call(false, f.depth + 1, AFTER_TAKEN);
                    continue;
                }
                if (r == DIR_ELIF_FALSE) {
                    call(true, 0, AFTER_PASSED);
                    continue;
                }
            }
        }

        frame& f = stack.back();
        char* line = next_directive(f.buffer);
        if (!line) {
            if (!f.skipping)
                f.current->flags |= FINISHED;
            finish(-1);
            continue;
        }

        if (f.skipping) {
            int code = classify_directive(line, f.buffer, root, f.current, false, nullptr);
            switch (code) {
            case DIR_IF:
            case DIR_IFDEF:
            case DIR_IFNDEF:
                call(true, 0, AFTER_TAKEN);
                break;
            case DIR_ELSE:
            case DIR_ENDIF:
            case DIR_ELIF:
            case DIR_ELIF_FALSE:
                finish(code);
                break;
            case DIR_UNKNOWN:
                report_warning("%s, line %d: unknown directive == \"%s\"\n", root->path.c_str(),
                               f.buffer->line, line);
                break;
            default:
                break;
            }
            continue;
        }

        std::string operand;
        int code = classify_directive(line, f.buffer, root, f.current, true, &operand);
        switch (code) {
        case DIR_IF:
            call(false, f.depth + 1, AFTER_TAKEN);
            break;
        case DIR_IF_FALSE:
            call(true, 0, AFTER_PASSED);
            break;
        case DIR_IFDEF:
        case DIR_IFNDEF: {
            bool defined = find_macro(operand.c_str(), root) != nullptr;
            if (defined == (code == DIR_IFDEF))
                call(false, f.depth + 1, AFTER_TAKEN);
            else
                call(true, 0, AFTER_PASSED);
            break;
        }
        case DIR_ELSE:
        case DIR_ELIF:
            if (f.depth > 0)
                finish(code);
            else
                call(true, 0, READ);   // a stray one: inactive up to its #endif
            break;
        case DIR_ENDIF:
            if (f.depth > 0)
                finish(code);
            break;
        case DIR_DEFINE:
            define_from_text(operand.c_str(), f.current);
            break;
        case DIR_UNDEF:
            if (operand.empty())
                report_warning("%s, line %d: incomplete undef == \"%s\"\n", root->path.c_str(),
                               f.buffer->line, operand.c_str());
            else
                remove_macro(operand.c_str(), root);
            break;
        case DIR_INCLUDE:
        case DIR_INCLUDE_QUOTED:
            if (include_record* inc = resolve_include(f.buffer, f.current, root, operand.c_str(),
                                                      code == DIR_INCLUDE_QUOTED)) {
                frame callee{open_source(inc->path.c_str()), inc, 0, false, true, READ};
                stack.push_back(callee);
            }
            break;
        case DIR_ERROR:
            report_warning("%s: %d: %s\n", root->path.c_str(), f.buffer->line, line);
            break;
        case DIR_UNKNOWN:
            warn_active(root, f.current, f.buffer->line, false, line);
            break;
        case DIR_INCLUDE_INCOMPLETE:
            warn_active(root, f.current, f.buffer->line, true, line);
            break;
        default:   // #line, #pragma, #ident, #sccs, #eject
            break;
        }
    }
}

int scan_file(source_buffer* buffer, include_record* current, include_record* root, int depth)
{
    return interpret(frame{buffer, current, depth, false, false, READ}, root);
}

int skip_block(source_buffer* buffer, include_record* current, include_record* root)
{
    return interpret(frame{buffer, current, 0, true, false, READ}, root);
}
