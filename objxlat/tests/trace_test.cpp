// Unit tests of the trace stack: saturation, the dump's indentation and the number a
// fault is reported by.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "trace.h"

namespace {

std::string dump_of(const trace_stack* t)
{
    return written_text([t](FILE* f) { trace_dump(t, f); });
}

}  // namespace

TEST(trace_stack, push_pop_top_and_saturation)
{
    trace_stack t;
    ASSERT_TRUE(trace_create(&t, 3));
    EXPECT_EQ(0, trace_top(&t));
    trace_pop(&t);                       // popping an empty stack does nothing
    EXPECT_EQ(0, t.depth);
    trace_push(&t, 10);
    trace_push(&t, 20);
    EXPECT_EQ(20, trace_top(&t));
    trace_pop(&t);
    EXPECT_EQ(10, trace_top(&t));
    trace_push(&t, 30);
    trace_push(&t, 40);
    trace_push(&t, 50);                  // dropped: the stack is full
    EXPECT_EQ(3, t.depth);
    EXPECT_EQ(40, trace_top(&t));
    trace_pop(&t);                       // a full stack stays full
    trace_pop(&t);
    EXPECT_EQ(3, t.depth);
    EXPECT_EQ(40, trace_top(&t));
    EXPECT_EQ(" : 10\n  : 30\n   : 40\n", dump_of(&t));

    trace_stack two;
    ASSERT_TRUE(trace_create(&two, 2));
    trace_push(&two, 1);
    trace_push(&two, 2);
    trace_pop(&two);
    EXPECT_EQ(2, two.depth);

    // No stack at all: nothing happens and nothing is written.
    trace_push(nullptr, 1);
    trace_pop(nullptr);
    EXPECT_EQ(0, trace_top(nullptr));
    EXPECT_EQ("", dump_of(nullptr));
    EXPECT_FALSE(trace_create(nullptr, 4));
}

TEST(trace_stack, dump_indents_one_more_space_per_line_up_to_128)
{
    trace_stack t;
    ASSERT_TRUE(trace_create(&t, 256));
    for (int k = 0; k < 200; k++) trace_push(&t, uint16_t(1000 + k));
    std::string expected;
    for (int k = 0; k < 200; k++)
        expected += std::string(k < 128 ? k : 128, ' ') + " : " + std::to_string(1000 + k) + "\n";
    EXPECT_EQ(expected, dump_of(&t));
}

TEST(trace_stack, error_number_is_the_innermost_location_and_the_code)
{
    trace_stack t;
    ASSERT_TRUE(trace_create(&t, 4));
    EXPECT_EQ(7, trace_error(&t, 7));    // empty: the code alone
    trace_push(&t, 826);
    trace_push(&t, 374);
    EXPECT_EQ(5985, trace_error(&t, 1));
    EXPECT_EQ(3, trace_error(nullptr, 3));
}
