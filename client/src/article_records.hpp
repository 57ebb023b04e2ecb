#pragma once
// The two records the client reads from the module and the header it sends
// back, with the client's own working copies (ArticleBuffer, BrowserEntry).
// Records are little-endian; texts are blank-padded without a terminator;
// flags travel as 16-bit -1/0 and only bit 0 counts when read.
#include <QColor>
#include <QDateTime>
#include <QString>

#include <cslink/records.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace talvo {

inline constexpr int kArticleHeaderSize = static_cast<int>(cslink::records::SizeOf(cslink::records::kArticleHeader));
inline constexpr int kArticleTopicSize = static_cast<int>(cslink::records::SizeOf(cslink::records::kArticleTopic));
inline constexpr QChar kFailedMark = QChar(236);

struct ArticleBuffer {
    int16_t Number = 0;
    double DateCreated = 0;  // OLE automation date: days since 30 Dec 1899, time as the fraction
    bool Direct = true, ClassAccess = true, Permanent = false, Email = false;
    bool ShowCS = true, ShowAA = true, RTFAvailable = true;
    int16_t Lifetime = 1;
    uint32_t BackgroundColor = 0xFFFFFF;  // 0x00BBGGRR
    QString ClassKey, Topic, From, AttachName;  // as received, blank-padded
};

struct BrowserEntry {
    int16_t Number = 0;
    QString Topic;  // 40 characters, as received
    bool IsNew = false;
};

std::array<char, kArticleHeaderSize> PackHeader(const ArticleBuffer& a);
// False when `bytes` is not one whole header.
bool UnpackHeader(std::span<const char> bytes, ArticleBuffer& a);
// Nothing when `bytes` is not one whole topic record.
std::optional<BrowserEntry> UnpackTopic(std::span<const char> bytes);
// One reader of an article, for editors: who, when he first saw it, and
// where (1 terminal, 2 client, 3 e-mail copy).
inline constexpr int kArticleReaderSize = static_cast<int>(cslink::records::SizeOf(cslink::records::kArticleReader));
struct ReaderEntry {
    int16_t Number = 0;
    QString UserId;  // 30 characters, as received
    double Seen = 0; // OLE automation date
    int16_t How = 0;
};
std::optional<ReaderEntry> UnpackReader(std::span<const char> bytes);
QString ReaderDoorText(int16_t how);

// The module's answer for an article the caller may not see.
bool IsRefused(const BrowserEntry& e);

// OLE automation dates.  Nothing outside the years 100 to 9999 or for a NaN.
std::optional<QDateTime> FromOleDate(double ole);
double ToOleDate(const QDateTime& when);

QColor ColorOfRgbWord(uint32_t bgr);
uint32_t RgbWordOfColor(const QColor& color);

QString TrimRight(const QString& s);
// Control characters (C0, DEL, C1) as a replacement character: a topic or
// name from the server is shown, never interpreted.
QString Printable(const QString& s);
// " 12<TAB>topic": the browser's and the selection list's line.
QString ListLine(int16_t number, const QString& topic);
// A field is set when its first character is not a blank.
inline bool IsSet(const QString& field) { return !field.isEmpty() && field[0] != QChar(' '); }

}  // namespace talvo
