// coff_standard: rewrites a COFF file of objxlat's flavour in the standard i386 form that
// common object tools read, cut into pieces at ".file" boundaries so that no piece holds
// more symbols than such a tool takes. The changes: magic 0x014C; a length word before
// the string table, every name offset moved by 4 past it; a tag's end index in bytes
// 12-15 of its auxiliary entry, where this flavour keeps it in bytes 0-3; section names
// of more than 8 characters cut to 8. Each piece carries the symbols of its files, the
// tags they refer to elsewhere in the file (copied after them) and their line numbers;
// every symbol index is renumbered.
//
//   objxlat_coff_standard file.coff out-prefix [max-symbols]
//     writes out-prefix.1, out-prefix.2, ... and prints their names; max-symbols (default
//     16000) bounds each piece unless one file alone holds more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v); put16(p + 2, v >> 16); }

constexpr uint8_t C_EXT = 2, C_STAT = 3, C_STRTAG = 10, C_UNTAG = 12, C_ENTAG = 15, C_BLOCK = 100,
                  C_FCN = 101, C_EOS = 102, C_FILE = 103;

bool is_tag(uint8_t c) { return c == C_STRTAG || c == C_UNTAG || c == C_ENTAG; }

struct input {
    std::vector<uint8_t> bytes;
    uint32_t nscns = 0, symptr = 0, nsyms = 0, opthdr = 0, line_start = 0;
    const uint8_t* sym(uint32_t i) const { return bytes.data() + symptr + 18ull * i; }
    const uint8_t* strings() const { return bytes.data() + symptr + 18ull * nsyms; }
    size_t strings_size() const { return bytes.size() - (symptr + 18ull * nsyms); }
};

// What the auxiliary entry of symbol i holds, by its class and type.
enum aux_kind { AUX_NONE, AUX_FILE, AUX_FUNCTION, AUX_BLOCK, AUX_TAG, AUX_EOS, AUX_TYPE };

aux_kind aux_of(const input& in, uint32_t i)
{
    const uint8_t* s = in.sym(i);
    if (s[17] == 0) return AUX_NONE;
    uint8_t sclass = s[16];
    if (sclass == C_FILE) return AUX_FILE;
    if (sclass == C_BLOCK || sclass == C_FCN) return AUX_BLOCK;
    if (is_tag(sclass)) return AUX_TAG;
    if (sclass == C_EOS) return AUX_EOS;
    bool function = ((get16(s + 14) >> 4) & 3) == 2 && (sclass == C_EXT || sclass == C_STAT) &&
                    i + 2 < in.nsyms && memcmp(in.sym(i + 2), ".bf", 4) == 0;
    return function ? AUX_FUNCTION : AUX_TYPE;
}

// The index of the entry after tag t's ".eos" auxiliary entry.
uint32_t tag_end(const input& in, uint32_t t)
{
    uint32_t end = get32(in.sym(t) + 18);
    return end > t && end <= in.nsyms ? end : t + 2;
}

struct piece {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;   // [first, end) of the input's symbols
};

// The tags symbols [first, end) refer to outside it, and those their members refer to.
void outside_tags(const input& in, uint32_t first, uint32_t end, std::set<uint32_t>& tags)
{
    std::vector<std::pair<uint32_t, uint32_t>> todo{{first, end}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        for (uint32_t i = a; i < b && i < in.nsyms; i += 1 + in.sym(i)[17]) {
            aux_kind k = aux_of(in, i);
            if (k != AUX_TYPE && k != AUX_FUNCTION) continue;
            uint32_t t = get32(in.sym(i) + 18);
            if (t == 0 || t >= in.nsyms || (t >= first && t < end) || !is_tag(in.sym(t)[16])) continue;
            if (tags.insert(t).second) todo.push_back({t, tag_end(in, t)});
        }
    }
}

