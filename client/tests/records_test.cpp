// The records the client exchanges with the module, byte for byte, and the
// dates in them.
#include "article_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace talvo;

TEST(ArticleHeader, PacksAtTheOffsetsTheModuleReadsAndBack) {
    ArticleBuffer a;
    a.Number = 0x1234;
    a.DateCreated = 45000.5;
    // The flags alternate, so two neighbours swapped in the record would show up in the check
    // below.
    a.Direct = true;
    a.ClassAccess = false;
    a.Permanent = true;
    a.Email = false;
    a.ShowCS = true;
    a.ShowAA = false;
    a.RTFAvailable = true;
    a.Lifetime = 366;
    a.BackgroundColor = 0x00C0FFEE;
    a.ClassKey = QStringLiteral("NEWSEDIT");
    a.Topic = QStringLiteral("Caf") + QChar(0xe9);
    a.From = QStringLiteral("Writer");
    a.AttachName = QStringLiteral("NOTES.ZIP");
    auto h = PackHeader(a);
    // The last field starts at 116 and takes 13 bytes, which ends the record at 129.
    ASSERT_EQ(h.size(), 129u);
    // Numbers go low byte first: 0x1234 is stored as 34 12.
    EXPECT_EQ(uint8_t(h[0]), 0x34);
    EXPECT_EQ(uint8_t(h[1]), 0x12);
    double d;
    // Offset 2 is not aligned for a double, so the bytes are copied out instead of read through a
    // cast pointer.
    std::memcpy(&d, h.data() + 2, 8);
    EXPECT_EQ(d, 45000.5);
    // Flags as -1/0, in the header's order from offset 10.
    const int flags[] = {-1, 0, -1, 0, -1, 0, -1};
    for (int i = 0; i < 7; ++i) {
        int16_t v;
        std::memcpy(&v, h.data() + 10 + 2 * i, 2);
        EXPECT_EQ(v, flags[i]) << "flag at " << 10 + 2 * i;
    }
    // 366 is 0x016E: 0x6E at offset 24 and 0x01 at 25, so 110 + 256.
    EXPECT_EQ(uint8_t(h[24]) | uint8_t(h[25]) << 8, 366);
    // The length is given because the fourth byte is zero and would otherwise end the string after
    // three.
    EXPECT_EQ(std::string(h.data() + 26, 4), std::string("\xEE\xFF\xC0\x00", 4));
    EXPECT_EQ(std::string(h.data() + 30, 16), "NEWSEDIT        ");
    EXPECT_EQ(std::string(h.data() + 46, 5), "Caf\xE9 ");
    EXPECT_EQ(std::string(h.data() + 116, 13), "NOTES.ZIP    ");

    ArticleBuffer b;
    ASSERT_TRUE(UnpackHeader(h, b));
    EXPECT_EQ(b.Number, a.Number);
    EXPECT_EQ(b.Permanent, true);
    EXPECT_EQ(b.ClassAccess, false);
    EXPECT_EQ(b.BackgroundColor, a.BackgroundColor);
    // Unpacking keeps the padding: the topic comes back 40 characters long and equals the original
    // only after TrimRight.
    EXPECT_EQ(TrimRight(b.Topic), a.Topic);
    EXPECT_EQ(b.Topic.size(), 40);
    // Only bit 0 of a received flag counts.
    h[12] = 2;
    // Offset 12 holds ClassAccess, which now reads 2. That is nonzero with bit 0 clear, so a plain
    // nonzero test would wrongly give true; the packed -1 has bit 0 set.
    h[13] = 0;
    ASSERT_TRUE(UnpackHeader(h, b));
    EXPECT_FALSE(b.ClassAccess);
    // A reply of another length is no header and leaves the buffer as it was.
    b.Number = 77;
    // One byte short of 129. The 77 set before it differs from the number in the record, so a
    // partial write would be noticed.
    EXPECT_FALSE(UnpackHeader(std::span<const char>(h.data(), 128), b));
    EXPECT_EQ(b.Number, 77);
}

