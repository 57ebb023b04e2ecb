// The client's start without a board, where its windows open, the keys of
// the editor and the viewer, and windows closed while a request waits.
#include "client_fixture.hpp"

#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"
#include "properties_dialog.hpp"

#include <richtext/rich_text_control.hpp>

#include <QAction>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QListView>
#include <QTableView>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>

using namespace clienttest;
using talvo::MdiMain;
using testing::HasSubstr;

namespace {

// Drives the client's windows against a board and checks what a user would meet there. A test
// usually fills the board through a helper link, starts a client, finds actions, buttons and
// dialogs by object name, and lets the event loop run until the windows show the expected state.
// Answerer collects the windows that were shown, and a step given to its Then runs on one of them.
// Where timing counts, a WireTap stands between client and board, so that a test can act while a
// request is still without its answer.
class Windows : public ClientBoard {};

// Null when o has no child action of that name. The tests call trigger() on the result directly,
// so the name must match the action's object name exactly.
QAction* Action(QObject& o, const char* name) { return o.findChild<QAction*>(QString::fromLatin1(name)); }

}  // namespace

TEST_F(Windows, WithNoBoardRunningTheClientSaysSoAndHowToStartOne) {
    board.Stop();
    // The pass that unsets the password comes last because nothing in the loop sets it again.
    for (bool password : {true, false}) {
        if (!password) unsetenv("TSLINK_PASSWORD");  // no log-on dialog for a board that is not there
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"));
        EXPECT_FALSE(c.started);
        // Exactly one window per pass: the message itself, with no log-on dialog before it. The
        // ASSERT also guards the shown[0] reads below.
        ASSERT_EQ(answer.shown.size(), 1u) << password;
        EXPECT_EQ(answer.shown[0].name, QStringLiteral("pcsmsgbx"));
        EXPECT_THAT(answer.shown[0].text.toStdString(), HasSubstr("No board answers at 127.0.0.1 port " + std::to_string(port)));
        EXPECT_THAT(answer.shown[0].text.toStdString(), HasSubstr("./tidings run"));
        EXPECT_FALSE(c.main->isVisible());
    }
}

namespace {

// A window's place in the main window belongs to the QMdiSubWindow around it, not to the child, so
// geometry is read and set through this. Null for a null child or one whose parent is no
// sub-window.
QMdiSubWindow* Sub(QWidget* child) { return child ? qobject_cast<QMdiSubWindow*>(child->parentWidget()) : nullptr; }
// Reaches into the control for the scroll bar of its graphics view. A maximum of 0 means there is
// nothing to scroll sideways, so the page's whole width is in sight.
QScrollBar* Across(richtext::RichTextControl& text) {
    auto* view = text.findChild<QGraphicsView*>();
    return view ? view->horizontalScrollBar() : nullptr;
}
// Sub-window geometry is relative to the MDI area's viewport, so both rectangles share one origin.
// The child must be open, as the result of Sub is used unchecked. Touching the edge still counts
// as inside.
bool Inside(MdiMain& m, QWidget* child) { return m.mdiArea()->viewport()->rect().contains(Sub(child)->geometry()); }
// Opens the article in the list's first row. The rows arrive through the event loop after the
// start, hence the wait before index(0) is taken. A failed ASSERT leaves only this helper; the
// calling test carries on with the failure recorded.
void ViewFirst(MdiMain& m) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.browserModel().rowCount() > 0; }, 10000));
    m.browser()->list()->setCurrentIndex(m.browserModel().index(0));
    m.browser()->View();
    ASSERT_NE(m.viewer(), nullptr);
}

}  // namespace

