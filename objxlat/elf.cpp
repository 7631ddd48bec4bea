// elf.cpp: loads the input ELF file whole and gives bounds-checked access to it. Every
// accessor returns a pointer into the loaded bytes or nullptr; none reads outside them.
// The file is taken as ELF32 little-endian without looking at its identification.
#include "elf.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

#include "bytes.h"
#include "hostfs.h"
#include "input_bounds.h"

// The entries' own sizes.
constexpr uint32_t ELF_STAB_BYTES = 12;
constexpr uint32_t ELF_SYMBOL_BYTES = 16;

// True when the len bytes at off lie inside size bytes. Subtracting, rather than
// comparing off + len, keeps a huge offset from wrapping round to "inside".
static bool in_file(uint64_t size, uint64_t off, uint64_t len)
{
    return off <= size && len <= size - off;
}

#if defined(__SANITIZE_ADDRESS__)
#define ELF_MAPPED_BYTES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ELF_MAPPED_BYTES 0
#endif
#endif
#ifndef ELF_MAPPED_BYTES
#define ELF_MAPPED_BYTES 1
#endif

static size_t page_size()
{
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? size_t(n) : 4096;
}

// Room for length bytes, not zero-filled first (the read fills it); nullptr when there
// is none.
static uint8_t* bytes_alloc(size_t length)
{
    if (!ELF_MAPPED_BYTES)
        return new (std::nothrow) uint8_t[length];
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void elf_bytes_deleter::operator()(uint8_t* p) const noexcept
{
    if (!ELF_MAPPED_BYTES)
        delete[] p;
    else if (p)
        munmap(p, length);
}

const elf_ehdr* elf_header_of(const uint8_t* file, uint32_t size)
{
    if (!file || size < sizeof(elf_ehdr))
        return nullptr;
    return reinterpret_cast<const elf_ehdr*>(file);
}

uint16_t elf_section_count(const uint8_t* file, uint32_t size)
{
    const elf_ehdr* eh = elf_header_of(file, size);
    return eh ? le16_get(eh->e_shnum) : 0;
}

// The index-th header when the header itself lies in the file.
static const elf_shdr* header_at(const uint8_t* file, uint32_t size, uint32_t index)
{
    const elf_ehdr* eh = elf_header_of(file, size);
    if (!eh)
        return nullptr;
    uint32_t step = le16_get(eh->e_shentsize);
    uint64_t at = le32_get(eh->e_shoff) + uint64_t(index) * step;
    if (step < sizeof(elf_shdr) || !in_file(size, at, step))
        return nullptr;
    return reinterpret_cast<const elf_shdr*>(file + at);
}

static bool bytes_in_file(uint32_t size, const elf_shdr* sh)
{
    return in_file(size, le32_get(sh->sh_offset), le32_get(sh->sh_size));
}

const elf_shdr* elf_section_header(const uint8_t* file, uint32_t size, uint32_t index)
{
    const elf_shdr* sh = header_at(file, size, index);
    // Its readers take the bytes at its recorded range, so even a .bss header is
    // unusable to them when that range runs past the end.
    return sh && bytes_in_file(size, sh) ? sh : nullptr;
}

const elf_shdr* elf_section_header_any(const uint8_t* file, uint32_t size, uint32_t index)
{
    const elf_shdr* sh = header_at(file, size, index);
    if (!sh)
        return nullptr;
    return le32_get(sh->sh_type) == SHT_NOBITS || bytes_in_file(size, sh) ? sh : nullptr;
}

bool elf_has_file_bytes(uint32_t size, const elf_shdr* sh)
{
    return sh && bytes_in_file(size, sh);
}

bool elf_release_section(elf_file* elf, const elf_shdr* sh)
{
    const uint8_t* file = elf ? elf->data() : nullptr;
    uint32_t size = elf ? elf->size() : 0;
    const elf_ehdr* eh = elf_header_of(file, size);
    if (!eh || !sh)
        return false;
    uint64_t off = le32_get(sh->sh_offset), len = le32_get(sh->sh_size);
    if (len == 0 || !in_file(size, off, len))
        return false;
    auto overlaps = [&](uint64_t at, uint64_t n) { return at < off + len && off < at + n; };
    uint64_t table = le32_get(eh->e_shoff), step = le16_get(eh->e_shentsize);
    uint32_t count = le16_get(eh->e_shnum);
    if (overlaps(0, sizeof(elf_ehdr)) || overlaps(table, step * count) ||
        overlaps(le32_get(eh->e_phoff), uint64_t(le16_get(eh->e_phentsize)) * le16_get(eh->e_phnum)))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        // A header elf_section_header refuses is read by nothing; a section without
        // contents has no bytes of its own in the file.
        const elf_shdr* other = elf_section_header(file, size, i);
        if (!other || other == sh || le32_get(other->sh_type) == SHT_NOBITS)
            continue;
        if (overlaps(le32_get(other->sh_offset), le32_get(other->sh_size)))
            return false;
    }
    if (!ELF_MAPPED_BYTES)
        return false;
    // Whole pages only: the ones at either end may hold bytes of a neighbour.
    uintptr_t base = reinterpret_cast<uintptr_t>(elf->bytes.get()), page = page_size();
    uintptr_t first = (base + off + page - 1) / page * page, end = (base + off + len) / page * page;
    return end > first && madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0;
}

