#include <dos/code_pages.hpp>

#include <gtest/gtest.h>

namespace {

// Every byte but 0 comes back from its character: a slip in the table that
// gave two bytes one character would lose one of them in the installer's
// screens.
TEST(CodePages, EveryCp437ByteRoundTripsThroughItsCharacter) {
    for (int b = 1; b < 256; ++b) {
        char32_t c = dos::Cp437ToUnicode(static_cast<uint8_t>(b));
        auto back = dos::UnicodeToCp437(c);
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b) << b;
    }
    EXPECT_EQ(dos::Cp437ToUnicode(0), U' ');
    EXPECT_EQ(dos::Cp437ToUnicode(0x01), U'\u263A');
    EXPECT_EQ(dos::Cp437ToUnicode(0xB0), U'\u2591');
    EXPECT_FALSE(dos::UnicodeToCp437(U'\u20AC').has_value());
}

TEST(CodePages, HighHalvesOfTheCarriedPagesOnly) {
    ASSERT_NE(dos::CodePageHighHalf(1252), nullptr);
    EXPECT_EQ(dos::CodePageHighHalf(1252)[0], u'\u20AC');
    EXPECT_EQ(dos::CodePageHighHalf(1252)[1], u'\uFFFD');
    ASSERT_NE(dos::CodePageHighHalf(850), nullptr);
    EXPECT_EQ(dos::CodePageHighHalf(850)[0x9B - 0x80], u'\u00F8');
    ASSERT_NE(dos::CodePageHighHalf(437), nullptr);
    EXPECT_EQ(dos::CodePageHighHalf(437)[0x9B - 0x80], u'\u00A2');
    EXPECT_EQ(dos::CodePageHighHalf(1251), nullptr);
}

}  // namespace
