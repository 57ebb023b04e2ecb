/*
 * Converts between the board's fixed-width records and the client's structs, with the date, colour
 * and text helpers that go with them. PackHeader and UnpackHeader mirror each other field by
 * field, at offsets looked up by name in the cslink tables, so a field added to one belongs in the
 * other. The unpackers check the byte count before reading and leave texts blank-padded for
 * TrimRight and Printable.
 */
#include "article_records.hpp"

#include <link/board_text.hpp>

#include <QTimeZone>

#include <cmath>
#include <cstring>

namespace talvo {
namespace {

void Put16(char* at, int16_t v) {
    at[0] = static_cast<char>(v & 0xff);
    at[1] = static_cast<char>((v >> 8) & 0xff);
}
// The bytes pass through uint8_t because a signed char of 0xff would widen to -1. Bytes 2c 01 give
// 300, ff ff gives -1.
int16_t Get16(const char* at) {
    return static_cast<int16_t>(static_cast<uint8_t>(at[0]) | static_cast<uint8_t>(at[1]) << 8);
}
void Put32(char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint32_t Get32(const char* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    return v;
}
// Blanks the field first, so a short text needs no separate padding. The length that counts is the
// one after conversion to board text, and whatever exceeds the width is cut off.
void PutText(char* at, int width, const QString& s) {
    std::memset(at, ' ', static_cast<size_t>(width));
    std::string b = tidings_link::ToBoardText(s);
    std::memcpy(at, b.data(), std::min(b.size(), static_cast<size_t>(width)));
}
// Record texts are in the board's code page, as the link's texts are.
QString GetText(const char* at, int width) { return tidings_link::FromBoardText(std::string(at, static_cast<size_t>(width))); }
void PutFlag(char* at, bool on) { Put16(at, on ? -1 : 0); }
bool GetFlag(const char* at) { return (Get16(at) & 1) != 0; }

consteval int HeaderAt(std::string_view field) {
    return cslink::records::OffsetOf(cslink::records::kArticleHeader, field);
}
consteval int HeaderWidth(std::string_view field) {
    return cslink::records::WidthOf(cslink::records::kArticleHeader, field);
}

const QDate kOleEpoch(1899, 12, 30);
constexpr double kOleMin = -657434.0;   // 1 Jan 100
constexpr double kOleMax = 2958465.99999;  // 31 Dec 9999

}  // namespace

std::array<char, kArticleHeaderSize> PackHeader(const ArticleBuffer& a) {
    // Value-initialised, so that bytes no field covers go out as zero and not as stack contents.
    std::array<char, kArticleHeaderSize> h{};
    char* p = h.data();
    Put16(p + HeaderAt("Number"), a.Number);
    std::memcpy(p + HeaderAt("Created"), &a.DateCreated, 8);  // this machine is little-endian, as the wire
    PutFlag(p + HeaderAt("Direct"), a.Direct);
    PutFlag(p + HeaderAt("ClassAccess"), a.ClassAccess);
    PutFlag(p + HeaderAt("Permanent"), a.Permanent);
    PutFlag(p + HeaderAt("Email"), a.Email);
    PutFlag(p + HeaderAt("ShowCS"), a.ShowCS);
    PutFlag(p + HeaderAt("ShowAA"), a.ShowAA);
    PutFlag(p + HeaderAt("RTFAvailable"), a.RTFAvailable);
    Put16(p + HeaderAt("Lifetime"), a.Lifetime);
    Put32(p + HeaderAt("BackgroundColor"), a.BackgroundColor);
    PutText(p + HeaderAt("ClassKey"), HeaderWidth("ClassKey"), a.ClassKey);
    PutText(p + HeaderAt("Topic"), HeaderWidth("Topic"), a.Topic);
    PutText(p + HeaderAt("From"), HeaderWidth("From"), a.From);
    PutText(p + HeaderAt("AttachName"), HeaderWidth("AttachName"), a.AttachName);
    return h;
}

bool UnpackHeader(std::span<const char> bytes, ArticleBuffer& a) {
    if (bytes.size() != kArticleHeaderSize) return false;
    const char* p = bytes.data();
    // Fields are gathered in a local buffer and assigned at the end, so the caller's buffer stays
    // untouched when the size check fails.
    ArticleBuffer r;
    r.Number = Get16(p + HeaderAt("Number"));
    std::memcpy(&r.DateCreated, p + HeaderAt("Created"), 8);
    r.Direct = GetFlag(p + HeaderAt("Direct"));
    r.ClassAccess = GetFlag(p + HeaderAt("ClassAccess"));
    r.Permanent = GetFlag(p + HeaderAt("Permanent"));
    r.Email = GetFlag(p + HeaderAt("Email"));
    r.ShowCS = GetFlag(p + HeaderAt("ShowCS"));
    r.ShowAA = GetFlag(p + HeaderAt("ShowAA"));
    r.RTFAvailable = GetFlag(p + HeaderAt("RTFAvailable"));
    r.Lifetime = Get16(p + HeaderAt("Lifetime"));
    r.BackgroundColor = Get32(p + HeaderAt("BackgroundColor"));
    r.ClassKey = GetText(p + HeaderAt("ClassKey"), HeaderWidth("ClassKey"));
    r.Topic = GetText(p + HeaderAt("Topic"), HeaderWidth("Topic"));
    r.From = GetText(p + HeaderAt("From"), HeaderWidth("From"));
    r.AttachName = GetText(p + HeaderAt("AttachName"), HeaderWidth("AttachName"));
    a = r;
    return true;
}

std::optional<BrowserEntry> UnpackTopic(std::span<const char> bytes) {
    if (bytes.size() != kArticleTopicSize) return std::nullopt;
    using namespace cslink::records;
    BrowserEntry e;
    e.Number = Get16(bytes.data() + OffsetOf(kArticleTopic, "Number"));
    e.Topic = GetText(bytes.data() + OffsetOf(kArticleTopic, "Topic"), WidthOf(kArticleTopic, "Topic"));
    e.IsNew = Get16(bytes.data() + OffsetOf(kArticleTopic, "IsNew")) != 0;
    return e;
}

std::optional<ReaderEntry> UnpackReader(std::span<const char> bytes) {
    if (bytes.size() != kArticleReaderSize) return std::nullopt;
    ReaderEntry r;
    using cslink::records::kArticleReader;
    using cslink::records::OffsetOf;
    r.Number = Get16(bytes.data() + OffsetOf(kArticleReader, "Number"));
    r.UserId = GetText(bytes.data() + OffsetOf(kArticleReader, "UserId"), cslink::records::WidthOf(kArticleReader, "UserId"));
    std::memcpy(&r.Seen, bytes.data() + OffsetOf(kArticleReader, "Seen"), 8);
    r.How = Get16(bytes.data() + OffsetOf(kArticleReader, "How"));
    return r;
}

QString ReaderDoorText(int16_t how) {
    switch (how) {
    case 1: return QStringLiteral("terminal");
    case 2: return QStringLiteral("client");
    case 3: return QStringLiteral("e-mail copy");
    default: return QStringLiteral("?");
    }
}

// Both tests count, since a real article may bear this topic. The topic arrives padded, so it is
// trimmed before the comparison.
bool IsRefused(const BrowserEntry& e) { return e.Number == 0 && TrimRight(e.Topic) == QLatin1String("Access Denied"); }

// Splits the value into whole days from the epoch and a time of day. 2.75 is 1 January 1900,
// 18:00; -1.25 has days -1 and fraction 0.25, hence 29 December 1899, 06:00.
std::optional<QDateTime> FromOleDate(double ole) {
    if (!std::isfinite(ole) || ole < kOleMin || ole > kOleMax) return std::nullopt;
    // Before the epoch the fraction still counts forward from midnight.
    double days = std::trunc(ole);
    double fraction = std::fabs(ole - days);
    qint64 ms = std::llround(fraction * 86400000.0);
    // Rounding can reach a full day, which QTime does not accept: a fraction of 0.9999999999
    // rounds to 86400000. The last millisecond is used instead, and the date stays the same.
    if (ms >= 86400000) ms = 86399999;
    QDate date = kOleEpoch.addDays(static_cast<qint64>(days));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

double ToOleDate(const QDateTime& when) {
    double days = static_cast<double>(kOleEpoch.daysTo(when.date()));
    double fraction = when.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction is subtracted, matching FromOleDate: 29 December 1899, 06:00
    // becomes -1 - 0.25 = -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is
// ignored.
QColor ColorOfRgbWord(uint32_t bgr) { return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff); }
uint32_t RgbWordOfColor(const QColor& c) {
    return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 | static_cast<uint32_t>(c.blue()) << 16;
}

QString TrimRight(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == QChar(' ')) --n;
    return s.left(n);
}

QString Printable(const QString& s) {
    QString out = s;
    for (QChar& c : out) {
        ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0)) c = QChar(0xFFFD);
    }
    return out;
}

// Printable replaces a tab inside the topic, so the tab added here stays the only one in the line
// and can separate number from topic.
QString ListLine(int16_t number, const QString& topic) {
    return QStringLiteral(" ") + QString::number(number) + QChar('\t') + Printable(topic);
}

}  // namespace talvo
