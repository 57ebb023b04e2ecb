/*
 * Tests reading RTF into a QTextDocument and writing it back. Most checks follow one path: bytes
 * are imported, text and formats are compared with what is expected, the document is exported, and
 * a second import must give the same signature as the first. Other tests give the reader broken,
 * oversized or very wide input and check what text is kept and what it reports as error or
 * warning. Large tables are checked cell by cell, and files from a fixture directory show how
 * output of other programs is read.
 */
#include "richtext/paragraph_frame.hpp"
#include "richtext/rtf.hpp"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace richtext;

namespace {

// The text with every paragraph, line and cell end kept apart.
QString Text(const QTextDocument& doc) {
    // The raw text is used because toPlainText() turns U+2028 line breaks into newlines and
    // no-break spaces into plain ones, which would hide such differences. 0xFDD0 and 0xFDD1 are
    // the characters Qt keeps in the text at the start of a cell and the end of a table.
    QString t = doc.toRawText();
    for (QChar end : {QChar(QChar::ParagraphSeparator), QChar(0xFDD0), QChar(0xFDD1)}) t.replace(end, '\n');
    return t;
}

// Layout pixels back to twips. Rounding matters, since a twip value divided by 15 is rarely exact:
// 1000 twips are 66.67 pixels and must come back as 1000.
int Twips(double px) { return static_cast<int>(std::lround(px * 15)); }

// Everything the reader and writer carry, one line per paragraph, so that
// two documents compare as text and a failure shows where they differ.
QString Signature(const QTextDocument& doc) {
    QString s;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat f = b.blockFormat();
        QTextCursor c(b);
        // currentTable() is null outside a table, so the cell prefix appears on table paragraphs
        // alone. It includes the size of the table, so a row lost or split off shows in each cell.
        if (QTextTable* t = c.currentTable()) {
            QTextTableCell cell = t->cellAt(b.position());
            s += QString("cell(%1,%2 of %3x%4) ").arg(cell.row()).arg(cell.column()).arg(t->rows()).arg(t->columns());
        }
        // A proportional line height is a percentage and is printed as it is, while the other
        // kinds are lengths and go through Twips. Frame width and distance are printed as 0 when
        // there is no frame, so values without a visible effect do not make two documents differ.
        s += QString("P[a%1 l%2 r%3 f%4 b%5 a%6 lh%7/%8 fr%9/%10/%11 pb%12 tabs")
                 .arg(int(f.alignment() & Qt::AlignHorizontal_Mask))
                 .arg(Twips(f.leftMargin())).arg(Twips(f.rightMargin())).arg(Twips(f.textIndent()))
                 .arg(Twips(f.topMargin())).arg(Twips(f.bottomMargin()))
                 .arg(f.lineHeightType())
                 .arg(f.lineHeightType() == QTextBlockFormat::ProportionalHeight ? std::lround(f.lineHeight())
                                                                                  : Twips(f.lineHeight()))
                 .arg(FrameStyleOf(f), 0, 16).arg(FrameStyleOf(f) ? FrameLineWidthOf(f) : 0)
                 .arg(FrameStyleOf(f) ? FrameDistanceOf(f) : 0)
                 .arg(bool(f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore));
        for (const QTextOption::Tab& t : f.tabPositions()) s += QString(" %1:%2").arg(t.type).arg(Twips(t.position));
        s += "]";
        // A fragment is a run of characters with one format, so text cut into different runs by
        // export and import would show as well.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment fr = it.fragment();
            QTextCharFormat cf = fr.charFormat();
            if (cf.isImageFormat()) {
                QTextImageFormat img = cf.toImageFormat();
                // The displayed size comes from the format and the pixel size from the stored
                // image. Both are kept, so a picture that was scaled instead of carried over is
                // noticed.
                QImage data = doc.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
                s += QString(" {image %1x%2 of %3x%4}").arg(Twips(img.width())).arg(Twips(img.height()))
                         .arg(data.width()).arg(data.height());
                // A picture has no text attributes to compare, so the rest of the loop is left out
                // for it.
                continue;
            }
            // Text without a font of its own is in the document's font.
            QStringList fam = cf.fontFamilies().toStringList();
            if (fam.isEmpty()) fam << doc.defaultFont().family();
            // Attributes the text does not set itself are resolved or marked. The size falls back
            // to the document's default font, and a missing colour prints as "-", which keeps "no
            // colour of its own" apart from an explicit black. Weights above bold count as bold.
            s += QString(" {%1|%2 %3%4%5%6%7 fg%8 bg%9 v%10}")
                     .arg(fr.text())
                     .arg(fam.isEmpty() ? QString() : fam.first())
                     .arg(cf.hasProperty(QTextFormat::FontPointSize) ? cf.fontPointSize() : doc.defaultFont().pointSizeF())
                     .arg(cf.fontWeight() >= QFont::Bold ? "b" : "")
                     .arg(cf.fontItalic() ? "i" : "")
                     .arg(cf.fontUnderline() ? "u" : "")
                     .arg(cf.fontStrikeOut() ? "s" : "")
                     .arg(cf.hasProperty(QTextFormat::ForegroundBrush) ? cf.foreground().color().name() : "-")
                     .arg(cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush
                              ? cf.background().color().name()
                              : "-")
                     .arg(cf.verticalAlignment());
        }
        s += "\n";
    }
    return s;
}

