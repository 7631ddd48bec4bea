// coff.cpp: the COFF image, built in memory during the run and written once at the end.
// Sections, symbols, line numbers and long names are appended in their on-disk form;
// coff_write then lays out header, section headers, raw data, line numbers, symbols and
// string table, filling in the offsets only known at that point.
#include "coff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

#include "bytes.h"
#include "hostfs.h"

constexpr uint16_t COFF_MAGIC = 0x0A12;
constexpr uint16_t COFF_FLAGS = 0x00F3;
constexpr uint16_t COFF_NO_LINES = 0x0004;
constexpr uint16_t COFF_NO_SYMBOLS = 0x0008;
constexpr uint32_t CHUNK = 0x4000;

static bool is_separator(char c) { return c == '\\' || c == '/'; }

// Creates every directory level of path. Only a missing parent fails the walk; an
// existing level or a refused access is left for the later open to find.
static bool create_tree(const char* path)
{
    char work[COFF_DEST_DIR_MAX + 1] = {};
    size_t len = strlen(path);
    memcpy(work, path, len);

    size_t at = 0;
    if (is_separator(work[0]))
        at = 1;
    else if (len >= 2 && work[1] == ':')
        at = is_separator(work[2]) ? 3 : 2;

    for (;;) {
        size_t cut = at;
        while (cut < len && !is_separator(work[cut]))
            cut++;
        char saved = work[cut];
        work[cut] = '\0';
        if (host_make_dir(work) == ENOENT)
            return false;
        if (cut + 1 >= len)
            return true;
        work[cut] = saved;
        at = cut + 1;
    }
}

coff_image* coff_create(uint16_t opt_header_size, const char* dest_path)
{
    if (!dest_path)
        return nullptr;
    size_t len = strlen(dest_path);
    bool has_slash = len > 0 && dest_path[len - 1] == '\\';
    if (len + (has_slash ? 0 : 1) > size_t(COFF_DEST_DIR_MAX))
        return nullptr;
    // Any level may fail for a reason the walk lets pass (an existing one, a refused
    // access): what counts is that the destination is a directory at the end.
    if (!create_tree(dest_path) || !host_is_directory(dest_path))
        return nullptr;

    uint32_t h = (uint32_t(opt_header_size) + 3) & ~3u;
    if (20 + h > UINT16_MAX)
        return nullptr;
    coff_image* img = new (std::nothrow) coff_image;
    if (!img)
        return nullptr;
    try {
        img->dest_dir = dest_path;
        if (!has_slash)
            img->dest_dir += '\\';
        img->header_size = uint16_t(20 + h);
        img->header.assign(img->header_size, 0);
    } catch (const std::bad_alloc&) {
        delete img;
        return nullptr;
    }
    auto fh = reinterpret_cast<coff_file_header*>(img->header.data());
    le16_put(fh->f_opthdr, uint16_t(h));

    dyn_init(&img->line_numbers, sizeof(coff_line), 2048);
    dyn_init(&img->symbols, sizeof(coff_symbol), 512);
    dyn_init(&img->line_fixups, sizeof(uint32_t), 64);
    dyn_init(&img->sections, sizeof(section_entry), 16);
    dyn_init(&img->string_table, 1, 8192);
    return img;
}

void coff_free(coff_image* img) { delete img; }

int coff_add_copied_file(coff_image* img, const char* name)
{
    if (!img || !name)
        return COPIED_NO_MEMORY;
    for (const std::string& copied : img->copied_files)
        if (copied == name)
            return COPIED_PRESENT;
    try {
        img->copied_files.emplace_back(name);
    } catch (const std::bad_alloc&) {
        return COPIED_NO_MEMORY;
    }
    return COPIED_ADDED;
}

int coff_add_copied_identity(coff_image* img, uint64_t device, uint64_t inode)
{
    if (!img)
        return COPIED_NO_MEMORY;
    for (const auto& id : img->copied_ids)
        if (id.first == device && id.second == inode)
            return COPIED_PRESENT;
    try {
        img->copied_ids.emplace_back(device, inode);
    } catch (const std::bad_alloc&) {
        return COPIED_NO_MEMORY;
    }
    return COPIED_ADDED;
}

uint32_t coff_line_count(const coff_image* img) { return img ? img->line_numbers.count : 0; }

uint16_t coff_last_line(const coff_image* img)
{
    if (!img)
        return 0;
    uint32_t n = img->line_numbers.count;
    if (n == 0)
        return 0;
    auto last = reinterpret_cast<const coff_line*>(img->line_numbers.items.data()) + (n - 1);
    return le16_get(last->l_lnno);
}

bool coff_add_line(coff_image* img, uint16_t lnno, uint32_t value)
{
    if (!img)
        return false;
    auto last = reinterpret_cast<coff_line*>(dyn_last(&img->line_numbers));
    if (last && le16_get(last->l_lnno) == lnno && le32_get(last->l_addr) == value)
        return true;
    auto line = reinterpret_cast<coff_line*>(dyn_append(&img->line_numbers, 1));
    if (!line)
        return false;
    le32_put(line->l_addr, value);
    le16_put(line->l_lnno, lnno);
    return true;
}

