// convert.cpp: the translation of the stab database into the COFF symbol table. The
// sequence is visited in order; each entry's sym_type picks its action: ".file" symbols
// (copying each source file once into the destination directory), functions with their
// block markers and line numbers, variables, type names and aggregates. A fault ends the
// whole conversion through convert_abort, caught here alone.
#include "convert.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bytes.h"
#include "coff.h"
#include "coff_type.h"
#include "dbase.h"
#include "hostfs.h"
#include "run_settings.h"
#include "trace.h"

constexpr int PATH_BUFFER = 8192;       // an assembled source path, NUL included
constexpr int BASE_NAME_BUFFER = 1024;  // a source's base name, NUL included
constexpr int COPY_PATH_BUFFER = 4096;  // destination directory and base name, NUL included
constexpr size_t COPY_PIECE = 4096;
// Actions are numbered by sym_type below this; a sym_type outside is error 1 at once.
constexpr uint32_t SYM_ACTIONS = 32;

using file_ptr = std::unique_ptr<FILE, int (*)(FILE*)>;

static dbase_entry* resolve(conv_context& c, const entry_ref& ref)
{
    return table_lookup_ref(c.dbase->table, ref);
}

static const char* base_name_of(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

// Opens a source to copy. Only a regular file on an ordinary file system is one: a FIFO
// or a device could block or never end, a directory can't be copied, and a file of a
// kernel pseudo-file system is the state of the system; each of these is noted on
// standard error and taken as a source that can't be opened.
static file_ptr open_source(const std::string& path, host_file_id* id)
{
    file_ptr none(nullptr, std::fclose);
    const char* refusal = nullptr;
    int fd = host_open_source(path, id, &refusal);
    if (fd < 0) {
        if (refusal)
            std::fprintf(stderr, "objxlat: %s: not copied: %s\n", path.c_str(), refusal);
        return none;
    }
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return none;
    }
    return file_ptr(f, std::fclose);
}

static bool is_absolute(const char* path)
{
    return path[0] == '\\' || path[0] == '/' || (path[0] && path[1] == ':');
}

// Copies up to limit bytes from in to out inside the kernel, from in's position, as far
// as the two files allow; gives the bytes copied. Whatever is left (all of it where the
// kernel can't copy between these files) goes through the read loop.
static uint64_t kernel_copy(int in, int out, uint64_t limit)
{
    uint64_t copied = 0;
#if defined(__linux__)
    while (copied < limit) {
        size_t piece = size_t(std::min<uint64_t>(limit - copied, uint64_t(1) << 30));
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, piece, 0);
        if (n <= 0)
            break;
        copied += uint64_t(n);
    }
#else
    (void)in;
    (void)out;
    (void)limit;
#endif
    return copied;
}

int copy_source(FILE* source, const char* dest_dir, const char* source_path,
                const host_file_id& opened)
{
    std::string copy_path = std::string(dest_dir) + base_name_of(source_path);
    if (copy_path.size() >= size_t(COPY_PATH_BUFFER))
        return -ERR_COPY_PATH;
    // Copying a file onto itself would truncate it before it is read: the copy is
    // already in place.
    if (host_same_file(fileno(source), copy_path))
        return 0;
    // A copy that fails is removed when copy goes; an earlier file of its name stays. The
    // copy is no wider open than the source, and no longer than it was when opened,
    // however it grows meanwhile.
    host_output copy;
    int fd = host_output_open(&copy, copy_path, int(opened.mode & 0777));
    if (fd == HOST_CREATE_FAILED)
        return -ERR_COPY_PATH;
    if (fd < 0)
        return -ERR_COPY_OPEN;
    uint64_t copied = kernel_copy(fileno(source), fd, opened.size);
    char piece[COPY_PIECE];
    while (copied < opened.size) {
        size_t want = size_t(std::min<uint64_t>(COPY_PIECE, opened.size - copied));
        size_t got = std::fread(piece, 1, want, source);
        if (got == 0) {
            if (std::ferror(source))
                return -ERR_COPY_READ;
            break;
        }
        if (write(fd, piece, got) != ssize_t(got))
            return -ERR_COPY_WRITE;
        copied += got;
    }
    if (!host_output_commit(&copy))
        return -ERR_COPY_WRITE;
    return copied > uint64_t(INT_MAX) ? INT_MAX : int(copied);
}

