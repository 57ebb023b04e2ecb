/*
 * Drives the rich text control as a user or caller would and checks the text, formatting and pages
 * that come out. Typing, zoom, on-screen marks and ruler clicks are tested in a shown window,
 * since they depend on events and geometry; the other tests use a control that is not shown.
 * Printed pages are rendered into images and judged by counting pixels of a colour or comparing
 * whole pictures, so no reference images have to be kept. Bars and dialogs are built on a control
 * and share its selection, which the tests change from either side.
 */
#include "richtext/rich_text_bars.hpp"
#include "richtext/rich_text_control.hpp"
#include "richtext/rich_text_dialogs.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace richtext;

namespace {

QString ThreePageArticle() {
    // About 45 lines fit a page of 15000 twips with 1440-twip margins at 12 pt.
    QString text;
    // At about 45 lines a page, 110 lines fill two pages and leave some 20 lines for a third, well
    // away from either page edge, so small differences in font metrics do not change the count.
    for (int i = 1; i <= 110; ++i) text += QString("Line %1 of the article.\n").arg(i);
    return text;
}

// Renders one page, counted from 1, at layout size: a page 15000 twips high gives an image 1000
// pixels high. Qt::gray is 160, 160, 164, so an area the printing leaves unpainted counts neither
// as dark nor as red.
QImage RenderPage(const RichTextControl& c, int page) {
    QSizeF size = c.pageSizePixels();
    QImage img(size.toSize(), QImage::Format_RGB32);
    img.fill(Qt::gray);
    EXPECT_TRUE(c.printPage(img, page));
    return img;
}

// A null area stands for the whole image. QRect's bottom() and right() are the last row and column
// inside the rectangle, hence the <= in both loops. A given area has to lie within the image,
// because pixel() has no valid result outside it.
int CountPixels(const QImage& img, const std::function<bool(QColor)>& match, QRect area = QRect()) {
    if (area.isNull()) area = img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(QColor(img.pixel(x, y)))) ++n;
    return n;
}

// The limits of 90 and 150 leave room for antialiased glyph edges, which are blends of text and
// page colour rather than the pure colour.
bool IsDark(QColor c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; }
bool IsRed(QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; }

// A control in an exposed window with the focus set. The view is a child of the control, so the
// pointer is good as long as this struct lives.
struct Shown {
    Shown() {
        control.resize(900, 700);
        control.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&control));
        view = control.findChild<QGraphicsView*>();
        control.setFocus();
    }
    // Sends a press and a release for each character to the viewport of the inner view, so a key
    // filter is asked once per character and not once per string.
    void type(const QString& keys) { QTest::keyClicks(view->viewport(), keys); }
    RichTextControl control;
    QGraphicsView* view = nullptr;
};

TEST(RichTextControl, TypingGoesThroughTheKeyFilterAndReadOnly) {
    Shown s;
    s.type("abc");
    EXPECT_EQ(s.control.plainText(), "abc");

    // The editor's limit: once the text is long enough every key is dropped.
    s.control.setKeyFilter([&](const QKeyEvent&) { return s.control.characterCount() < 5; });
    // The filter is asked before each key: "d" arrives at 3 characters and "e" at 4, both below 5,
    // while "f", "g" and "h" arrive at 5 and are dropped.
    s.type("defgh");
    EXPECT_EQ(s.control.plainText(), "abcde");
    // With 5 characters in place the filter would go on dropping keys, and the read-only check
    // below would pass for the wrong reason.
    s.control.setKeyFilter({});

    s.control.setReadOnly(true);
    s.type("xyz");
    EXPECT_EQ(s.control.plainText(), "abcde");
    // Delete and Cut need a selection, or they would have nothing to remove and would prove
    // nothing about read-only.
    s.control.selectAll();
    s.control.clipboardAction(ClipboardAction::Delete);
    s.control.clipboardAction(ClipboardAction::Cut);
    EXPECT_EQ(s.control.plainText(), "abcde");
    // A reader may still copy.
    s.control.clipboardAction(ClipboardAction::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "abcde");
}