TEST(ArticleTopic, ReadsNumberTopicAndNewFlagAndKnowsARefusal) {
    // The 44 bytes are a two-byte number, 40 of topic from offset 2 and a two-byte new flag at 42.
    std::string r(44, ' ');
    r[0] = 7;
    r[1] = 0;
    // Replacing exactly as many characters as are inserted keeps the record at 44 bytes and the
    // flag at its offset.
    r.replace(2, 5, "Hello");
    r[42] = 1;
    r[43] = 0;
    auto e = UnpackTopic(std::span<const char>(r.data(), r.size()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Number, 7);
    EXPECT_EQ(e->Topic.size(), 40);
    EXPECT_TRUE(e->IsNew);
    EXPECT_FALSE(IsRefused(*e));
    // The padding stays in the line too: 5 letters and 35 spaces make up the 40.
    EXPECT_EQ(ListLine(e->Number, e->Topic), QStringLiteral(" 7\tHello") + QString(35, QChar(' ')));

    std::string refused(44, ' ');
    // A refusal is a well-formed record with number 0 and the reason in place of the topic, so it
    // unpacks and only IsRefused tells it apart. A record of 43 bytes does not unpack at all.
    refused[0] = refused[1] = 0;
    refused.replace(2, 13, "Access Denied");
    refused[42] = refused[43] = 0;
    auto d = UnpackTopic(std::span<const char>(refused.data(), refused.size()));
    ASSERT_TRUE(d);
    EXPECT_TRUE(IsRefused(*d));
    EXPECT_FALSE(UnpackTopic(std::span<const char>(refused.data(), 43)));
}

// The records' texts are in the board's code page, as every other text the
// link carries: a topic reads the same in the client as at a terminal.
TEST(RecordTexts, AreTheBoardsCodePageBothWays) {
    ArticleBuffer a;
    // The literal is split after \x9f because a hex escape would otherwise take the following e as
    // another digit.
    a.Topic = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e: 5 \xe2\x82\xac");
    auto bytes = PackHeader(a);
    // Each character takes one byte here, ten in all, where UTF-8 would need 14. The euro sign is
    // 0x80, as in Windows-1252.
    EXPECT_EQ(std::string(bytes.data() + 46, 10), std::string("Gr\xfc\xdf" "e: 5 \x80"));
    ArticleBuffer back;
    ASSERT_TRUE(UnpackHeader(std::span<const char>(bytes.data(), bytes.size()), back));
    EXPECT_EQ(TrimRight(back.Topic), a.Topic);
    std::string topic(44, ' ');
    topic[0] = 3;
    topic[1] = 0;
    topic.replace(2, 4, "\x80 \x93x");
    topic[42] = topic[43] = 0;
    auto e = UnpackTopic(std::span<const char>(topic.data(), topic.size()));
    ASSERT_TRUE(e);
    EXPECT_EQ(TrimRight(e->Topic), QString::fromUtf8("\xe2\x82\xac \xe2\x80\x9cx"));
}

TEST(OleDate, ConvertsBothWaysAndRefusesWhatIsOutsideItsRange) {
    // A date is a count of days from 1899-12-30 with the time as its fraction: 2.5 is two days on,
    // at noon. 2958466 is one day past the last accepted date.
    struct Case {
        double ole;
        const char* when;  // empty: no date
    } cases[] = {
        {0.0, "1899-12-30 00:00"},
        {2.5, "1900-01-01 12:00"},
        {-1.25, "1899-12-29 06:00"},  // before the epoch the fraction still counts forward
        {45000.75, "2023-03-15 18:00"},
        {2958465.0, "9999-12-31 00:00"},
        {2958466.0, ""},
        {-700000.0, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases) {
        auto when = FromOleDate(c.ole);
        if (!*c.when) {
            EXPECT_FALSE(when) << c.ole;
            // An empty result must not be dereferenced by the checks that follow.
            continue;
        }
        ASSERT_TRUE(when) << c.ole;
        EXPECT_EQ(when->toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString(), c.when) << c.ole;
        // The tolerance of 1e-6 day is under a tenth of a second. For -1.25 the way back must
        // again give day -1 with a fraction of .25, not -0.75.
        EXPECT_NEAR(ToOleDate(*when), c.ole, 1e-6) << c.ole;
    }
}

TEST(Printable, ControlCharactersAndEscapesAreNotPassedOn) {
    // Covers escape, carriage return, line feed and 0x9b, the single-character form of the escape
    // and bracket that open a terminal sequence.
    QString topic = QStringLiteral("red \x1b[31mtext\r\nend") + QChar(0x9b) + QStringLiteral("<b>x</b>");
    QString shown = Printable(topic);
    for (QChar c : shown) EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>x</b>")));  // shown as it stands, in plain-text labels
    // Equal length means that control characters are replaced one for one, not dropped.
    EXPECT_EQ(shown.size(), topic.size());
}
