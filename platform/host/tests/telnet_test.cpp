// The telnet codec and the line editor, fed with bytes.
#include <tessera/telnet.hpp>
#include <tessera/terminal.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using tessera::Charset;
using tessera::InputNormalizer;
using tessera::LineEditor;
using tessera::OutputTranslator;
using tessera::Pager;
using tessera::ShownText;
using tessera::TelnetCodec;

namespace {

const std::string IAC = "\xff";

struct Peer {
    std::string data, sent;
    int width = 0, height = 0;
    std::string type;
    TelnetCodec codec{TelnetCodec::Events{
        .data = [this](std::string_view b) { data.append(b); },
        .send = [this](std::string_view b) { sent.append(b); },
        .windowSize = [this](int w, int h) { width = w, height = h; },
        .terminalType = [this](std::string_view t) { type = t; },
        .command = nullptr,
    }};
};

TEST(Telnet, OpeningNegotiationAndAnswers) {
    Peer p;
    p.codec.Start();
    EXPECT_THAT(p.sent, HasSubstr("\xff\xfb\x01"));  // WILL ECHO
    EXPECT_THAT(p.sent, HasSubstr("\xff\xfb\x03"));  // WILL SGA
    EXPECT_THAT(p.sent, HasSubstr("\xff\xfd\x18"));  // DO TTYPE
    EXPECT_THAT(p.sent, HasSubstr("\xff\xfd\x1f"));  // DO NAWS
    p.sent.clear();
    p.codec.Receive("\xff\xfb\x18");  // WILL TTYPE: the host asks for it
    EXPECT_EQ(p.sent, std::string("\xff\xfa\x18\x01\xff\xf0", 6));
    p.codec.Receive(std::string("\xff\xfa\x18\x00xterm-256color\xff\xf0", 20));
    EXPECT_EQ(p.type, "xterm-256color");
    // A width of 255 comes doubled inside the subnegotiation.
    p.codec.Receive(std::string("\xff\xfa\x1f\x00\xff\xff\x00\x30\xff\xf0", 10));
    EXPECT_EQ(p.width, 255);
    EXPECT_EQ(p.height, 48);
    EXPECT_EQ(p.data, "");
}

TEST(Telnet, DataIsUndoubledAndOutputDoubled) {
    Peer p;
    p.codec.Receive("a\xff\xff" "b");
    EXPECT_EQ(p.data, "a\xff" "b");
    p.codec.Send("x\xffy");
    EXPECT_EQ(p.sent, "x\xff\xffy");
    // A lone IAC at the end of one packet pairs with the next packet.
    p.data.clear();
    p.codec.Receive("c\xff");
    p.codec.Receive("\xff" "d");
    EXPECT_EQ(p.data, "c\xff" "d");
}

TEST(Telnet, UnknownOptionIsRefusedOnceAndEnvironmentIgnored) {
    Peer p;
    for (int i = 0; i < 5; ++i) p.codec.Receive("\xff\xfb\x27");  // WILL NEW-ENVIRON
    EXPECT_EQ(p.sent, "\xff\xfe\x27");                         // one DONT
    p.sent.clear();
    for (int i = 0; i < 3; ++i) p.codec.Receive("\xff\xfd\x2a");  // DO CHARSET
    EXPECT_EQ(p.sent, "\xff\xfc\x2a");
    p.codec.Receive(std::string("\xff\xfa\x27\x00\x00USER\x01root\xff\xf0", 15));
    EXPECT_EQ(p.data, "");
}

TEST(Telnet, OverlongSubnegotiationIsDroppedAndDataGoesOn) {
    Peer p;
    p.codec.Receive("before ");
    std::string sub = "\xff\xfa\x18" + std::string(20000, 'A') + "\xff\xf0";
    p.codec.Receive(sub);
    p.codec.Receive("after");
    EXPECT_THAT(p.data, HasSubstr("before "));
    EXPECT_THAT(p.data, HasSubstr("after"));
    EXPECT_EQ(p.data.find('A'), std::string::npos) << p.data.size();
}

TEST(Telnet, BinaryModeFollowsTheNegotiation) {
    Peer p;
    p.codec.RequestBinary(true);
    EXPECT_THAT(p.sent, HasSubstr(std::string("\xff\xfb\x00", 3)));
    EXPECT_THAT(p.sent, HasSubstr(std::string("\xff\xfd\x00", 3)));
    p.codec.Receive(std::string("\xff\xfd\x00\xff\xfb\x00", 6));  // DO, WILL BINARY
    EXPECT_TRUE(p.codec.BinaryOut());
    EXPECT_TRUE(p.codec.BinaryIn());
    p.codec.RequestBinary(false);
    p.codec.Receive(std::string("\xff\xfe\x00\xff\xfc\x00", 6));
    EXPECT_FALSE(p.codec.BinaryOut());
    EXPECT_FALSE(p.codec.BinaryIn());
}

TEST(Normalizer, EveryLineEndBecomesOneCarriageReturn) {
    struct Case {
        std::vector<std::string> packets;
        std::string expected;
    } cases[] = {
        {{"a\r\nb\r\n"}, "a\rb\r"},
        {{std::string("a\r\0b\r\0", 6)}, "a\rb\r"},
        {{"a\nb\n"}, "a\rb\r"},
        {{"a\r", "\nb"}, "a\rb"},  // CR LF split across packets
        {{"a\r\r\n"}, "a\r\r"},    // an empty line after the first
        {{std::string("x\0y", 3)}, "xy"},
    };
    for (auto& c : cases) {
        InputNormalizer n;
        std::string out;
        for (auto& p : c.packets) out += n(p);
        EXPECT_EQ(out, c.expected) << ::testing::PrintToString(c.packets);
    }
}

// Feeds normalized input; returns the lines and the echo.
std::pair<std::vector<std::string>, std::string> Edit(LineEditor& e, std::string_view input) {
    std::vector<std::string> lines;
    std::string echo;
    while (!input.empty()) {
        auto line = e.Feed(input, echo);
        if (line) lines.push_back(*line);
    }
    return {lines, echo};
}

TEST(LineEditor, EditingKeysAndFiltering) {
    struct Case {
        std::string input;
        std::string line;
        std::string echo;
    } cases[] = {
        {"abc\r", "abc", "abc\r\n"},
        {"abx\bc\r", "abc", "abx\b \bc\r\n"},
        {"abx\x7f" "c\r", "abc", "abx\b \bc\r\n"},
        {"\b\bok\r", "ok", "ok\r\n"},  // nothing to take back
        {"wrong\x15right\r", "right", "wrong\b \b\b \b\b \b\b \b\b \bright\r\n"},
        {"one two\x17three\r", "one three", "one two\b \b\b \b\b \bthree\r\n"},
        {"a\x01\x02\x07" "b\r", "ab", "ab\r\n"},
        {"le\x1b[Dft\x1bOA\r", "left", "left\r\n"},
        {"tab\there\r", "tab here", "tab here\r\n"},
        {"caf\xc3\xa9\b!\r", "caf!", "caf\xc3\xa9\b \b!\r\n"},  // a UTF-8 character goes whole
    };
    for (auto& c : cases) {
        LineEditor e;
        auto [lines, echo] = Edit(e, c.input);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(c.input);
        EXPECT_EQ(lines[0], c.line) << ::testing::PrintToString(c.input);
        EXPECT_EQ(echo, c.echo) << ::testing::PrintToString(c.input);
    }
}

// 8-bit controls: a UTF-8 terminal keeps well-formed characters other than
// C1 (a raw 0x9B would be CSI to some terminals); a CP437 terminal keeps
// every byte of 0x80 and above, its letters and box characters.
TEST(LineEditor, EightBitControlsStopAtTheInputFilter) {
    struct Case {
        Charset charset;
        std::string input;
        std::string line;
    } cases[] = {
        {Charset::Utf8, "a\x9b" "2Jb\r", "a2Jb"},
        {Charset::Utf8, "a\xc2\x9b" "b\xc2\x9d" "c\r", "abc"},  // C1 as UTF-8 characters
        {Charset::Utf8, "M\xc3\xbcller \xe2\x82\xac\r", "M\xc3\xbcller \xe2\x82\xac"},
        {Charset::Utf8, "x\xc3y\xed\xa0\x80z\xc0\xafw\r", "xyzw"},  // cut short, surrogate, overlong
        {Charset::Cp437, "M\x81ller \x9b\xc9\xcd\r", "M\x81ller \x9b\xc9\xcd"},
        {Charset::Cp437, "a\x1b[2Jb\x07\r", "ab"},
    };
    for (auto& c : cases) {
        LineEditor e;
        e.SetCharset(c.charset);
        auto [lines, echo] = Edit(e, c.input);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(c.input);
        EXPECT_EQ(lines[0], c.line) << ::testing::PrintToString(c.input);
        EXPECT_EQ(echo, c.line + "\r\n") << ::testing::PrintToString(c.input);
    }
    LineEditor cp437;
    cp437.SetCharset(Charset::Cp437);
    auto [lines, echo] = Edit(cp437, "\x81\x82\b\r");
    EXPECT_EQ(lines, std::vector<std::string>{"\x81"}) << "a CP437 character is one byte to take back";
}

// The sequences callers sent one another: clear screen, window title,
// clipboard write (OSC 52), device strings, 8-bit CSI, bells.
TEST(ShownText, NoControlOrSequenceOfAnotherUserReachesATerminal) {
    struct Case {
        Charset charset;
        std::string text;
        std::string shown;
    } cases[] = {
        {Charset::Utf8, "plain\r\nline\ttab", "plain\r\nline\ttab"},
        {Charset::Utf8, "a\x1b[2J\x1b[Hb", "ab"},
        {Charset::Utf8, "t\x1b]0;owned\x07u", "tu"},
        {Charset::Utf8, "c\x1b]52;c;ZXZpbA==\x1b\\d", "cd"},
        {Charset::Utf8, "e\x1bP+q544e\x1b\\f\x1b_apc\x1b\\g", "efg"},
        {Charset::Utf8, "h\x1b" "7\x1b(0i\x1b", "hi"},
        {Charset::Utf8, "j\x1b]2;no end\nk", "j\nk"},  // an unended string stops at the line end
        {Charset::Utf8, "\x07\x08\x0c\x7f\x0em", "m"},
        {Charset::Utf8, "n\xc2\x9b" "2Jo\xc2\x9d" "0;x\xc2\x9cp", "nop"},  // C1 CSI, OSC, ST
        {Charset::Utf8, "q\x9b" "2Jr", "q\xef\xbf\xbd" "2Jr"},  // a stray byte is no control
        {Charset::Utf8, "M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac"},
        {Charset::Cp437, "M\x81ller \x9b\x9d\xc9", "M\x81ller \x9b\x9d\xc9"},
        {Charset::Cp437, "s\x1b]0;title\x07t\x1b[31mu", "stu"},
    };
    for (auto& c : cases)
        EXPECT_EQ(ShownText(c.text, c.charset), c.shown) << ::testing::PrintToString(c.text);
}

TEST(LineEditor, StopsAfterEachLineHidesPasswordsAndBoundsTheLength) {
    LineEditor e(8);
    std::string_view input = "Sysop\rsecret\rnext";
    std::string echo;
    auto first = e.Feed(input, echo);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "Sysop");
    EXPECT_EQ(input, "secret\rnext");  // left for after the prompt changes
    e.SetHidden(true);
    echo.clear();
    auto second = e.Feed(input, echo);
    EXPECT_EQ(*second, "secret");
    EXPECT_EQ(echo, "\r\n");
    e.SetHidden(false);
    echo.clear();
    EXPECT_FALSE(e.Feed(input, echo));
    EXPECT_EQ(e.partial(), "next");