TEST(RichTextControl, SelectionColourAndClipboard) {
    RichTextControl c;
    c.setPlainText("one two three");
    c.setSelectionStart(4);
    c.setSelectionLength(3);
    EXPECT_EQ(c.selectionStart(), 4);
    EXPECT_EQ(c.selectionLength(), 3);
    c.setSelectionTextColor(QColor(255, 0, 0));
    EXPECT_EQ(c.selectionTextColor(), QColor(255, 0, 0));
    // The colour read is that of the text at the new place: "one" was outside the coloured range 4
    // to 6 and still has the default black.
    c.setSelectionStart(0);
    EXPECT_EQ(c.selectionTextColor(), QColor(Qt::black));

    // From position 0 the rest of "one two three" is 13 characters, so reading the length gives
    // the real count and not the constant.
    c.setSelectionLength(kSelectToEnd);
    EXPECT_EQ(c.selectionLength(), 13);

    c.setSelectionStart(4);
    // Four characters take "two" and the space after it. That leaves "one three" with 9
    // characters, which makes position 9 below the end of the text.
    c.setSelectionLength(4);
    c.clipboardAction(ClipboardAction::Cut);
    EXPECT_EQ(c.plainText(), "one three");
    c.setSelectionStart(9);
    c.clipboardAction(ClipboardAction::Paste);
    EXPECT_EQ(c.plainText(), "one threetwo ");
    // The pasted text keeps its colour.
    c.setSelectionStart(9);
    // Just the "t" is selected, since the pasted space was outside the range that was coloured and
    // would make the selection mixed.
    c.setSelectionLength(1);
    EXPECT_EQ(c.selectionTextColor(), QColor(255, 0, 0));
}

TEST(RichTextControl, ZoomCodesScaleTheView) {
    Shown s;
    struct Case { int code; int percent; };
    // The view's scale factor has to agree with the percentage of the code: code 1 is 30 percent,
    // so m11, the horizontal scale, is 0.3.
    for (Case k : {Case{0, 100}, {1, 30}, {2, 50}, {3, 75}, {4, 200}, {5, 400}}) {
        s.control.setZoomCode(k.code);
        EXPECT_EQ(s.control.zoomCode(), k.code);
        EXPECT_EQ(RichTextControl::zoomPercentOfCode(k.code), k.percent);
        EXPECT_DOUBLE_EQ(s.view->transform().m11(), k.percent / 100.0);
    }
    // A code past the end of the table is brought back to the last one, 5, instead of being stored
    // as given.
    s.control.setZoomCode(6);
    EXPECT_EQ(s.control.zoomCode(), 5);
}

