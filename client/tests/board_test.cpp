// The client's windows against the real board, driven by their object
// names: start-up, the browser, the viewer with printing and preview, the
// editor with its properties and attachments, the selection list, and the
// ends of a connection.
#include "client_fixture.hpp"

#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"
#include "file_dialog.hpp"
#include "help_window.hpp"
#include "properties_dialog.hpp"
#include "selection_list.hpp"

#include <richtext/rich_text_control.hpp>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextCursor>

#include <gmock/gmock.h>

using namespace clienttest;
using talvo::ArticleBuffer;
using talvo::FrmMain;
using talvo::MdiMain;
using testing::HasSubstr;

namespace {

// Searches the main window's object tree by name at each call instead of keeping a pointer, so it
// follows a browser that was closed and opened again. It returns null while no such list exists,
// which Lines tests before it counts.
QListView* List(MdiMain& m) { return m.findChild<QListView*>(QStringLiteral("lstArticles")); }
// Reads the main window's model and not the view. The placeholder line is a row too: a list
// without articles gives 1 here while entries() is empty.
int Count(MdiMain& m) { return m.browserModel().rowCount(); }
// Rows count from 0, whereas the viewer's currentIndex() counts from 1: row 0 opens as index 1.
QModelIndex Line(MdiMain& m, int row) { return m.browserModel().index(row); }
// Highlights the line as a click does; -1: none, and no current line.
void Select(MdiMain& m, int row) {
    if (row < 0) {
        // clear() drops the current index together with the selection; clearSelection() would keep
        // a current line, and the menu actions could still find an article through it.
        List(m)->selectionModel()->clear();
        return;
    }
    List(m)->setCurrentIndex(Line(m, row));
}
QAction* Action(QObject& o, const char* name) {
    // An ASSERT needs a function returning void, so a missing action is recorded by EXPECT under
    // its name and the null pointer still goes back to the caller.
    auto* a = o.findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
}
// Waits until the browser's stream has ended with `lines` lines.
bool Lines(MdiMain& m, int lines) {
    // Runs the event loop, so the stream's events are handled while waiting, and gives up after 10
    // seconds with false. It returns as soon as the count matches; a test that must rule out
    // further lines has to wait a little longer itself.
    return QTest::qWaitFor([&] { return List(m) && Count(m) == lines; }, 10000);
}
std::string Text(const QString& s) { return s.toStdString(); }

// Answers a file dialog by typing the path into its name box and accepting.
Answerer::Step Choose(const QString& path) {
    // The path is captured by value because the step runs later, when the dialog appears and
    // Choose has long returned. The ASSERT inside leaves the lambda alone, so without a name box
    // the dialog is not accepted.
    return [path](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_NE(name, nullptr) << Text(w->objectName());
        name->setText(path);
        // Goes through the dialog's own accept(), so a name it does not take as final, such as a
        // wildcard, leaves it open just as the OK button would.
        static_cast<QDialog*>(w)->accept();
    };
}

// Dark pixels inside a page picture's border.
int Inked(QWidget& picture) {
    // grab() renders the widget with its border, so the loops leave out two pixels at each edge. A
    // pixel counts as ink below half lightness (128 of 0 to 255). A picture under five pixels in
    // width or height gives 0.
    QImage image = picture.grab().toImage();
    int n = 0;
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (image.pixelColor(x, y).lightness() < 128) ++n;
    return n;
}

std::string ManyLines(int n, const char* word) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::string(word) + " line " + std::to_string(i) + "\r";
    return s;
}

}  // namespace

// Starts three clients side by side under different names, since the rights come from the caller's
// account. The Answerer is created first so that a box raised during a start-up is recorded; the
// check at the end that nothing was shown therefore covers all three starts.
TEST_F(ClientBoard, StartsAsEditorOrReaderAndOffersTheEditMenuOnlyToEditors) {
    Answerer answer;
    Client& writer = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(writer.started);
    EXPECT_EQ(writer.main->windowTitle(), QStringLiteral("Tidings"));
    EXPECT_TRUE(writer.main->isEditor());
    EXPECT_EQ(writer.main->operatorReply(), QStringLiteral("Not Sysop"));
    QMenu* edit = writer.main->findChild<QMenu*>(QStringLiteral("mnuEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->menuAction()->isVisible());
    QStringList captions;
    // With no editor window active the bar holds just these three menus; an open editor brings in
    // more, which another test checks.
    for (QAction* a : writer.main->menuBar()->actions()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"&File", "&Edit", "&Help"}));
    EXPECT_EQ(Action(*writer.main, "mnuExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    EXPECT_EQ(Action(*writer.main, "mnuBrowse")->text(), QStringLiteral("Article &Browser"));
    ASSERT_NE(writer.main->browser(), nullptr);
    EXPECT_EQ(writer.main->browser()->windowTitle(), QStringLiteral("Browser"));

    Client& reader = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(reader.started);
    EXPECT_FALSE(reader.main->isEditor());
    // The Edit menu exists for a reader as well and is merely hidden, so code that looks it up by
    // name finds it for either kind of caller.
    EXPECT_FALSE(reader.main->findChild<QMenu*>(QStringLiteral("mnuEdit"))->menuAction()->isVisible());
    // The editor's own rows refuse a reader: the reply is no "Not Sysop".
    EXPECT_NE(reader.main->operatorReply(), QStringLiteral("Not Sysop"));

    Client& sysop = Start(QStringLiteral("Sysop"));
    ASSERT_TRUE(sysop.started);
    EXPECT_EQ(sysop.main->operatorReply(), QStringLiteral("Sysop"));
    EXPECT_TRUE(answer.shown.empty());
}

TEST_F(ClientBoard, WithoutTheModuleOnDeckTheClientSaysSoAndEnds) {
    // The board is stopped before its module file is taken away and started afterwards, so the new
    // run comes up without the module while logging on still works.
    board.Stop();
    std::filesystem::remove(board.dir() / "TALVO.MDF");
    StartBoard();
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    EXPECT_FALSE(c.started);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].text, QStringLiteral("Cannot run Tidings(v2.03) on deck!"));
    EXPECT_EQ(answer.shown[0].title, QStringLiteral("The Tidings"));
    // The Client object outlives its failed start, which is what allows the window and the link to
    // be inspected here: the window must not be left on screen, nor the session left open.
    EXPECT_FALSE(c.main->isVisible());
    EXPECT_FALSE(c.link->IsConnected());
}

TEST_F(ClientBoard, ARefusedLogOnWithAGivenPasswordSaysWhyAndEnds) {
    // The last argument 1 overwrites the value already in the environment. The variable belongs to
    // the whole test process, so it is put back straight after Start, ahead of the checks: an
    // ASSERT that left the test earlier would hand the wrong password to the tests that follow.
    setenv("TSLINK_PASSWORD", "not the password", 1);
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    setenv("TSLINK_PASSWORD", kPassword, 1);
    EXPECT_FALSE(c.started);
    ASSERT_EQ(answer.shown.size(), 1u);
    // The port differs from board to board, so the message is matched around it in two parts, the
    // text before the port and the caller's name after it.
    EXPECT_THAT(answer.shown[0].text.toStdString(), testing::StartsWith("Cannot log on to 127.0.0.1 port "));
    EXPECT_THAT(answer.shown[0].text.toStdString(), testing::HasSubstr(" as Reader: "));
    EXPECT_FALSE(c.main->isVisible());
}