uint32_t coff_add_line_fixup(coff_image* img, uint32_t sym_index)
{
    if (!img)
        return 0;
    uint8_t* slot = dyn_append(&img->line_fixups, 1);
    if (!slot)
        return 0;
    le32_put(slot, sym_index);
    return dyn_count(&img->line_fixups);
}

coff_symbol* coff_fixup_symbol(coff_image* img, uint32_t j)
{
    if (!img)
        return nullptr;
    const uint8_t* slot = dyn_at(&img->line_fixups, j);
    return slot ? coff_symbol_at(img, le32_get(slot)) : nullptr;
}

int coff_store_name(coff_image* img, uint8_t* field, int width, std::string_view name)
{
    if (!img || !field || width <= 0)
        return 0;
    size_t len = name.size();
    // A name goes inline only if it and its NUL are shorter than the field, so a
    // 7-character name already goes to the string table.
    if (len + 1 < size_t(width)) {
        memcpy(field, name.data(), len);
        memset(field + len, 0, size_t(width) - len);
        return 2;
    }
    if (width < 8 || len > size_t(COFF_NAME_MAX))
        return 0;
    uint32_t offset = dyn_count(&img->string_table);
    uint8_t* stored = dyn_append(&img->string_table, uint32_t(len + 1));
    if (!stored)
        return 0;
    memcpy(stored, name.data(), len);
    stored[len] = 0;
    memset(field, 0, 4);
    le32_put(field + 4, offset);
    return 1;
}

uint32_t coff_section_count(const coff_image* img) { return img ? img->sections.count : 0; }

section_entry* coff_section_at(coff_image* img, uint32_t index)
{
    if (!img)
        return nullptr;
    return reinterpret_cast<section_entry*>(dyn_at(&img->sections, index));
}

