/*
 * Converts between the fixed-layout byte records of the wire and the client's ArticleBuffer and
 * BrowserEntry. Small put and get helpers handle one field each, and the pack and unpack functions
 * place them at fixed offsets, so the header's two directions must change together. Texts stay
 * blank-padded after unpacking; TrimRight and Printable prepare them for comparison or display.
 * The rest converts OLE dates and colour words, and nothing here keeps state between calls.
 */
#include "article_records.hpp"

#include <QTimeZone>

#include <cmath>
#include <cstring>

namespace talvo {
namespace {

void Put16(char* at, int16_t v) {
    at[0] = static_cast<char>(v & 0xff);
    at[1] = static_cast<char>((v >> 8) & 0xff);
}
int16_t Get16(const char* at) {
    // The uint8_t casts stop a byte of 0x80 or more from sign-extending over the other half. Bytes
    // FE FF give 0xFFFE, which is -2.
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
void PutText(char* at, int width, const QString& s) {
    std::memset(at, ' ', static_cast<size_t>(width));
    QByteArray b = s.toLatin1();
    // Latin-1 is one byte per character, so a long text is cut at exactly width characters; a
    // shorter one keeps the blanks set above.
    std::memcpy(at, b.constData(), static_cast<size_t>(std::min<qsizetype>(b.size(), width)));
}
QString GetText(const char* at, int width) { return QString::fromLatin1(at, width); }
void PutFlag(char* at, bool on) { Put16(at, on ? -1 : 0); }
bool GetFlag(const char* at) { return (Get16(at) & 1) != 0; }

const QDate kOleEpoch(1899, 12, 30);
constexpr double kOleMin = -657434.0;   // 1 Jan 100
constexpr double kOleMax = 2958465.99999;  // 31 Dec 9999

}  // namespace

std::array<char, kArticleHeaderSize> PackHeader(const ArticleBuffer& a) {
    std::array<char, kArticleHeaderSize> h{};
    char* p = h.data();
    Put16(p + 0, a.Number);
    std::memcpy(p + 2, &a.DateCreated, 8);  // this machine is little-endian, as the wire
    PutFlag(p + 10, a.Direct);
    PutFlag(p + 12, a.ClassAccess);
    PutFlag(p + 14, a.Permanent);
    PutFlag(p + 16, a.Email);
    PutFlag(p + 18, a.ShowCS);
    PutFlag(p + 20, a.ShowAA);
    PutFlag(p + 22, a.RTFAvailable);
    Put16(p + 24, a.Lifetime);
    Put32(p + 26, a.BackgroundColor);
    PutText(p + 30, 16, a.ClassKey);
    PutText(p + 46, 40, a.Topic);
    PutText(p + 86, 30, a.From);
    // The last field ends at 116 + 13 = 129, which is kArticleHeaderSize; a wider field would
    // write past the array.
    PutText(p + 116, 13, a.AttachName);
    return h;
}

bool UnpackHeader(std::span<const char> bytes, ArticleBuffer& a) {
    // The size check guards all the fixed offsets below; on false, the caller's buffer is
    // unchanged.
    if (bytes.size() != kArticleHeaderSize) return false;
    const char* p = bytes.data();
    ArticleBuffer r;
    r.Number = Get16(p + 0);
    std::memcpy(&r.DateCreated, p + 2, 8);
    r.Direct = GetFlag(p + 10);
    r.ClassAccess = GetFlag(p + 12);
    r.Permanent = GetFlag(p + 14);
    r.Email = GetFlag(p + 16);
    r.ShowCS = GetFlag(p + 18);
    r.ShowAA = GetFlag(p + 20);
    r.RTFAvailable = GetFlag(p + 22);
    r.Lifetime = Get16(p + 24);
    r.BackgroundColor = Get32(p + 26);
    r.ClassKey = GetText(p + 30, 16);
    r.Topic = GetText(p + 46, 40);
    r.From = GetText(p + 86, 30);
    r.AttachName = GetText(p + 116, 13);
    a = r;
    return true;
}

std::optional<BrowserEntry> UnpackTopic(std::span<const char> bytes) {
    if (bytes.size() != kArticleTopicSize) return std::nullopt;
    BrowserEntry e;
    e.Number = Get16(bytes.data());
    e.Topic = GetText(bytes.data() + 2, 40);
    e.IsNew = Get16(bytes.data() + 42) != 0;
    return e;
}

// The topic arrives padded to 40 characters, so it must be trimmed before it can match.
bool IsRefused(const BrowserEntry& e) { return e.Number == 0 && TrimRight(e.Topic) == QLatin1String("Access Denied"); }

std::optional<QDateTime> FromOleDate(double ole) {
    if (!std::isfinite(ole) || ole < kOleMin || ole > kOleMax) return std::nullopt;
    // Before the epoch the fraction still counts forward from midnight.
    double days = std::trunc(ole);
    // For -1.25, trunc gives -1 (29 Dec 1899) and the fraction 0.25 gives 06:00.
    double fraction = std::fabs(ole - days);
    qint64 ms = std::llround(fraction * 86400000.0);
    // A fraction just under 1 can round up to 86400000, which is not a valid time of day, so it
    // stays at the day's last millisecond.
    if (ms >= 86400000) ms = 86399999;
    QDate date = kOleEpoch.addDays(static_cast<qint64>(days));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

double ToOleDate(const QDateTime& when) {
    double days = static_cast<double>(kOleEpoch.daysTo(when.date()));
    double fraction = when.time().msecsSinceStartOfDay() / 86400000.0;
    // Mirrors FromOleDate: 29 Dec 1899 06:00 is day -1 and becomes -1 - 0.25 = -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

// Red is the low byte, so 0x0000FF is pure red; the top byte is ignored.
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

QString ListLine(int16_t number, const QString& topic) {
    // Printable also replaces tabs, so the separator is the line's only tab.
    return QStringLiteral(" ") + QString::number(number) + QChar('\t') + Printable(topic);
}

}  // namespace talvo