// With no place saved, the page's width shows whole when the main window
// has room for it, and the window stays inside the main window when not.
TEST_F(Windows, TheViewerAndTheEditorOpenWideEnoughForTheirPage) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("Short")), QStringLiteral("This one carries a binary file of 512"));
    // The first helper is given up here, before the client below logs on as Writer.
    helper = Helper(QStringLiteral("Sysop"));
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    for (QSize size : {QSize(1200, 900), QSize(640, 480)}) {
        c.main->resize(size);
        // Lets pending events run, so that the new size has reached the MDI area before any window
        // is placed in it.
        QTest::qWait(0);
        ViewFirst(*c.main);
        talvo::FrmArticle* v = c.main->viewer();
        EXPECT_TRUE(Inside(*c.main, v)) << size.width();
        Action(*c.main, "mnuAddArticle")->trigger();
        talvo::FrmEditArticle* e = c.main->editor();
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(Inside(*c.main, e)) << size.width();
        // Only the 1200 wide main window has room for a whole page. At 640 the windows may scroll
        // sideways, and just staying inside is required.
        if (size.width() > 1000) {
            EXPECT_EQ(Across(v->text())->maximum(), 0) << "the viewer's page is cut";
            EXPECT_EQ(Across(e->text())->maximum(), 0) << "the editor's page is cut";
        }
        // Has to come before CloseChild, since the editor holds a new article that was never
        // saved.
        e->setForcedClose();
        talvo::CloseChild(e);
        talvo::CloseChild(v);
        // Both windows must really be gone before the next pass, or it would measure windows
        // placed for the previous size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.main->viewer() && !c.main->editor(); }, 2000));
        // A place saved once is the viewer's from then on: forget it.
        QSettings(settingsFile, QSettings::IniFormat).remove(QStringLiteral("Windows/Article"));
    }
}

// Checks two ways of keeping a place: first the Done button and a second viewing in the same run,
// then the program's end and a new client. The restart is tried with a main window that has room
// for the saved place and with one that has not.
TEST_F(Windows, TheViewerOpensWhereItWasClosedInTheSameRunAndAfterARestartInsideTheMainWindow) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("Placed")), QStringLiteral("Here."));
    helper->Close();
    QRect where(70, 40, 620, 450);
    {
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"));
        c.main->resize(1200, 900);
        ViewFirst(*c.main);
        Sub(c.main->viewer())->setGeometry(where);
        c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdDone"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.main->viewer(); }, 2000));
        ViewFirst(*c.main);
        EXPECT_EQ(Sub(c.main->viewer())->geometry(), where);
        // Saved far right and low, on a larger main window.
        Sub(c.main->viewer())->setGeometry(QRect(540, 420, 640, 460));
        // The viewer is still open, so this time its place must be saved by the program's end and
        // not by the Done button.
        c.main->ExitProgram();
    }
    // Destroys the first client, so that the next Start has to take the place from the settings,
    // as after a restart.
    clients.clear();
    // The large size goes first: closing a viewer saves its place, so a viewer squeezed into 700
    // by 520 could replace the place that the exact comparison needs.
    for (QSize size : {QSize(1200, 900), QSize(700, 520)}) {
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"));
        c.main->resize(size);
        QTest::qWait(0);
        ViewFirst(*c.main);
        QRect got = Sub(c.main->viewer())->geometry();
        // The saved window ends at 540 + 640 = 1180 across and 420 + 460 = 880 down, which a 1200
        // by 900 main window can hold. At 700 by 520 it cannot stand there, so only Inside is
        // checked.
        if (size.width() == 1200) {
            EXPECT_EQ(got, QRect(540, 420, 640, 460));
        }
        EXPECT_TRUE(Inside(*c.main, c.main->viewer())) << size.width() << ": " << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
        talvo::CloseChild(c.main->viewer());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.main->viewer(); }, 2000));
        c.main->ExitProgram();
        clients.clear();
    }
}

namespace {

// The widget that the tests send keys to: the viewport of the control's graphics view, or null if
// the control has no such view.
QWidget* TypingArea(richtext::RichTextControl& text) {
    auto* view = text.findChild<QGraphicsView*>();
    return view ? view->viewport() : nullptr;
}

}  // namespace