int resolve_source(conv_context& c, dbase_entry* source, char* name_buffer)
{
    trace_scope scope(&c.trace, LOC_RESOLVE_SOURCE);
    int result = 0;
    if (source->name_len != 0) {
        // Assembled from the end backwards, along the directories the entries link to.
        // The step bound ends a cyclic chain of empty names; a path that outgrows its
        // buffer names no file.
        std::string path;
        bool too_long = false;
        dbase_entry* cur = source;
        for (int steps = 0; cur; ++steps) {
            std::string_view name = table_name(c.dbase->table, cur);
            if (steps >= PATH_BUFFER || path.size() + name.size() >= size_t(PATH_BUFFER)) {
                too_long = true;
                break;
            }
            path.insert(0, name);
            if (is_absolute(path.c_str()))
                break;
            cur = resolve(c, cur->link);
        }
        const char* base = base_name_of(path.c_str());
        if (!too_long && std::strlen(base) < size_t(BASE_NAME_BUFFER)) {
            host_file_id id;
            file_ptr file = open_source(path, &id);
            if (file) {
                int added = coff_add_copied_file(c.image, path.c_str());
                // A file named before under another spelling is copied once all the same.
                if (added == COPIED_ADDED)
                    added = coff_add_copied_identity(c.image, id.device, id.inode);
                if (added == COPIED_NO_MEMORY)
                    convert_abort(c, ERR_COPIED_NO_MEMORY);
                if (added == COPIED_ADDED) {
                    int copied = copy_source(file.get(), c.image->dest_dir.c_str(),
                                             path.c_str(), id);
                    // A source that can't be read is no failed output; the others are.
                    if (copied < 0 && copied != -ERR_COPY_READ)
                        c.image->copy_failed = true;
                    if (copied < 0)
                        convert_abort(c, -copied);
                }
                file.reset();
                std::strcpy(name_buffer, base);
                result = int(std::strlen(base));
            }
        }
    }
    return result;
}

coff_symbol* emit_file(conv_context& c, dbase_entry* source)
{
    trace_scope scope(&c.trace, LOC_EMIT_FILE);
    coff_symbol* result = nullptr;
    char base[BASE_NAME_BUFFER];
    if (resolve_source(c, source, base) != 0) {
        uint32_t index = conv_append_marker(c, ".file", N_DEBUG, 0, C_FILE, 0, ERR_FILE_APPEND,
                                            ERR_FILE_NAME, ERR_FILE_AUX);
        auto aux = coff_aux_at<coff_aux_file>(c.image, index + 1);
        if (!coff_set_name(c.image, aux->x_fname, sizeof aux->x_fname, base))
            convert_abort(c, ERR_FILE_AUX_NAME);
        result = coff_symbol_at(c.image, index);
    }
    return result;
}

// N_SO and N_SOL: the new ".file" symbol's own index goes on the stack, so the end of
// the enclosing source writes an n_value, never bytes of a file name.
static void source_file(conv_context& c, dbase_entry* e, uint16_t location)
{
    trace_scope scope(&c.trace, location);
    if (emit_file(c, e)) {
        if (c.file_depth >= CONV_MAX_OPEN_FILES)
            convert_abort(c, ERR_TOO_MANY_FILES);
        c.file_stack[c.file_depth++] = coff_symbol_count(c.image) - 2;
    }
}