// Posts three articles of which a reader may see the first and the third. That gap matters below:
// row 1 of the list is the article numbered third, so row and article number must not be confused.
TEST_F(ClientBoard, TheBrowserListsWhatTheCallerMaySeeWithNewMarkersThatViewingClears) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("Opening hours")), QStringLiteral("Open daily."));
    ArticleBuffer secret = Header(QStringLiteral("Editors only"));
    // With ClassAccess false, ClassKey is taken as the name of a key and not of a class; the
    // reader does not hold this key, so the record is refused to him.
    secret.ClassAccess = false;
    secret.ClassKey = QStringLiteral("NEWSEDIT");
    Post(*helper, secret, QStringLiteral("Not for readers."));
    // The topic carries an escape character, which starts a terminal control sequence, and a bell.
    // Both the browser's line and the viewer's topic label have to show it without the escape
    // character.
    ArticleBuffer escape = Header(QStringLiteral("Red \x1b[31malert\x07"));
    int16_t third = Post(*helper, escape, QStringLiteral("Plain <b>text</b> stays plain."));
    helper->Close();

    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(c.started);
    ASSERT_TRUE(Lines(*c.main, 2));
    QTest::qWait(100);  // the end of the stream adds nothing more
    MdiMain& m = *c.main;
    ASSERT_EQ(Count(m), 2);  // the refused record is skipped
    // A line is a blank, the number, a tab and the topic filled up to 40 characters: "Opening
    // hours" has 13, so 27 blanks follow.
    EXPECT_EQ(Line(m, 0).data().toString(), QStringLiteral(" 1\tOpening hours") + QString(27, QChar(' ')));
    EXPECT_EQ(Text(Line(m, 1).data().toString().left(3)), " " + std::to_string(third) + "\t");
    EXPECT_FALSE(Line(m, 1).data().toString().contains(QChar(0x1b)));
    EXPECT_EQ(c.main->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("      #       Topic"));
    ASSERT_EQ(c.main->entries().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The new state is kept twice, in the entry and in the model's role that the view draws
        // from, and both must agree after every change.
        EXPECT_TRUE(c.main->entries()[static_cast<size_t>(i)].IsNew);
        EXPECT_TRUE(Line(m, i).data(talvo::kNewMarkerRole).toBool());
        // value(0) yields an invalid QSize when the icon has no picture, so a missing marker fails
        // the comparison instead of reading past an empty list.
        EXPECT_EQ(Line(m, i).data(Qt::DecorationRole).value<QIcon>().availableSizes().value(0), QSize(14, 14));
    }

    Select(m, 1);
    c.main->findChild<QPushButton*>(QStringLiteral("cmdView"))->click();
    ASSERT_NE(c.main->viewer(), nullptr);
    EXPECT_FALSE(c.main->entries()[1].IsNew);
    EXPECT_FALSE(Line(m, 1).data(talvo::kNewMarkerRole).toBool());
    // Viewing clears the marker of the viewed line alone; the other line keeps its own until the
    // list is read again from the board.
    EXPECT_TRUE(Line(m, 0).data(talvo::kNewMarkerRole).toBool());
    // Shown as it stands, not interpreted.
    EXPECT_THAT(Text(c.main->viewer()->text().plainText()), HasSubstr("Plain <b>text</b> stays plain."));
    auto* topic = c.main->viewer()->findChild<QLabel*>(QStringLiteral("lblTopic"));
    // A QLabel left on its default format would guess whether the topic is rich text and interpret
    // tags in it; the topic comes from another user, so the format has to be fixed.
    EXPECT_EQ(topic->textFormat(), Qt::PlainText);
    EXPECT_FALSE(topic->text().contains(QChar(0x1b)));

    // The module raised what the caller has seen: a new browser marks nothing.
    talvo::CloseChild(c.main->browser());
    // The main window has to have let go of the old browser before the menu is triggered, so that
    // the list checked next is filled by a new stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->browser() == nullptr; }, 2000));
    Action(*c.main, "mnuBrowse")->trigger();
    ASSERT_TRUE(Lines(*c.main, 2));
    // Article 1 was not opened, yet it is no longer new: the board keeps one highest number seen
    // per caller, and viewing the third article raised it past the first.
    EXPECT_FALSE(c.main->entries()[0].IsNew);
    EXPECT_TRUE(answer.shown.empty());
}

// The placeholder is a row that can be selected but has no entry behind it, so code that turns a
// row into an article must check entries() first. View, Modify and Delete are all tried on it and
// have to do nothing at all, not even show a message.
TEST_F(ClientBoard, ThePlaceholderLineIsNeverViewedModifiedOrDeleted) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));
    MdiMain& m = *c.main;
    EXPECT_EQ(Line(m, 0).data().toString(), QStringLiteral("There are no articles available to view!"));
    EXPECT_TRUE(c.main->entries().empty());
    Select(m, 0);
    c.main->findChild<QPushButton*>(QStringLiteral("cmdView"))->click();
    Action(*c.main, "mnuEditArticle")->trigger();
    Action(*c.main, "mnuDeleteArticle")->trigger();
    // Gives a window or message that comes late through the event loop time to appear before its
    // absence is checked.
    QTest::qWait(100);
    EXPECT_EQ(c.main->viewer(), nullptr);
    EXPECT_EQ(c.main->editor(), nullptr);
    EXPECT_TRUE(answer.shown.empty());
    EXPECT_EQ(Count(m), 1);

    // Without a selected line, Delete falls back to the selection list,
    // which finds nothing.
    Select(m, -1);
    Action(*c.main, "mnuDeleteArticle")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.sawText(QStringLiteral("There are no articles available to delete!")); }, 10000));
    EXPECT_EQ(answer.shown.back().name, QStringLiteral("pcsmsgbx"));
    EXPECT_EQ(answer.shown.back().title, QStringLiteral("Delete Article"));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));  // the list closed
}

// Walks one viewer window over two articles, a rich one without a file and a plain one with a
// file. As the same window is reused, everything that depends on the article, such as colour,
// title, file label and download button, must be set anew on each move.
TEST_F(ClientBoard, TheViewerShowsRichAndPlainTextDownloadsTheAttachmentAndWalksTheList) {
    auto helper = Helper();
    ArticleBuffer rich = Header(QStringLiteral("Rich"));
    // The colour is stored as 0x00BBGGRR with red in the lowest byte: 0x00E0FFFF is red FF, green
    // FF, blue E0, which must arrive as QColor(0xFF, 0xFF, 0xE0).
    rich.BackgroundColor = 0x00E0FFFF;  // light yellow
    Post(*helper, rich, QStringLiteral("Rich, as plain text."), "{\\rtf1\\ansi {\\b Bold} and plain\\par}");
    std::string attachment = tessera::test::Binary(70000, 3);
    int16_t plain = Post(*helper, Header(QStringLiteral("Plain")), QStringLiteral("First line\rSecond line"), {}, attachment);
    helper->Close();

    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(Lines(*c.main, 2));
    // The spy is not cleared between the steps, so its count adds up: 1 after Prev at the start of
    // the list, 2 after Next at its end.
    QSignalSpy beeps(c.main.get(), &MdiMain::beeped);
    Select(*c.main, 0);
    c.main->browser()->View();
    talvo::FrmArticle* v = c.main->viewer();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowTitle(), QStringLiteral("Article #1"));
    EXPECT_EQ(Text(v->text().plainText()), "Bold and plain\n");
    EXPECT_EQ(v->text().backgroundColor(), QColor(0xFF, 0xFF, 0xE0));
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "ARTICLE.RTF"));
    EXPECT_TRUE(v->findChild<QLabel*>(QStringLiteral("lblFile"))->text().isEmpty());
    EXPECT_FALSE(v->findChild<QPushButton*>(QStringLiteral("cmdFile"))->isEnabled());
    EXPECT_EQ(v->findChild<QLabel*>(QStringLiteral("lblFrom"))->text(), QStringLiteral(" Writer"));
    QString date = v->findChild<QLabel*>(QStringLiteral("lblDate"))->text();
    QString time = v->findChild<QLabel*>(QStringLiteral("lblTime"))->text();
    EXPECT_EQ(date, QChar(' ') + QDate::currentDate().toString(QStringLiteral("MM/dd/yy")));
    // Checks the form of a 12-hour time and not its value, since the minute can change between the
    // post and this line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ [01][0-9]:[0-5][0-9] (AM|PM)$")).match(time).hasMatch()) << Text(time);

    // Prev at the first entry beeps and changes nothing.
    v->findChild<QPushButton*>(QStringLiteral("cmdPrev"))->click();
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(v->currentIndex(), 1);
    v->findChild<QPushButton*>(QStringLiteral("cmdNext"))->click();
    EXPECT_EQ(v->currentIndex(), 2);
    EXPECT_EQ(v->windowTitle(), QStringLiteral("Article #") + QString::number(plain));
    // The carriage return in the posted text is shown as a line break, and a plain article gets
    // one blank after its last line. The rich article above ends in the line break of its \par
    // instead.
    EXPECT_EQ(Text(v->text().plainText()), "First line\nSecond line ");
    // The yellow of the first article must not linger when the window moves on to one without it.
    EXPECT_EQ(v->text().backgroundColor(), QColor(Qt::white));
    EXPECT_FALSE(c.main->entries()[1].IsNew);  // Next cleared its marker
    EXPECT_FALSE(Line(*c.main, 1).data(talvo::kNewMarkerRole).toBool());
    EXPECT_EQ(v->findChild<QLabel*>(QStringLiteral("lblFile"))->text(),
              QStringLiteral("The file NOTES.BIN is attached to this article!"));
    v->findChild<QPushButton*>(QStringLiteral("cmdNext"))->click();
    EXPECT_EQ(beeps.count(), 2);

    // Byte for byte, through the "Download As" dialog.
    QString target = Path("fetched.bin");
    // The step is queued before the click because the dialog is modal: click() returns when the
    // dialog has closed and the download is done, which is why the file can be read right after
    // it.
    answer.Then([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), QStringLiteral("fdlgdnld"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Download As"));
        Choose(target)(w);
    });
    QPushButton* download = v->findChild<QPushButton*>(QStringLiteral("cmdFile"));
    ASSERT_TRUE(download->isEnabled());
    download->click();
    EXPECT_EQ(tessera::test::ReadFile(target.toStdString()), attachment);
    // Proves that the step ran. Had no dialog appeared, the expectations inside the step would
    // have been skipped without a failure.
    EXPECT_EQ(answer.pending(), 0u);
    EXPECT_NE(c.main->viewer(), nullptr);
}