    LineEditor bounded(4);
    auto [lines, bell] = Edit(bounded, "abcdefgh\r");
    EXPECT_EQ(lines, std::vector<std::string>{"abcd"});
    EXPECT_EQ(bell, "abcd\a\r\n");  // one bell, not one per byte
}

// Typing past the wrap column ends the line at its last blank and carries
// the word begun onto the next one; the screen loses the word from the end
// of the line it left.
TEST(LineEditor, WrapsAtTheLastBlankAsHeTypes) {
    struct Case {
        Charset charset;
        std::string input;
        std::vector<std::string> lines;
        std::string echo;
    } cases[] = {
        {Charset::Utf8, "one two three\r", {"one two", "three"}, "one two th\b \b\b \b\r\nthree\r\n"},
        {Charset::Utf8, "abcdefghijkl\r", {"abcdefghij", "kl"}, "abcdefghij\r\nkl\r\n"},  // no blank: cut at the edge
        {Charset::Utf8, "abcdefghij  x\r", {"abcdefghij", " x"}, "abcdefghij\r\n x\r\n"},  // a blank at the edge ends it
        {Charset::Utf8, "Gr\xc3\xbc\xc3\x9f" "e an \xc3\xa4\xc3\xb6\r", {"Gr\xc3\xbc\xc3\x9f" "e an", "\xc3\xa4\xc3\xb6"},
         "Gr\xc3\xbc\xc3\x9f" "e an \xc3\xa4\b \b\r\n\xc3\xa4\xc3\xb6\r\n"},  // columns, not bytes
        {Charset::Cp437, "Gr\x81\xe1" "e an \x84\x94\r", {"Gr\x81\xe1" "e an", "\x84\x94"}, "Gr\x81\xe1" "e an \x84\b \b\r\n\x84\x94\r\n"},
    };
    for (auto& c : cases) {
        LineEditor e;
        e.SetCharset(c.charset);
        e.SetWrap(10);
        std::vector<std::string> lines;
        std::vector<bool> wrapped;
        std::string echo;
        std::string_view input = c.input;
        while (!input.empty()) {
            auto line = e.Feed(input, echo);
            if (!line) continue;
            lines.push_back(*line);
            wrapped.push_back(e.wrapped());
            if (e.wrapped()) echo += e.Redraw();  // as the door does after the next prompt
        }
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.input);
        EXPECT_EQ(echo, c.echo) << ::testing::PrintToString(c.input);
        EXPECT_EQ(wrapped, (std::vector<bool>{true, false})) << ::testing::PrintToString(c.input);
    }
}