// Appends a section of size bytes whose copy, when bytes isn't null, is held in the image.
static coff_section_header* add_section(coff_image* img, const char* name, const uint8_t* bytes,
                                        uint32_t size)
{
    // Every allocation is made before anything is appended, so a failure leaves the
    // image as it was.
    size_t len = strlen(name);
    if (len > size_t(COFF_NAME_MAX))
        return nullptr;
    // More than 32-bit offsets can address could never be written.
    if (bytes && img->section_bytes + size > UINT32_MAX)
        return nullptr;
    if (!dyn_reserve(&img->sections, 1))
        return nullptr;
    if (len + 1 >= 8 && !dyn_reserve(&img->string_table, uint32_t(len + 1)))
        return nullptr;
    if (bytes) {
        try {
            img->section_copies.emplace_back(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        img->section_bytes += size;
    }
    auto entry = reinterpret_cast<section_entry*>(dyn_take_reserved(&img->sections, 1));
    // Growing section_copies moves the vectors, never the bytes they hold.
    entry->data = bytes ? img->section_copies.back().data() : nullptr;
    le32_put(entry->header.s_size, size);
    coff_set_name(img, entry->header.s_name, 8, name);
    return &entry->header;
}

coff_section_header* coff_add_section(coff_image* img, const char* name, const uint8_t* bytes,
                                      uint32_t size)
{
    if (!img || !name || (!bytes && size != 0))
        return nullptr;
    static const uint8_t none = 0;
    return add_section(img, name, bytes ? bytes : &none, size);
}

coff_section_header* coff_add_bss_section(coff_image* img, const char* name, uint32_t size)
{
    if (!img || !name)
        return nullptr;
    coff_section_header* h = add_section(img, name, nullptr, size);
    if (h)
        le32_put(h->s_flags, SECTION_BSS);
    return h;
}

// Writes size bytes in pieces of at most piece bytes; false on a short write.
static bool write_pieces(int fd, const uint8_t* buffer, size_t size, size_t piece)
{
    for (size_t done = 0; done < size;) {
        size_t n = std::min(size - done, piece);
        if (write(fd, buffer + done, n) != ssize_t(n))
            return false;
        done += n;
    }
    return true;
}

uint32_t write_chunked(int fd, const uint8_t* buffer, uint32_t size)
{
    return write_pieces(fd, buffer, size, CHUNK) ? size : 0;
}

// Large blocks go out a mebibyte at a time: one write of tens of megabytes makes the
// kernel gather a file cache of the largest pieces, which can take several times as long.
constexpr size_t WRITE_PIECE = size_t(1) << 20;

// One block write; a size of 0 writes nothing and succeeds.
static bool write_block(int fd, const uint8_t* buffer, size_t size)
{
    return write_pieces(fd, buffer, size, WRITE_PIECE);
}

static std::string coff_output_path(const coff_image* img, const char* dest_name)
{
    return img->dest_dir + dest_name;
}

// A count for a 16-bit header field: one too large to fit reads 65535, never a wrapped
// small number.
static uint16_t saturated16(uint32_t n) { return n > UINT16_MAX ? UINT16_MAX : uint16_t(n); }

// Lays out and writes the file, whose size goes to *written; false on a short write or
// a layout past 4 GiB.
static bool write_image(coff_image* img, int fd, uint32_t* written)
{
    auto fh = reinterpret_cast<coff_file_header*>(img->header.data());
    const uint32_t nscns = dyn_count(&img->sections);
    le16_put(fh->f_magic, COFF_MAGIC);
    uint16_t flags = COFF_FLAGS;

    uint64_t text = 0;                  // T: raw data of every section that isn't bss
    for (uint32_t i = 0; i < nscns; i++) {
        const section_entry* s = coff_section_at(img, i);
        if (!(le32_get(s->header.s_flags) & SECTION_BSS))
            text += le32_get(s->header.s_size);
    }
    const uint32_t nlines = dyn_count(&img->line_numbers);
    const uint32_t nsyms = dyn_count(&img->symbols);
    const uint64_t raw0 = uint64_t(img->header_size) + 40ull * nscns;
    const uint64_t lines0 = raw0 + ((text + 3) & ~uint64_t(3));
    uint64_t symptr = lines0 + 6ull * nlines;
    const uint64_t total = symptr + 18ull * nsyms + dyn_count(&img->string_table);
    if (total > UINT32_MAX)
        return false;
    *written = uint32_t(total);
    if (nlines == 0)
        flags |= COFF_NO_LINES;
    if (nsyms == 0) {
        flags |= COFF_NO_SYMBOLS;
        symptr = 0;
    }
    le32_put(fh->f_symptr, uint32_t(symptr));
    le32_put(fh->f_nsyms, nsyms);
    le16_put(fh->f_flags, flags);
    if (!write_block(fd, img->header.data(), img->header.size()))
        return false;

    uint32_t running = uint32_t(raw0);
    for (uint32_t i = 0; i < nscns; i++) {
        const section_entry* s = coff_section_at(img, i);
        coff_section_header h = s->header;
        if (le32_get(h.s_flags) & SECTION_TEXT) {
            le32_put(h.s_scnptr, running);
            le32_put(h.s_size, uint32_t(text));
            le16_put(h.s_nlnno, saturated16(nlines));
            if (nlines != 0)
                le32_put(h.s_lnnoptr, uint32_t(lines0));
        } else {
            // Data sections go out as empty bss headers; their bytes are in the text's raw data.
            le32_put(h.s_flags, SECTION_BSS);
            le32_put(h.s_scnptr, 0);
            le32_put(h.s_size, 0);
        }
        if (!write_block(fd, reinterpret_cast<const uint8_t*>(&h), sizeof h))
            return false;
        if (!(le32_get(s->header.s_flags) & SECTION_BSS))
            running += le32_get(s->header.s_size);
    }

    for (uint32_t i = 0; i < nscns; i++) {
        const section_entry* s = coff_section_at(img, i);
        uint32_t size = le32_get(s->header.s_size);
        if (le32_get(s->header.s_flags) & SECTION_BSS || size == 0)
            continue;
        if (write_chunked(fd, s->data, size) != size)
            return false;
    }
    const uint8_t pad[3] = {0xFF, 0xFF, 0xFF};
    if (!write_block(fd, pad, (4 - text % 4) % 4))
        return false;

    if (!write_block(fd, img->line_numbers.items.data(), size_t(nlines) * sizeof(coff_line)))
        return false;
    for (uint32_t j = 0; j < dyn_count(&img->line_fixups); j++) {
        auto aux = reinterpret_cast<coff_aux_function*>(coff_fixup_symbol(img, j));
        if (!aux)
            continue;
        le32_put(aux->x_lnnoptr, uint32_t(lines0) + 6 * le32_get(aux->x_lnnoptr));
    }
    if (!write_block(fd, img->symbols.items.data(), size_t(nsyms) * sizeof(coff_symbol)))
        return false;
    return write_block(fd, img->string_table.items.data(), dyn_count(&img->string_table));
}

uint32_t coff_write(coff_image* img, const char* dest_name)
{
    if (!img || !dest_name)
        return 0;
    try {
        std::string path = coff_output_path(img, dest_name);
        if (path.size() > size_t(COFF_OUTPUT_PATH_MAX))
            return 0;
        host_output out;
        int fd = host_output_open(&out, path);
        if (fd < 0)
            return 0;
        auto fh = reinterpret_cast<coff_file_header*>(img->header.data());
        le32_put(fh->f_timdat, uint32_t(time(nullptr)));
        le16_put(fh->f_nscns, saturated16(dyn_count(&img->sections)));
        // The size is what was written: a device written in place (/dev/null) has no
        // file position to tell it.
        uint32_t size = 0;
        if (dyn_count(&img->sections) == 0 || !write_image(img, fd, &size))
            return 0;               // out goes, and what it wrote with it
        if (!host_output_commit(&out))
            return 0;
        return size;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