// Encodes the image and returns it as hexadecimal digits, the form in which \pict carries its data
// unless \bin is used.
QByteArray Hex(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return bytes.toHex();
}

// Width and height differ, so swapping them is noticed, and one flat colour makes any pixel good
// for a check.
QImage TestImage() {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(QColor(200, 30, 40));
    return img;
}

// A cursor's charFormat() is that of the character before it, so the cursor goes one past pos to
// read the character at pos. The const_cast is there because QTextCursor wants a non-const
// document; nothing is changed through it.
QTextCharFormat FormatAt(const QTextDocument& doc, int pos) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(pos + 1);
    return c.charFormat();
}

// One import case. The check runs on the imported document for what the text alone cannot show,
// and is null where the text is enough.
struct Snippet {
    const char* name;
    QByteArray rtf;
    QString text;  // the plain text it imports to
    std::function<void(const QTextDocument&, const RtfImportResult&)> check;
};
// The snippet's name stands for it in test names, which must not change between builds.
void PrintTo(const Snippet& s, std::ostream* os) { *os << s.name; }

// Builds the table of cases that SnippetTest runs one by one. The picture data is encoded here
// from TestImage, so the expected sizes and colours have one source.
std::vector<Snippet> Snippets() {
    QByteArray png = Hex(TestImage(), "PNG");
    QByteArray jpeg = Hex(TestImage(), "JPEG");
    return {
        {"plain", "{\\rtf1 Hello, world}", "Hello, world", nullptr},
        {"character formatting", "{\\rtf1 a{\\b b}{\\i c}{\\ul d}{\\strike e}{\\super f}\\b g\\b0 h}", "abcdefgh",
         [](const QTextDocument& d, const RtfImportResult&) {
             // Formatting set inside a group ends with its closing brace, so "c" is italic but no
             // longer bold. Outside a group \b stays on until \b0, which separates "g" from "h".
             EXPECT_EQ(FormatAt(d, 0).fontWeight(), QFont::Normal);
             EXPECT_EQ(FormatAt(d, 1).fontWeight(), QFont::Bold);
             EXPECT_TRUE(FormatAt(d, 2).fontItalic());
             EXPECT_FALSE(FormatAt(d, 2).fontWeight() == QFont::Bold);
             EXPECT_TRUE(FormatAt(d, 3).fontUnderline());
             EXPECT_TRUE(FormatAt(d, 4).fontStrikeOut());
             EXPECT_EQ(FormatAt(d, 5).verticalAlignment(), QTextCharFormat::AlignSuperScript);
             EXPECT_EQ(FormatAt(d, 6).fontWeight(), QFont::Bold);
             EXPECT_EQ(FormatAt(d, 7).fontWeight(), QFont::Normal);
         }},
        {"fonts and sizes",
         "{\\rtf1\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial{\\*\\panose 0};}}"
         "x\\f1\\fs40 Big\\plain y}",
         "xBigy",
         [](const QTextDocument& d, const RtfImportResult&) {
             EXPECT_EQ(FormatAt(d, 0).fontFamilies().toStringList(), QStringList{"Times New Roman"});
             EXPECT_EQ(FormatAt(d, 1).fontFamilies().toStringList(), QStringList{"Arial"});
             // \fs counts half points, so \fs40 is 20 points.
             EXPECT_EQ(FormatAt(d, 1).fontPointSize(), 20);
             // \plain drops the size and font set before it: "y" is back at 12 points and in font
             // 0, the one \deff names.
             EXPECT_EQ(FormatAt(d, 4).fontPointSize(), 12);
             EXPECT_EQ(FormatAt(d, 4).fontFamilies().toStringList(), QStringList{"Times New Roman"});
         }},
        {"colours", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\cf1 r\\cf2\\highlight1 b\\cf0 n}",
         "rbn",
         [](const QTextDocument& d, const RtfImportResult&) {
             EXPECT_EQ(FormatAt(d, 0).foreground().color(), QColor(255, 0, 0));
             EXPECT_EQ(FormatAt(d, 1).foreground().color(), QColor(0, 0, 255));
             EXPECT_EQ(FormatAt(d, 1).background().color(), QColor(255, 0, 0));
             // \cf0 points at the empty first entry of the colour table. The text gets no
             // foreground at all rather than black, and so follows the default colour.
             EXPECT_FALSE(FormatAt(d, 2).hasProperty(QTextFormat::ForegroundBrush));
         }},
        {"code page 1252", "{\\rtf1\\ansi\\ansicpg1252 \\'80\\'e9\\'93}", QString::fromUtf8("€é“"), nullptr},
        {"code page 850", "{\\rtf1\\pca \\'82\\'9c\\'b0}", QString::fromUtf8("é£░"), nullptr},
        {"code page 437", "{\\rtf1\\pc \\'81\\'e1\\'c9}", QString::fromUtf8("üß╔"), nullptr},
        {"unicode with fallback", "{\\rtf1\\uc1\\u8364?\\uc2\\u945\\'80x z\\u-3913?{\\uc0\\u946}\\u8212\\'97}",
         QString::fromUtf8("€α z\uF0B7β—"), nullptr},
        {"unicode out of range", "{\\rtf1\\u70000?x\\u-40000?y}", QString::fromUtf8("\uFFFDx\uFFFDy"), nullptr},
        {"breaks and specials", "{\\rtf1 a\\par b\\line c\\tab d\\~e\\emdash\\lquote\\{\\}\\\\\\page f}",
         QString::fromUtf8("a\nb\u2028c\td\u00A0e—‘{}\\\nf"),
         [](const QTextDocument& d, const RtfImportResult&) {
             // \line stays inside its paragraph as U+2028, while \par and \page each start a new
             // one: "a", then "b" up to the backslash, then "f".
             ASSERT_EQ(d.blockCount(), 3);
             // The break is kept on the paragraph after \page, as "break before".
             EXPECT_TRUE(d.findBlockByNumber(2).blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
             EXPECT_FALSE(d.findBlockByNumber(1).blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
         }},
        {"paragraph formatting",
         "{\\rtf1\\pard\\qc\\li720\\ri360\\fi-360\\sb120\\sa240\\sl360\\slmult1\\tx1440\\tqr\\tx5000 A\\par"
         "\\pard\\qj\\sl-300 B\\par\\pard\\sl400 C}",
         "A\nB\nC",
         [](const QTextDocument& d, const RtfImportResult&) {
             QTextBlockFormat a = d.findBlockByNumber(0).blockFormat();
             EXPECT_EQ(a.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
             EXPECT_EQ(Twips(a.leftMargin()), 720);
             EXPECT_EQ(Twips(a.rightMargin()), 360);
             EXPECT_EQ(Twips(a.textIndent()), -360);
             EXPECT_EQ(Twips(a.topMargin()), 120);
             EXPECT_EQ(Twips(a.bottomMargin()), 240);
             EXPECT_EQ(a.lineHeightType(), QTextBlockFormat::ProportionalHeight);
             // With \slmult1 the value is in 240ths of a single line, so 360 is 150 percent.
             EXPECT_EQ(a.lineHeight(), 150);
             ASSERT_EQ(a.tabPositions().size(), 2);
             // \tqr applies to the \tx that follows it, so the stop at 1440 is an ordinary one and
             // the stop at 5000 is right-aligned.
             EXPECT_EQ(a.tabPositions()[1].type, QTextOption::RightTab);
             EXPECT_EQ(Twips(a.tabPositions()[1].position), 5000);
             QTextBlockFormat b = d.findBlockByNumber(1).blockFormat();
             EXPECT_EQ(b.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
             EXPECT_EQ(b.lineHeightType(), QTextBlockFormat::FixedHeight);
             // The sign of \sl chooses the rule when there is no \slmult1: -300 is a fixed height
             // of 300 twips, and the positive 400 of the next paragraph is a minimum that taller
             // text may exceed.
             EXPECT_EQ(Twips(b.lineHeight()), 300);
             EXPECT_EQ(d.findBlockByNumber(2).blockFormat().lineHeightType(), QTextBlockFormat::MinimumHeight);
         }},
        {"borders with width and spacing",
         "{\\rtf1\\pard\\brdrt\\brdrs\\brdrw30\\brsp40\\brdrl\\brdrdb\\brdrw30\\brsp40 Framed\\par"
         "\\pard\\box\\brdrs\\brdrw15\\brdrbtw\\brdrs Boxed\\par\\pard\\tb1440 Bar}",
         "Framed\nBoxed\nBar",
         [](const QTextDocument& d, const RtfImportResult&) {
             QTextBlockFormat a = d.findBlockByNumber(0).blockFormat();
             // Each \brdrs or \brdrdb belongs to the side named before it, giving a single top and
             // a double left line. Without \brdrbtw, the line between paragraphs, the frame counts
             // as connected.
             EXPECT_EQ(FrameStyleOf(a), kFrameTop | kFrameDoubleLeft | kFrameConnected);
             EXPECT_EQ(FrameLineWidthOf(a), 30);
             EXPECT_EQ(FrameDistanceOf(a), 40);
             QTextBlockFormat b = d.findBlockByNumber(1).blockFormat();
             // \box sets all four sides at once, and \brdrbtw is what leaves the connected flag
             // out here.
             EXPECT_EQ(FrameStyleOf(b), kFrameLeft | kFrameTop | kFrameRight | kFrameBottom);
             EXPECT_EQ(FrameLineWidthOf(b), 15);
             // \tb is a bar tab, a vertical line at a tab position, and is read as a frame style.
             EXPECT_EQ(FrameStyleOf(d.findBlockByNumber(2).blockFormat()), kFrameTabLines);
         }},
        {"table",
         "{\\rtf1 Before\\par\\trowd\\trgaph108\\clbrdrt\\brdrs\\cellx2000\\cellx5000\\pard\\intbl A\\cell B1\\par B2\\cell\\row"
         "\\trowd\\cellx2000\\cellx5000\\pard\\intbl C\\cell D\\cell\\row\\pard After}",
         QString::fromUtf8("Before\nA\nB1\nB2\nC\nD\nAfter"),
         [](const QTextDocument& d, const RtfImportResult&) {
             // Block 0 is "Before", so block 1 is the first paragraph of the first cell.
             QTextCursor c(d.findBlockByNumber(1));
             QTextTable* t = c.currentTable();
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->rows(), 2);
             EXPECT_EQ(t->columns(), 2);
             // This cell has two paragraphs. The first cursor position lies in "B1", and "B2" must
             // not have become a cell or a row.
             EXPECT_EQ(t->cellAt(0, 1).firstCursorPosition().block().text(), "B1");
             EXPECT_EQ(t->cellAt(1, 0).firstCursorPosition().block().text(), "C");
             QList<QTextLength> w = t->format().columnWidthConstraints();
             ASSERT_EQ(w.size(), 2);
             // \cellx gives right edges, not widths, so the second column is 5000 - 2000 = 3000
             // twips wide.
             EXPECT_EQ(Twips(w[1].rawValue()), 3000);
             EXPECT_EQ(QTextCursor(d.lastBlock()).currentTable(), nullptr);
         }},
        {"png picture",
         "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip\\picw4\\pich3\\picwgoal600\\pichgoal450 " + png +
             "}}{\\nonshppict{\\pict\\wmetafile8 0102}}b}",
         QString("a") + QChar::ObjectReplacementCharacter + "b",
         [](const QTextDocument& d, const RtfImportResult&) {
             QTextCharFormat f = FormatAt(d, 1);
             ASSERT_TRUE(f.isImageFormat());
             // The goal size of 600 twips sets the width shown on the page; the image itself keeps
             // its 4 by 3 pixels. The copy in \nonshppict is skipped, or there would be a second
             // object character in the text.
             EXPECT_EQ(Twips(f.toImageFormat().width()), 600);
             QImage img = d.resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())).value<QImage>();
             EXPECT_EQ(img.size(), QSize(4, 3));
             // PNG is lossless, so the exact colour can be asked for.
             EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(200, 30, 40));
         }},
        {"jpeg picture in a binary block",
         "{\\rtf1{\\pict\\jpegblip\\bin" + QByteArray::number(QByteArray::fromHex(jpeg).size()) + " " +
             QByteArray::fromHex(jpeg) + "}}",
         QString(QChar::ObjectReplacementCharacter),
         [](const QTextDocument& d, const RtfImportResult&) {
             QTextCharFormat f = FormatAt(d, 0);
             ASSERT_TRUE(f.isImageFormat());
             // The kind is stored with the picture's format. The pixels are not compared, because
             // JPEG may change them slightly.
             EXPECT_EQ(f.property(kImageKindProperty).toString(), "JPEG");
         }},
        {"skipped destinations",
         "{\\rtf1{\\info{\\title T}{\\author X}}{\\stylesheet{\\s1 Heading;}}{\\*\\generator Gen;}{\\header H}"
         "{\\footnote F}{\\*\\unknown{\\nested Z}\\bin3 {{{}Body{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}"
         "{\\*\\bkmkstart b}\\unknownword x}",
         "Bodylinkx", nullptr},
        {"background and page",
         "{\\rtf1{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv 16744448}}}}}\\paperw11906\\paperh16838"
         "\\margl1000\\margr1100\\margt1200\\margb1300 x}",
         "x",
         [](const QTextDocument&, const RtfImportResult& r) {
             // The number holds red in its lowest byte: 16744448 is 0xFF8000, which is red 0,
             // green 128 and blue 255.
             EXPECT_EQ(r.settings.background, QColor(0, 128, 255));
             EXPECT_TRUE(r.settings.has_page);
             // The members run left, top, right, bottom, while the snippet gives left, right, top,
             // bottom; hence 1200 before 1100.
             EXPECT_EQ(r.settings.page, (PageSetup{11906, 16838, 1000, 1200, 1100, 1300}));
         }},
    };
}

