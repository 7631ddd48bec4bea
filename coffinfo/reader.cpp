// reader.cpp: parses the COFF files objxlat writes. The writer hides data-section sizes
// (their headers read as empty bss), so the layout is placed from a text section's total
// size, or from the symbol-table offset when there is none.
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format.h"

std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return "";
    if (size_t(n) < sizeof buf)
        return std::string(buf, size_t(n));
    std::string s(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    va_end(ap);
    s.resize(size_t(n));
    return s;
}

uint16_t coff_get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t coff_get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// In 64 bits: a size near 4 GiB must not round to 0 and so pass for one that fits.
static uint64_t round4(uint32_t v) { return (uint64_t(v) + 3) & ~uint64_t(3); }

std::string coff_name(const uint8_t* field, int width, const uint8_t* strings, size_t size)
{
    if (coff_get32(field) != 0 || (coff_get32(field + 4) == 0 && size == 0)) {
        size_t n = 0;
        while (n < size_t(width) && field[n])
            ++n;
        return std::string(reinterpret_cast<const char*>(field), n);
    }
    uint32_t off = coff_get32(field + 4);
    const void* end = off < size ? std::memchr(strings + off, 0, size - off) : nullptr;
    if (!end)
        return format("<bad offset %u>", off);
    return std::string(reinterpret_cast<const char*>(strings + off));
}

std::string coff_field_name(const coff_file& f, const uint8_t* field, int width)
{
    return coff_name(field, width, f.strings.data(), f.strings.size());
}

std::string coff_parse(const std::vector<uint8_t>& file, coff_file* out)
{
    coff_file f;
    const uint64_t size = file.size();
    const uint8_t* b = file.data();
    if (size < 20)
        return format("file of %llu bytes is shorter than its header", (unsigned long long)size);
    f.magic = coff_get16(b);
    f.nscns = coff_get16(b + 2);
    f.timdat = coff_get32(b + 4);
    f.symptr = coff_get32(b + 8);
    f.nsyms = coff_get32(b + 12);
    f.opthdr = coff_get16(b + 16);
    f.flags = coff_get16(b + 18);
    uint64_t headers = 20 + uint64_t(f.opthdr);
    uint64_t r0 = headers + 40ull * f.nscns;
    if (r0 > size)
        return format("%u section headers run past the end of the file", f.nscns);
    for (uint32_t i = 0; i < f.nscns; ++i) {
        const uint8_t* h = b + headers + 40 * i;
        coff_read_section s;
        s.paddr = coff_get32(h + 8);
        s.vaddr = coff_get32(h + 12);
        s.size = coff_get32(h + 16);
        s.scnptr = coff_get32(h + 20);
        s.relptr = coff_get32(h + 24);
        s.lnnoptr = coff_get32(h + 28);
        s.nreloc = coff_get16(h + 32);
        s.nlnno = coff_get16(h + 34);
        s.flags = coff_get32(h + 36);
        f.sections.push_back(s);
    }
    const coff_read_section* text = nullptr;
    for (const coff_read_section& s : f.sections)
        if (s.flags & 0x20) {
            text = &s;
            break;
        }
    f.raw_offset = uint32_t(r0);
    uint64_t nlines = 0, w = 0;
    if (text) {
        f.raw_size = text->size;
        w = round4(text->size);
        nlines = text->nlnno;
        if (nlines == COFF_COUNT_MAX) {
            // A count too large for its 16 bits reads 65535: the lines then run up to the
            // symbol table, or to the end of a file without one.
            uint64_t l0 = r0 + w, end = f.nsyms ? f.symptr : size;
            if (end >= l0 + 6 * nlines && (end - l0) % 6 == 0)
                nlines = (end - l0) / 6;
        }
        f.layout_known = true;
        f.has_text = true;
    } else if (f.nsyms != 0) {
        // No text section: no line numbers are announced, and the raw data with its
        // padding fills everything up to the symbol table.
        if (f.symptr < r0)
            return format("symbol table at %u lies inside the headers", f.symptr);
        w = f.symptr - r0;
        f.raw_size = uint32_t(w);
        f.layout_known = true;
    }
    if (f.layout_known) {
        uint64_t l0 = r0 + w;
        uint64_t sym0 = l0 + 6 * nlines;
        uint64_t str0 = sym0 + 18ull * f.nsyms;
        if (str0 > size)
            return format("raw data, %llu line numbers and %u symbols need %llu bytes, the "
                          "file has %llu", (unsigned long long)nlines, f.nsyms,
                          (unsigned long long)str0, (unsigned long long)size);
        if (f.nsyms != 0 && f.symptr != sym0)
            return format("f_symptr is %u, the symbol table starts at %llu", f.symptr,
                          (unsigned long long)sym0);
        f.line_offset = uint32_t(l0);
        f.raw.assign(b + r0, b + r0 + f.raw_size);
        for (uint64_t i = 0; i < nlines; ++i) {
            const uint8_t* p = b + l0 + 6 * i;
            f.lines.push_back({coff_get32(p), coff_get16(p + 4)});
        }
        f.entries.resize(f.nsyms);
        for (uint32_t i = 0; i < f.nsyms; ++i)
            std::memcpy(f.entries[i].data(), b + sym0 + 18ull * i, 18);
        f.strings.assign(b + str0, b + size);
    }
    // Without a placed layout only the headers can be read: whatever follows stays unread.
    for (uint32_t i = 0; i < f.nscns; ++i)
        f.sections[i].name = coff_field_name(f, b + headers + 40 * i, 8);
    if (out)
        *out = std::move(f);
    return "";
}

