// The RTF writer: writes what the reader reads, nothing it would drop.
#include "richtext/rtf.hpp"

#include <dos/code_pages.hpp>
#include "richtext/paragraph_frame.hpp"
#include "units.hpp"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <cmath>

namespace richtext {
namespace {

// Rounds to the nearest whole twip, so 96 pixels give 1440 and a width below a thirtieth of a
// pixel gives 0.
int Twips(double pixels) { return PixelsToTwips(pixels); }

// Serves one export: Write appends to out_ and first_paragraph_ is not set back, so a second call
// on the same object would repeat the first output. The document and settings are held by
// reference and must outlive the object.
class Writer {
public:
    Writer(const QTextDocument& doc, const DocumentSettings& settings) : doc_(doc), settings_(settings) {
        // Turns the upper half of the code page round, from character to byte. U+20AC sits at
        // index 0 of the half and so maps to 0x80. Entries of 0xFFFD mark bytes without a
        // character and are left out.
        const char16_t* high = dos::CodePageHighHalf(1252);
        for (int i = 0; i < 128; ++i)
            if (high[i] != 0xFFFD) cp1252_.insert(high[i], static_cast<uint8_t>(0x80 + i));
    }

    QByteArray Write();

private:
    // Has to run before the header is written, because the font and colour tables stand ahead of
    // the text that refers to them by number.
    void CollectTables();
    int FontIndex(const QString& family);
    int ColorIndex(const QColor& c);
    void WriteFrame(const QTextFrame* frame, bool in_table);
    void WriteTable(const QTextTable* table);
    void WriteParagraph(const QTextBlock& block, bool in_table, const char* end);
    void WriteParagraphFormat(const QTextBlockFormat& f, bool in_table);
    void WriteCharFormat(const QTextCharFormat& f);
    void WriteText(const QString& text);
    void WriteImage(const QTextImageFormat& f);
    static QString FamilyOf(const QTextCharFormat& f) {
        QStringList fams = f.fontFamilies().toStringList();
        return fams.isEmpty() ? QString() : fams.first();
    }

    const QTextDocument& doc_;
    const DocumentSettings& settings_;
    QByteArray out_;
    // A family's position here is its \f number; font_index_ holds the same pairs for lookup by
    // name, so the two must grow together.
    QStringList fonts_;
    QHash<QString, int> font_index_;
    // Colour i of this list has number i + 1 in the text, since entry 0 of the RTF table is taken.
    // color_index_ stores the shifted number.
    QList<QColor> colors_;
    QHash<QRgb, int> color_index_;
    QHash<char16_t, uint8_t> cp1252_;
    // True until WriteParagraph has run once. It keeps a page break off the very first paragraph
    // and lets the one empty block of an empty document be written.
    bool first_paragraph_ = true;
};

// Returns the number of a family and appends it if it is new. A family first seen after the font
// table was written would get a number the header doesn't define, hence the earlier pass in
// CollectTables.
int Writer::FontIndex(const QString& family) {
    auto it = font_index_.constFind(family);
    if (it != font_index_.constEnd()) return *it;
    int i = fonts_.size();
    fonts_ << family;
    font_index_.insert(family, i);
    return i;
}

int Writer::ColorIndex(const QColor& c) {
    // rgb() leaves the alpha out, so colours that differ only in transparency share one entry.
    QRgb key = c.rgb();
    auto it = color_index_.constFind(key);
    if (it != color_index_.constEnd()) return *it;
    colors_ << c;
    int i = colors_.size();  // entry 0 of the table is "automatic"
    color_index_.insert(key, i);
    return i;
}

void Writer::CollectTables() {
    // Registered first to get number 0, the font that \deff0 names and that text without a family
    // falls back to.
    FontIndex(doc_.defaultFont().family());
    for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextCharFormat f = it.fragment().charFormat();
            QString fam = FamilyOf(f);
            if (!fam.isEmpty()) FontIndex(fam);
            // The same tests guard \cf and \highlight in WriteCharFormat; if the two places
            // differ, a colour number may be missing from the table.
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
                ColorIndex(f.foreground().color());
            if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
                ColorIndex(f.background().color());
        }
    }
}