TEST(RichTextControl, ThreePageArticleCountsAndRendersItsPages) {
    RichTextControl c;
    c.setTextFont("Arial", 12);
    c.setPlainText(ThreePageArticle());
    EXPECT_EQ(c.pageCount(), 3);

    QImage p1 = RenderPage(c, 1), p2 = RenderPage(c, 2), p3 = RenderPage(c, 3);
    // 1440 twips of margin are 96 pixels, so the body starts at 96, 96 and is 192 pixels smaller
    // than the page each way.
    QRect body(QPoint(96, 96), p1.size() - QSize(192, 192));
    for (const QImage* p : {&p1, &p2, &p3}) EXPECT_GT(CountPixels(*p, IsDark, body), 100);
    // Margins stay white: the page is laid out on the page's own frame.
    EXPECT_EQ(CountPixels(p1, IsDark, QRect(0, 0, p1.width(), 90)), 0);
    EXPECT_NE(p1, p2);
    // Pages run from 1 to pageCount(). A number outside that range makes printPage return false.
    EXPECT_FALSE(c.printPage(p1, 4));
    EXPECT_FALSE(c.printPage(p1, 0));

    // On a printer: one painter, a new page between pages.
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("article.pdf"));
    printer.setPageSize(QPageSize(QSizeF(12000 / 1440.0, 15000 / 1440.0), QPageSize::Inch));
    // The laid-out page brings its own margins, so the printer must not add any; the paper is set
    // to 12000 by 15000 twips to match.
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    {
        // The inner scope ends the painter before the file is read. Until painting has ended the
        // PDF is not completely written.
        QPainter painter(&printer);
        for (int page = 1; page <= c.pageCount(); ++page) {
            // A new page is asked for between pages alone; one before the first would put an empty
            // sheet in front.
            if (page > 1) printer.newPage();
            EXPECT_TRUE(c.printPage(painter, page, printer.resolution()));
        }
    }
    QFile pdf(dir.filePath("article.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The newline in the pattern keeps the page tree's "/Type /Pages" entry from being counted as
    // a fourth page.
    EXPECT_EQ(pdf.readAll().count("/Type /Page\n"), 3);

    // A narrower page holds fewer characters a line: more pages.
    c.setPageWidth(6000);
    // Between margins of 1440 twips this height leaves 5120 twips for text where 15000 left 12120,
    // so less than half as many lines fit.
    c.setPageHeight(8000);
    EXPECT_GT(c.pageCount(), 3);
}

TEST(RichTextControl, PrintZoomAndColourPrinting) {
    RichTextControl c;
    c.loadRtf("{\\rtf1{\\colortbl;\\red220\\green0\\blue0;}\\fs48\\cf1 Red text on a yellow page}");
    c.setBackgroundColor(QColor(255, 255, 0));
    QImage colour = RenderPage(c, 1);
    EXPECT_GT(CountPixels(colour, IsRed), 50);
    EXPECT_GT(CountPixels(colour, [](QColor p) { return p == QColor(255, 255, 0); }), 1000);

    c.setColorPrinting(false);
    QImage mono = RenderPage(c, 1);
    EXPECT_EQ(CountPixels(mono, IsRed), 0);
    EXPECT_GT(CountPixels(mono, IsDark), 50);
    EXPECT_EQ(CountPixels(mono, [](QColor p) { return p == QColor(255, 255, 0); }), 0);
    // Colour printing has to be on again, as the counts below look for red and yellow.
    c.setColorPrinting(true);

    // At 50 % the page fills a quarter of the picture.
    c.setPrintZoom(50);
    QImage half = RenderPage(c, 1);
    // Starts two pixels right of the middle, so that rounding at the edge of the half-size page
    // does not count as yellow.
    QRect right_half(half.width() / 2 + 2, 0, half.width() / 2 - 2, half.height());
    EXPECT_EQ(CountPixels(half, [](QColor p) { return p == QColor(255, 255, 0); }, right_half), 0);
    EXPECT_GT(CountPixels(half, IsRed), 10);
}

TEST(RichTextControl, ControlCharactersShowOnScreenOnly) {
    Shown s;
    s.control.setPlainText("a b\tc\nd");
    QImage plain = s.control.grab().toImage();
    QImage printed_plain = RenderPage(s.control, 1);
    s.control.setControlCharactersShown(true);
    EXPECT_TRUE(s.control.controlCharactersShown());
    // The marks are a text option of the document itself, the same document that is printed, so
    // printing has to leave them out on its own.
    EXPECT_TRUE(s.control.document()->defaultTextOption().flags() & QTextOption::ShowLineAndParagraphSeparators);
    QApplication::processEvents();
    QImage marked = s.control.grab().toImage();
    EXPECT_NE(plain, marked);
    // Compared pixel for pixel while the marks are still switched on.
    EXPECT_EQ(RenderPage(s.control, 1), printed_plain);
}

TEST(RichTextControl, FramesOfTheSelectedParagraphs) {
    RichTextControl c;
    c.setPlainText("first\nsecond\nthird");
    QImage before = RenderPage(c, 1);
    c.setSelectionStart(0);
    // "second" starts at position 6, so a selection from 0 to 8 touches two paragraphs. Both are
    // framed as a whole, though the second is selected in part.
    c.setSelectionLength(8);  // into "second"
    c.setFrameStyle(kFrameLeft | kFrameTop | kFrameRight | kFrameBottom | kFrameConnected);
    c.setFrameLineWidth(40);
    c.setFrameDistance(60);
    EXPECT_EQ(c.frameStyle(), kFrameLeft | kFrameTop | kFrameRight | kFrameBottom | kFrameConnected);
    EXPECT_EQ(c.frameLineWidth(), 40);
    EXPECT_EQ(c.frameDistance(), 60);
    // intProperty gives 0 for a property that is not set, which here means a paragraph without a
    // frame.
    EXPECT_EQ(c.document()->findBlockByNumber(2).blockFormat().intProperty(kFrameStyleProperty), 0);

    // The selection now spans a framed and an unframed paragraph.
    c.setSelectionStart(7);
    c.setSelectionLength(kSelectToEnd);
    EXPECT_EQ(c.frameLineWidth(), kMixedFrameValue);

    // The left line sits in the margin, left of the text.
    QImage framed = RenderPage(c, 1);
    // Text starts at 96. The distance of 60 twips is 4 pixels and the line of 40 twips under 3, so
    // both fit into this strip from x 80 to 93. The picture taken before framing shows that
    // nothing else is dark there.
    QRect left_of_text(80, 90, 14, 40);
    EXPECT_EQ(CountPixels(before, IsDark, left_of_text), 0);
    EXPECT_GT(CountPixels(framed, IsDark, left_of_text), 10);

    // And the frame goes into the RTF.
    RichTextControl again;
    ASSERT_TRUE(again.loadRtf(c.toRtf()).ok);
    again.setSelectionStart(0);
    EXPECT_EQ(again.frameStyle(), c.frameStyle());
    EXPECT_EQ(again.frameLineWidth(), 40);
    EXPECT_EQ(again.frameDistance(), 60);
}

// The layout is set again only where a file's page differs from the one
// shown: each file must still be laid out on its own page.
TEST(RichTextControl, EachLoadedFileIsLaidOutOnItsPage) {
    RichTextControl c;
    c.setTextFont("Arial", 12);
    QByteArray body;
    for (int i = 1; i <= 110; ++i) body += "Line " + QByteArray::number(i) + " of the article.\\par ";
    const QByteArray usual = "{\\rtf1\\paperw12000\\paperh15000\\margl1440\\margr1440\\margt1440\\margb1440 ";
    ASSERT_TRUE(c.loadRtf(usual + body + "}").ok);
    const int usual_pages = c.pageCount();
    EXPECT_GE(usual_pages, 2);

    // Half the paper height with margins of 720 leaves 6060 twips for text instead of 12120, so
    // the same lines need more pages.
    ASSERT_TRUE(c.loadRtf("{\\rtf1\\paperw12000\\paperh7500\\margl720\\margr1440\\margt720\\margb720 " + body + "}").ok);
    QTextFrameFormat root = c.document()->rootFrame()->frameFormat();
    EXPECT_DOUBLE_EQ(root.leftMargin(), 48);  // 720 twips at 96 dpi
    EXPECT_DOUBLE_EQ(root.topMargin(), 48);
    EXPECT_DOUBLE_EQ(c.document()->pageSize().height(), 500);
    EXPECT_GT(c.pageCount(), usual_pages);

    // Going back to the first page setup shows that nothing of the 7500-twip page stays behind in
    // the margins or the page count.
    ASSERT_TRUE(c.loadRtf(usual + body + "}").ok);
    EXPECT_DOUBLE_EQ(c.document()->rootFrame()->frameFormat().leftMargin(), 96);
    EXPECT_EQ(c.pageCount(), usual_pages);
}

TEST(RichTextControl, ImportKeepsPageAndBackgroundAndFailsCleanly) {
    RichTextControl c;
    c.setPlainText("kept");
    QTemporaryDir dir;
    QString bad = dir.filePath("BAD.RTF");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no RTF");
    f.close();
    RtfImportResult r = c.loadRtfFile(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "not an RTF file");
    EXPECT_EQ(c.plainText(), "kept");
    EXPECT_FALSE(c.loadRtfFile(dir.filePath("MISSING.RTF")).ok);
    EXPECT_EQ(c.plainText(), "kept");

    c.setBackgroundColor(QColor(200, 220, 255));
    // The order is width, height, left, top, right, bottom. The four margins differ, so two sides
    // swapped in writing or reading would show.
    c.setPageSetup(PageSetup{11000, 14000, 1000, 1100, 1200, 1300});
    QString path = dir.filePath("ARTICLE.RTF");
    ASSERT_TRUE(c.saveRtfFile(path));
    RichTextControl loaded;
    ASSERT_TRUE(loaded.loadRtfFile(path).ok);
    EXPECT_EQ(loaded.plainText(), "kept");
    EXPECT_EQ(loaded.backgroundColor(), QColor(200, 220, 255));
    EXPECT_EQ(loaded.pageSetup(), (PageSetup{11000, 14000, 1000, 1100, 1200, 1300}));

    // Inserting at the cursor keeps the article's own page.
    loaded.setSelectionStart(4);
    // The inserted RTF names a paper width of 20000. A load would take it over, an insertion must
    // not.
    ASSERT_TRUE(loaded.insertRtf("{\\rtf1\\paperw20000 !}").ok);
    EXPECT_EQ(loaded.plainText(), "kept!");
    EXPECT_EQ(loaded.pageSetup().width, 11000);
}

TEST(RichTextControl, StatusBarFollowsTheCursor) {
    RichTextControl c;
    RichTextStatusBar bar(c);
    c.setPlainText("abc\ndefg");
    // The second line starts at position 4, so position 6 is two characters in; both counters
    // start at 1, which gives column 3.
    c.setSelectionStart(6);
    EXPECT_EQ(bar.lineText(), "Line 2");
    EXPECT_EQ(bar.columnText(), "Col 3");
    c.setSelectionStart(0);
    EXPECT_EQ(bar.lineText(), "Line 1");
    EXPECT_EQ(bar.columnText(), "Col 1");
}

TEST(RichTextControl, ButtonBarChangesAndFollowsTheSelection) {
    RichTextControl c;
    RichTextButtonBar bar(c);
    c.setPlainText("word other");
    c.setSelectionStart(0);
    c.setSelectionLength(4);
    bar.bold()->click();
    bar.alignRight()->click();
    // A separate cursor reads the document directly, so the check does not lean on the bar. Its
    // charFormat() is that of the character before the position: 2 reads the "o" of "word", 7 the
    // "t" of "other".
    QTextCursor at(c.document());
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(at.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    at.setPosition(7);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);

    // Alignment belongs to the paragraph and bold to the characters, so in "other" the bold button
    // goes up while the alignment button stays down.
    c.setSelectionStart(6);
    EXPECT_FALSE(bar.bold()->isChecked());
    EXPECT_TRUE(bar.alignRight()->isChecked());
    c.setSelectionStart(2);
    EXPECT_TRUE(bar.bold()->isChecked());

    // The bar names the article's font, not the face installed for it.
    c.loadRtf("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}\\f1\\fs28 serif}");
    c.setSelectionStart(2);
    EXPECT_EQ(bar.family()->currentText(), "Times New Roman");
    EXPECT_EQ(bar.size()->currentText(), "14");
}

TEST(RichTextControl, DialogsChangeTheSelection) {
    RichTextControl c;
    c.setPlainText("para one\npara two");
    c.setSelectionStart(0);
    c.setSelectionLength(4);

    CharacterDialog chars(c);
    chars.italic()->setChecked(true);
    chars.size()->setCurrentText("20");
    chars.apply();
    QTextCursor at(c.document());
    at.setPosition(2);
    EXPECT_TRUE(at.charFormat().fontItalic());
    EXPECT_EQ(at.charFormat().fontPointSize(), 20);

    ParagraphDialog para(c);
    para.alignment()->setCurrentIndex(1);
    para.leftIndent()->setValue(36);
    para.spaceAfter()->setValue(6);
    // The spacing rule and its value are two separate fields; under Exactly the 18 points below
    // become a fixed line height.
    para.lineSpacing()->setCurrentIndex(ParagraphDialog::Exactly);
    para.lineSpacingPoints()->setValue(18);
    para.apply();
    QTextBlockFormat f = c.document()->findBlockByNumber(0).blockFormat();
    EXPECT_EQ(f.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(f.leftMargin(), 48);  // 36 pt at 96 dpi
    EXPECT_DOUBLE_EQ(f.bottomMargin(), 8);
    EXPECT_EQ(f.lineHeightType(), QTextBlockFormat::FixedHeight);
    // Points become layout pixels by 96/72, so 18 points are 24 pixels, just as 6 points after the
    // paragraph are 8.
    EXPECT_DOUBLE_EQ(f.lineHeight(), 24);
    EXPECT_EQ(c.document()->findBlockByNumber(1).blockFormat().leftMargin(), 0);

    // A second dialog opens on what the first one set.
    ParagraphDialog reopened(c);
    EXPECT_EQ(reopened.alignment()->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(reopened.leftIndent()->value(), 36);
}

TEST(RichTextControl, RulerClickAddsATabStopWhereTheTextIs) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* c = new RichTextControl;
    auto* ruler = new RichTextRuler(*c);
    // Adding the widgets to the layout makes the window their parent, and it deletes them; this
    // test must not.
    layout->addWidget(ruler);
    layout->addWidget(c);
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    c->setPlainText("a\tb");
    c->setSelectionStart(0);
    struct Click { int zoom; double x; };
    // The right-hand tab is set first at 100 percent and the left-hand one second at 200 percent,
    // so the zoom has to be taken out of the click and the stops have to come out sorted.
    for (Click k : {Click{0, 150}, Click{4, 60}}) {
        c->setZoomCode(k.zoom);
        QApplication::processEvents();
        // Layout pixels right of the left margin, wherever the view shows them.
        double margin = c->pageSetup().margin_left / 15.0;
        QPointF at = c->mapFromDocument(QPointF(margin + k.x, 0), *ruler);
        // A click outside the ruler would miss it, so the mapped point is checked first.
        ASSERT_GT(at.x(), 0);
        ASSERT_LT(at.x(), ruler->width());
        QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(qRound(at.x()), 5));
    }
    QList<QTextOption::Tab> tabs = c->textCursor().blockFormat().tabPositions();
    ASSERT_EQ(tabs.size(), 2);
    // Mouse positions are whole pixels, hence a tolerance of one.
    EXPECT_NEAR(tabs[0].position, 60, 1);
    EXPECT_NEAR(tabs[1].position, 150, 1);
}

}  // namespace
