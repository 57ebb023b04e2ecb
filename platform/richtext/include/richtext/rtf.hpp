#pragma once
// RTF reading and writing for a QTextDocument.  What is read, what is
// written and what is dropped, and the bounds on bad input: RTF.md beside
// this folder.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextFormat>

class QTextCursor;
class QTextDocument;

namespace richtext {

// The page a document is laid out on, in twips (1/1440 inch).
struct PageSetup {
    int width = 12000;
    int height = 15000;
    int margin_left = 1440;
    int margin_top = 1440;
    int margin_right = 1440;
    int margin_bottom = 1440;
    bool operator==(const PageSetup&) const = default;
};

// What a document carries besides its text.
struct DocumentSettings {
    PageSetup page;
    QColor background;      // invalid when the document names none
    bool has_page = false;  // the RTF gave a paper size or margins
};

struct RtfImportResult {
    bool ok = false;
    QString error;            // set when !ok: why nothing was imported
    DocumentSettings settings;
    QStringList warnings;     // what was cut short or left out of a readable file
};

// A picture keeps the bytes it was read from (QByteArray) and their kind
// ("PNG" or "JPEG") in its QTextImageFormat, so that export writes them back
// as they came.  A picture without them is written as PNG.
constexpr int kImageBytesProperty = QTextFormat::UserProperty + 0x61;
constexpr int kImageKindProperty = QTextFormat::UserProperty + 0x62;

// Bounds that make a hostile file cost bounded time and memory.
constexpr qsizetype kMaxRtfBytes = 64 * 1024 * 1024;
constexpr int kMaxGroupDepth = 512;   // deeper groups share the state of this level
constexpr int kMaxTableColumns = 64;  // further cells of a row join the last one
constexpr int kMaxCellParagraphs = 1000;  // a row with a longer cell goes on in further rows
constexpr int kMaxFontPoints = 1638;

// Inserts the RTF at the cursor (which the insertion moves).  A result that
// is not ok leaves the document as it was.
RtfImportResult ImportRtf(const QByteArray& rtf, QTextCursor& cursor);

// Replaces the whole document.
RtfImportResult ImportRtf(const QByteArray& rtf, QTextDocument& doc);

// The whole document as RTF, with its page and background.
QByteArray ExportRtf(const QTextDocument& doc, const DocumentSettings& settings);

}  // namespace richtext