bool write_piece(const input& in, const piece& p, const std::string& path)
{
    // The new index of every symbol kept.
    std::map<uint32_t, uint32_t> renumber;
    uint32_t n = 0;
    for (auto [a, b] : p.ranges)
        for (uint32_t i = a; i < b; i++) renumber[i] = n++;
    auto map_index = [&](uint32_t old) -> uint32_t {
        auto it = renumber.find(old);
        if (it != renumber.end()) return it->second;
        // An index past the last symbol kept (a last ".bf" or tag's end) stays past it.
        return old >= in.nsyms || renumber.empty() || old > renumber.rbegin()->first ? n : 0;
    };
    const uint8_t* b = in.bytes.data();
    size_t headers = 20 + in.opthdr + 40ull * in.nscns;
    std::vector<uint8_t> out(b, b + headers);
    // Section headers: short names, and the line numbers of this piece (set below).
    for (uint32_t s = 0; s < in.nscns; s++) {
        uint8_t* h = out.data() + 20 + in.opthdr + 40 * s;
        if (get32(h) == 0) {
            uint32_t off = get32(h + 4);
            const char* name = off < in.strings_size() ? reinterpret_cast<const char*>(in.strings() + off) : "";
            char cut[8] = {};
            strncpy(cut, name, 8);
            memcpy(h, cut, 8);
        }
        put32(h + 28, 0);
        put16(h + 34, 0);
    }
    // Raw data, as it is.
    size_t raw_end = in.line_start ? in.line_start : in.symptr;
    out.insert(out.end(), b + headers, b + raw_end);
    // Line numbers: each function's own, found from its x_lnnoptr.
    std::map<uint32_t, uint32_t> lnnoptr;          // old function index -> new file offset
    uint32_t line_at = uint32_t(out.size()), lines = 0;
    for (auto [a, e] : p.ranges)
        for (uint32_t i = a; i < e; i += 1 + in.sym(i)[17]) {
            if (aux_of(in, i) != AUX_FUNCTION) continue;
            uint32_t ptr = get32(in.sym(i) + 18 + 8);
            if (ptr < in.line_start || ptr + 6 > in.symptr) continue;
            lnnoptr[i] = uint32_t(out.size());
            for (uint32_t at = ptr; at + 6 <= in.symptr; at += 6) {
                if (at != ptr && get16(b + at + 4) == 0) break;
                uint8_t entry[6];
                memcpy(entry, b + at, 6);
                if (at == ptr) put32(entry, map_index(get32(b + at)));
                out.insert(out.end(), entry, entry + 6);
                lines++;
            }
        }
    // The text section holds the line numbers.
    for (uint32_t s = 0; s < in.nscns; s++) {
        uint8_t* h = out.data() + 20 + in.opthdr + 40 * s;
        if (get32(h + 36) & 0x20) {
            put32(h + 28, lines ? line_at : 0);
            put16(h + 34, lines > 65535 ? 65535 : lines);
            break;
        }
    }
    uint32_t symptr = uint32_t(out.size());
    uint32_t last_file = UINT32_MAX;               // new index of the last ".file"
    for (auto [a, e] : p.ranges)
        for (uint32_t i = a; i < e; i++) {
            uint8_t s[18];
            memcpy(s, in.sym(i), 18);
            uint8_t numaux = s[17];
            aux_kind k = aux_of(in, i);
            if (get32(s) == 0) put32(s + 4, get32(s + 4) + 4);
            if (k == AUX_FILE) {
                if (last_file != UINT32_MAX) put32(out.data() + symptr + 18ull * last_file + 8, renumber[i]);
                last_file = renumber[i];
                put32(s + 8, 0);
            }
            out.insert(out.end(), s, s + 18);
            for (uint32_t x = 1; x <= numaux && i + x < e; x++) {
                uint8_t a18[18];
                memcpy(a18, in.sym(i + x), 18);
                if (x == 1) {
                    switch (k) {
                    case AUX_FILE:
                        if (get32(a18) == 0) put32(a18 + 4, get32(a18 + 4) + 4);
                        break;
                    case AUX_FUNCTION:
                        put32(a18, map_index(get32(a18)));
                        put32(a18 + 8, lnnoptr.count(i) ? lnnoptr[i] : 0);
                        put32(a18 + 12, map_index(get32(a18 + 12)));
                        break;
                    case AUX_BLOCK:
                        if (get32(a18 + 12)) put32(a18 + 12, map_index(get32(a18 + 12)));
                        break;
                    case AUX_TAG:
                        put32(a18 + 12, map_index(get32(a18)));
                        put32(a18, 0);
                        break;
                    case AUX_EOS:
                    case AUX_TYPE:
                        if (get32(a18)) put32(a18, map_index(get32(a18)));
                        break;
                    case AUX_NONE:
                        break;
                    }
                }
                out.insert(out.end(), a18, a18 + 18);
            }
            i += numaux;
        }
    // The strings, after their length word.
    uint32_t strings = uint32_t(in.strings_size()) + 4;
    uint8_t word[4];
    put32(word, strings);
    out.insert(out.end(), word, word + 4);
    out.insert(out.end(), in.strings(), in.strings() + in.strings_size());
    put16(out.data(), 0x014C);
    put32(out.data() + 8, symptr);
    put32(out.data() + 12, n);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: objxlat_coff_standard file.coff out-prefix [max-symbols]\n");
        return 2;
    }
    uint32_t max_symbols = argc > 3 ? uint32_t(atoi(argv[3])) : 16000;
    input in;
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) in.bytes.insert(in.bytes.end(), buf, buf + got);
    fclose(f);
    const uint8_t* b = in.bytes.data();
    if (in.bytes.size() < 20 || get16(b) != 0x0A12) {
        fprintf(stderr, "%s: not a COFF file of objxlat's flavour\n", argv[1]);
        return 2;
    }
    in.nscns = get16(b + 2);
    in.symptr = get32(b + 8);
    in.nsyms = get32(b + 12);
    in.opthdr = get16(b + 16);
    if (20 + in.opthdr + 40ull * in.nscns > in.bytes.size() || in.symptr + 18ull * in.nsyms > in.bytes.size()) {
        fprintf(stderr, "%s: damaged\n", argv[1]);
        return 2;
    }
    in.line_start = in.symptr;
    for (uint32_t s = 0; s < in.nscns; s++) {
        uint32_t ptr = get32(b + 20 + in.opthdr + 40 * s + 28);
        if (ptr && ptr < in.line_start) in.line_start = ptr;
    }
    // The files: each ".file" starts one, the last one reaches the end.
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < in.nsyms; i += 1 + in.sym(i)[17])
        if (in.sym(i)[16] == C_FILE) starts.push_back(i);
    if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
    starts.push_back(in.nsyms);
    int count = 0;
    size_t k = 0;
    while (k + 1 < starts.size()) {
        // As many files as fit, with the tags they need from elsewhere; one at least.
        size_t j = k + 1;
        std::set<uint32_t> tags;
        outside_tags(in, starts[k], starts[j], tags);
        while (j + 1 < starts.size()) {
            std::set<uint32_t> more;
            outside_tags(in, starts[k], starts[j + 1], more);
            uint32_t size = starts[j + 1] - starts[k];
            for (uint32_t t : more) size += tag_end(in, t) - t;
            if (size > max_symbols) break;
            tags = more;
            j++;
        }
        piece p;
        p.ranges.push_back({starts[k], starts[j]});
        for (uint32_t t : tags) p.ranges.push_back({t, tag_end(in, t)});
        std::string path = std::string(argv[2]) + "." + std::to_string(++count);
        if (!write_piece(in, p, path)) {
            perror(path.c_str());
            return 1;
        }
        printf("%s\n", path.c_str());
        k = j;
    }
    return 0;
}
