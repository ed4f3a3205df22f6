/*
 * Builds against base/text and checks FindText's 1-based result: "c" in "abc" is found at 3.
 */
#include <gtest/gtest.h>
#include "base/text.h"
TEST(Smoke, Builds) { EXPECT_EQ(mv::FindText("abc", "c"), 3); }
