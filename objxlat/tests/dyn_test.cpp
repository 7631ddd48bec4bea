// Growth, zero-fill and reservation of the growable array.
#include <gtest/gtest.h>

#include <cstring>

#include "dyn.h"

// Drives the growable array through growth, reservation and bad arguments, with a fresh array for
// each scenario. Elements are added either by an append, which may grow the storage, or by a
// reservation followed by a take, which uses only room already there. Returned pointers, the count
// and the capacity are checked after the steps, so that growth happens only when room is lacking.
TEST(dyn, grows_by_step_plus_request_and_keeps_elements)
{
    dyn_array a;
    ASSERT_TRUE(dyn_init(&a, 4, 2));
    EXPECT_EQ(nullptr, dyn_last(&a));

    uint8_t* first = dyn_append(&a, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(3u, a.capacity);          // step 2 + request 1
    memcpy(first, "abcd", 4);
    ASSERT_NE(nullptr, dyn_append(&a, 2));
    EXPECT_EQ(3u, a.capacity);          // room already there: no growth
    uint8_t* fourth = dyn_append(&a, 1);
    ASSERT_NE(nullptr, fourth);
    // Three elements fill the capacity of 3, so one more grows it by step 2 + request 1.
    EXPECT_EQ(6u, a.capacity);
    EXPECT_EQ(4u, dyn_count(&a));

    EXPECT_EQ(0, memcmp(dyn_at(&a, 0), "abcd", 4));
    const uint8_t zeros[4] = {};
    for (uint32_t i = 1; i < 4; i++)
        EXPECT_EQ(0, memcmp(dyn_at(&a, i), zeros, 4)) << i;
    EXPECT_EQ(fourth, dyn_last(&a));
    EXPECT_EQ(nullptr, dyn_at(&a, 4));
    // Storage past count stays zero.
    for (size_t i = 16; i < a.items.size(); i++)
        EXPECT_EQ(0, a.items[i]);
}

TEST(dyn, reservation_and_take)
{
    dyn_array a;
    dyn_init(&a, 18, 512);
    EXPECT_EQ(nullptr, dyn_take_reserved(&a, 1));   // no storage at all
    ASSERT_TRUE(dyn_reserve(&a, 10));
    EXPECT_EQ(522u, a.capacity);
    EXPECT_EQ(0u, dyn_count(&a));
    uint8_t* p = dyn_take_reserved(&a, 1);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1u, dyn_count(&a));
    ASSERT_TRUE(dyn_reserve(&a, 10));               // room left: no growth
    EXPECT_EQ(522u, a.capacity);
    // One of the 522 places is taken, so 521 are left and the refused request must not move the
    // count.
    EXPECT_EQ(nullptr, dyn_take_reserved(&a, 522)); // more than is there
    EXPECT_EQ(1u, dyn_count(&a));
}

TEST(dyn, refuses_missing_array_and_oversized_requests)
{
    EXPECT_FALSE(dyn_init(nullptr, 1, 1));
    EXPECT_EQ(0u, dyn_count(nullptr));
    EXPECT_EQ(nullptr, dyn_at(nullptr, 0));
    EXPECT_EQ(nullptr, dyn_last(nullptr));
    EXPECT_FALSE(dyn_reserve(nullptr, 1));
    EXPECT_EQ(nullptr, dyn_append(nullptr, 1));
    EXPECT_EQ(nullptr, dyn_take_reserved(nullptr, 1));

    dyn_array a;
    dyn_init(&a, 1, 8);
    // 65535 is accepted as a single request and 65536 is not.
    EXPECT_NE(nullptr, dyn_append(&a, 65535));
    EXPECT_EQ(nullptr, dyn_append(&a, 65536));
    EXPECT_EQ(65535u, dyn_count(&a));
}
