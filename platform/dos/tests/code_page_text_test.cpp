#include <dos/code_page_text.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Texts a caller types, through a board's page and back out as UTF-8:
// what the page holds comes back as it was, the rest as "?" counted once
// per character.
struct Case {
    const char* utf8;
    const char* as1252;
    const char* as437;
    const char* as850;
};
const Case kCases[] = {
    {"Grüße", "Grüße", "Grüße", "Grüße"},
    {"ß", "ß", "ß", "ß"},
    {"€", "€", "?", "?"},
    {"é ñ ç", "é ñ ç", "é ñ ç", "é ñ ç"},
    {"½ °", "½ °", "½ °", "½ °"},
    {"┌─┐", "???", "┌─┐", "┌─┐"},
    {"中 \xF0\x9F\x98\x80", "? ?", "? ?", "? ?"},
    {"a\xC3(b\x80", "a?(b?", "a?(b?", "a?(b?"},  // not UTF-8
};

size_t Questions(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '?')); }

TEST(CodePageText, Utf8ThroughEachPageAndBack) {
    for (const Case& c : kCases) {
        for (auto [page, expected] : {std::pair{1252, c.as1252}, {437, c.as437}, {850, c.as850}}) {
            dos::Replaced replaced;
            std::string stored = dos::Utf8ToCodePage(c.utf8, page, &replaced);
            EXPECT_EQ(dos::CodePageToUtf8(stored, page), expected) << c.utf8 << " in " << page;
            EXPECT_EQ(replaced.count, Questions(expected)) << c.utf8 << " in " << page;
            EXPECT_TRUE(dos::ValidInCodePage(stored, page));
        }
    }
}

TEST(CodePageText, OnePageToAnotherKeepsWhatBothHold) {
    std::string stored = dos::Utf8ToCodePage("Grüße € ½", 1252);
    dos::Replaced replaced;
    std::string cp437 = dos::RecodeCodePage(stored, 1252, 437, &replaced);
    EXPECT_EQ(cp437, "Gr\x81\xE1" "e ? \xAB");
    EXPECT_EQ(replaced.count, 1u);
    EXPECT_EQ(dos::RecodeCodePage(cp437, 437, 1252), dos::Utf8ToCodePage("Grüße ? ½", 1252));
    // Framing is ASCII and rides through: the line ends and an escape.
    EXPECT_EQ(dos::RecodeCodePage("a\r\n\x1b[1m", 1252, 437), "a\r\n\x1b[1m");
}

TEST(CodePageText, UndefinedBytesAndOlderUtf8) {
    EXPECT_FALSE(dos::ValidInCodePage("a\x81", 1252));
    EXPECT_TRUE(dos::ValidInCodePage("a\x81", 437));
    EXPECT_EQ(dos::CodePageToUtf8("a\x81", 1252), "a?");
    // What an older build stored from a UTF-8 terminal, against a Western
    // text in the page itself ("é" alone is not UTF-8; plain ASCII is not
    // told apart).
    EXPECT_TRUE(dos::LooksLikeUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_FALSE(dos::LooksLikeUtf8("caf\xE9"));
    EXPECT_FALSE(dos::LooksLikeUtf8("plain"));
}

}  // namespace