// Takes the stored rich text away behind the board's back, so the fetch fails after the article
// has been listed normally. The one dialog must be the error, and no half-filled viewer may stay
// behind.
TEST_F(ClientBoard, AViewThatFailsSaysWhyAndShowsNothing) {
    auto helper = Helper();
    ArticleBuffer broken = Header(QStringLiteral("No rich text"));
    int16_t n = Post(*helper, broken, QStringLiteral("x"), "{\\rtf1 soon gone\\par}");
    // The rich-text copy goes missing on the server.
    for (auto& e : std::filesystem::recursive_directory_iterator(board.dir()))
        if (e.path().filename() == std::to_string(n) + ".RTF") std::filesystem::remove(e.path());
    helper->Close();

    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(Lines(*c.main, 1));
    Select(*c.main, 0);
    c.main->browser()->View();
    EXPECT_EQ(c.main->viewer(), nullptr);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].text, QStringLiteral("Error downloading article RTF!"));
    EXPECT_EQ(answer.shown[0].title, QStringLiteral("View Article"));
}

// Prints through a PDF printer and examines the result with the command line tools pdfinfo and
// pdftotext, then opens the preview on the same text control. Printing and preview share that
// control, so the preview has to give back the zoom it changes.
TEST_F(ClientBoard, PrintingPutsEveryPageOnThePrinterAndThePreviewShowsThemInPairs) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("Long")), QString::fromStdString(ManyLines(100, "Printed")));
    Post(*helper, Header(QStringLiteral("Short")), QStringLiteral("One page only."));
    helper->Close();

    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(Lines(*c.main, 2));
    Select(*c.main, 0);
    c.main->browser()->View();
    talvo::FrmArticle* v = c.main->viewer();
    ASSERT_NE(v, nullptr);
    // The rest of the test is built on three pages, an odd number, so that the second pair of the
    // preview has a left page and no right one.
    ASSERT_EQ(v->text().pageCount(), 3);

    QString pdf = Path("article.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // Takes a prepared printer and so skips the print dialog. The PDF is read directly afterwards,
    // so the print job has to be finished when this call returns.
    v->PrintArticle(printer);
    EXPECT_TRUE(v->text().colorPrinting());
    // Collects what a command writes to standard output. When the command cannot be started or
    // prints nothing the result is an empty string, so the matches below fail rather than pass by
    // accident.
    auto run = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p) pclose(p);
        return out;
    };
    // The count is preceded by padding blanks, and the line break after the 3 keeps a count such
    // as 30 from matching.
    EXPECT_THAT(run("pdfinfo '" + Text(pdf) + "'"), testing::ContainsRegex("Pages: +3\n"));
    std::string text = run("pdftotext -layout '" + Text(pdf) + "' -");
    EXPECT_THAT(text, HasSubstr("Printed line 1"));
    EXPECT_THAT(text, HasSubstr("Printed line 100"));
    // pdftotext closes each page with a form feed, so three of them confirm the page count
    // independently of pdfinfo.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 3);

    // The menu asks for the printer first.
    Action(*v, "mnuPrint")->trigger();
    EXPECT_EQ(answer.shown.back().name, QStringLiteral("dlgPrint"));

    {
        // Sets a known zoom, which the preview replaces with its own smaller scale for as long as
        // it is open. The enclosing block ends the preview before the zoom is checked to be 100
        // again.
        v->text().setPrintZoom(100);
        talvo::FrmPreview preview(v->text(), v);
        EXPECT_EQ(preview.windowTitle(), QStringLiteral("Print Preview"));
        // One scroll step is a pair of pages: three pages make two pairs, at positions 0 and 1.
        // Position p shows page 2p + 1 on the left and 2p + 2 on the right, so position 1 shows
        // page 3 and would show page 4.
        EXPECT_EQ(preview.scrollBar()->maximum(), 1);
        EXPECT_EQ(preview.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Pages 1 -2"));
        EXPECT_EQ(preview.leftPage(), 1);
        EXPECT_EQ(preview.rightPage(), 2);
        EXPECT_EQ(v->text().printZoom(), preview.scale());
        EXPECT_LT(preview.scale(), 100);
        preview.scrollBar()->setValue(1);
        // The caption is worked out from the pair alone and still names page 4, while rightPage()
        // gives 0 for a page that does not exist.
        EXPECT_EQ(preview.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Pages 3 -4"));
        EXPECT_EQ(preview.leftPage(), 3);
        EXPECT_EQ(preview.rightPage(), 0);
        EXPECT_GT(Inked(*preview.findChild<QWidget*>(QStringLiteral("Picture1"))), 0);  // page 3 has text
        // A right side without a page has to be blank; text from page 2 left in the picture after
        // scrolling would be counted here.
        EXPECT_EQ(Inked(*preview.findChild<QWidget*>(QStringLiteral("Picture2"))), 0);
        preview.findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    }
    EXPECT_EQ(v->text().printZoom(), 100);

    v->findChild<QPushButton*>(QStringLiteral("cmdNext"))->click();
    ASSERT_EQ(v->text().pageCount(), 1);
    // A single page makes a single pair, so there is nothing to scroll; the caption still reads "1
    // -2" although the right page is 0.
    talvo::FrmPreview one(v->text(), v);
    EXPECT_EQ(one.scrollBar()->maximum(), 0);
    EXPECT_EQ(one.rightPage(), 0);
    EXPECT_EQ(one.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Pages 1 -2"));
}

namespace {

// The action opens the editor before trigger() returns, so the pointer can be read at once. It is
// null when no editor was opened and is good until the editor closes, so each test that opens
// another one has to fetch it again.
talvo::FrmEditArticle* OpenNewEditor(MdiMain& m) {
    Action(m, "mnuAddArticle")->trigger();
    return m.editor();
}

}  // namespace

// Follows an article from the editor to the board and reads it back through a second session. The
// order matters: text and properties first, then the attachment, then the save, because the file
// is sent after the article has been stored and its outcome arrives later.
TEST_F(ClientBoard, ANewArticleWithFormattingPropertiesAndAnAttachmentReachesTheBoard) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));  // the placeholder
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Edit Article"));
    EXPECT_FALSE(Action(*e, "mnuDetach")->isEnabled());
    EXPECT_EQ(Action(*e, "mnuDetach")->text(), QStringLiteral("&Detach File: NONE"));
    // The editor's menus stand in the main window's bar while it is active.
    QStringList bar;
    for (QAction* a : c.main->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "&View", "&Import", "&Format", "&Help"}));

    richtext::RichTextControl& text = e->text();
    text.insertPlainText(QStringLiteral("Board meeting on Friday.\nBring snacks."));
    QTextCursor cursor = text.textCursor();
    // Moving the position to 5 with the anchor kept at 0 selects "Board". Merging changes the
    // weight and leaves the other character attributes as they are; the document is changed
    // through the cursor directly.
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    EXPECT_FALSE(e->saved());

    talvo::FrmArticleProperties& p = e->properties();
    // The box starts with the board's own default lifetime. Both sides are compared as numbers, so
    // blanks around the reply do not matter.
    EXPECT_EQ(p.txtDays->text().toInt(), c.link->SendRequest(QStringLiteral("sau:defaultdays")).toInt());
    p.txtTopic->setText(QStringLiteral("Meeting"));
    p.txtDays->setText(QStringLiteral("45"));
    p.chkShowAA->setChecked(false);
    p.optKey->click();
    EXPECT_EQ(p.lblKeyClass->text(), QStringLiteral("Key:"));
    // The properties dialog is not on screen here, so isVisible() would be false for both lists;
    // isVisibleTo() tells which one would appear once the dialog is shown.
    EXPECT_TRUE(p.lstClass->isVisibleTo(&p));  // an editor who is not the operator chooses from his keys
    EXPECT_FALSE(p.lstKeyCombo->isVisibleTo(&p));
    int key = p.lstClass->findText(QStringLiteral("NEWSEDIT"));
    // findText() gives -1 for a key that is not offered, and setting index -1 would quietly select
    // nothing, so the test stops here first.
    ASSERT_GE(key, 0);
    p.lstClass->setCurrentIndex(key);

    std::string attachment = tessera::test::Binary(40000, 11);
    QString local = Local("AGENDA.TXT", attachment);
    answer.Then([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), QStringLiteral("fdlgopen"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Attach File"));
        Choose(local)(w);
    });
    Action(*e, "mnuAttach")->trigger();
    EXPECT_FALSE(Action(*e, "mnuAttach")->isEnabled());
    // With a file chosen, Attach is off and Detach names the file: an article carries one file, so
    // the first has to be detached before another can be attached.
    EXPECT_EQ(Action(*e, "mnuDetach")->text(), QStringLiteral("Detach File: AGENDA.TXT"));

    Action(*e, "mnuSave")->trigger();
    // A save that succeeds closes the editor and a refused one keeps it open, so the tests take
    // editor() turning null as the sign of success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
    // The browser lost its placeholder and shows the new line.
    ASSERT_EQ(Count(*c.main), 1);
    EXPECT_TRUE(Line(*c.main, 0).data().toString().startsWith(QStringLiteral(" 1\tMeeting")));

    auto helper = Helper(QStringLiteral("Sysop"));
    ArticleBuffer got;
    ASSERT_TRUE(HeaderOf(*helper, 1, got));
    EXPECT_EQ(talvo::TrimRight(got.Topic), QStringLiteral("Meeting"));
    EXPECT_EQ(got.Lifetime, 45);
    EXPECT_FALSE(got.ShowAA);
    EXPECT_TRUE(got.ShowCS);
    // Choosing the key button arrives at the board as ClassAccess false, with the chosen key in
    // ClassKey.
    EXPECT_FALSE(got.ClassAccess);
    EXPECT_EQ(talvo::TrimRight(got.ClassKey), QStringLiteral("NEWSEDIT"));
    EXPECT_TRUE(got.RTFAvailable);
    EXPECT_EQ(talvo::TrimRight(got.From), QStringLiteral("Writer"));
    EXPECT_EQ(talvo::TrimRight(got.AttachName), QStringLiteral("AGENDA.TXT"));
    QString plain = helper->SendRequest(QStringLiteral("sau:articletext 1"));
    // The editor's line break reaches the board as carriage return and line feed, and the plain
    // text is stored with one blank at its end.
    EXPECT_EQ(plain, QStringLiteral("Board meeting on Friday.\r\nBring snacks. "));
    // The (f="...") prefix names the file that receives the download, and a relative name ends up
    // in the board's directory, where it is read next. An empty reply means the request failed.
    ASSERT_FALSE(helper->SendRequest(QStringLiteral("(f=\"back.rtf\")sauf:getarticlertf 1")).isEmpty());
    std::string rtf = tessera::test::ReadFile(board.dir() / "back.rtf");
    EXPECT_THAT(rtf, HasSubstr("\\b"));
    EXPECT_THAT(rtf, HasSubstr("Bring snacks."));
    // The attachment travels after the save; its outcome comes as an event.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !helper->SendRequest(QStringLiteral("(f=\"") + Path("att.bin") + QStringLiteral("\")sauf:articledl 1")).isEmpty() &&
               tessera::test::ReadFile(board.dir() / "att.bin") == attachment;
    }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(answer.shown.size() == 1u) << "a message beside the attach dialog: " << Text(answer.shown.back().text);
}