static void source_end(conv_context& c)
{
    if (c.file_depth > 0) {
        uint32_t index = c.file_stack[--c.file_depth];
        if (coff_symbol* file = coff_symbol_at(c.image, index))
            le32_put(file->n_value, coff_symbol_count(c.image));
    }
}

// Extended mode: gcc writes its function's line in the first N_SLINE rather than in the
// N_FUN. Gives that line, 0 when the function has no line before the next function or
// source file.
static uint16_t first_line_of(conv_context& c)
{
    for (uint32_t n = c.position + 1; n < c.dbase->seq_count; ++n) {
        dbase_entry* e = dbase_item(c.dbase, n);
        if (!e || e->sym_type == SYM_FUNCTION || e->sym_type == SYM_FUNCTION_END ||
            e->sym_type == SYM_SOURCE || e->sym_type == SYM_SOURCE_END ||
            e->sym_type == SYM_SUB_SOURCE)
            break;
        if (e->sym_type == SYM_LINE)
            return uint16_t(e->kind);
    }
    return 0;
}

static void function_start(conv_context& c, dbase_entry* f)
{
    trace_scope scope(&c.trace, LOC_FUNCTION);
    if (c.file_depth > 0) {
        if (f->sym_code != CODE_FUNCTION && f->sym_code != CODE_LOCAL_FUNCTION)
            convert_abort(c, ERR_FUNCTION_NOT_WRITTEN);
        if (c.extended) {
            c.func_block_end = -1;
            c.func_line_offset = 0;
            c.func_size = f->offset > 0 ? uint32_t(f->offset) : 0;
            c.block_depth = 0;
            c.block_opened_at = UINT32_MAX;
        }
        c.func_address = uint32_t(f->value);
        c.func_line = f->size;
        // gcc's N_FUN has no line, and a return type defined in it overwrites the size
        // that holds one: the first line entry gives it.
        if (c.extended)
            if (uint16_t first = first_line_of(c))
                c.func_line = first;
        // l_lnno 0: l_addr is the index the function symbol is about to get.
        if (!coff_add_line(c.image, 0, coff_symbol_count(c.image)))
            convert_abort(c, ERR_FUNCTION_NOT_WRITTEN);
        // The classic conversion makes every function external; -x tells "f" from "F".
        bool file_local = c.extended && f->sym_code == CODE_LOCAL_FUNCTION;
        emit_symbol(c, f, conv_section(c, f->section), file_local ? C_STAT : C_EXT, uint32_t(f->value));
    }
}

// Extended mode: the ".bb" or ".eb" of a block nested in the open function, at its
// address; its line is the last line entry's, as the function's ".eb" takes it.
static void block_marker(conv_context& c, const char* name, int32_t offset)
{
    uint16_t last = uint16_t(coff_last_line(c.image) + c.func_line);
    uint32_t at = conv_append_marker(c, name, conv_section(c, c.func_section), 0, C_BLOCK,
                                     c.func_address + uint32_t(offset), ERR_MARKER_APPEND,
                                     ERR_MARKER_NAME, ERR_MARKER_AUX);
    le16_put(coff_aux_at<coff_aux_block>(c.image, at + 1)->x_lnno, last);
}

// ".eb" and ".ef" of the open function, whose size is given. The classic conversion
// gives ".eb" the size and ".ef" 0; -x gives both the address where the function ends.
static void function_close(conv_context& c, uint32_t size)
{
    trace_scope scope(&c.trace, LOC_FUNCTION_END);
    if (c.file_depth > 0 && c.func_aux != -1) {
        uint16_t last = uint16_t(coff_last_line(c.image) + c.func_line);
        uint32_t end = c.extended ? c.func_address + size : size;
        uint32_t eb = conv_append_marker(c, ".eb", conv_section(c, c.func_section), 0, C_BLOCK,
                                          end, ERR_MARKER_APPEND, ERR_MARKER_NAME,
                                          ERR_MARKER_AUX);
        le16_put(coff_aux_at<coff_aux_block>(c.image, eb + 1)->x_lnno, last);
        uint32_t ef = conv_append_marker(c, ".ef", conv_section(c, c.func_section), 0, C_FCN,
                                         c.extended ? end : 0, ERR_MARKER_APPEND,
                                         ERR_MARKER_NAME, ERR_MARKER_AUX);
        le16_put(coff_aux_at<coff_aux_block>(c.image, ef + 1)->x_lnno, last);
        auto aux = coff_aux_at<coff_aux_function>(c.image, uint32_t(c.func_aux));
        le32_put(aux->x_endndx, coff_symbol_count(c.image));
        le32_put(aux->x_fsize, size);
        c.func_aux = -1;
    }
}