// sh, a header elf_section_header gave, when its section is a valid string table.
static const elf_shdr* string_table(const uint8_t* file, const elf_shdr* sh)
{
    if (!sh)
        return nullptr;
    uint32_t len = le32_get(sh->sh_size);
    if (len == 0 || file[le32_get(sh->sh_offset) + uint64_t(len) - 1] != '\0')
        return nullptr;
    return sh;
}

const elf_shdr* elf_string_section(const uint8_t* file, uint32_t size, uint32_t index)
{
    return string_table(file, elf_section_header(file, size, index));
}

// strtab must come from elf_string_section: its range lies in the file and its last
// byte is NUL, so every string found here ends inside it.
const char* elf_string(const uint8_t* file, const elf_shdr* strtab, uint32_t offset)
{
    if (!file || !strtab || offset >= le32_get(strtab->sh_size))
        return nullptr;
    return reinterpret_cast<const char*>(file + le32_get(strtab->sh_offset) + offset);
}

const uint8_t* elf_entry(const uint8_t* file, const elf_shdr* section, uint32_t index)
{
    if (!file || !section)
        return nullptr;
    uint64_t step = le32_get(section->sh_entsize);
    if (step == 0 || (uint64_t(index) + 1) * step > le32_get(section->sh_size))
        return nullptr;
    return file + le32_get(section->sh_offset) + uint64_t(index) * step;
}

const uint8_t* elf_section_data(const uint8_t* file, uint32_t size, const elf_shdr* section,
                                uint32_t* count)
{
    if (!file || !section)
        return nullptr;
    uint32_t off = le32_get(section->sh_offset), len = le32_get(section->sh_size);
    if (!in_file(size, off, len))
        return nullptr;
    if (count)
        *count = len;
    return file + off;
}

static const elf_shdr* name_table(const uint8_t* file, uint32_t size)
{
    const elf_ehdr* eh = elf_header_of(file, size);
    return eh ? elf_string_section(file, size, le16_get(eh->e_shstrndx)) : nullptr;
}

// elf_section_info for the section sh of a file whose section-name table is names.
static const elf_shdr* section_info(const uint8_t* file, const elf_shdr* names, const elf_shdr* sh,
                                    char* name_buffer, uint16_t* address, uint8_t* kind_flags)
{
    if (!names)
        return nullptr;
    if (!sh || !(le32_get(sh->sh_flags) & SHF_ALLOC))
        return nullptr;
    const char* name = elf_string(file, names, le32_get(sh->sh_name));
    if (!name)
        return nullptr;
    // A name that doesn't fit the caller's buffer makes the section unusable.
    size_t len = strlen(name);
    if (len >= size_t(ELF_NAME_BUFFER))
        return nullptr;
    if (name_buffer)
        memcpy(name_buffer, name, len + 1);
    if (address)
        *address = uint16_t(le32_get(sh->sh_addr) & 0xFFFF);
    if (kind_flags) {
        uint32_t own = le32_get(sh->sh_flags) & (SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR);
        uint32_t contents = le32_get(sh->sh_type) == SHT_PROGBITS ? ELF_KIND_CONTENTS : 0;
        *kind_flags = uint8_t(own | contents);
    }
    return sh;
}

const elf_shdr* elf_section_info(const uint8_t* file, uint32_t size, uint32_t index,
                                 char* name_buffer, uint16_t* address, uint8_t* kind_flags)
{
    if (index >= elf_section_count(file, size))
        return nullptr;
    const elf_shdr* names = name_table(file, size);
    return section_info(file, names, names ? elf_section_header_any(file, size, index) : nullptr,
                        name_buffer, address, kind_flags);
}

// True when the bytes of two sections the run copies into its output overlap in the file:
// no compiler or linker writes that, and it would let a small input stand for any amount
// of output. The allocated sections that become text or data are the ones copied; a
// SHT_NOBITS section that doesn't is left out, as its range (often that of the next
// section) holds no bytes of its own.
static bool copied_sections_overlap(const uint8_t* file, uint32_t size, uint16_t count)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;     // offset, size
    for (uint32_t i = 0; i < count; i++) {
        const elf_shdr* sh = elf_section_header_any(file, size, i);
        uint32_t flags = le32_get(sh->sh_flags), type = le32_get(sh->sh_type);
        bool copied = (flags & SHF_ALLOC) && ((flags & SHF_EXECINSTR) || type == SHT_PROGBITS);
        if (copied && le32_get(sh->sh_size) != 0 && bytes_in_file(size, sh))
            ranges.emplace_back(le32_get(sh->sh_offset), le32_get(sh->sh_size));
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t k = 1; k < ranges.size(); k++)
        if (uint64_t(ranges[k - 1].first) + ranges[k - 1].second > ranges[k].first)
            return true;
    return false;
}

