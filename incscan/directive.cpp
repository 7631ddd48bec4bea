// directive.cpp: the reduced preprocessor. Walks the directive lines of a source file
// and of every file its active text includes: decides the conditionals, records
// #define and #undef in the macro tables, and links each #include into the include
// tree that the Makefile writer lists.
//
// Active and inactive text each open a new level for every conditional, and active
// text one for every included file, so nesting depth comes from the input. All levels
// are therefore run as one loop over an explicit stack of frames: each frame is one
// such level, and `resume` says what its caller does with the result it gets back.
#include "directive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "condition.h"
#include "diag.h"
#include "macro.h"
#include "registry.h"
#include "source.h"

const char* const directive_names[] = {"if", "ifdef", "ifndef", "else", "endif", "define",
    "undef", "include", "line", "pragma", "error", "ident", "sccs", "elif", "eject", nullptr};

// An include operand naming a macro whose value names a macro, and so on, is followed
// this many times at most; a cycle then leaves a bare name, which draws the
// incomplete-include warning.
constexpr int MAX_INCLUDE_REPLACEMENTS = 256;

int string_index(std::string_view text, const char* const* list)
{
    for (int i = 0; list[i] && list[i][0]; ++i) {
        if (text == list[i])
            return i;
    }
    return -1;
}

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

static directive_code include_operand(macro_store& macros, const char* text, include_record* root,
                                      include_record* current, std::string* operand)
{
    // A value stays put while the chain is followed: lookups never change one.
    const char* chain = text;
    // Every operand is looked up, even one that cannot be a name: the lookup merges
    // finished headers, which decides what later lookups see.
    for (int n = 0; n < MAX_INCLUDE_REPLACEMENTS; ++n) {
        macro_def* def = find_macro(macros, chain, root);
        if (!def)
            break;
        chain = def->value.c_str();
        current->flags |= COMPUTED_INCLUDE;
    }
    std::string_view t = chain;
    size_t open = t.find_first_of("\"<");
    if (open == t.npos)
        return DIR_INCLUDE_INCOMPLETE;
    bool quoted = t[open] == '"';
    size_t close = t.find(quoted ? '"' : '>', open + 1);
    if (operand)
        operand->assign(t.substr(open + 1, close == t.npos ? t.npos : close - open - 1));
    return quoted ? DIR_INCLUDE_QUOTED : DIR_INCLUDE;
}

directive_code classify_directive(macro_store& macros, char* line, source_buffer* buffer,
                                  include_record* root, include_record* current, bool parse,
                                  std::string* operand)
{
    const char* p = skip_blanks(*line ? line + 1 : line);
    const char* word = p;
    while (*p >= 'a' && *p <= 'z')
        ++p;
    int index = string_index(std::string_view(word, size_t(p - word)), directive_names);
    directive_code code = index < 0 ? DIR_UNKNOWN : directive_code(index);
    if (code == DIR_ELIF && !parse)
        return eval_condition(macros, skip_blanks(p), buffer, root, current) ? DIR_ELIF
                                                                               : DIR_ELIF_FALSE;
    if (code == DIR_UNKNOWN || !parse)
        return code;
    const char* text = skip_blanks(p);
    switch (code) {
    case DIR_IF:
        return eval_condition(macros, text, buffer, root, current) ? DIR_IF : DIR_IF_FALSE;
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
        return include_operand(macros, text, root, current, operand);
    default:
        return code;
    }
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
    bool skipping;          // inactive text rather than active
    bool owns_buffer;       // an included file's text, closed when the frame ends
    resume_point resume;    // what to do with the result of the frame above
};

// One scan_file: the tables it works on and its stack of levels.
struct interpreter {
    include_registry& registry;
    macro_store& macros;
    include_record* root;
    bool warn_multiple;
    std::vector<frame> stack;
    std::string operand = {};   // the current line's, kept so its storage is reused
    int result = 0;          // what the frame just ended gave back
    bool returned = false;   // a frame has just ended and result is not yet used
};

}  // namespace

// Suspends the top frame until a new frame on the same text returns.
static void call(interpreter& in, bool skipping, int depth, resume_point resume)
{
    frame& caller = in.stack.back();
    caller.resume = resume;
    frame callee{caller.buffer, caller.current, depth, skipping, false, READ};
    in.stack.push_back(callee);
}

static void finish(interpreter& in, int result)
{
    if (in.stack.back().owns_buffer)
        close_source(in.stack.back().buffer);
    in.stack.pop_back();
    in.result = result;
    in.returned = true;
}

// Hands the result of the frame that just ended to its caller, which may open the
// next level of the same conditional.
static void resume_caller(interpreter& in)
{
    in.returned = false;
    frame& f = in.stack.back();
    resume_point at = f.resume;
    f.resume = READ;
    int r = in.result;
    switch (at) {
    case READ:
        break;
    case AFTER_TAKEN:
        // Later #elif and #else branches of a conditional already decided stay inactive.
        if (r == DIR_ELIF || r == DIR_ELIF_FALSE)
            call(in, true, 0, AFTER_TAKEN);
        else if (r == DIR_ELSE)
            call(in, true, 0, READ);
        break;
    case AFTER_PASSED:
        if (r == DIR_ELSE)
            call(in, false, f.depth + 1, READ);
        else if (r == DIR_ELIF)
            call(in, false, f.depth + 1, AFTER_TAKEN);
        else if (r == DIR_ELIF_FALSE)
            call(in, true, 0, AFTER_PASSED);
        break;
    }
}