static void function_end(conv_context& c, dbase_entry* e) { function_close(c, uint32_t(e->value)); }

// Extended mode: a function without an empty N_FUN ends where the next function or
// source file begins, or at the first global or file static after it. Its size is its
// ELF symbol's; without one, where its last block ends; without a block, the distance to
// the next function of its section or to the end of its source; failing all, the offset
// of its last line.
static void close_open_function(conv_context& c)
{
    if (c.func_aux == -1)
        return;
    // Blocks left open (an N_RBRAC skipped) end with the function.
    for (; c.block_depth >= 2; --c.block_depth)
        block_marker(c, ".eb", int32_t(c.func_block_end >= 0 ? c.func_block_end : 0));
    uint32_t size = c.func_line_offset;
    if (c.func_size != 0) {
        size = c.func_size;
    } else if (c.func_block_end >= 0) {
        size = uint32_t(c.func_block_end);
    } else {
        for (uint32_t n = c.position; n < c.dbase->seq_count; ++n) {
            dbase_entry* e = dbase_item(c.dbase, n);
            if (!e)
                break;
            bool next_function = e->sym_type == SYM_FUNCTION && e->section == c.func_section;
            if (!next_function && e->sym_type != SYM_SOURCE_END)
                continue;
            if (uint32_t(e->value) > c.func_address)
                size = uint32_t(e->value) - c.func_address;
            break;
        }
    }
    function_close(c, size);
}

// Extended mode: the ".file" of an included file lasts until the next one, or until its
// source file ends.
static void close_sub_source(conv_context& c)
{
    if (c.sub_source_open) {
        source_end(c);
        c.sub_source_open = false;
    }
}

// Extended mode: what a new source, an included file or the end of a source closes.
static void close_scopes(conv_context& c)
{
    close_open_function(c);
    close_sub_source(c);
}

static void line_marker(conv_context& c, dbase_entry* l)
{
    trace_scope scope(&c.trace, LOC_LINE);
    if (c.file_depth > 0 && c.func_aux != -1) {
        uint16_t line = uint16_t(uint32_t(l->kind) - c.func_line + 1);
        // l_lnno 0 is a function's own entry, so a line that comes out as 0 (after a
        // return type defined in the function's stab overwrote its line) isn't written.
        // -x neither writes a line before the function's first, which l_lnno can't say
        // (one past 65535, wrapped in the stab's 16 bits), nor one the walk found in
        // another file than the function's (offset 1), which no line entry can name.
        if (line == 0 || (c.extended && (uint32_t(l->kind) < c.func_line || l->offset != 0))) {
            c.dbase->skipped_lines.push_back({l->key, l->kind});
        } else if (!coff_add_line(c.image, line, c.func_address + uint32_t(l->value))) {
            convert_abort(c, ERR_LINE_APPEND);
        }
        c.func_line_offset = uint32_t(l->value);
    }
}

// The function's own N_LBRAC starts where the function does; gcc leaves it out where the
// function has no variables of its own, so a first one further on is a nested block.
static void enter_block(conv_context& c, const dbase_entry* e)
{
    if (c.block_depth == 0 && e->value != 0)
        c.block_depth = 1;
    ++c.block_depth;
}