TEST_F(Windows, TheEditorsKeysFormatTheSelectionAndSave) {
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    Action(*c.main, "mnuAddArticle")->trigger();
    talvo::FrmEditArticle* e = c.main->editor();
    ASSERT_NE(e, nullptr);
    // The window takes the keyboard itself: nothing else gives it here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.main.get()));
    QWidget* typing = TypingArea(e->text());
    ASSERT_NE(typing, nullptr);
    typing->setFocus();
    QTest::keyClicks(typing, QStringLiteral("Hello"));
    // Pairs each key with a check for the format it switches, so that one loop can test both
    // directions for every row.
    struct Key {
        Qt::Key key;
        std::function<bool(const QTextCharFormat&)> has;
    } keys[] = {
        {Qt::Key_B, [](const QTextCharFormat& f) { return f.fontWeight() >= QFont::Bold; }},
        {Qt::Key_U, [](const QTextCharFormat& f) { return f.fontUnderline(); }},
    };
    // charFormat() describes the character before the cursor, so at(3) reads the third letter of
    // "Hello", well inside the selection.
    auto at = [&](int position) {
        QTextCursor cursor(e->text().document());
        cursor.setPosition(position);
        return cursor.charFormat();
    };
    for (const Key& k : keys) {
        // Selects from the caret at the end back to the start of the line. The selection outlives
        // the format keys, so the second press takes the format off the same letters. On the next
        // pass the caret is already at the start and the whole word stays selected.
        QTest::keyClick(typing, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClick(typing, k.key, Qt::ControlModifier);
        EXPECT_TRUE(k.has(at(3))) << char(k.key);
        QTest::keyClick(typing, k.key, Qt::ControlModifier);
        EXPECT_FALSE(k.has(at(3))) << char(k.key) << " again";
    }
    // A shortcut that also typed its letter would have replaced the selected word.
    EXPECT_EQ(e->text().plainText().trimmed(), QStringLiteral("Hello"));
    EXPECT_NE(c.main->browser(), nullptr);  // Ctrl+B is no Article Browser here

    // Fills the topic without opening the properties dialog. That answer.shown is still empty at
    // the end proves that the save asked nothing.
    e->properties().txtTopic->setText(QStringLiteral("Saved by key"));
    QTest::keyClick(typing, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr; }, 5000));
    ASSERT_EQ(c.main->entries().size(), 1u);
    EXPECT_TRUE(answer.shown.empty());
}

TEST_F(Windows, TheDownloadOffersTheAttachmentsNameAndSaysWhereItWent) {
    auto helper = Helper();
    talvo::ArticleBuffer a = Header(QStringLiteral("With a file"));
    a.AttachName = QStringLiteral("MINUTES.TXT");
    Post(*helper, a, QStringLiteral("See the file."), {}, "the minutes");
    helper->Close();
    std::filesystem::create_directory(board.dir() / "downloads");
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"));
    ViewFirst(*c.main);
    QString offered;
    // Runs while the file dialog is open. It notes the offered name before changing it, and
    // accepting the dialog lets the download go on.
    answer.Then([&](QWidget* w) {
        ASSERT_EQ(w->objectName(), QStringLiteral("fdlgdnld"));
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("filename"));
        offered = name->text();
        // The name stays; the folder is the user's choice.
        name->setText(Path("downloads/") + offered);
        static_cast<QDialog*>(w)->accept();
    });
    c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdFile"))->click();
    // The first window is the file dialog and the second the closing message, so waiting for two
    // also waits until the file has been written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.shown.size() == 2; }, 5000));
    EXPECT_EQ(offered, QStringLiteral("MINUTES.TXT"));
    QString target = Path("downloads/MINUTES.TXT");
    EXPECT_EQ(tessera::test::ReadFile(target.toStdString()), "the minutes");
    EXPECT_EQ(answer.shown[1].title, QStringLiteral("Downloading"));
    EXPECT_THAT(answer.shown[1].text.toStdString(), HasSubstr(target.toStdString()));
    EXPECT_NE(c.main->viewer(), nullptr);
}

