// stab_entry.cpp: one stab (or ELF symbol) into database entries. parse_stab_entry
// dispatches on the stab type to its handler and is the one place a failed parse
// resumes: the trace of the routines in progress is printed and folded into the
// result, and whatever was recorded before the fault stays in the database.
#include "stab_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "stab_parser.h"
#include "stab_type.h"

constexpr size_t SHORT_NAME_MAX = 1024;

static entry_table* table_of(const stab_parser& p) { return p.dbase ? p.dbase->table : nullptr; }

static entry_ref current_dir_of(const stab_parser& p)
{
    return p.dbase ? p.dbase->current_dir : entry_ref{};
}

static void append_or_abort(stab_parser& p, const dbase_entry* e, int code)
{
    if (dbase_append(p.dbase, e->key) == 0) parse_abort(p, code);
}

// Class symbols (N_LSYM, N_GSYM, ...) and functions share one shape: a name, a class
// letter and a type number, then either a type definition or nothing. A function
// keeps its line number in size, set before a definition that may replace it.
static dbase_entry* parse_named_symbol(stab_parser& p, letter_table letters, int32_t sym_type,
                                       bool function, uint16_t desc, uint32_t value)
{
    std::string_view name;
    entry_ref type;
    uint8_t code = read_name_and_descriptor(p, letters, &name, &type);
    dbase_entry* e;
    if (*p.cur == '=') {
        p.cur++;
        // The symbol is the definition of its type number at once.
        e = table_insert_ref(table_of(p), &type, name, sym_type, code);
        if (!e) parse_abort(p, ERR_SYMBOL_NO_MEMORY);
        e->kind = KIND_REFERENCE;
        e->value = int32_t(value);
        if (function) e->size = desc;
        parse_type_def(p, e);
    } else if (*p.cur == 0) {
        e = table_insert(table_of(p), 0, 0, name, sym_type, code);
        if (!e) parse_abort(p, ERR_SYMBOL_NO_MEMORY);
        set_symb(e, type);
        e->kind = KIND_REFERENCE;
        e->value = int32_t(value);
        if (function) e->size = desc;
    } else {
        parse_abort(p, ERR_TEXT_AFTER_TYPE);
    }
    return e;
}

static void parse_class_symbol(stab_parser& p, int32_t sym_type, letter_table letters,
                               uint32_t value)
{
    trace_scope scope(&p.trace, LOC_PARSE_CLASS_SYMBOL);
    dbase_entry* e = parse_named_symbol(p, letters, sym_type, false, 0, value);
    append_or_abort(p, e, ERR_SYMBOL_NO_MEMORY);
}

static void parse_function(stab_parser& p, int32_t sym_type, letter_table letters,
                           uint16_t desc, uint32_t value)
{
    trace_scope scope(&p.trace, LOC_PARSE_FUNCTION);
    dbase_entry* e;
    if (*p.cur == 0) {
        // End of a function.
        e = table_insert(table_of(p), 0, 0, "", sym_type + 1, CODE_NONE);
        if (!e) parse_abort(p, ERR_SYMBOL_NO_MEMORY);
        e->value = int32_t(value);
        e->size = desc;
    } else {
        e = parse_named_symbol(p, letters, sym_type, true, desc, value);
    }
    append_or_abort(p, e, ERR_SYMBOL_NO_MEMORY);
}

static void parse_source_file(stab_parser& p, int32_t sym_type, const char* text)
{
    trace_scope scope(&p.trace, LOC_PARSE_SOURCE_FILE);
    size_t length = strlen(text);
    if (length >= size_t(STAB_NAME_BUFFER)) parse_abort(p, ERR_TEXT_TOO_LONG);
    std::string_view name(text, length);
    std::string built;          // a directory's name, ending in a backslash
    bool directory = false;
    if (length == 0) {
        sym_type++;             // the end of a source, or of an included file
    } else if (text[length - 1] == '/') {
        built.assign(text, length);
        built.back() = '\\';
        name = built;
        directory = true;
    }
    dbase_entry* e = table_insert(table_of(p), 0, 0, name, sym_type, CODE_NONE);
    if (!e) parse_abort(p, ERR_ENTRY_NO_MEMORY);
    e->link = current_dir_of(p);
    if (directory)
        p.dbase->current_dir = e->key;
    else
        append_or_abort(p, e, ERR_ENTRY_NO_MEMORY);
}

static void parse_sub_source(stab_parser& p, int32_t sym_type, const char* text)
{
    trace_scope scope(&p.trace, LOC_PARSE_SUB_SOURCE);
    bool absolute = text[0] == '\\' || text[0] == '/' || (text[0] != 0 && text[1] == ':');
    dbase_entry* e = table_insert(table_of(p), 0, 0, text, sym_type, CODE_NONE);
    if (!e) parse_abort(p, ERR_ENTRY_NO_MEMORY);
    e->link = absolute ? entry_ref{} : current_dir_of(p);
    append_or_abort(p, e, ERR_ENTRY_NO_MEMORY);
}