// The first three steps of following an #include: find the file, report it missing
// (with a traced second search), link it. Gives the record still to be interpreted,
// or nullptr when there is nothing to read.
static include_record* resolve_include(interpreter& in, const frame& f, const char* name, bool quoted)
{
    include_record* root = in.root;
    include_record* current = f.current;
    include_record* found = find_include(in.registry, current->path.c_str(), name, quoted, false);
    if (!found) {
        if (current == root)
            report_warning("%s, line %d: ", root->path.c_str(), f.buffer->line);
        else
            report_warning("%s (reading %s, line %d): ", root->path.c_str(), current->path.c_str(),
                           f.buffer->line);
        report_note("cannot find include file \"%s\"\n", name);
        found = find_include(in.registry, current->path.c_str(), name, quoted, true);
        if (!found)
            return nullptr;
    }
    link_include(current, found, in.warn_multiple);
    if (found->flags & SCANNED)
        return nullptr;
    found->flags |= SCANNED;
    return found;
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

// One line of inactive text: only the nesting of conditionals counts.
static void skip_line(interpreter& in, char* line)
{
    frame& f = in.stack.back();
    directive_code code = classify_directive(in.macros, line, f.buffer, in.root, f.current, false,
                                             nullptr);
    switch (code) {
    case DIR_IF:
    case DIR_IFDEF:
    case DIR_IFNDEF:
        call(in, true, 0, AFTER_TAKEN);
        break;
    case DIR_ELSE:
    case DIR_ENDIF:
    case DIR_ELIF:
    case DIR_ELIF_FALSE:
        finish(in, code);
        break;
    case DIR_UNKNOWN:
        report_warning("%s, line %d: unknown directive == \"%s\"\n", f.current->path.c_str(),
                       f.buffer->line, line);
        break;
    case DIR_INCLUDE_INCOMPLETE:
    case DIR_DEFINE:
    case DIR_UNDEF:
    case DIR_INCLUDE:
    case DIR_LINE:
    case DIR_PRAGMA:
    case DIR_ERROR:
    case DIR_IDENT:
    case DIR_SCCS:
    case DIR_EJECT:
    case DIR_IF_FALSE:
    case DIR_INCLUDE_QUOTED:
        break;
    }
}

// One line of active text: conditionals open levels, definitions change the tables,
// an include not yet read opens a level on its own text.
static void active_line(interpreter& in, char* line)
{
    frame& f = in.stack.back();
    include_record* root = in.root;
    std::string& operand = in.operand;
    directive_code code = classify_directive(in.macros, line, f.buffer, root, f.current, true,
                                             &operand);
    switch (code) {
    case DIR_IF:
        call(in, false, f.depth + 1, AFTER_TAKEN);
        break;
    case DIR_IF_FALSE:
        call(in, true, 0, AFTER_PASSED);
        break;
    case DIR_IFDEF:
    case DIR_IFNDEF: {
        bool defined = find_macro(in.macros, operand, root) != nullptr;
        if (defined == (code == DIR_IFDEF))
            call(in, false, f.depth + 1, AFTER_TAKEN);
        else
            call(in, true, 0, AFTER_PASSED);
        break;
    }
    case DIR_ELSE:
    case DIR_ELIF:
        if (f.depth > 0)
            finish(in, code);
        else
            call(in, true, 0, READ);   // a stray one: inactive up to its #endif
        break;
    case DIR_ENDIF:
        if (f.depth > 0)
            finish(in, code);
        break;
    case DIR_DEFINE:
        define_from_text(in.macros, operand.c_str(), f.current);
        break;
    case DIR_UNDEF:
        if (operand.empty())
            report_warning("%s, line %d: incomplete undef == \"%s\"\n", f.current->path.c_str(),
                           f.buffer->line, operand.c_str());
        else
            remove_macro(in.macros, operand.c_str(), root);
        break;
    case DIR_INCLUDE:
    case DIR_INCLUDE_QUOTED:
        if (include_record* inc = resolve_include(in, f, operand.c_str(), code == DIR_INCLUDE_QUOTED)) {
            frame callee{open_source(inc->path.c_str()), inc, 0, false, true, READ};
            in.stack.push_back(callee);   // f is not used after this
        }
        break;
    case DIR_ERROR:
        report_warning("%s: %d: %s\n", f.current->path.c_str(), f.buffer->line, line);
        break;
    case DIR_UNKNOWN:
        warn_active(root, f.current, f.buffer->line, false, line);
        break;
    case DIR_INCLUDE_INCOMPLETE:
        warn_active(root, f.current, f.buffer->line, true, line);
        break;
    case DIR_LINE:
    case DIR_PRAGMA:
    case DIR_IDENT:
    case DIR_SCCS:
    case DIR_EJECT:
    case DIR_ELIF_FALSE:   // only inactive text evaluates an #elif
        break;
    }
}

int scan_file(include_registry& registry, macro_store& macros, source_buffer* buffer,
              include_record* current, include_record* root, int depth, bool warn_multiple)
{
    interpreter in{registry, macros, root, warn_multiple, {}};
    in.stack.push_back(frame{buffer, current, depth, false, false, READ});
    for (;;) {
        if (in.returned) {
            if (in.stack.empty())
                return in.result;
            resume_caller(in);
            continue;
        }
        frame& f = in.stack.back();
        char* line = next_directive(f.buffer);
        if (!line) {
            if (!f.skipping)
                f.current->flags |= FINISHED;
            finish(in, -1);
        } else if (f.skipping) {
            skip_line(in, line);
        } else {
            active_line(in, line);
        }
    }
}