// Saves the same article twice, first refusing and then allowing the overwrite. The rich text is
// stored both times; the answer decides about the plain copy alone, so after "&No" the two differ.
TEST_F(ClientBoard, ModifyingAsksWhetherThePlainTextIsOverwritten) {
    auto helper = Helper();
    int16_t n = Post(*helper, Header(QStringLiteral("Menu")), QStringLiteral("Soup"), "{\\rtf1 Soup\\par}");
    helper = Helper(QStringLiteral("Sysop"));  // one session per caller: the client logs on as Writer
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));
    for (const char* reply : {"&No", "&Yes"}) {
        Select(*c.main, 0);
        Action(*c.main, "mnuEditArticle")->trigger();
        talvo::FrmEditArticle* e = c.main->editor();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->number(), n);
        EXPECT_EQ(Text(e->text().plainText()), QLatin1String(reply) == QLatin1String("&No") ? "Soup\n" : "Soup and bread\n");
        EXPECT_TRUE(e->saved());
        QTextCursor end = e->text().textCursor();
        // Position 4 lies directly after "Soup" in both passes. The first pass makes "Soup and
        // bread"; the second inserts again at the same place and makes "Soup and bread and bread",
        // which is the plain text expected after "&Yes".
        end.setPosition(4);
        e->text().setTextCursor(end);
        e->text().insertPlainText(QStringLiteral(" and bread"));
        // The reply is captured by value and the rest by reference, which works because the
        // question comes up inside the save below, in the same pass of the loop.
        answer.Then([&, reply](QWidget* w) {
            EXPECT_EQ(static_cast<QMessageBox*>(w)->text(),
                      QStringLiteral("Do you wish to overwrite the ANSI/ASCII text of this article with your current changes?"));
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Overwrite A/A Text"));
            Answerer::Click(w, QString::fromLatin1(reply));
        });
        Action(*e, "mnuSave")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
        ASSERT_FALSE(helper->SendRequest(QStringLiteral("(f=\"back.rtf\")sauf:getarticlertf ") + QString::number(n)).isEmpty());
        EXPECT_THAT(tessera::test::ReadFile(board.dir() / "back.rtf"), HasSubstr("and bread"));
        QString plain = helper->SendRequest(QStringLiteral("sau:articletext ") + QString::number(n));
        if (QLatin1String(reply) == QLatin1String("&No")) EXPECT_EQ(plain, QStringLiteral("Soup "));
        else EXPECT_EQ(plain, QStringLiteral("Soup and bread and bread "));
    }
    EXPECT_EQ(answer.pending(), 0u);
}