class SnippetTest : public ::testing::TestWithParam<Snippet> {};

// Runs each snippet twice through the reader, with the writer in between. The snippet's own check
// comes first, so that a reader error is reported as such and not as a difference after export.
TEST_P(SnippetTest, ImportsAndSurvivesExport) {
    const Snippet& s = GetParam();
    QTextDocument doc;
    RtfImportResult r = ImportRtf(s.rtf, doc);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(Text(doc).toStdString(), s.text.toStdString());
    if (s.check) s.check(doc, r);

    // The settings of the first import are handed on, because background and page are not part of
    // the QTextDocument and would otherwise be lost here.
    QByteArray out = ExportRtf(doc, r.settings);
    QTextDocument again;
    RtfImportResult r2 = ImportRtf(out, again);
    ASSERT_TRUE(r2.ok);
    // The second document is compared with the first and not with the snippet, as the writer may
    // put the same content in other words. The exported RTF is printed on failure.
    EXPECT_EQ(Signature(again).toStdString(), Signature(doc).toStdString()) << out.toStdString();
    EXPECT_EQ(r2.settings.background, r.settings.background);
    // A snippet that names no page has nothing to compare.
    if (r.settings.has_page) {
        EXPECT_EQ(r2.settings.page, r.settings.page);
    }
}

