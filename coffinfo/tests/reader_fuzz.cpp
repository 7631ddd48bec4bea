// reader_fuzz.cpp: feeds arbitrary bytes to the parser, the checks and the listing, which
// must never read outside the buffer whatever the headers claim.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "coffinfo/check.h"
#include "coffinfo/listing.h"
#include "coffinfo/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    coff_file f;
    coff_parse(bytes, &f);
    coff_check(bytes);
    coff_listing(bytes);
    coff_summary(bytes, "fuzz");
    return 0;
}