// Covers both meanings of Detach: for a file chosen in this editor it withdraws the request, so
// nothing is sent, and for a file already on the board it has the save remove it.
TEST_F(ClientBoard, AttachThenDetachUploadsNothingAndDetachOnAnExistingArticleRemovesIt) {
    auto helper = Helper();
    int16_t old = Post(*helper, Header(QStringLiteral("With file")), QStringLiteral("x"), {}, "attached bytes");
    helper = Helper(QStringLiteral("Sysop"));
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));

    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    e->properties().txtTopic->setText(QStringLiteral("No file after all"));
    e->text().insertPlainText(QStringLiteral("text"));
    QString local = Local("LATER.BIN", "never sent");
    answer.Then(Choose(local));
    Action(*e, "mnuAttach")->trigger();
    ASSERT_TRUE(e->attachRequested());
    Action(*e, "mnuDetach")->trigger();
    EXPECT_FALSE(e->attachRequested());
    EXPECT_TRUE(Action(*e, "mnuAttach")->isEnabled());
    EXPECT_EQ(Action(*e, "mnuDetach")->text(), QStringLiteral("&Detach File: NONE"));
    Action(*e, "mnuSave")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
    // The save does not report the new article's number, so it is taken from the line the browser
    // added at the end of its list.
    int16_t fresh = c.main->entries().back().Number;
    QTest::qWait(200);  // an upload, had one started, would have ended by now
    ArticleBuffer got;
    ASSERT_TRUE(HeaderOf(*helper, fresh, got));
    // Looks in two places, the header for an attachment name and the download for stored bytes, as
    // one could be right while the other is not.
    EXPECT_FALSE(talvo::IsSet(got.AttachName));
    EXPECT_TRUE(helper->SendRequest(QStringLiteral("(f=\"") + Path("none.bin") + QStringLiteral("\")sauf:articledl ") +
                                    QString::number(fresh)).isEmpty());

    Select(*c.main, 0);
    ASSERT_EQ(c.main->entries()[0].Number, old);
    Action(*c.main, "mnuEditArticle")->trigger();
    e = c.main->editor();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(Action(*e, "mnuAttach")->isEnabled());
    EXPECT_EQ(Action(*e, "mnuDetach")->text(), QStringLiteral("Detach File: NOTES.BIN"));
    Action(*e, "mnuDetach")->trigger();
    Action(*e, "mnuSave")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
    ASSERT_TRUE(HeaderOf(*helper, old, got));
    EXPECT_FALSE(talvo::IsSet(got.AttachName));
    EXPECT_TRUE(helper->SendRequest(QStringLiteral("(f=\"") + Path("gone.bin") + QStringLiteral("\")sauf:articledl ") +
                                    QString::number(old)).isEmpty());
    // This also shows that saving the older article asked no question and that no late message
    // about an upload arrived.
    ASSERT_EQ(answer.shown.size(), 1u) << Text(answer.shown.back().name) << ": " << Text(answer.shown.back().text);  // only the attach dialog
}

TEST_F(ClientBoard, TheDaysBoxTakesOneTo366AndTheOperatorsKeyBoxDropsBlanks) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Sysop"));
    ASSERT_TRUE(c.started);
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    ASSERT_NE(e, nullptr);
    talvo::FrmArticleProperties& p = e->properties();
    QSignalSpy beeps(c.main.get(), &MdiMain::beeped);
    // Each keystroke is checked: what is left after a refused one is empty.
    struct Case {
        const char* typed;
        const char* kept;
        int beeps;
    } cases[] = {{"366", "366", 0}, {"1", "1", 0}, {"0", "", 1}, {"367", "", 1}, {"1a", "", 1}, {"-5", "5", 1}};
    // Each case types into an empty box. "367" passes as 3 and 36, then the 7 makes 367, above
    // 366: one beep and the box is emptied. "-5" beeps at the minus sign and then accepts the 5.
    // "0" is refused at once, as the range starts at 1.
    for (const Case& k : cases) {
        p.txtDays->clear();
        p.txtDays->setFocus();
        // Cleared after the box has been emptied and focused, so that signals caused by this
        // preparation are not counted with the typing.
        beeps.clear();
        QTest::keyClicks(p.txtDays, QString::fromLatin1(k.typed));
        EXPECT_EQ(Text(p.txtDays->text()), k.kept) << k.typed;
        EXPECT_EQ(beeps.count(), k.beeps) << k.typed;
    }
    p.chkPermanent->setChecked(true);
    EXPECT_FALSE(p.txtDays->isEnabled());
    EXPECT_EQ(p.lblDays->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    p.chkPermanent->setChecked(false);
    EXPECT_TRUE(p.txtDays->isEnabled());

    // The operator gets a box he can type a key into, in place of the list of own keys that other
    // editors choose from.
    p.optKey->click();
    ASSERT_TRUE(p.lstKeyCombo->isVisibleTo(&p));
    EXPECT_FALSE(p.lstClass->isVisibleTo(&p));
    p.lstKeyCombo->lineEdit()->clear();
    // Both blanks, the inner and the trailing one, are left out as they are typed, giving "MYKEY".
    // Unlike in the days box, an unwanted character here does not empty the field.
    QTest::keyClicks(p.lstKeyCombo->lineEdit(), QStringLiteral("MY KEY "));
    EXPECT_EQ(p.lstKeyCombo->currentText(), QStringLiteral("MYKEY"));
    ArticleBuffer a;
    p.ApplyTo(a);
    EXPECT_FALSE(a.ClassAccess);
    EXPECT_EQ(a.ClassKey, QStringLiteral("MYKEY"));

    // An empty topic keeps the dialog open with its message.
    p.txtTopic->clear();
    p.accept();
    ASSERT_FALSE(answer.shown.empty());
    EXPECT_EQ(answer.shown.back().text, QStringLiteral("You must have a topic for this article!"));
    EXPECT_EQ(answer.shown.back().title, QStringLiteral("Article Properties"));
    // The test ends with the editor still open; the forced close keeps it from asking about saving
    // when the client is taken down.
    e->setForcedClose();
}