INSTANTIATE_TEST_SUITE_P(Rtf, SnippetTest, ::testing::ValuesIn(Snippets()),
                         [](const ::testing::TestParamInfo<Snippet>& i) {
                             std::string n = i.param.name;
                             // Test names may hold letters, digits and underscores, so "code page
                             // 850" becomes code_page_850. The results must stay distinct, so two
                             // snippet names must not differ in punctuation alone.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Everything the editor can make, built the way the editor builds it.
TEST(RtfExport, EditorDocumentSurvivesExportAndImport) {
    QTextDocument doc;
    doc.setDefaultFont(QFont("Arial", 12));
    // The image is registered under the name that the image format below refers to; the writer can
    // find the pixels through that name alone.
    doc.addResource(QTextDocument::ImageResource, QUrl("pasted"), TestImage());
    QTextCursor c(&doc);
    QTextCharFormat big;
    big.setFontFamilies({"Courier New"});
    big.setFontPointSize(18);
    big.setFontWeight(QFont::Bold);
    big.setForeground(QColor(10, 120, 30));
    c.insertText("Headline", big);
    QTextBlockFormat framed;
    framed.setAlignment(Qt::AlignRight);
    // Double and single sides are mixed in one frame, so the style of each side has to be written
    // separately.
    framed.setProperty(kFrameStyleProperty, kFrameDoubleTop | kFrameBottom | kFrameLeft | kFrameRight);
    framed.setProperty(kFrameLineWidthProperty, 60);
    framed.setProperty(kFrameDistanceProperty, 100);
    // 96 layout pixels are 1440 twips, which is what the signature shows for this stop.
    framed.setTabPositions({QTextOption::Tab(96, QTextOption::LeftTab)});
    c.insertBlock(framed);
    QTextCharFormat mixed;
    mixed.setFontItalic(true);
    mixed.setFontUnderline(true);
    mixed.setBackground(QColor(255, 255, 0));
    c.insertText(QString::fromUtf8("Ünïcode ω → ✓\ttab"), mixed);
    QTextBlockFormat tablines;
    // The paragraph has tab lines but no tab positions, so the frame style has to survive without
    // any stop to attach to.
    tablines.setProperty(kFrameStyleProperty, kFrameDoubleTabLines);
    tablines.setProperty(kFrameLineWidthProperty, 40);
    tablines.setProperty(kFrameDistanceProperty, 0);
    c.insertBlock(tablines);
    c.insertText("lines at no tabs");
    QTextBlockFormat spaced;
    spaced.setLineHeight(200, QTextBlockFormat::ProportionalHeight);
    spaced.setTopMargin(8);
    spaced.setLeftMargin(48);
    spaced.setTextIndent(-16);
    spaced.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    // Width and distance are left unset here, so this paragraph tests the defaults that
    // FrameLineWidthOf and FrameDistanceOf report for a framed paragraph.
    spaced.setProperty(kFrameStyleProperty, kFrameLeft | kFrameConnected);
    c.insertBlock(spaced);
    c.insertText("New page ");
    QTextImageFormat img;
    img.setName("pasted");
    img.setWidth(40);
    img.setHeight(30);
    c.insertImage(img);
    // An explicit empty format, as a plain insertBlock() would repeat the indents, frame and page
    // break of the paragraph before.
    c.insertBlock(QTextBlockFormat());
    c.insertText("last");

    DocumentSettings settings;
    settings.background = QColor(250, 240, 200);
    settings.page = PageSetup{12000, 15000, 1440, 1440, 1440, 1440};
    QByteArray out = ExportRtf(doc, settings);
    QTextDocument again;
    RtfImportResult r = ImportRtf(out, again);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Signature(again).toStdString(), Signature(doc).toStdString()) << out.toStdString();
    EXPECT_EQ(r.settings.background, settings.background);
    EXPECT_EQ(r.settings.page, settings.page);
}

TEST(RtfImport, InsertingAtTheCursorKeepsTheTextAround) {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText("left  right");
    // Position 5 lies between the two spaces, so the inserted word ends up with one on each side.
    c.setPosition(5);
    // This overload works at a cursor in an existing document. The space after \rtf1 only ends the
    // control word and is not inserted.
    RtfImportResult r = ImportRtf("{\\rtf1 {\\b bold}}", c);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(doc.toPlainText(), "left bold right");
    EXPECT_EQ(FormatAt(doc, 6).fontWeight(), QFont::Bold);

    // Pictures inserted one after another keep their own images.
    QImage blue(2, 2, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    c.movePosition(QTextCursor::End);
    ASSERT_TRUE(ImportRtf("{\\rtf1{\\pict\\pngblip " + Hex(TestImage(), "PNG") + "}}", c).ok);
    ASSERT_TRUE(ImportRtf("{\\rtf1{\\pict\\pngblip " + Hex(blue, "PNG") + "}}", c).ok);
    // characterCount() includes the closing paragraph separator, so the last picture is at count -
    // 2 and the one before it at count - 3.
    QTextCharFormat first = FormatAt(doc, doc.characterCount() - 3), second = FormatAt(doc, doc.characterCount() - 2);
    ASSERT_TRUE(first.isImageFormat() && second.isImageFormat());
    // Pictures are found by name in the document's resources. If the second import used the first
    // one's name again, its image would replace the earlier one and both places would show blue.
    EXPECT_NE(first.toImageFormat().name(), second.toImageFormat().name());
    auto pixel = [&](const QTextCharFormat& f) {
        return QColor(doc.resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())).value<QImage>().pixel(0, 0));
    };
    EXPECT_EQ(pixel(first), QColor(200, 30, 40));
    EXPECT_EQ(pixel(second), QColor(Qt::blue));
    // Steps back over the two pictures and removes them, so that the final comparison is against
    // the plain text alone.
    c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, 2);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();

    // A failed import changes nothing.
    c.setPosition(0);
    r = ImportRtf("plain text, not RTF", c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "not an RTF file");
    EXPECT_EQ(doc.toPlainText(), "left bold right");
}

