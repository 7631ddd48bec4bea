/*
 * Counts the entries of directive_names before its null terminator and expects fifteen.
 */
#include <gtest/gtest.h>

#include "directive.h"

TEST(smoke, directive_names_are_fifteen)
{
    int n = 0;
    while (directive_names[n]) ++n;
    EXPECT_EQ(15, n);
}