// Drives the selection list through nested modal windows: the menu action opens the list, and the
// button in the list opens the confirmation. Steps are used up in the order they were queued, so
// they have to be queued in the order in which the windows open.
TEST_F(ClientBoard, TheSelectionListDeletesOrOpensTheChosenArticle) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("Keep me")), QStringLiteral("a"));
    int16_t doomed = Post(*helper, Header(QStringLiteral("Delete me")), QStringLiteral("b"));
    int16_t changed = Post(*helper, Header(QStringLiteral("Change me")), QStringLiteral("c"));
    helper = Helper(QStringLiteral("Sysop"));
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 3));
    // With a line selected the actions would work on that article directly; clearing the selection
    // is what leads them to the list.
    Select(*c.main, -1);

    // Waits for the list to fill, chooses the line with `number`, acts.
    auto choose = [&](int16_t number, const char* mode, const char* button) {
        // Copies number, mode and button, because the step runs after choose has returned. The
        // list is filled by a stream while the dialog is already open, so the step itself waits
        // for the three lines before it selects.
        answer.Then([=](QWidget* w) {
            ASSERT_EQ(w->objectName(), QStringLiteral("frmDelModList"));
            auto* list = w->findChild<QListWidget*>(QStringLiteral("lstTopic"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 3; }, 5000));
            EXPECT_EQ(w->windowTitle(), QString::fromLatin1(mode));
            EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("cmdDelMod"))->text(), QString::fromLatin1(button));
            // The tab belongs to the compared prefix: without it the prefix for article 1 would
            // also match article 10. With no match no line is chosen here.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().startsWith(QChar(' ') + QString::number(number) + QChar('\t'))) list->setCurrentRow(i);
            w->findChild<QPushButton*>(QStringLiteral("cmdDelMod"))->click();
        });
    };
    c.main->editorMode = talvo::EditorMode::Delete;
    choose(doomed, "Delete Article", "Delete");
    // Queued before the menu action, as the confirmation opens from within the click made by the
    // first step.
    answer.Then([&](QWidget* w) {
        EXPECT_EQ(static_cast<QMessageBox*>(w)->text(), QStringLiteral("Are you sure you wish to delete Article #%1?").arg(doomed));
        Answerer::Click(w, QStringLiteral("&Yes"));
    });
    Action(*c.main, "mnuDeleteArticle")->trigger();
    EXPECT_EQ(answer.pending(), 0u);
    ArticleBuffer got;
    EXPECT_FALSE(HeaderOf(*helper, doomed, got));
    ASSERT_EQ(Count(*c.main), 2);  // its browser line went with it
    // The deleted article stood in row 1, so the one after it moves up. Entries and model rows
    // have to shrink together, or a row would name the wrong article.
    EXPECT_EQ(c.main->entries()[1].Number, changed);

    Select(*c.main, -1);
    answer.Then([&](QWidget* w) {  // after the delete, two lines are left
        auto* list = w->findChild<QListWidget*>(QStringLiteral("lstTopic"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 5000));
        // The mode was left on Delete earlier in this test and is not reset here, so the title
        // shows that the menu action sets the mode itself before it opens the list.
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Modify Article"));
        EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("lblDelMod"))->text(), QStringLiteral("Select the article you wish to modify."));
        list->setCurrentRow(1);
        w->findChild<QPushButton*>(QStringLiteral("cmdDelMod"))->click();
    });
    Action(*c.main, "mnuEditArticle")->trigger();
    ASSERT_NE(c.main->editor(), nullptr);
    EXPECT_EQ(c.main->editor()->number(), changed);
    EXPECT_EQ(c.main->editor()->properties().txtTopic->text(), QStringLiteral("Change me"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // the list closed before the fetch
}

// The board holds an article, but this caller may neither see nor change it, so the list ends
// empty and closes with the message for its mode.
TEST_F(ClientBoard, TheSelectionListOfACallerWhoMayChangeNothingEndsWithItsMessage) {
    auto helper = Helper();
    ArticleBuffer restricted = Header(QStringLiteral("Editors only"));
    restricted.ClassAccess = false;
    restricted.ClassKey = QStringLiteral("NEWSEDIT");
    Post(*helper, restricted, QStringLiteral("x"));
    helper->Close();
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ASSERT_TRUE(Lines(*c.main, 1));
    EXPECT_EQ(Line(*c.main, 0).data().toString(), talvo::kPlaceholderLine);
    for (auto [mode, text, title] : {std::tuple{talvo::EditorMode::Modify, "There are no articles available to modify!", "Modify Article"},
                                     std::tuple{talvo::EditorMode::Delete, "There are no articles available to delete!", "Delete Article"}}) {
        c.main->editorMode = mode;
        // Called directly with the mode set by hand, because the Edit menu that normally leads
        // here is hidden from a reader. It returns after the list has closed, so the message can
        // be checked on the next line.
        talvo::FrmDelModList::Run(*c.main);
        ASSERT_FALSE(answer.shown.empty());
        EXPECT_EQ(answer.shown.back().text, QString::fromLatin1(text));
        EXPECT_EQ(answer.shown.back().title, QString::fromLatin1(title));
    }
    EXPECT_EQ(c.main->editor(), nullptr);
}

// Compares two clients on one board that dies: the idle one ends, while the one with an open
// editor stays so that its text is not lost. Its next save has to reconnect by itself, and a save
// that cannot do so must leave the editor as it was.
TEST_F(ClientBoard, ConnectionDownEndsTheProgramUnlessAnEditorIsOpenWhoseSaveReconnects) {
    Answerer answer;
    Client& idle = Start(QStringLiteral("Reader"));
    Client& writing = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(idle.started && writing.started);
    talvo::FrmEditArticle* e = OpenNewEditor(*writing.main);
    ASSERT_NE(e, nullptr);
    e->text().insertPlainText(QStringLiteral("Written while the board was away."));
    e->properties().txtTopic->setText(QStringLiteral("Survivor"));

    // SIGKILL cannot be handled, so the board sends no farewell and the clients see nothing but a
    // broken connection. An orderly shutdown is a different case and ends the client even with an
    // editor open.
    kill(board.pid(), SIGKILL);
    board.Wait(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !idle.main->isVisible(); }, 10000));
    EXPECT_FALSE(idle.link->IsConnected());
    // Lets the second client notice the lost connection as well before it is checked to be still
    // there.
    QTest::qWait(100);
    EXPECT_TRUE(writing.main->isVisible());
    ASSERT_NE(writing.main->editor(), nullptr);
    EXPECT_FALSE(writing.link->IsConnected());

    // With the board still down, the save says so and keeps the article.
    Action(*e, "mnuSave")->trigger();
    ASSERT_FALSE(answer.shown.empty());
    EXPECT_EQ(answer.shown.back().text, QStringLiteral("Unabled to connect to server!"));
    ASSERT_NE(writing.main->editor(), nullptr);

    StartBoard();  // on a new port: the profile is told
    hostlink::Profile p = writing.link->ReadProfile(QStringLiteral("default"));
    // The reconnect takes its port from the stored profile, so the profile must be written before
    // the save is tried again.
    p.port = port;
    writing.link->WriteProfile(QStringLiteral("default"), p);
    Action(*e, "mnuSave")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing.main->editor() == nullptr; }, 5000));
    EXPECT_TRUE(writing.link->IsConnected());
    auto helper = Helper(QStringLiteral("Sysop"));
    ArticleBuffer got;
    // The article has number 1, so the failed attempt before left no record on the board.
    ASSERT_TRUE(HeaderOf(*helper, 1, got));
    EXPECT_EQ(talvo::TrimRight(got.Topic), QStringLiteral("Survivor"));
    EXPECT_EQ(helper->SendRequest(QStringLiteral("sau:articletext 1")), QStringLiteral("Written while the board was away. "));
}

TEST_F(ClientBoard, SessionShutdownEndsTheProgramEvenWithAnEditorOpen) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_NE(OpenNewEditor(*c.main), nullptr);
    c.main->editor()->text().insertPlainText(QStringLiteral("unsaved"));
    // SIGTERM lets the board end its sessions in order, and status 0 confirms that it did. The
    // client takes this as final: it closes without the question about unsaved text, since a save
    // would have no board to go to.
    EXPECT_EQ(board.Signal(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.main->isVisible(); }, 10000));
    EXPECT_TRUE(answer.shown.empty());
}

// Goes through the three answers and the case without changes, which asks nothing. The question is
// modal and comes up inside CloseChild, so question() has to be called before each close that is
// expected to ask.
TEST_F(ClientBoard, ClosingAnUnsavedEditorAsksYesNoOrCancel) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));
    auto question = [&](const char* button) {
        answer.Then([button](QWidget* w) {
            EXPECT_EQ(static_cast<QMessageBox*>(w)->text(), QStringLiteral("This article is not saved! Do you wish to save this article?"));
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Save Article"));
            EXPECT_EQ(static_cast<QMessageBox*>(w)->buttons().size(), 3);
            Answerer::Click(w, QString::fromLatin1(button));
        });
    };
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    talvo::CloseChild(e);  // nothing changed: no question
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 2000));
    EXPECT_TRUE(answer.shown.empty());

    e = OpenNewEditor(*c.main);
    e->text().insertPlainText(QStringLiteral("draft"));
    question("Cancel");
    talvo::CloseChild(e);
    // Gives a close that went through despite the Cancel time to finish, so that it would be seen
    // as a missing editor.
    QTest::qWait(50);
    ASSERT_NE(c.main->editor(), nullptr);

    // Yes saves; without a topic the save refuses and the editor stays.
    question("&Yes");
    // The chain after "&Yes" is: question, message about the missing topic, properties dialog.
    // Entering a topic there does not resume the save; the editor stays open, and the second
    // "&Yes" then saves without further questions.
    answer.Then([](QWidget* w) {
        EXPECT_EQ(static_cast<QMessageBox*>(w)->text(), QStringLiteral("You must have a topic for the article!"));
        Answerer::Click(w, QStringLiteral("OK"));
    });
    answer.Then([](QWidget* w) {
        ASSERT_EQ(w->objectName(), QStringLiteral("frmArticleProperties"));
        w->findChild<QLineEdit*>(QStringLiteral("txtTopic"))->setText(QStringLiteral("Draft"));
        w->findChild<QPushButton*>(QStringLiteral("cmdOk"))->click();
    });
    talvo::CloseChild(e);
    QTest::qWait(50);
    ASSERT_NE(c.main->editor(), nullptr);
    question("&Yes");
    talvo::CloseChild(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
    EXPECT_EQ(c.main->entries().size(), 1u);

    e = OpenNewEditor(*c.main);
    e->text().insertPlainText(QStringLiteral("thrown away"));
    question("&No");
    talvo::CloseChild(e);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 2000));
    // Still the one article saved before: "&No" closes the editor without adding anything to the
    // board's list.
    EXPECT_EQ(c.main->entries().size(), 1u);
    EXPECT_EQ(answer.pending(), 0u);
}

