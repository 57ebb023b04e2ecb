/*
 * Runs the wildcard matcher over a table of pattern and name pairs, then checks that a pattern
 * with "*" or "?" is told apart from a plain name.
 */
#include <dos/wildcard.hpp>

#include <gtest/gtest.h>

namespace {

// The name and the extension are matched as separate parts. So "*" covers README but not
// README.TXT, whose extension the pattern leaves empty, while "*.*" also takes a name with no dot.
TEST(WildcardTest, EightDotThreeMatching) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.*", "talvo.dat", true},
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "NOTES.TX", false},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.", "README", true},
        {"README.", "readme", true},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"??.TXT", "A.TXT", true},   // a "?" at the end of a part may match nothing
        {"A?C.TXT", "AC.TXT", false}, // but not in the middle
        {"A*B.TXT", "AXYZ.TXT", true}, // what follows "*" in its part is ignored
        {"*.T?T", "x.txt", true},
        {"*.T??", "x.T", true},
        {"TALVO*.DAT", "TALVOART.DAT", true},
        {"TALVO*.DAT", "TALVART.DAT", false},
        {"12.ATT", "12.att", true},
        {"12.ATT", "123.ATT", false},
        {"*.ZIP", ".zip", true},
    };
    // The rows share one EXPECT_EQ, so the message names the pair; a failing row does not stop the
    // later ones.
    for (auto& c : cases)
        EXPECT_EQ(dos::MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(WildcardTest, HasWildcards) {
    EXPECT_TRUE(dos::HasWildcards("*.TXT"));
    EXPECT_TRUE(dos::HasWildcards("A?.TXT"));
    EXPECT_FALSE(dos::HasWildcards("TALVO.DAT"));
}

}  // namespace
