// What the board drops in front of a caller's input as a transfer ends:
// his transfer program's last words, never his typing.
#include "connection.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessera::server::TransferTailLength;

// Feeds TransferTailLength sample input and compares the number of leading bytes it would drop.
// The samples are whole ZMODEM hex headers, a cancel sequence and plain typing, alone or joined,
// so each row shows where the tail stops and typing begins.
const std::string kZfin = "**\x18" "B0800000000022d\r\x8a";
// The literal is split after \x18 because the B would otherwise be read as another hex digit of
// the escape.
const std::string kZrinit = "**\x18" "B0100000023be50\r\x8a\x11";
const std::string kCancel = std::string(10, '\x18') + std::string(10, '\b');

TEST(TransferTail, ProtocolEndsAreDroppedAndTypingIsKept) {
    struct Case {
        const char* what;
        // A std::string built with an explicit length can carry the NUL in the flow control row.
        std::string bytes;
        // When true, a leading line end counts as tail: "\r\n3" drops 2, while "\r\n" alone with
        // false drops 0.
        bool afterTail;
        size_t dropped;
    } cases[] = {
        {"typing alone", "3\r\n", false, 0},
        {"an Enter of his own", "\r\n", false, 0},
        {"a line that begins with O", "Open\r\n", false, 0},
        {"a sender's closing OO", "OO" "flag\r\n", false, 2},
        {"a receiver's repeated last header", kZfin + kZfin + "3\r\n", false, 2 * kZfin.size()},
        {"a receiver still asking for a file", kZrinit + "3\r\n", false, kZrinit.size()},
        {"a cancel", kCancel + "3\r\n", false, kCancel.size()},
        {"flow control and NULs", std::string("\x11\x13\0", 3) + "3", false, 3},
        {"the line end of a header split from it", "\r\n3", true, 2},
        {"a header whose check is wrong is typing", "**\x18" "B0800000000022e\r\x8a", false, 0},
        {"half a header is typing", "**\x18" "B08000", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TransferTailLength(c.bytes, c.afterTail), c.dropped);
    }
}

}  // namespace
