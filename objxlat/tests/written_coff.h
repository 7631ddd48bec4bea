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
