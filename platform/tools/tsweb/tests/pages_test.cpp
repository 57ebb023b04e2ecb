// The parts of tsweb's pages that need no board: the board's clean-up rule,
// escaping, HTTP dates and the rich text as HTML.
#include "board_view.hpp"
#include "pages.hpp"
#include "rtf_html.hpp"

#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

namespace {

// Takes month and day as written, from 1. With tm_isdst at -1, mktime works out itself whether
// summer time applies, and the default of noon keeps the date clear of clock changes around
// midnight.
std::time_t Local(int y, int m, int d, int hour = 12) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Days count on packed dates, as the board's clean-up counts them.
TEST(TswebExpiry, CountsAsTheBoardsCleanUp) {
    // The first rows pin the border: at age 15 a lifetime of 15 has run out and one of 16 has not.
    // From 31 January to 1 February the count is 32 + 1 - 31 = 2, though only one day has passed.
    // A permanent article stays whatever its age.
    struct Case {
        std::time_t created, today;
        int16_t lifetime;
        bool permanent, expired;
    } cases[] = {
        {Local(2026, 12, 20), Local(2027, 1, 5), 30, false, false},  // age 15
        {Local(2026, 12, 20), Local(2027, 1, 5), 15, false, true},
        {Local(2026, 12, 20), Local(2027, 1, 5), 16, false, false},
        {Local(2026, 12, 31), Local(2027, 1, 1), 1, false, false},   // age 0
        {Local(2027, 1, 31), Local(2027, 2, 1), 2, false, true},     // a month counts 32 days: age 2
        {Local(2020, 1, 1), Local(2027, 1, 1), 1, true, false},
        {Local(2027, 3, 1), Local(2027, 1, 1), 1, false, false},     // created after today: new
    };
    for (const Case& c : cases)
        EXPECT_EQ(tsweb::ExpiredOn(c.created, c.lifetime, c.permanent, c.today), c.expired)
            << std::ctime(&c.created) << "lifetime " << c.lifetime;
}

TEST(TswebPages, EscapesEveryTextOfTheBoardAndKeepsItsLines) {
    struct Case {
        // Literals are split after a hex escape when the next character is itself a hex digit;
        // "\xdf" followed directly by e would be read as one longer escape. The last row gives its
        // length of 24 because the string would otherwise end at the zero byte inside it.
        std::string in, out;
    } cases[] = {
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a & \"b\"", "a &amp; &quot;b&quot;"},
        {"caf\xe9", "caf\xc3\xa9"},
        // The letters 1252 keeps where Latin-1 has its controls.
        {"Gr\xfc\xdf" "e \x80" "5 \x85 \x93q\x94", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5 \xe2\x80\xa6 \xe2\x80\x9cq\xe2\x80\x9d"},
        {std::string("bell\x07 nul\0 esc\x1b del\x7f end", 24), "bell nul esc del end"},
    };
    for (const Case& c : cases) EXPECT_EQ(tsweb::Escape(c.in), c.out) << c.in;
    tsweb::SetTextCodePage(850);
    EXPECT_EQ(tsweb::Escape("\x81\xd5"), "\xc3\xbc\xc4\xb1");  // u-umlaut, dotless i
    // The code page is global to the process, so it is put back for whatever runs next. The check
    // above is an EXPECT, which carries on after a failure, so this line is still reached.
    tsweb::SetTextCodePage(1252);
    // As the board sends them: each stored CR followed by LF.
    struct Lines {
        // In the second row the LF after each CR goes first, leaving "one\r\ntwo\r\n"; the
        // remaining CR LF pairs then become single line feeds and the last one is trimmed. The
        // final row shows that an LF without a CR is kept.
        std::string sent, shown;
    } lines[] = {
        {"one\r\n<two>\r\n\r\n", "one\n&lt;two&gt;"},  // stored with CR (terminal)
        {"one\r\n\ntwo\r\n\n", "one\ntwo"},               // stored with CR LF (client)
        {"one\r\n\r\ntwo", "one\n\ntwo"},                  // an empty line
        {"one\ntwo", "one\ntwo"},
    };
    for (const Lines& l : lines) EXPECT_EQ(tsweb::PlainTextHtml(l.sent), "<div class=\"text\">" + l.shown + "</div>\n") << l.sent;
}

TEST(TswebPages, HttpDatesGoBothWays) {
    std::time_t t = 1798000000;
    EXPECT_EQ(tsweb::HttpDate(t), "Wed, 23 Dec 2026 04:26:40 GMT");
    EXPECT_EQ(tsweb::ParseHttpDate(tsweb::HttpDate(t)), t);
    // Each text fails at a different point: nothing to read, no comma after the first three
    // letters, GMT missing, an unknown month, and text left over after the 29 characters of a
    // date. The weekday is not checked by the parser, so it plays no part in these results.
    for (const char* bad : {"", "yesterday", "Tue, 24 Dec 2026 02:26:40", "Tue, 24 Foo 2026 02:26:40 GMT",
                            "Tue, 24 Dec 2026 02:26:40 GMT trailing"})
        EXPECT_EQ(tsweb::ParseHttpDate(bad), 0) << bad;
}

// What a hostile RTF carries besides its text never becomes markup.
TEST(TswebRichText, KeepsEmphasisAndDropsEverythingThatCouldRun) {
    // The strings in has must occur somewhere in the HTML and those in hasNot nowhere, not even in
    // the wrapping div. Adding a style attribute to the output would therefore fail the row on
    // colours and fonts.
    struct Case {
        const char* rtf;
        std::vector<std::string> has, hasNot;
    } cases[] = {
        {"{\\rtf1\\ansi {\\b bold}, {\\i it}, {\\ul under} and {\\strike gone}\\par}",
         {"<p><b>bold</b>, <i>it</i>, <u>under</u> and <s>gone</s></p>"}, {}},
        {"{\\rtf1\\ansi <script>alert(1)</script>\\par}", {"&lt;script&gt;alert(1)&lt;/script&gt;"}, {"<script"}},
        {"{\\rtf1\\ansi {\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)\"}{\\fldrslt Click}}\\par}", {"Click"},
         {"javascript", "<a", "href"}},
        {"{\\rtf1\\ansi {\\*\\htmltag <img src=x onerror=alert(2)>}after\\par}", {"after"}, {"<img", "onerror"}},
        {"{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}{\\fonttbl{\\f0 Evil\\'22;}}\\f0\\cf1\\fs48 big red\\par}",
         {"big red"}, {"style", "color", "font", "Evil"}},
        {"{\\rtf1\\ansi \\qc centred\\par\\qr right\\par}", {"<p class=\"c\">centred</p>", "<p class=\"r\">right</p>"}, {}},
        {"{\\rtf1\\ansi {\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082}text\\par}", {"[picture]text"}, {"<img", "data:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        std::optional<std::string> html = tsweb::RtfToHtml(c.rtf);
        // An ASSERT, because the lines below dereference html. It ends the whole test, so later
        // rows do not run after a refusal.
        ASSERT_TRUE(html);
        for (const std::string& h : c.has) EXPECT_THAT(*html, HasSubstr(h));
        for (const std::string& h : c.hasNot) EXPECT_THAT(*html, Not(HasSubstr(h)));
    }
    EXPECT_FALSE(tsweb::RtfToHtml("not rich text at all"));
}

}  // namespace

// The test has its own main because RtfToHtml needs a QGuiApplication, which has to exist before
// the tests run and last until they are done.
int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed.
    // The offscreen one needs no display, so the tests run on a machine without a screen; a value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