QByteArray Writer::Write() {
    CollectTables();
    out_.reserve(4096);
    out_ += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (int i = 0; i < fonts_.size(); ++i) {
        out_ += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
        // Family names go through WriteText so that braces, backslashes and non-ASCII letters are
        // escaped as in the body.
        WriteText(fonts_[i]);
        out_ += ";}";
    }
    // The semicolon right after \colortbl closes the empty entry 0; the first collected colour is
    // therefore number 1.
    out_ += "}\n{\\colortbl;";
    for (const QColor& c : colors_)
        out_ += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue" +
                QByteArray::number(c.blue()) + ";";
    out_ += "}\n";
    if (settings_.background.isValid()) {
        const QColor& c = settings_.background;
        // Red goes in the lowest byte, the reverse of QRgb. For 200, 220, 255 the sum is 200 +
        // 56320 + 16711680 = 16768200.
        int bgr = c.red() | (c.green() << 8) | (c.blue() << 16);
        out_ += "{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillType}{\\sv 0}}{\\sp{\\sn fillColor}{\\sv " +
                QByteArray::number(bgr) + "}}}}}\n\\viewbksp1";
    }
    const PageSetup& p = settings_.page;
    // The page fields are twips already and go out unconverted, unlike the pixel measures of
    // blocks, tables and images.
    out_ += "\\paperw" + QByteArray::number(p.width) + "\\paperh" + QByteArray::number(p.height) + "\\margl" +
            QByteArray::number(p.margin_left) + "\\margr" + QByteArray::number(p.margin_right) + "\\margt" +
            QByteArray::number(p.margin_top) + "\\margb" + QByteArray::number(p.margin_bottom) + "\n";
    WriteFrame(doc_.rootFrame(), false);
    out_ += "}\n";
    return out_;
}

// Pre: frame is the root frame or a frame in it; tables are written row by
// row and their cells' own frames are not entered again.
void Writer::WriteFrame(const QTextFrame* frame, bool in_table) {
    // The last block of the document has no \par: the reader makes one
    // paragraph more than there are \par words.
    QTextBlock last = doc_.lastBlock();
    // The iterator yields either a child frame or a block, in document order. A frame that is no
    // table leaves no mark of its own; its paragraphs are written in line with the rest.
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame()) {
            if (auto* table = qobject_cast<QTextTable*>(child))
                WriteTable(table);
            else
                WriteFrame(child, in_table);
            continue;
        }
        QTextBlock b = it.currentBlock();
        bool is_last = b == last;
        // length() counts the block's closing separator, so 1 means no text. After a paragraph,
        // the \par already written opens this last one, and writing it again is needless.
        if (is_last && b.length() <= 1 && !first_paragraph_) break;
        WriteParagraph(b, in_table, is_last ? "" : "\\par\n");
    }
}

// Every row repeats the whole column definition after \trowd, then gives its cells in the same
// order and closes with \row. The number of \cell words has to match the number of \cellx words.
void Writer::WriteTable(const QTextTable* table) {
    QTextTableFormat tf = table->format();
    QList<QTextLength> widths = tf.columnWidthConstraints();
    bool borders = tf.border() > 0;
    for (int r = 0; r < table->rows(); ++r) {
        out_ += "\\trowd\\trgaph" + QByteArray::number(Twips(tf.cellPadding()));
        int edge = 0;
        for (int c = 0; c < table->columns(); ++c) {
            // Columns without a fixed width, such as percentages, get 96 pixels, which is one
            // inch.
            double w = c < widths.size() && widths[c].type() == QTextLength::FixedLength ? widths[c].rawValue() : 96.0;
            // \cellx takes the right edge of the cell and not its width, so widths add up: three
            // columns of 96 pixels give 1440, 2880 and 4320.
            edge += Twips(w);
            if (borders) out_ += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs";
            out_ += "\\cellx" + QByteArray::number(edge);
        }
        out_ += "\n";
        for (int c = 0; c < table->columns(); ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            // For a position inside a merged cell cellAt returns the merged cell with its own top
            // left row and column. The content is written there once, and the other positions get
            // an empty cell to keep the count right.
            if (cell.row() != r || cell.column() != c) {
                out_ += "\\pard\\intbl\\cell\n";  // covered by a merged cell
                continue;
            }
            QTextBlock b = doc_.findBlock(cell.firstPosition());
            QTextBlock end = doc_.findBlock(cell.lastPosition());
            while (b.isValid()) {
                bool last = b == end;
                // \cell also ends the paragraph, so the last block of a cell takes it in place of
                // \par; a \par as well would add an empty paragraph.
                WriteParagraph(b, true, last ? "\\cell\n" : "\\par\n");
                if (last) break;
                b = b.next();
            }
        }
        out_ += "\\row\n";
    }
}