static void block_begin(conv_context& c, dbase_entry* e)
{
    trace_scope scope(&c.trace, LOC_BEGIN_BLOCK);
    // The function's own block has its ".bb" already; a nested one gets its own, unless
    // its variables, which gcc writes before it, had it written.
    if (c.extended && c.func_aux != -1 && c.position != c.block_opened_at) {
        enter_block(c, e);
        if (c.block_depth >= 2)
            block_marker(c, ".bb", e->value);
    }
}

static void block_end(conv_context& c, dbase_entry* e)
{
    trace_scope scope(&c.trace, LOC_END_BLOCK);
    if (c.extended && c.func_aux != -1) {
        if (c.block_depth >= 2)
            block_marker(c, ".eb", e->value);
        else
            c.func_block_end = e->value;
        if (c.block_depth > 0)
            --c.block_depth;
    }
}

// A function's static ("V") in .data is an N_STSYM: a block's run of variables holds it
// as it holds one in .bss.
static bool is_block_member(const dbase_entry* e)
{
    return e->sym_type == SYM_LOCAL || e->sym_type == SYM_REGISTER ||
           e->sym_type == SYM_LOCAL_STATIC || e->sym_type == SYM_PARAMETER ||
           (e->sym_type == SYM_STATIC && e->sym_code == CODE_LOCAL_STATIC);
}

// Extended mode: gcc writes a block's variables before its N_LBRAC. The N_LBRAC of a
// nested block that follows a run of variables opens their block now, so that they fall
// inside its ".bb".
static void open_block_ahead(conv_context& c)
{
    if (c.func_aux == -1)
        return;
    for (uint32_t n = c.position + 1; n < c.dbase->seq_count; ++n) {
        dbase_entry* e = dbase_item(c.dbase, n);
        if (e && is_block_member(e))
            continue;
        if (e && e->sym_type == SYM_BLOCK && n != c.block_opened_at &&
            (c.block_depth > 0 || e->value != 0)) {
            enter_block(c, e);
            c.block_opened_at = n;
            block_marker(c, ".bb", e->value);
        }
        return;
    }
}

// A variable's address or frame offset: cut to 16 bits in the classic conversion, made
// for 16-bit values; whole with -x.
static uint32_t stab_value(const conv_context& c, const dbase_entry* e)
{
    return c.extended ? uint32_t(e->value) : uint32_t(e->value) & 0xFFFF;
}

static void local_symbol(conv_context& c, dbase_entry* e)
{
    trace_scope scope(&c.trace, LOC_LOCAL_SYMBOL);
    switch (e->sym_code) {
    case CODE_NONE:
        emit_symbol(c, e, N_DEBUG, C_AUTO, stab_value(c, e));
        break;
    case CODE_TAG: {
        // gcc names an aggregate defined earlier, unnamed, again by " :T(0,89)": the
        // aggregate has its tag already, so in the extended mode this adds nothing.
        if (c.extended && e->kind == KIND_REFERENCE)
            break;
        // Nor does the enumeration that stands for _Bool, which converts as a base type.
        if (c.extended && conv_is_bool_enum(c, e))
            break;
        dbase_entry* last = resolve(c, e->symb);
        // -x: an empty structure has no member to name.
        if (!last && !(c.extended && e->symb == entry_ref{}))
            convert_abort(c, ERR_LOCAL_NOT_WRITTEN);
        uint8_t tag_class = 0;
        switch (e->kind) {
        case KIND_STRUCT: tag_class = C_STRTAG; break;
        case KIND_UNION: tag_class = C_UNTAG; break;
        case KIND_ENUM: tag_class = C_ENTAG; break;
        default: convert_abort(c, ERR_LOCAL_TAG_KIND);
        }
        // Recorded so that the type walk of later symbols finds the tag; in the extended
        // mode before the members, so that a member pointing to its own aggregate does.
        // gcc's tag of an unnamed enumeration is " ".
        std::string_view name = table_name(c.dbase->table, e);
        if (c.extended && name == " ")
            name = "";
        if (c.extended)
            c.tag_symbols[e] = coff_symbol_count(c.image);
        c.tag_symbols[e] = emit_aggregate(c, last, tag_class, name, e->size);
        break;
    }
    case CODE_TYPE_NAME:
        if (!(e->symb == entry_ref{}))
            emit_symbol(c, e, N_DEBUG, C_TPDEF, 0);
        break;
    default:
        convert_abort(c, ERR_LOCAL_NOT_WRITTEN);
    }
}

