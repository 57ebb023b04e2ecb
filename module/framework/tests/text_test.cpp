/*
 * Runs the framework's trimming functions over a table of strings and checks that they remove
 * spaces, but not tabs, from the chosen end.
 */
#include <framework/text.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    const char* input;
    const char* right;
    const char* left;
    const char* both;
};

TEST(TrimTest, RemovesSpacesOnlyAndInPlace) {
    const Case cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"  abc", "  abc", "abc", "abc"},
        {"abc  ", "abc", "abc  ", "abc"},
        {"  a b  ", "  a b", "a b  ", "a b"},
        {"\tabc\t", "\tabc\t", "\tabc\t", "\tabc\t"},  // tabs are not blanks here
        {" x", " x", "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.input + "\"");
        // The functions change the text they are given, so each gets its own copy. 32 bytes hold
        // the longest input, seven characters and a terminator; a longer case needs larger
        // buffers.
        char right[32], left[32], both[32];
        std::strcpy(right, c.input);
        std::strcpy(left, c.input);
        std::strcpy(both, c.input);
        EXPECT_STREQ(TrimRight(right), c.right);
        EXPECT_STREQ(TrimLeft(left), c.left);
        EXPECT_EQ(Trim(both), both);  // the same buffer comes back
        EXPECT_STREQ(both, c.both);
    }
    EXPECT_EQ(Trim(nullptr), nullptr);
}

}  // namespace