void Writer::WriteParagraph(const QTextBlock& block, bool in_table, const char* end) {
    QTextBlockFormat bf = block.blockFormat();
    WriteParagraphFormat(bf, in_table);
    // No break is written ahead of the first paragraph, where it would leave a blank page, nor
    // inside table cells.
    if (!first_paragraph_ && !in_table && bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
        out_ += "\\page ";
    first_paragraph_ = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        QTextFragment frag = it.fragment();
        QTextCharFormat cf = frag.charFormat();
        // The group confines the character words to this fragment. WriteCharFormat can therefore
        // just switch things on, and the closing brace brings back the state set by \plain.
        out_ += "{";
        WriteCharFormat(cf);
        // Equal pictures standing side by side are merged into one fragment, whose length then
        // counts them.
        if (cf.isImageFormat()) {
            // One object character per picture.
            for (int i = 0; i < frag.length(); ++i) WriteImage(cf.toImageFormat());
        } else {
            // Ends the last control word and is swallowed by the reader. Without it a text
            // starting with 7 after \fs24 would read as \fs247.
            out_ += " ";
            WriteText(frag.text());
        }
        out_ += "}";
    }
    out_ += end;
}

// \pard puts the paragraph back to its defaults, so just the departures from them follow; left
// alignment and zero margins need no word.
void Writer::WriteParagraphFormat(const QTextBlockFormat& f, bool in_table) {
    out_ += "\\pard";
    if (in_table) out_ += "\\intbl";
    Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignHCenter) out_ += "\\qc";
    else if (a & Qt::AlignRight) out_ += "\\qr";
    else if (a & Qt::AlignJustify) out_ += "\\qj";
    auto num = [&](const char* word, double px) {
        int t = Twips(px);
        // Tested after rounding, so a margin below half a twip is dropped. Negative values pass: a
        // text indent of -24 pixels gives \fi-360.
        if (t != 0) out_ += QByteArray(word) + QByteArray::number(t);
    };
    num("\\li", f.leftMargin());
    num("\\ri", f.rightMargin());
    num("\\fi", f.textIndent());
    num("\\sb", f.topMargin());
    num("\\sa", f.bottomMargin());
    switch (f.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        // With \slmult1 the unit is 240 for single spacing, so 150 percent becomes \sl360. A
        // height of 100 percent is the default and is left out.
        if (std::lround(f.lineHeight()) != 100)
            out_ += "\\sl" + QByteArray::number(static_cast<int>(std::lround(f.lineHeight() * 240.0 / 100.0))) + "\\slmult1";
        break;
    case QTextBlockFormat::FixedHeight:
        // The minus sign is what makes the height exact: 24 pixels give \sl-360. The same number
        // without it, as in the next case, means "at least".
        out_ += "\\sl-" + QByteArray::number(Twips(f.lineHeight())) + "\\slmult0";
        break;
    case QTextBlockFormat::MinimumHeight:
        out_ += "\\sl" + QByteArray::number(Twips(f.lineHeight())) + "\\slmult0";
        break;
    default:
        break;
    }
    int style = FrameStyleOf(f);
    bool tab_lines = style & (kFrameTabLines | kFrameDoubleTabLines);
    for (const QTextOption::Tab& t : f.tabPositions()) {
        // The alignment word must come before the position it belongs to; a left tab has none.
        if (t.type == QTextOption::RightTab) out_ += "\\tqr";
        else if (t.type == QTextOption::CenterTab) out_ += "\\tqc";
        else if (t.type == QTextOption::DelimiterTab) out_ += "\\tqdec";
        out_ += (tab_lines ? "\\tb" : "\\tx") + QByteArray::number(Twips(t.position));
    }
    if (style != 0) {
        // Width and distance are written as the frame helpers return them, with no pixel
        // conversion. In RTF they apply to the border named just before, so each side repeats
        // them.
        QByteArray width = "\\brdrw" + QByteArray::number(FrameLineWidthOf(f));
        QByteArray space = "\\brsp" + QByteArray::number(FrameDistanceOf(f));
        auto side = [&](const char* word, int single, int dbl) {
            // If both the single and the double bit of a side are set, the double line wins.
            if (style & dbl) out_ += QByteArray(word) + "\\brdrdb" + width + space;
            else if (style & single) out_ += QByteArray(word) + "\\brdrs" + width + space;
        };
        side("\\brdrl", kFrameLeft, kFrameDoubleLeft);
        side("\\brdrt", kFrameTop, kFrameDoubleTop);
        side("\\brdrr", kFrameRight, kFrameDoubleRight);
        side("\\brdrb", kFrameBottom, kFrameDoubleBottom);
        bool sides = style & ~(kFrameTabLines | kFrameDoubleTabLines | kFrameConnected);
        // Paragraphs that are framed one by one have a line between them.
        if (sides && !(style & kFrameConnected)) out_ += "\\brdrbtw\\brdrs" + width + space;
        if (tab_lines) {
            // Other readers see bar tabs; this one also keeps the line style.
            out_ += "{\\*\\frametablines" + QByteArray::number(style & kFrameDoubleTabLines ? 2 : 1) + width +
                    space + "}";
        }
    }
    // Clears character formatting carried over from before, giving the fragment groups a known
    // start. The space ends the word.
    out_ += "\\plain ";
}