static void parse_marker(stab_parser& p, int32_t sym_type, uint16_t desc, uint32_t value)
{
    trace_scope scope(&p.trace, LOC_PARSE_MARKER);
    dbase_entry* e = table_insert(table_of(p), 0, 0, "", sym_type, CODE_NONE);
    if (!e) parse_abort(p, ERR_ENTRY_NO_MEMORY);
    e->kind = desc;
    e->value = int32_t(value);
    append_or_abort(p, e, ERR_ENTRY_NO_MEMORY);
}

std::string_view elf_short_name(const char* text)
{
    size_t length = 0;
    if (text[0] != 0) {
        length = 1;
        while (text[length] != 0 && text[length] != '.' && length < SHORT_NAME_MAX) length++;
    }
    return std::string_view(text, length);
}

// An ELF symbol completes the stab entry of the same name (count.3 completes count);
// a symbol without one is recorded on its own. In the extended mode the symbol walk has
// already matched every symbol it could, by kind and address, so what comes here is new.
static void parse_elf_symbol(stab_parser& p, int32_t sym_type, const char* text,
                             uint16_t section, uint32_t value)
{
    trace_scope scope(&p.trace, LOC_PARSE_ELF_SYMBOL);
    dbase_entry* found =
        parse_extended(p) ? nullptr : dbase_find_name(p.dbase, elf_short_name(text));
    if (found) {
        found->section = section;
        if (found->value == 0) found->value = int32_t(value);
    } else {
        dbase_entry* e = table_insert(table_of(p), 0, 0, text, sym_type, CODE_NONE);
        if (!e) parse_abort(p, ERR_ENTRY_NO_MEMORY);
        e->section = section;
        e->value = int32_t(value);
        append_or_abort(p, e, ERR_ENTRY_NO_MEMORY);
    }
}

static void dispatch_stab(stab_parser& p, const char* text, uint8_t type, uint16_t desc,
                          uint32_t value, FILE* out)
{
    // Nearly half the stabs are line numbers: taken before the switch's search.
    if (type == 0x44) {   // N_SLINE
        parse_marker(p, SYM_LINE, desc, value);
        return;
    }
    switch (type) {
    case 0x00:   // N_UNDF
    case 0x3C:   // N_OPT
    case 0xC2:   // N_EXCL
        break;
    case 0xA0:   // N_PSYM: a parameter, recorded in the extended mode only
        if (parse_extended(p))
            parse_class_symbol(p, SYM_PARAMETER, &parameter_letters, value);
        break;
    case 0x20: parse_class_symbol(p, SYM_GLOBAL, &global_letters, value); break;        // N_GSYM
    case 0x24: parse_function(p, SYM_FUNCTION, &function_letters, desc, value); break;  // N_FUN
    case 0x26: parse_class_symbol(p, SYM_STATIC, &static_letters, value); break;        // N_STSYM
    case 0x28: parse_class_symbol(p, SYM_LOCAL_STATIC, &static_letters, value); break;  // N_LCSYM
    case 0x40: parse_class_symbol(p, SYM_REGISTER, &register_letters, value); break;    // N_RSYM
    case 0x64: parse_source_file(p, SYM_SOURCE, text); break;                          // N_SO
    case 0x80: parse_class_symbol(p, SYM_LOCAL, &local_symbol_letters, value); break;   // N_LSYM
    case 0x82: parse_sub_source(p, SYM_INCLUDE, text); break;                          // N_BINCL
    case 0x84: parse_sub_source(p, SYM_SUB_SOURCE, text); break;                       // N_SOL
    case 0xA2: parse_source_file(p, SYM_INCLUDE, ""); break;                           // N_EINCL
    case 0xC0: parse_marker(p, SYM_BLOCK, desc, value); break;                         // N_LBRAC
    case 0xE0: parse_marker(p, SYM_BLOCK_END, desc, value); break;                     // N_RBRAC
    case STAB_ELF_SYMBOL: parse_elf_symbol(p, SYM_ELF_SYMBOL, text, desc, value); break;
    default: fprintf(out, "Stabs entry type unknown : %d,name : %s\n", type, text); break;
    }
}

int parse_stab_entry(elf_dbase* db, const char* text, uint8_t type, uint16_t desc, uint32_t value,
                     const run_settings& run)
{
    FILE* out = run.out;
    if (!text) text = "";
    stab_parser p;
    if (!trace_create(&p.trace, STAB_TRACE_CAPACITY)) return NO_TRACE_STACK;
    trace_scope scope(&p.trace, LOC_PARSE_STAB_ENTRY);
    p.dbase = db;
    p.run = &run;
    p.cur = text;
    try {
        dispatch_stab(p, text, type, desc, value, out);
    } catch (const stab_abort& a) {
        trace_restore(&p.trace, a.depth);
        trace_dump(&p.trace, out);
        return trace_error(&p.trace, a.code);
    }
    return 0;
}