// True when the texts the ".stab" entries and the symbols name, each counted for every
// entry that names it, come to more than a few times the file. A linker shares a string
// among entries (ld -r's stab texts total about a fifth of the file, never near its size),
// but thousands of entries naming one long text would let a small input stand for any
// amount of memory and output, one symbol or member after another. The count stops at the
// limit, so it reads no more than that.
static bool texts_too_large(const uint8_t* file, uint32_t size, const elf_shdr* table,
                            uint32_t min_entry, uint64_t* left)
{
    uint32_t step = le32_get(table->sh_entsize), total = le32_get(table->sh_size);
    const elf_shdr* strings = elf_string_section(file, size, le32_get(table->sh_link));
    if (step < min_entry || total % step != 0 || !strings || !bytes_in_file(size, table))
        return false;       // no walk reads such a table
    const char* base = elf_string(file, strings, 0);
    uint32_t strings_size = le32_get(strings->sh_size);
    for (uint32_t at = 0; at < total; at += step) {
        uint32_t x = le32_get(file + le32_get(table->sh_offset) + at);
        if (x >= strings_size)
            continue;
        // The section ends with a NUL, so one is found within it.
        size_t most = size_t(std::min<uint64_t>(strings_size - x, *left + 1));
        const void* end = memchr(base + x, 0, most);
        size_t len = end ? size_t(static_cast<const char*>(end) - (base + x)) : most;
        if (len > *left)
            return true;
        *left -= len;
    }
    return false;
}

bool elf_accept(const uint8_t* file, uint32_t size)
{
    uint16_t count = elf_section_count(file, size);
    if (count == 0)
        return false;
    const elf_shdr* names = name_table(file, size);
    if (!names)
        return false;
    const char* own = elf_string(file, names, le32_get(names->sh_name));
    if (!own || strcmp(own, ".stabstr") == 0)
        return false;
    bool symtab_seen = false, stab_seen = false;
    uint64_t texts_left = input_texts_allowed(size);
    for (uint32_t i = 0; i < count; i++) {
        const elf_shdr* sh = elf_section_header_any(file, size, i);
        if (!sh)
            return false;
        const char* name = elf_string(file, names, le32_get(sh->sh_name));
        if (!name)
            return false;
        if (le32_get(sh->sh_type) == SHT_SYMTAB) {
            if (symtab_seen || texts_too_large(file, size, sh, ELF_SYMBOL_BYTES, &texts_left))
                return false;
            symtab_seen = true;
        } else if (strcmp(name, ".stab") == 0) {
            if (stab_seen || texts_too_large(file, size, sh, ELF_STAB_BYTES, &texts_left))
                return false;
            stab_seen = true;
        }
    }
    return !copied_sections_overlap(file, size, count);
}

