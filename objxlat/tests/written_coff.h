// written_coff.h: the tests read the COFF files objxlat writes through coffinfo's reader,
// an implementation of the format independent of the writer's.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coffinfo/check.h"
#include "coffinfo/listing.h"
#include "coffinfo/reader.h"

inline const std::vector<std::string> no_violations;

// The parsed file; a file the reader can't place fails the test.
inline coff_file parsed_coff(const std::vector<uint8_t>& bytes)
{
    coff_file f;
    std::string err = coff_parse(bytes, &f);
    EXPECT_EQ("", err);
    return f;
}

// The file header as objxlat writes it: magic 0x0A12 and no optional header.
inline void expect_coff_header(const coff_file& f, uint16_t nscns, uint32_t symptr,
                               uint32_t nsyms, uint16_t flags)
{
    EXPECT_EQ(0x0A12, f.magic);
    EXPECT_EQ(nscns, f.nscns);
    EXPECT_EQ(symptr, f.symptr);
    EXPECT_EQ(nsyms, f.nsyms);
    EXPECT_EQ(0, f.opthdr);
    EXPECT_EQ(flags, f.flags);
}
