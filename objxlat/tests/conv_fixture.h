// conv_fixture.h: a stab database and a COFF image in a fresh temp directory, for the
// unit tests of the symbol conversion, with accessors for the entries appended.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "coff.h"
#include "coff_type.h"
#include "coffinfo/reader.h"
#include "dbase.h"
#include "harness.h"

struct conv_fixture {
    scratch_dir scratch{"conv"};        // declared first, so removed after db and img go
    std::string dir = scratch.path;     // the image's dest_dir is dir/out/
    elf_dbase* db = nullptr;
    coff_image* img = nullptr;
    conv_context c;

    conv_fixture()
    {
        db = dbase_create();
        img = coff_create(0, (dir + "/out").c_str());
        c.dbase = db;
        c.image = img;
        trace_create(&c.trace, 1024);
    }
    ~conv_fixture()
    {
        dbase_free(db);
        coff_free(img);
    }
    conv_fixture(const conv_fixture&) = delete;
    conv_fixture& operator=(const conv_fixture&) = delete;

    // An entry under (row, index); row 0 makes an anonymous one.
    dbase_entry* add(uint16_t row, uint16_t index, const char* name, int32_t sym_type,
                     int32_t sym_code = 0, int32_t kind = 0)
    {
        dbase_entry* e = table_insert(db->table, row, index, name, sym_type, sym_code);
        e->kind = kind;
        return e;
    }
    // An anonymous entry appended to the sequence.
    dbase_entry* item(const char* name, int32_t sym_type, int32_t sym_code = 0)
    {
        dbase_entry* e = add(0, 0, name, sym_type, sym_code);
        dbase_append(db, e->key);
        return e;
    }

    uint32_t count() const { return coff_symbol_count(img); }
    const uint8_t* entry(uint32_t i) { return reinterpret_cast<uint8_t*>(coff_symbol_at(img, i)); }
    // A name field of the image as the file will hold it, decoded by coffinfo's reader.
    std::string name(uint32_t i, int width = 8, int at = 0)
    {
        auto& s = img->string_table;
        return coff_name(entry(i) + at, width, s.items.data(), s.count);
    }
    uint32_t value(uint32_t i) { return le32_get(entry(i) + 8); }
    int16_t scnum(uint32_t i) { return int16_t(le16_get(entry(i) + 12)); }
    uint16_t type(uint32_t i) { return le16_get(entry(i) + 14); }
    uint8_t sclass(uint32_t i) { return entry(i)[16]; }
    uint8_t numaux(uint32_t i) { return entry(i)[17]; }
    uint32_t aux32(uint32_t i, int at) { return le32_get(entry(i) + at); }
    uint16_t aux16(uint32_t i, int at) { return le16_get(entry(i) + at); }

    uint32_t line_count() const { return coff_line_count(img); }
    std::pair<uint32_t, uint16_t> line(uint32_t k)
    {
        const uint8_t* p = dyn_at(&img->line_numbers, k);
        return {le32_get(p), le16_get(p + 4)};
    }
    std::string out_dir() const { return dir + "/out/"; }
};

// Runs f, which must end in convert_abort; gives 16 * innermost location + code, as
// the conversion reports it, or -1 when f returns normally.
template <class F> int conv_error_of(conv_context& c, F f)
{
    try {
        f();
    } catch (const convert_failure& e) {
        trace_restore(&c.trace, e.depth);
        return trace_error(&c.trace, e.code);
    }
    return -1;
}