std::unique_ptr<elf_file> elf_load(const char* path)
{
    if (!path)
        return nullptr;
    // Not blocking: a FIFO without a writer would otherwise stop the run; its seek fails.
    int fd = host_open_read(path);
    if (fd < 0)
        return nullptr;
    off_t here = lseek(fd, 0, SEEK_CUR);
    off_t length = here < 0 ? -1 : lseek(fd, 0, SEEK_END);
    // Sizes are 32-bit throughout; a larger file can't be taken.
    if (length < off_t(sizeof(elf_ehdr)) || uint64_t(length) > UINT32_MAX ||
        lseek(fd, here, SEEK_SET) < 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<elf_file> elf(new (std::nothrow) elf_file);
    if (!elf) {
        close(fd);
        return nullptr;
    }
    elf->bytes = { bytes_alloc(size_t(length)), elf_bytes_deleter{ size_t(length) } };
    if (!elf->bytes) {
        close(fd);
        host_out_of_memory();
    }
    elf->length = uint32_t(length);
#ifdef MADV_POPULATE_WRITE
    // Faulted in at once rather than a page at a time by the read; only a hint.
    if (ELF_MAPPED_BYTES)
        madvise(elf->bytes.get(), size_t(length), MADV_POPULATE_WRITE);
#endif
    ssize_t got = read(fd, elf->bytes.get(), size_t(length));
    close(fd);
    if (got != ssize_t(length))
        return nullptr;
    if (!elf_accept(elf->data(), elf->size()))
        return nullptr;
    elf->view = elf_view_of(elf->data(), elf->size());
    return elf;
}

// The entry size of section when it is at least min_entry and its size is a whole number
// of entries; 0 otherwise.
static uint32_t whole_entries(const elf_shdr* section, uint32_t min_entry)
{
    uint32_t entsize = le32_get(section->sh_entsize);
    uint32_t total = le32_get(section->sh_size);
    return entsize < min_entry || total % entsize != 0 ? 0 : entsize;
}

bool elf_entry_table(const uint8_t* file, uint32_t size, const elf_shdr* section,
                     uint32_t min_entry, const elf_shdr** strings, uint32_t* count)
{
    uint32_t entsize = whole_entries(section, min_entry);
    if (entsize == 0) return false;
    uint32_t total = le32_get(section->sh_size);
    const elf_shdr* linked = elf_string_section(file, size, le32_get(section->sh_link));
    if (!linked) return false;
    *strings = linked;
    *count = total / entsize;
    return true;
}

const elf_shdr* elf_find_section(const uint8_t* file, uint32_t size, const char* name)
{
    const elf_ehdr* eh = elf_header_of(file, size);
    if (!eh) return nullptr;
    const elf_shdr* names = elf_string_section(file, size, le16_get(eh->e_shstrndx));
    if (!names) return nullptr;
    uint16_t count = elf_section_count(file, size);
    for (uint32_t i = 0; i < count; i++) {
        const elf_shdr* sh = elf_section_header(file, size, i);
        if (!sh) continue;
        const char* n = elf_string(file, names, le32_get(sh->sh_name));
        if (n && strcmp(n, name) == 0) return sh;
    }
    return nullptr;
}

elf_view elf_view_of(const uint8_t* file, uint32_t size)
{
    elf_view v;
    v.file = file;
    v.size = size;
    v.header = elf_header_of(file, size);
    v.count = elf_section_count(file, size);
    v.names = name_table(file, size);
    v.sections.resize(v.count);
    v.described.resize(v.count);
    for (uint32_t i = 0; i < v.count; i++) {
        v.sections[i] = elf_section_header(file, size, i);
        v.described[i] = elf_section_header_any(file, size, i);
        if (v.sections[i] && le32_get(v.sections[i]->sh_type) == SHT_SYMTAB)
            v.symtab = v.sections[i];
    }
    return v;
}

uint16_t elf_section_count(const elf_view& v) { return v.count; }

// An index past e_shnum (a damaged sh_link) is read where its header would lie, as the
// operations on the bytes read it.
const elf_shdr* elf_section_header(const elf_view& v, uint32_t index)
{
    return index < v.sections.size() ? v.sections[index] : elf_section_header(v.file, v.size, index);
}

const elf_shdr* elf_section_header_any(const elf_view& v, uint32_t index)
{
    return index < v.described.size() ? v.described[index]
                                       : elf_section_header_any(v.file, v.size, index);
}

bool elf_has_file_bytes(const elf_view& v, const elf_shdr* sh) { return elf_has_file_bytes(v.size, sh); }

const elf_shdr* elf_string_section(const elf_view& v, uint32_t index)
{
    return string_table(v.file, elf_section_header(v, index));
}

const char* elf_string(const elf_view& v, const elf_shdr* strtab, uint32_t offset)
{
    return elf_string(v.file, strtab, offset);
}

const uint8_t* elf_entry(const elf_view& v, const elf_shdr* section, uint32_t index)
{
    return elf_entry(v.file, section, index);
}

const uint8_t* elf_section_data(const elf_view& v, const elf_shdr* section, uint32_t* count)
{
    return elf_section_data(v.file, v.size, section, count);
}

const elf_shdr* elf_find_section(const elf_view& v, const char* name)
{
    if (!v.names) return nullptr;
    for (const elf_shdr* sh : v.sections) {
        if (!sh) continue;
        const char* n = elf_string(v.file, v.names, le32_get(sh->sh_name));
        if (n && strcmp(n, name) == 0) return sh;
    }
    return nullptr;
}

bool elf_entry_table(const elf_view& v, const elf_shdr* section, uint32_t min_entry,
                     const elf_shdr** strings, uint32_t* count)
{
    uint32_t entsize = whole_entries(section, min_entry);
    if (entsize == 0) return false;
    const elf_shdr* linked = elf_string_section(v, le32_get(section->sh_link));
    if (!linked) return false;
    *strings = linked;
    *count = le32_get(section->sh_size) / entsize;
    return true;
}

const elf_shdr* elf_section_info(const elf_view& v, uint32_t index, char* name_buffer,
                                 uint16_t* address, uint8_t* kind_flags)
{
    if (index >= v.count)
        return nullptr;
    return section_info(v.file, v.names, v.described[index], name_buffer, address, kind_flags);
}
