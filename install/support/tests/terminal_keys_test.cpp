// Terminal keys as the screen's 16-bit values, without a terminal.
#include <support/terminal.hpp>

#include <curses.h>
#include <gtest/gtest.h>

namespace {

using namespace tidings::support;

TEST(TerminalKeys, MapToBiosValues) {
    struct Case {
        int code;
        bool function;
        uint16_t value;
    } cases[] = {
        {KEY_UP, true, key::kUp},       {KEY_DOWN, true, key::kDown},     {KEY_LEFT, true, key::kLeft},
        {KEY_RIGHT, true, key::kRight}, {KEY_HOME, true, key::kHome},     {KEY_END, true, key::kEnd},
        {KEY_PPAGE, true, key::kPgUp},  {KEY_NPAGE, true, key::kPgDn},    {KEY_IC, true, key::kIns},
        {KEY_DC, true, key::kDel},      {KEY_BTAB, true, key::kShiftTab}, {KEY_ENTER, true, key::kEnter},
        {KEY_BACKSPACE, true, key::kBackspace},
        {'\r', false, key::kEnter},     {'\n', false, key::kEnter},       {127, false, key::kBackspace},
        {'\t', false, key::kTab},       {27, false, key::kEsc},           {'a', false, 'a'},
        {0x00E9, false, 0x82},          // é is a code page 437 character
        {0x20AC, false, 0},             // the euro sign is not: nothing
        {KEY_F(12), true, 0},           // a key the BIOS values have no place for
        {KEY_MOUSE, true, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalKey(c.code, c.function), c.value) << c.code;
}

}  // namespace