// One row of the bad input table. When ok is true, the last string is sought in the warnings,
// otherwise in the error; an empty text or warning means that it is not compared.
struct BadInput {
    const char* name;
    // A function rather than the bytes themselves, so each large input is built when its turn
    // comes and is freed before the next one.
    std::function<QByteArray()> make;
    bool ok;
    QString text;  // what is readable, when ok
    QString warning_or_error;
};

TEST(RtfImport, BadInputImportsWhatIsReadableInBoundedTime) {
    QByteArray png = QByteArray::fromHex(Hex(TestImage(), "PNG"));
    std::vector<BadInput> cases = {
        {"missing closing braces", [] { return QByteArray("{\\rtf1 a{\\b b{\\i c"); }, true, "abc", "open group"},
        {"extra closing braces", [] { return QByteArray("{\\rtf1 a}}}b"); }, true, "a", ""},
        {"100 000 nested groups",
         [] { return "{\\rtf1 x" + QByteArray(100000, '{') + "deep" + QByteArray(100000, '}') + "y}"; }, true, "xy",
         "nested deeper"},
        {"huge \\bin", [] { return QByteArray("{\\rtf1 a\\bin99999999999999 xyz}"); }, true, "a", "binary data"},
        {"\\fs of 2 000 000", [] { return QByteArray("{\\rtf1\\fs2000000 big}"); }, true, "big", "font sizes"},
        {"control characters", [] { return QByteArray("{\\rtf1 a\\'00\\u1?\\u-560?b}"); }, true,
         QString("a\uFFFD\uFFFDb"), ""},
        {"\\u far out of range", [] { return QByteArray("{\\rtf1\\u99999999999999?x}"); }, true, QString("\uFFFD") + "x", ""},
        {"10 000 cells in a row",
         [] {
             // Right edges 10 twips apart, far more cells than a table may have. The text is not
             // compared here; WideRowKeepsEveryCellsText looks at what becomes of the surplus
             // cells.
             QByteArray r = "{\\rtf1\\trowd";
             for (int i = 1; i <= 10000; ++i) r += "\\cellx" + QByteArray::number(i * 10);
             r += "\\pard\\intbl ";
             for (int i = 0; i < 10000; ++i) r += "c\\cell ";
             return r + "\\row}";
         },
         true, "", "joined"},
        {"truncated picture",
         [png] { return "{\\rtf1 a{\\pict\\pngblip " + png.left(png.size() / 2).toHex() + "}b}"; }, true, "ab",
         "picture"},
        {"not RTF", [] { return QByteArray("just text"); }, false, "", "not an RTF file"},
        {"empty", [] { return QByteArray(); }, false, "", "not an RTF file"},
        {"larger than the bound", [] { return "{\\rtf1 " + QByteArray(kMaxRtfBytes, 'x') + "}"; }, false, "",
         "larger than"},
    };
    for (const BadInput& b : cases) {
        // Names the row in each failure message, since all rows share the checks below.
        SCOPED_TRACE(b.name);
        QByteArray in = b.make();
        QTextDocument doc;
        QElapsedTimer t;
        t.start();
        RtfImportResult r = ImportRtf(in, doc);
        EXPECT_LT(t.elapsed(), 20000);  // a hang, not a speed check: the bench measures speed
        EXPECT_EQ(r.ok, b.ok) << r.error.toStdString();
        // A refused input has no text or warnings to look at, so the loop goes on with the next
        // row.
        if (!b.ok) {
            EXPECT_TRUE(r.error.contains(b.warning_or_error)) << r.error.toStdString();
            continue;
        }
        if (!b.text.isEmpty()) {
            EXPECT_EQ(doc.toPlainText().toStdString(), b.text.toStdString());
        }
        // An empty expectation does not demand that there are no warnings.
        if (!b.warning_or_error.isEmpty()) {
            EXPECT_TRUE(r.warnings.join("; ").contains(b.warning_or_error)) << r.warnings.join("; ").toStdString();
        }
    }
}