namespace {

// Once `request` is on the wire with the board's answers held back (the
// client waits for them in a nested event loop), runs `during`, then lets
// the answers through.
void DuringTheWait(WireTap& tap, const std::string& request, std::function<void()> during) {
    // Counted before the request is made, so that earlier requests with the same text do not set
    // off the step. Call this helper before triggering the request: it only arms the timer and
    // returns.
    int before = tap.Sent(request);
    tap.Hold(true);
    // On the heap because it outlives this call. The callback copies the request and the step but
    // refers to the tap, which must therefore live until the step has run.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, before, &tap, request, during] {
        if (tap.Sent(request) <= before) return;
        // Stopped before the step runs, because the step may run the event loop itself and a
        // further tick would start it a second time. deleteLater keeps the timer, and with it this
        // callback's captures, alive until the callback has returned.
        poll->stop();
        poll->deleteLater();
        during();
        tap.Hold(false);
    });
    poll->start(2);
}

}  // namespace

// Each way a window goes while its request waits: closed by the user, by
// the end of the program, by the end of the connection.
TEST_F(Windows, AViewerClosedWhileItsArticleIsFetchedGoesWhenTheAnswerIsIn) {
    auto helper = Helper();
    Post(*helper, Header(QStringLiteral("First")), QStringLiteral("one"));
    int16_t second = Post(*helper, Header(QStringLiteral("Second")), QStringLiteral("two"));
    helper->Close();
    // The second article's number is part of the text, so fetching the first one does not set off
    // the step.
    const std::string next = "sau:articlehead " + std::to_string(second);
    struct Way {
        const char* name;
        std::function<void(Client&, WireTap&)> close;
        bool programEnds;
    } ways[] = {
        {"Done", [](Client& c, WireTap&) { c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdDone"))->click(); }, false},
        {"the sub-window's close", [](Client& c, WireTap&) { Sub(c.main->viewer())->close(); }, false},
        {"Exit", [](Client& c, WireTap&) { Action(*c.main->viewer(), "mnuExit")->trigger(); }, true},
        {"the line dropping", [](Client&, WireTap& tap) { tap.Cut(); }, true},
    };
    for (const Way& way : ways) {
        WireTap tap(port);
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"), &tap);
        ViewFirst(*c.main);
        bool closedAtOnce = false;
        DuringTheWait(tap, next, [&] {
            way.close(c, tap);
            // Gives a close that does not wait for the answer time to show itself while the answer
            // is still held.
            QTest::qWait(20);
            closedAtOnce = c.main->viewer() == nullptr || !c.main->isVisible();
        });
        // Returns only after the nested wait for the answer is over. By then the step has run, so
        // closedAtOnce is settled and the locals it refers to were still alive.
        c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdNext"))->click();
        EXPECT_FALSE(closedAtOnce) << way.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->viewer() == nullptr; }, 5000)) << way.name;
        EXPECT_EQ(!c.main->isVisible(), way.programEnds) << way.name;
        // Needed for the two ways that close only the viewer. The client is then destroyed before
        // the tap that carries its connection goes out of scope.
        c.main->ExitProgram();
        clients.clear();
    }
}

TEST_F(Windows, AnEditorWhoseSaveWaitsIsNeitherClosedNorSavedTwice) {
    WireTap tap(port);
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"), &tap);
    // Lets the list fill first, so that the requests of the start are not among those held back
    // later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->browserModel().rowCount() == 1; }, 10000));
    Action(*c.main, "mnuAddArticle")->trigger();
    talvo::FrmEditArticle* e = c.main->editor();
    ASSERT_NE(e, nullptr);
    e->text().insertPlainText(QStringLiteral("Saved once."));
    e->properties().txtTopic->setText(QStringLiteral("Once"));
    bool stayed = false;
    // While the answer to the header is held, a second save, a close and the program's exit are
    // all tried. None may take the editor or the main window away yet.
    DuringTheWait(tap, "sau:newarticle", [&] {
        Action(*e, "mnuSave")->trigger();  // again, impatient
        talvo::CloseChild(e);
        Action(*c.main, "mnuExit")->trigger();
        QTest::qWait(20);
        stayed = c.main->editor() != nullptr && c.main->isVisible();
    });
    Action(*e, "mnuSave")->trigger();
    EXPECT_TRUE(stayed);
    // Once the answer is through, the save finishes and closes the editor, and the exit asked for
    // during the wait takes effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->editor() == nullptr && !c.main->isVisible(); }, 5000));
    // Sent counts substrings, and the text request begins with the header request's name. One save
    // gives 2 - 1 = 1; a second one would give 4 - 2 = 2.
    EXPECT_EQ(tap.Sent("sau:newarticle") - tap.Sent("sau:newarticletext"), 1);  // one header, one article
    for (const Shown& s : answer.shown) ADD_FAILURE() << "asked: " << s.text.toStdString();
    auto helper = Helper(QStringLiteral("Sysop"));
    EXPECT_EQ(helper->SendRequest(QStringLiteral("sau:articletext 1")), QStringLiteral("Saved once. "));
}