TEST(OutputTranslator, LineEndsBecomeCrLf) {
    struct Case {
        std::vector<std::string> chunks;
        std::string expected;
    } cases[] = {
        {{"a\nb"}, "a\r\nb"},
        {{"a\rb"}, "a\r\nb"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"a\r", "\nb"}, "a\r\nb"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"\r\r\n"}, "\r\n\r\n"},
        {{"a\r", "b\nc"}, "a\r\nb\r\nc"},  // text after a CR: a line feed is a line end again
        {{"\x1b[1mbold\x1b[0m"}, "\x1b[1mbold\x1b[0m"},
    };
    for (auto& c : cases) {
        OutputTranslator t;
        std::string out;
        for (auto& chunk : c.chunks) t(chunk, out);
        EXPECT_EQ(out, c.expected) << ::testing::PrintToString(c.chunks);
    }
}

// A screen of 5 lines: 4 lines, then the prompt.
TEST(Pager, HoldsAfterAScreenfulAndGoesOnAsAnswered) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "l" + std::to_string(i) + "\r\n";
    text += "Answer? ";
    const std::string erase = "\r" + std::string(6, ' ') + "\r";
    struct Case {
        char key;
        std::string after;  // what the key lets out
    } cases[] = {
        {' ', erase + "l5\r\nl6\r\nl7\r\nl8\r\n[more]"},
        {'\r', erase + "l5\r\nl6\r\nl7\r\nl8\r\n[more]"},
        {'n', erase + "l5\r\nl6\r\nl7\r\nl8\r\nl9\r\nl10\r\nAnswer? "},
        {'S', erase + "Answer? late\r\n"},  // the question after the text is still asked
    };
    for (auto& c : cases) {
        Pager p;
        p.Configure(5, "[more]");
        std::string out;
        p.Write(text, out);
        EXPECT_EQ(out, "l1\r\nl2\r\nl3\r\nl4\r\n[more]");
        ASSERT_TRUE(p.waiting());
        out.clear();
        p.Write("late\r\n", out);  // held behind the rest
        EXPECT_EQ(out, "");
        p.Answer(c.key, out);
        EXPECT_EQ(out.substr(0, c.after.size()), c.after) << c.key;
    }

    // The prompt that follows the long text as a piece of its own is kept
    // whole on S, its first lines too.
    Pager prompt;
    prompt.Configure(5, "[more]");
    std::string shown;
    prompt.Write(text.substr(0, text.find("Answer?")), shown);
    prompt.Write("\r\nArticle 7: Topic\r\nAnswer? ", shown);
    shown.clear();
    prompt.Answer('s', shown);
    EXPECT_EQ(shown, erase + "\r\nArticle 7: Topic\r\nAnswer? ");

    Pager nonStop;
    nonStop.Configure(5, "[more]");
    std::string out;
    nonStop.Write(text, out);
    nonStop.Answer('N', out);
    out.clear();
    nonStop.Write(text, out);
    EXPECT_EQ(out, text) << "N goes on until his next line";
    nonStop.Rest();
    out.clear();
    nonStop.Write(text, out);
    EXPECT_TRUE(nonStop.waiting());

    Pager off;
    off.Configure(0, "[more]");
    out.clear();
    off.Write(text, out);
    EXPECT_EQ(out, text);
    EXPECT_FALSE(off.waiting());
}

}  // namespace