TEST(RtfImport, WideRowKeepsEveryCellsText) {
    QByteArray r = "{\\rtf1\\trowd";
    for (int i = 1; i <= 100; ++i) r += "\\cellx" + QByteArray::number(i * 100);
    r += "\\pard\\intbl ";
    for (int i = 0; i < 100; ++i) r += "c" + QByteArray::number(i) + "\\cell ";
    r += "\\row}";
    QTextDocument doc;
    ASSERT_TRUE(ImportRtf(r, doc).ok);
    // The RTF begins with the row, but the document keeps a paragraph in front of the table, so
    // the first cell is block 1.
    QTextTable* t = QTextCursor(doc.findBlockByNumber(1)).currentTable();
    ASSERT_NE(t, nullptr);
    // The table stops at the column limit, and the text of the cells beyond it has to be found
    // elsewhere in the document: "c99" belongs to the last of the 100 cells.
    EXPECT_EQ(t->columns(), kMaxTableColumns);
    QString text = doc.toPlainText();
    EXPECT_TRUE(text.contains("c0")) << text.toStdString();
    EXPECT_TRUE(text.contains("c99"));
}

// Rows go into the document in batches; each cell must still land in its own
// place, across batch edges, beside cells of more than one paragraph and when
// the next row changes the width.
TEST(RtfImport, LongTableKeepsEachCellInItsPlace) {
    constexpr int kRows = 3000;
    // Each cell's text names its row and column, so a cell in the wrong place shows where it came
    // from. The same function builds the input and the expectation.
    auto text_of = [](int r, int c) { return QString("r%1c%2").arg(r).arg(c); };
    QByteArray in = "{\\rtf1 Before\\par";
    for (int r = 0; r < kRows; ++r) {
        in += "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl ";
        for (int c = 0; c < 3; ++c) {
            in += text_of(r, c).toLatin1();
            // In every seventh row the middle cell gets a second paragraph, so the number of
            // blocks per row is not constant and positions cannot be worked out by multiplying.
            if (r % 7 == 0 && c == 1) in += "\\par second";
            in += "\\cell ";
        }
        in += "\\row\n";
    }
    in += "\\trowd\\cellx1000\\cellx2000\\pard\\intbl narrow\\cell row\\cell\\row\\pard After}";
    QTextDocument doc;
    RtfImportResult r = ImportRtf(in, doc);
    ASSERT_TRUE(r.ok);
    QTextTable* t = QTextCursor(doc.findBlockByNumber(1)).currentTable();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows(), kRows);
    ASSERT_EQ(t->columns(), 3);
    int misplaced = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int c = 0; c < 3; ++c) {
            QTextTableCell cell = t->cellAt(row, c);
            QTextCursor span = cell.firstCursorPosition();
            // Selects the whole cell, from its first to its last position, so that stray text or
            // an extra paragraph fails too.
            span.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
            QString want = text_of(row, c);
            // selectedText() gives a paragraph end as U+2029, not as a newline.
            if (row % 7 == 0 && c == 1) want += QChar(QChar::ParagraphSeparator) + QString("second");
            // Every wrong cell is counted but the first five are reported in detail; one shifted
            // row could otherwise print thousands of lines.
            if (span.selectedText() != want && ++misplaced <= 5)
                ADD_FAILURE() << "cell " << row << "," << c << ": " << span.selectedText().toStdString();
        }
    }
    EXPECT_EQ(misplaced, 0);
    QTextTable* narrow = QTextCursor(doc.find("narrow")).currentTable();
    ASSERT_NE(narrow, nullptr);
    // A row with two cells cannot go on in a table with three columns, so it has to start a table
    // of its own.
    EXPECT_NE(narrow, t);
    EXPECT_EQ(narrow->columns(), 2);
    EXPECT_EQ(doc.firstBlock().text(), "Before");
    EXPECT_EQ(doc.lastBlock().text(), "After");
    EXPECT_EQ(QTextCursor(doc.lastBlock()).currentTable(), nullptr);
}