// Makes a save fail midway with an exception, then starts a second client that finds the recovery
// file. The text has to survive in three stages: written to the file when the first client ends,
// offered at the next start, and saved to the board from there.
TEST_F(ClientBoard, ARunTimeFailureInASaveKeepsTheArticleForTheNextStart) {
    Answerer answer;
    {
        Client& c = Start(QStringLiteral("Writer"));
        talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
        e->text().insertPlainText(QStringLiteral("Precious words."));
        e->properties().txtTopic->setText(QStringLiteral("Kept"));
        // The save calls this hook with the number of the step it has reached, so throwing at step
        // 5 breaks it off at a fixed point.
        e->setFaultForTesting([](int step) {
            if (step == 5) throw std::runtime_error("the disk went away");
        });
        Action(*e, "mnuSave")->trigger();
        ASSERT_FALSE(answer.shown.empty());
        EXPECT_EQ(answer.shown.back().title, QStringLiteral("Error!"));
        EXPECT_THAT(Text(answer.shown.back().text), testing::StartsWith("Unexpected error saving article! 1 - the disk went away"));
        EXPECT_THAT(Text(answer.shown.back().text), HasSubstr(Text(MdiMain::RecoveryPath())));
        EXPECT_FALSE(c.main->isVisible());
        EXPECT_TRUE(QFile::exists(MdiMain::RecoveryPath()));
    }
    // Destroys the first client so that the next start resembles a new run. The block above ends
    // first, because its references to the client and the editor are no longer valid after this.
    clients.clear();
    // The start asks whether to take the kept article back. The answer has to be queued
    // beforehand, as the question comes up inside Start.
    answer.Press(QStringLiteral("&Yes"));
    Client& again = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(again.started);
    ASSERT_NE(again.main->editor(), nullptr);
    EXPECT_THAT(Text(again.main->editor()->text().plainText()), testing::StartsWith("Precious words."));
    EXPECT_EQ(again.main->editor()->properties().txtTopic->text(), QStringLiteral("Kept"));
    // The file is gone as soon as the editor holds the article again, even before it is saved, so
    // the same article is not offered twice.
    EXPECT_FALSE(QFile::exists(MdiMain::RecoveryPath()));
    Action(*again.main->editor(), "mnuSave")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.main->editor() == nullptr; }, 5000));
    auto helper = Helper(QStringLiteral("Sysop"));
    EXPECT_EQ(helper->SendRequest(QStringLiteral("sau:articletext 1")), QStringLiteral("Precious words. "));
}

// The limit of 8000 characters is applied in two places with different results: an import is cut
// off with a message, whereas a typed character is refused with a beep.
TEST_F(ClientBoard, ImportTakesTextUpTo8000CharactersAndRichText) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    ASSERT_NE(e, nullptr);
    QString big = Local("BIG.TXT", std::string(9000, 'x'));
    answer.Then([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Insert Text"));
        auto* types = w->findChild<QComboBox*>(QStringLiteral("filtdescs"));
        EXPECT_EQ(types->itemText(0), QStringLiteral("Text (*.txt)"));
        EXPECT_EQ(types->itemText(1), QStringLiteral("RTF Format (*.rtf)"));
        Choose(big)(w);
    });
    Action(*e, "mnuText")->trigger();
    // The first 8000 of the 9000 characters stay in the editor; the message reports that the rest
    // was left out and does not undo the import.
    EXPECT_EQ(e->text().characterCount(), 8000);
    ASSERT_FALSE(answer.shown.empty());
    EXPECT_EQ(answer.shown.back().text, QStringLiteral("Import file too large!"));
    EXPECT_EQ(answer.shown.back().title, QStringLiteral("Import"));

    // At the limit a typed character is refused with a beep; Backspace still works.
    QSignalSpy beeps(c.main.get(), &MdiMain::beeped);
    // Text inserted by the program is not held to the limit, so the count goes to 8001. The key
    // typed below must leave it there, while Backspace brings it back to 8000.
    e->text().insertPlainText(QStringLiteral("y"));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    ASSERT_TRUE(e->text().findChildren<QWidget*>().size() > 0);
    QWidget* view = nullptr;
    // Keys have to go to the viewport of the view inside the control, where typing is handled. It
    // is found by class name; a QGraphicsView is a scroll area, which makes the cast valid.
    for (QWidget* w : e->text().findChildren<QWidget*>())
        if (w->inherits("QGraphicsView")) view = static_cast<QAbstractScrollArea*>(w)->viewport();
    ASSERT_NE(view, nullptr);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z);
    EXPECT_EQ(e->text().characterCount(), 8001);
    EXPECT_EQ(beeps.count(), 1);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(e->text().characterCount(), 8000);

    // The file dialog refilters on a wildcard name and stays open.
    Local("NOTE.RTF", "{\\rtf1 Imported {\\i rich}\\par}");
    answer.Then([&](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* files = w->findChild<QListWidget*>(QStringLiteral("filelist"));
        name->setText(QStringLiteral("*.RTF"));
        static_cast<QDialog*>(w)->accept();
        ASSERT_TRUE(w->isVisible());
        QStringList listed;
        for (int i = 0; i < files->count(); ++i) listed << files->item(i)->text();
        // BIG.TXT lies in the same directory and must be missing from the list, which shows that
        // the typed pattern replaced the filter of the selected type.
        EXPECT_EQ(listed, QStringList{QStringLiteral("NOTE.RTF")});
        name->setText(QStringLiteral("NOTE.RTF"));
        static_cast<QDialog*>(w)->accept();
    });
    // Empties the control, which still holds 8000 characters, so that the import has room and its
    // text stands at the beginning.
    e->text().clear();
    Action(*e, "mnuText")->trigger();
    EXPECT_EQ(Text(e->text().plainText()).substr(0, 13), "Imported rich");
    // The directory is remembered under a name of its own for this kind of dialog, so importing
    // does not move the starting point of the other file dialogs.
    EXPECT_EQ(c.link->LastDirectory(QStringLiteral("TextImport")), QString::fromStdString(board.dir().string()));
    e->setForcedClose();
}