void Writer::WriteCharFormat(const QTextCharFormat& f) {
    QString fam = FamilyOf(f);
    out_ += "\\f" + QByteArray::number(FontIndex(fam.isEmpty() ? doc_.defaultFont().family() : fam));
    double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : doc_.defaultFont().pointSizeF();
    // \fs counts half points: 14 pt gives 28 and 10.5 pt gives 21. A default font sized in pixels
    // reports -1 points, and then no size is written.
    if (pt > 0) out_ += "\\fs" + QByteArray::number(static_cast<int>(std::lround(pt * 2)));
    // RTF has just bold or not bold here, so demi-bold and heavier weights all become \b.
    if (f.fontWeight() >= QFont::DemiBold) out_ += "\\b";
    if (f.fontItalic()) out_ += "\\i";
    if (f.fontUnderline()) out_ += "\\ul";
    if (f.fontStrikeOut()) out_ += "\\strike";
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) out_ += "\\super";
    else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) out_ += "\\sub";
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        out_ += "\\cf" + QByteArray::number(ColorIndex(f.foreground().color()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        out_ += "\\highlight" + QByteArray::number(ColorIndex(f.background().color()));
}

// Works on UTF-16 units. Words such as \tab end in a space that the reader swallows, while symbols
// such as \~ need none.
void Writer::WriteText(const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    for (QChar qc : text) {
        char16_t c = qc.unicode();
        switch (c) {
        case '\\': out_ += "\\\\"; continue;
        case '{': out_ += "\\{"; continue;
        case '}': out_ += "\\}"; continue;
        case '\t': out_ += "\\tab "; continue;
        case QChar::LineSeparator: out_ += "\\line "; continue;
        case QChar::ParagraphSeparator: out_ += "\\par "; continue;
        case 0x00A0: out_ += "\\~"; continue;
        case 0x00AD: out_ += "\\-"; continue;
        case 0x2011: out_ += "\\_"; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x80) {
            out_ += static_cast<char>(c);
        } else if (c < 0x20) {
            // Other control characters have no meaning in a paragraph.
        } else if (auto it = cp1252_.constFind(c); it != cp1252_.constEnd()) {
            out_ += "\\'";
            out_ += kHex[*it >> 4];
            out_ += kHex[*it & 15];
        } else if (c >= 0xA0 && c < 0x100 && c != 0xFFFD) {
            out_ += "\\'";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
        } else {
            out_ += "\\u" + QByteArray::number(static_cast<int16_t>(c)) + "?";
        }
    }
}

// Prefers the encoded bytes kept in the format, which saves encoding the picture again. Without
// usable bytes the document's image resource is encoded as PNG, and if that is missing too nothing
// is written.
void Writer::WriteImage(const QTextImageFormat& f) {
    QByteArray bytes = f.property(kImageBytesProperty).toByteArray();
    QString kind = f.property(kImageKindProperty).toString();
    QImage image;
    QVariant res = doc_.resource(QTextDocument::ImageResource, QUrl(f.name()));
    if (res.canConvert<QImage>()) image = res.value<QImage>();
    if (bytes.isEmpty() || (kind != "PNG" && kind != "JPEG")) {
        if (image.isNull()) return;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        image.save(&buf, "PNG");
        kind = "PNG";
    }
    int pw = image.isNull() ? 0 : image.width();
    int ph = image.isNull() ? 0 : image.height();
    // The goal is the shown size: the format's width or height if set, otherwise the pixel size.
    // 200 pixels give a goal of 3000 twips.
    double w = f.width() > 0 ? f.width() : pw;
    double h = f.height() > 0 ? f.height() : ph;
    out_ += kind == "PNG" ? "{\\pict\\pngblip" : "{\\pict\\jpegblip";
    out_ += "\\picw" + QByteArray::number(pw) + "\\pich" + QByteArray::number(ph) + "\\picwgoal" +
            QByteArray::number(Twips(w)) + "\\pichgoal" + QByteArray::number(Twips(h)) + "\n";
    QByteArray hex = bytes.toHex();
    // Breaks the hex into lines of 128 digits, or 64 bytes; 100 bytes make one line of 128 and one
    // of 72. Line ends inside the data are ignored on reading.
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        out_ += hex.mid(i, 128);
        out_ += "\n";
    }
    out_ += "}";
}

}  // namespace

QByteArray ExportRtf(const QTextDocument& doc, const DocumentSettings& settings) {
    return Writer(doc, settings).Write();
}

}  // namespace richtext