// Global, static and ELF symbols; code_a and code_b are the sym_codes allowed, -1 for any.
// The classic conversion makes them all static; -x makes a global ("G") external.
static void section_symbol(conv_context& c, dbase_entry* e, uint16_t location, int code_a,
                           int code_b)
{
    trace_scope scope(&c.trace, location);
    if (code_a >= 0 && e->sym_code != code_a && e->sym_code != code_b)
        convert_abort(c, ERR_CLASS_LETTER);
    uint8_t sclass = c.extended && e->sym_code == CODE_GLOBAL ? C_EXT : C_STAT;
    emit_symbol(c, e, conv_section(c, e->section), sclass, stab_value(c, e));
}

static void register_symbol(conv_context& c, dbase_entry* e)
{
    trace_scope scope(&c.trace, LOC_REGISTER);
    if (e->sym_code != CODE_REGISTER && e->sym_code != CODE_REGISTER_PARAM)
        convert_abort(c, ERR_CLASS_LETTER);
    if (c.extended) {
        // The register's number; a register variable ("r") is no parameter.
        uint8_t sclass = e->sym_code == CODE_REGISTER ? C_REG : C_REGPARM;
        emit_symbol(c, e, N_ABS, sclass, uint32_t(e->value));
    } else {
        emit_symbol(c, e, N_ABS, C_REGPARM, (uint32_t(e->value) * 257 + 256) | 0xFFFF0000u);
    }
}

static void no_action(conv_context& c, uint16_t location)
{
    trace_scope scope(&c.trace, location);
}

// Extended mode: a parameter on the stack, at its offset from the frame.
static void parameter(conv_context& c, dbase_entry* e)
{
    trace_scope scope(&c.trace, LOC_PARAMETER);
    emit_symbol(c, e, N_DEBUG, C_ARG, stab_value(c, e));
}

static void sub_source(conv_context& c, dbase_entry* e)
{
    uint32_t depth = c.file_depth;
    source_file(c, e, LOC_SUB_SOURCE);
    c.sub_source_open = c.file_depth > depth;
}

// Extended mode: true when the entry is done with, false when the action shared with
// the plain mode follows.
static bool convert_extended(conv_context& c, dbase_entry* e)
{
    switch (e->sym_type) {
    case SYM_PARAMETER: parameter(c, e); return true;
    case SYM_SOURCE:
        close_scopes(c);
        ++c.source;
        source_file(c, e, LOC_SOURCE_FILE);
        return true;
    case SYM_SOURCE_END:
        close_scopes(c);
        source_end(c);
        return true;
    case SYM_SUB_SOURCE:
        close_scopes(c);
        sub_source(c, e);
        return true;
    case SYM_FUNCTION:
        close_open_function(c);
        function_start(c, e);
        return true;
    case SYM_GLOBAL:
    case SYM_STATIC:
    case SYM_LOCAL_STATIC:
        // gcc writes a function's own statics ("V") inside it; a global or a file's
        // static ("S") comes after its end.
        if (e->sym_type == SYM_GLOBAL || e->sym_code == CODE_STATIC)
            close_open_function(c);
        else
            open_block_ahead(c);
        return false;
    case SYM_LOCAL:
    case SYM_REGISTER:
        open_block_ahead(c);
        return false;
    default: return false;
    }
}