// Feeds the client an article whose rich text does not parse and a key list of 501 names. The
// first must end in a message without a viewer, the second must be taken over completely, not cut
// at some fixed size.
TEST_F(ClientBoard, RepliesTheClientDoesNotExpectEndInAMessageNotACrash) {
    auto helper = Helper();
    // Rich text that is none, and a key list far longer than a real one.
    Post(*helper, Header(QStringLiteral("Broken rich text")), QStringLiteral("x"), "this is not RTF at all");
    std::string keys;
    for (int i = 0; i < 500; ++i) keys += " K" + std::to_string(i);
    // Done before the client logs on as Writer. NEWSEDIT is put in front of K0 to K499 because
    // Writer needs it to remain an editor; status 0 confirms that the board accepted the long
    // list.
    ASSERT_EQ(board.Command({"user", "set", "Writer", "--keys", "NEWSEDIT" + keys}).status, 0);
    helper->Close();

    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));
    Select(*c.main, 0);
    c.main->browser()->View();
    EXPECT_EQ(c.main->viewer(), nullptr);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_THAT(Text(answer.shown[0].text), testing::StartsWith("The rich text of this article cannot be read!"));
    EXPECT_EQ(answer.shown[0].title, QStringLiteral("View Article"));
    EXPECT_FALSE(std::filesystem::exists(board.dir() / "ARTICLE.RTF"));

    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    ASSERT_NE(e, nullptr);
    e->properties().optKey->click();
    EXPECT_EQ(e->properties().lstClass->count(), 1 + 501);  // the blank entry, NEWSEDIT and the 500
    // The same list serves classes and keys, so switching over refills it; the 502 key entries
    // must give way to the classes without trouble.
    e->properties().optClass->click();
    EXPECT_GE(e->properties().lstClass->count(), 1);
    e->setForcedClose();
}

TEST_F(ClientBoard, HelpOpensAtItsContentsAndAtItsKeywordSearch) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    Action(*c.main, "mnuContents")->trigger();
    // The help window is found by its object name below the main window. The later search reuses
    // it: the pointer taken here is used again after the second menu action.
    auto* help = c.main->findChild<talvo::HelpWindow*>(QStringLiteral("talvo202"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_THAT(Text(help->book()->toPlainText()), HasSubstr("Browsing the articles"));
    Action(*c.main, "mnuSearch")->trigger();
    EXPECT_TRUE(help->keyword()->isVisible());
    QTest::keyClicks(help->keyword(), QStringLiteral("attach"));
    // Typing moves the current row to a matching keyword, and currentRow() is -1 when there is
    // none. Return then opens the topic of that row, which replaces the contents page in the same
    // window.
    ASSERT_GE(help->keywords()->currentRow(), 0);
    QTest::keyClick(help->keyword(), Qt::Key_Return);
    EXPECT_THAT(Text(help->book()->toPlainText()), HasSubstr("An article may carry one file."));
}

// The board hands a file out under its attachment name: one a reader's DOS
// directory could not hold is refused when it is chosen, not after a save.
TEST_F(ClientBoard, AFileWhoseNameIsNoDosNameIsNotAttached) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    QString local = Local("Board agenda.txt", "minutes");
    // Two answers are queued: the file choice and the OK for the refusal. "Board agenda.txt"
    // breaks the DOS form of eight characters plus three, as its first part has 12 characters and
    // holds a blank.
    answer.Then(Choose(local));
    answer.Press(QStringLiteral("OK"));
    Action(*e, "mnuAttach")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.pending() == 0; }, 5000));
    ASSERT_EQ(answer.shown.size(), 2u);
    EXPECT_EQ(answer.shown.back().title, QStringLiteral("Attach File"));
    EXPECT_THAT(Text(answer.shown.back().text), HasSubstr("\"Board agenda.txt\" cannot be used on the board"));
    // The refused file leaves the editor as if nothing had been chosen: Attach stays on for
    // another try, and there is nothing to detach.
    EXPECT_TRUE(Action(*e, "mnuAttach")->isEnabled());
    EXPECT_FALSE(Action(*e, "mnuDetach")->isEnabled());
}

TEST_F(ClientBoard, AnAttachmentThatCannotBeSentIsReportedAfterTheSave) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    e->properties().txtTopic->setText(QStringLiteral("Lost file"));
    QString local = Local("VANISH.BIN", "soon gone");
    answer.Then(Choose(local));
    Action(*e, "mnuAttach")->trigger();
    // The file is removed between choosing and saving. Attaching notes the path alone and the
    // bytes are read after the save, so the loss shows up at that late point, when the article is
    // already on the board.
    std::filesystem::remove(local.toStdString());
    Action(*e, "mnuSave")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.sawText(QStringLiteral("File attachment not found!")); }, 10000));
    EXPECT_EQ(answer.shown.back().title, QStringLiteral("Attach File"));
    EXPECT_EQ(c.main->entries().size(), 1u);  // the article itself was saved
}

// Checks the settings that belong to the view rather than to the article: paragraph frames through
// their dialog, zoom and ruler through the menu, and the browser's place, which has to survive
// closing and reopening the window.
TEST_F(ClientBoard, TheEditorsFramesZoomAndBarsAndTheSavedWindowPositions) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ASSERT_TRUE(Lines(*c.main, 1));
    talvo::FrmEditArticle* e = OpenNewEditor(*c.main);
    e->text().insertPlainText(QStringLiteral("Framed paragraph"));
    answer.Then([](QWidget* w) {
        ASSERT_EQ(w->objectName(), QStringLiteral("frmFramesDlg"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Paragraph Frames"));
        auto* width = w->findChild<QComboBox*>(QStringLiteral("cboLineWidth"));
        auto* distance = w->findChild<QComboBox*>(QStringLiteral("cboTextDistance"));
        EXPECT_EQ(width->count(), 12);
        EXPECT_EQ(width->itemText(0), QStringLiteral("1 pt"));
        EXPECT_EQ(distance->count(), 13);
        w->findChild<QCheckBox*>(QStringLiteral("chkLeft"))->click();
        w->findChild<QCheckBox*>(QStringLiteral("chkBottom"))->click();
        w->findChild<QCheckBox*>(QStringLiteral("chkDouble"))->click();
        width->setEditText(QStringLiteral("30 pt"));  // clamped to 12
        distance->setEditText(QStringLiteral("2 pt"));
        w->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    Action(*e, "mnuFrames")->trigger();
    // The dialog combines the chosen sides with the double line style: left and bottom together
    // with "double" give the two double flags and none for a single line.
    EXPECT_EQ(e->text().frameStyle(), richtext::kFrameDoubleLeft | richtext::kFrameDoubleBottom);
    // Widths are kept in twips, 20 to the point: 30 pt is limited to 12 pt, which is 240, and the
    // distance of 2 pt below is 40.
    EXPECT_EQ(e->text().frameLineWidth(), 240);
    EXPECT_EQ(e->text().frameDistance(), 40);

    QAction* zoom200 = e->findChild<QAction*>(QStringLiteral("mnuZoomView_4"));
    ASSERT_NE(zoom200, nullptr);
    EXPECT_EQ(zoom200->text(), QStringLiteral("&200%"));
    zoom200->trigger();
    // The number at the end of the action's name is the zoom code, so "mnuZoomView_4" sets code 4.
    // The check mark moves with it, which is why entry 0 must be unchecked.
    EXPECT_EQ(e->text().zoomCode(), 4);
    EXPECT_TRUE(zoom200->isChecked());
    EXPECT_FALSE(e->findChild<QAction*>(QStringLiteral("mnuZoomView_0"))->isChecked());
    QAction* ruler = Action(*e, "mnuRuler");
    EXPECT_TRUE(ruler->isChecked());
    ruler->trigger();
    EXPECT_FALSE(e->findChild<QWidget*>(QStringLiteral("TXRuler1"))->isVisible());
    EXPECT_FALSE(ruler->isChecked());
    // The inserted text is unsaved, so CloseChild would raise the question with no answer queued
    // for it; the forced close skips it.
    e->setForcedClose();
    talvo::CloseChild(e);

    // The browser comes back where it was left.
    auto* sub = qobject_cast<QMdiSubWindow*>(c.main->browser()->parentWidget());
    sub->setGeometry(40, 30, 520, 330);
    // The geometry is read back instead of comparing with the numbers above, as the window may
    // adjust what it is given to its own limits.
    QRect where = sub->geometry();
    talvo::CloseChild(c.main->browser());
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->browser() == nullptr; }, 2000));
    Action(*c.main, "mnuBrowse")->trigger();
    // Position and size belong to the MDI frame around the browser, and the reopened browser has a
    // new one, so the frame has to be looked up again.
    sub = qobject_cast<QMdiSubWindow*>(c.main->browser()->parentWidget());
    EXPECT_EQ(sub->geometry(), where);
}