TEST(RtfImport, OverlongCellGoesOnInFurtherRows) {
    // Two full cells and 5 paragraphs more, so the content needs exactly three rows, the last one
    // mostly empty.
    const int paragraphs = kMaxCellParagraphs * 2 + 5;
    QByteArray in = "{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl short\\cell ";
    // \par goes between paragraphs and not after the last; one more would add an empty paragraph
    // and upset the count.
    for (int i = 0; i < paragraphs; ++i) in += "p" + QByteArray::number(i) + (i + 1 < paragraphs ? "\\par " : "");
    in += "\\cell\\row\\pard After}";
    QTextDocument doc;
    RtfImportResult r = ImportRtf(in, doc);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.warnings.join("; ").contains("continued in further rows")) << r.warnings.join("; ").toStdString();
    QTextTable* t = QTextCursor(doc.find("short")).currentTable();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows(), 3);
    EXPECT_EQ(t->columns(), 2);
    auto text_of = [&](int row, int column) {
        QTextTableCell cell = t->cellAt(row, column);
        QTextCursor span = cell.firstCursorPosition();
        span.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
        return span.selectedText().split(QChar(QChar::ParagraphSeparator));
    };
    EXPECT_EQ(text_of(0, 0), QStringList{"short"});
    // In the rows added for the long cell the short one is empty and not repeated. Splitting an
    // empty string gives a list with one empty entry.
    EXPECT_EQ(text_of(1, 0), QStringList{""});
    QStringList second;
    // Put together from top to bottom, the pieces must give the paragraphs complete and in order.
    // Every 250th and the last are compared, which is enough to catch a shift at a row edge.
    for (int row = 0; row < 3; ++row) second += text_of(row, 1);
    ASSERT_EQ(second.size(), paragraphs);
    for (int i = 0; i < paragraphs; i += 250) EXPECT_EQ(second[i], QString("p%1").arg(i));
    // The first row is filled to the limit before the next one is begun.
    EXPECT_EQ(text_of(0, 1).size(), kMaxCellParagraphs);
    EXPECT_EQ(second.back(), QString("p%1").arg(paragraphs - 1));
    EXPECT_EQ(doc.lastBlock().text(), "After");
}