// Reads from fd into *bytes until the end or until it holds `want` bytes; false, with
// errno set, on a read error.
static bool read_up_to(int fd, std::vector<uint8_t>* bytes, uint64_t want)
{
    uint8_t buf[65536];
    while (bytes->size() < want) {
        ssize_t n = read(fd, buf, size_t(std::min<uint64_t>(sizeof buf, want - bytes->size())));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes->insert(bytes->end(), buf, buf + n);
    }
    return true;
}

static const char* kind_of(mode_t mode)
{
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

static std::string load_from(int fd, bool named, std::vector<uint8_t>* bytes, uint64_t limit)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return std::strerror(EISDIR);
    bool regular = S_ISREG(st.st_mode);
    if (named && !regular)
        return std::string(kind_of(st.st_mode)) + ", not a regular file";
    // A regular file is read as far as its size at open: one that grows is not followed.
    uint64_t want = regular ? uint64_t(st.st_size) : limit + 1;
    bytes->clear();
    // The header alone tells a file that can't be COFF of this kind: it is read no further.
    if (!read_up_to(fd, bytes, std::min<uint64_t>(want, 20)))
        return std::strerror(errno);
    if (bytes->size() < 20 || coff_get16(bytes->data()) != COFF_MAGIC)
        return "";
    if (regular && want > limit)
        return format("larger than %llu bytes, more than a COFF file of this kind holds",
                      (unsigned long long)limit);
    if (regular)
        bytes->reserve(size_t(want));
    if (!read_up_to(fd, bytes, want))
        return std::strerror(errno);
    if (bytes->size() > limit)
        return format("larger than %llu bytes, more than a COFF file of this kind holds",
                      (unsigned long long)limit);
    return "";
}

std::string coff_load(const std::string& path, std::vector<uint8_t>* bytes, uint64_t limit)
{
    if (path == "-")
        return load_from(STDIN_FILENO, false, bytes, limit);
    // Not blocking, so that opening a FIFO without a writer returns and is refused.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::string why = load_from(fd, true, bytes, limit);
    close(fd);
    return why;
}

bool coff_read_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    return coff_load(path, bytes).empty();
}
