/*
 * Checks that a 32-bit value is stored low byte first and reads back unchanged.
 */
#include <gtest/gtest.h>

#include "bytes.h"

TEST(bytes, little_endian_round_trip)
{
    uint8_t b[4];
    le32_put(b, 0x12345678);
    EXPECT_EQ(0x78, b[0]);
    EXPECT_EQ(0x12345678u, le32_get(b));
}