TEST(RtfImport, FiftyMegabytesImport) {
    // Most of it in a skipped destination, as embedded objects are in real files.
    QByteArray in = "{\\rtf1 start{\\*\\objdata " + QByteArray(50 * 1024 * 1024, 'a') + "} end}";
    QTextDocument doc;
    RtfImportResult r = ImportRtf(in, doc);
    ASSERT_TRUE(r.ok);
    // The space is the one after the closing brace; the skipped group leaves nothing of its own
    // behind.
    EXPECT_EQ(doc.toPlainText(), "start end");
}

}  // namespace

namespace {

// Reads a fixture from the directory the build passes in as RICHTEXT_FIXTURES. The checks are
// EXPECT, because ASSERT needs a function returning void, so after a failure the caller goes on
// with whatever was loaded.
QTextDocument* LoadFixture(QTextDocument& doc, const char* name) {
    QFile f(QString(RICHTEXT_FIXTURES) + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    RtfImportResult r = ImportRtf(f.readAll(), doc);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    return &doc;
}

// The format of the first character of the first occurrence of word.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& word) {
    // find() ignores case unless told otherwise and stops at the first match, so a word used here
    // must not occur earlier in the file in another format.
    QTextCursor c = doc.find(word);
    EXPECT_FALSE(c.isNull()) << word.toStdString();
    // One past the start, as charFormat() describes the character before the cursor.
    c.setPosition(c.selectionStart() + 1);
    return c.charFormat();
}

QTextBlockFormat BlockOf(const QTextDocument& doc, const QString& word) {
    return doc.find(word).blockFormat();
}

// Files written by real word processors (see fixtures/make.sh): their text,
// paragraphs and formatting come through, and survive our export.
TEST(RtfFixtures, WordProcessorFile) {
    QTextDocument doc;
    LoadFixture(doc, "article-writer.rtf");
    EXPECT_EQ(Text(doc).toStdString(),
              QString::fromUtf8("Board News for December\n"
                                "The new file area opens on Monday; callers with class key FILES may upload.\n"
                                "Maintenance runs at 04:00 — expect a short outage.\n"
                                "Prices: 5 € a month, £4 or ¥700.\n"
                                "Area\nFiles\nGames\n120\n"
                                "Thanks, the Sysop.\n")
                  .toStdString());
    EXPECT_EQ(BlockOf(doc, "Board News").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(FormatOf(doc, "Board News").fontWeight(), QFont::Bold);
    EXPECT_GT(FormatOf(doc, "Board News").fontPointSize(), 12);
    EXPECT_EQ(FormatOf(doc, "new file area").fontWeight(), QFont::Bold);
    // The word right after the bold phrase, to show that the bold ends where it should.
    EXPECT_NE(FormatOf(doc, "opens").fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatOf(doc, "Monday").fontItalic());
    EXPECT_TRUE(FormatOf(doc, "class key").fontUnderline());
    EXPECT_EQ(FormatOf(doc, "Maintenance").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(Twips(BlockOf(doc, "Maintenance").leftMargin()), 1440);
    EXPECT_EQ(BlockOf(doc, "Prices").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // The four cells are "Area", "Files", "Games" and "120", read row by row.
    QTextTable* table = QTextCursor(doc.find("Games")).currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(FormatOf(doc, "Thanks").fontFamilies().toStringList().value(0), "Arial");

    QTextDocument again;
    // Default settings will do, since the signature covers paragraphs and text and not page or
    // background.
    ASSERT_TRUE(ImportRtf(ExportRtf(doc, DocumentSettings{}), again).ok);
    EXPECT_EQ(Signature(again).toStdString(), Signature(doc).toStdString());
}

TEST(RtfFixtures, LatexConverterFile) {
    QTextDocument doc;
    LoadFixture(doc, "notes-latex2rtf.rtf");
    QString text = Text(doc);
    // The text is searched for pieces and not compared as a whole, so this test says nothing about
    // spacing or paragraphs in between.
    EXPECT_TRUE(text.contains("Meeting notes")) << text.toStdString();
    EXPECT_TRUE(text.contains("The board meeting is on Friday."));
    EXPECT_EQ(FormatOf(doc, "board meeting").fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatOf(doc, "Friday").fontItalic());
    EXPECT_EQ(BlockOf(doc, "Everyone").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The heading is compared with the body text, so no particular size is assumed.
    EXPECT_GT(FormatOf(doc, "Meeting notes").fontPointSize(), FormatOf(doc, "Friday").fontPointSize());
}

TEST(RtfFixtures, PrinterFilterFile) {
    QTextDocument doc;
    LoadFixture(doc, "release-enscript.rtf");
    // The lines of this file are line breaks within one paragraph, hence U+2028 in the expected
    // text where the other fixture has newlines.
    EXPECT_EQ(Text(doc).toStdString(),
              QString::fromUtf8("Tidings release notes\u2028\u2028Articles now keep their rich text.\u2028"
                                "The browser lists new articles first.\u2028")
                  .toStdString());
    EXPECT_EQ(FormatOf(doc, "release").fontFamilies().toStringList().value(0), "Courier New");
}

}  // namespace