// The board's shutdown ends the program even with an editor open: here
// while the editor's properties wait for the caller's keys.
TEST_F(Windows, TheProgramsEndWhileThePropertiesWaitForTheKeysComesAfterTheAnswer) {
    WireTap tap(port);
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"), &tap);
    Action(*c.main, "mnuAddArticle")->trigger();
    talvo::FrmEditArticle* e = c.main->editor();
    ASSERT_NE(e, nullptr);
    bool stayed = false;
    answer.Then([&](QWidget* w) {
        ASSERT_EQ(w->objectName(), QStringLiteral("frmArticleProperties"));
        // Armed inside the dialog, just before the click that asks for the keys. The program's end
        // thus arrives with both the dialog and the editor open.
        DuringTheWait(tap, "sau:keylist", [&] {
            c.main->ExitProgram();
            QTest::qWait(20);
            stayed = c.main->isVisible();
        });
        w->findChild<QRadioButton*>(QStringLiteral("optKey"))->click();
    });
    Action(*e, "mnuSpecs")->trigger();
    EXPECT_TRUE(stayed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.main->isVisible() && c.main->editor() == nullptr; }, 5000));
}

// An editor's viewer says how many callers have seen the article, and a
// click lists them; a reader's viewer says nothing of it.
TEST_F(Windows, TheViewerTellsAnEditorWhoHasSeenTheArticle) {
    auto helper = Helper();
    int16_t n = Post(*helper, Header(QStringLiteral("Read me")), QStringLiteral("Once."));
    helper->Close();  // the Writer logs on with the client below
    auto reader = Helper(QStringLiteral("Sysop"));
    // Reading the text by a plain request counts as having seen the article, so the Sysop needs no
    // client.
    ASSERT_TRUE(reader->SendRequest(QStringLiteral("sau:articletext ") + QString::number(n)).startsWith(QStringLiteral("Once.")));
    reader->Close();
    {
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"));
        ViewFirst(*c.main);
        // That something stays hidden cannot be waited for, so this leaves time for a late answer
        // to show the button wrongly.
        QTest::qWait(200);
        EXPECT_FALSE(c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdSeen"))->isVisible());
        c.main->ExitProgram();
    }
    clients.clear();
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"));
    ViewFirst(*c.main);
    auto* seen = c.main->viewer()->findChild<QPushButton*>(QStringLiteral("cmdSeen"));
    // The Sysop, the Reader's client and the editor himself, who has just viewed it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->text() == QLatin1String("Seen by 3 callers"); }, 5000))
        << seen->text().toStdString();
    EXPECT_TRUE(seen->isVisible() && seen->isEnabled());
    std::vector<std::string> rows;
    answer.Then([&rows](QWidget* w) {
        auto* view = w->findChild<QTableView*>(QStringLiteral("lstReaders"));
        // Without the table the loop does not run, and the empty rows fail the comparison below
        // instead of crashing here.
        for (int r = 0; view && r < view->model()->rowCount(); ++r)
            rows.push_back(view->model()->index(r, 0).data().toString().toStdString() + " " +
                           view->model()->index(r, 2).data().toString().toStdString());
        static_cast<QDialog*>(w)->reject();
    });
    seen->click();
    // Sorted by name, not by time: the Sysop read the article before the Reader did. The click
    // returns after the dialog has closed, so the rows are complete.
    EXPECT_EQ(rows, (std::vector<std::string>{"Reader client", "Sysop client", "Writer client"}));
    EXPECT_EQ(answer.shown.back().name, QStringLiteral("frmReaders"));
}