static void convert_entry(conv_context& c, dbase_entry* e)
{
    if (c.extended && convert_extended(c, e))
        return;
    switch (e->sym_type) {
    case SYM_LOCAL: local_symbol(c, e); break;
    case SYM_REGISTER: register_symbol(c, e); break;
    case SYM_GLOBAL: section_symbol(c, e, LOC_GLOBAL, CODE_GLOBAL, CODE_GLOBAL); break;
    case SYM_LOCAL_STATIC:
        section_symbol(c, e, LOC_LOCAL_STATIC, CODE_STATIC, CODE_LOCAL_STATIC);
        break;
    case SYM_STATIC: section_symbol(c, e, LOC_STATIC, CODE_STATIC, CODE_LOCAL_STATIC); break;
    case SYM_FUNCTION: function_start(c, e); break;
    case SYM_FUNCTION_END: function_end(c, e); break;
    case SYM_SOURCE: source_file(c, e, LOC_SOURCE_FILE); break;
    case SYM_SOURCE_END: source_end(c); break;
    case SYM_SUB_SOURCE: source_file(c, e, LOC_SUB_SOURCE); break;
    case SYM_INCLUDE: no_action(c, LOC_BEGIN_INCLUDE); break;
    case SYM_INCLUDE_END: no_action(c, LOC_END_INCLUDE); break;
    case SYM_BLOCK: block_begin(c, e); break;
    case SYM_BLOCK_END: block_end(c, e); break;
    case SYM_LINE: line_marker(c, e); break;
    case SYM_ELF_SYMBOL: section_symbol(c, e, LOC_ELF_SYMBOL, -1, -1); break;
    default:
        if (uint32_t(e->sym_type) >= SYM_ACTIONS)
            convert_abort(c, ERR_UNKNOWN_ENTRY);
        trace_push(&c.trace, LOC_UNKNOWN);
        convert_abort(c, ERR_UNKNOWN_ENTRY);
    }
}

int stabs_to_coff(elf_dbase* db, coff_image* img, const run_settings& run)
{
    FILE* out = run.out;
    conv_context c;
    c.dbase = db;
    c.image = img;
    if (!db || !img)
        return 1;
    c.extended = run.extended;
    if (!trace_create(&c.trace, 1024)) {
        std::fprintf(out, "Memory error\n");
        return 1;
    }
    // Each item of the sequence gives at most a line number and seldom more than two
    // symbol-table entries: storage set aside for that keeps the tables from being
    // copied as they grow, and the part never used costs nothing.
    uint32_t items = std::min<uint32_t>(db->seq_count, UINT32_MAX / 2);
    dyn_expect(&img->symbols, 2 * items);
    dyn_expect(&img->line_numbers, items);
    trace_scope scope(&c.trace, LOC_STABS_TO_COFF);
    entry_ref current;
    try {
        if (c.extended)
            conv_index_types(c);
        dbase_entry line;           // a compact line's entry, apart from dbase_item's
        for (uint32_t i = 0; i < db->seq_count && i < db->sequence.size(); ++i) {
            uint32_t place = db->sequence[i];
            dbase_entry* e = place_is_line(place)
                                 ? table_line_entry(db->table, place & ~PLACE_LINE, &line)
                                 : dbase_placed_item(db, i, place);
            if (!e)
                break;
            current = e->key;
            c.position = i;
            convert_entry(c, e);
        }
        if (c.extended) {
            c.position = db->seq_count;
            close_open_function(c);
            conv_finish_tags(c);
        }
    } catch (const convert_failure& f) {
        trace_restore(&c.trace, f.depth);
        int number = trace_error(&c.trace, f.code);
        std::fprintf(out, "Error in conversion coff symbol (%d,%d,%d) with error %d\n",
                     int(current.row), int(current.index), int(current.column), number);
        return number;
    }
    return 0;
}
