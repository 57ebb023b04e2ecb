// The browser as a person drives it, keys and clicks, with the requests
// counted on the wire: what one action sends, and what an action does when
// no line is highlighted.
#include "client_fixture.hpp"

#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"

#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>

using namespace clienttest;
using talvo::MdiMain;

namespace {

// Matches by object name on every call, and gives null for as long as the window has no such list.
QListView* List(MdiMain& m) { return m.findChild<QListView*>(QStringLiteral("lstArticles")); }
// qWaitFor keeps the event loop running, so the board's replies can arrive while it waits. The
// null test has to come before the row count, and Centre dereferences List without one, so a test
// calls Lines first.
bool Lines(MdiMain& m, int lines) {
    return QTest::qWaitFor([&] { return List(m) && m.browserModel().rowCount() == lines; }, 10000);
}
// visualRect is in viewport coordinates, which is why the clicks go to list->viewport() and not to
// the list itself.
QPoint Centre(MdiMain& m, int row) { return List(m)->visualRect(m.browserModel().index(row)).center(); }

class Browser : public ClientBoard {};

}  // namespace

TEST_F(Browser, EachWayOfViewingALineFetchesTheArticleOnce) {
    auto helper = Helper();
    int16_t n = Post(*helper, Header(QStringLiteral("Once only")), QStringLiteral("Read me once."));
    helper->Close();
    // Only the client is started through the tap. Helper links connect to the board's own port, so
    // their requests never enter the counts.
    WireTap tap(port);
    Answerer answer;
    Client& c = Start(QStringLiteral("Reader"), &tap);
    ASSERT_TRUE(Lines(*c.main, 1));
    QListView* list = List(*c.main);
    const std::string head = "sau:articlehead " + std::to_string(n), text = "sau:articletext " + std::to_string(n);

    // The ways run in turn on one client and one list, so each must leave no viewer behind for the
    // next.
    struct Way {
        const char* name;
        std::function<void()> act;
    } ways[] = {
        {"click and Return", [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Centre(*c.main, 0));
             QTest::keyClick(list, Qt::Key_Return);
         }},
        {"click and Enter on the keypad", [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Centre(*c.main, 0));
             QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
         }},
        {"double-click", [&] { QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Centre(*c.main, 0)); }},
        {"the View button", [&] {
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Centre(*c.main, 0));
             QTest::mouseClick(c.main->findChild<QPushButton*>(QStringLiteral("cmdView")), Qt::LeftButton);
         }},
    };
    for (const Way& way : ways) {
        // Sent gives running totals, so each way is judged by the difference from the count just
        // before it.
        int heads = tap.Sent(head), texts = tap.Sent(text);
        way.act();
        ASSERT_NE(c.main->viewer(), nullptr) << way.name;
        EXPECT_EQ(tap.Sent(head) - heads, 1) << way.name;
        EXPECT_EQ(tap.Sent(text) - texts, 1) << way.name;
        talvo::CloseChild(c.main->viewer());
        // Without this wait the next way could find the old viewer still there and pass its null
        // check without opening anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.main->viewer() == nullptr; }, 2000));
    }
    EXPECT_TRUE(answer.shown.empty());
}

// A list that gets the focus makes its first line current without
// highlighting it: for the user nothing is chosen.
TEST_F(Browser, DeleteOrModifyWithNoHighlightedLineAsksTheSelectionList) {
    auto helper = Helper();
    int16_t n = Post(*helper, Header(QStringLiteral("Nobody chose me")), QStringLiteral("x"));
    helper = Helper(QStringLiteral("Sysop"));
    WireTap tap(port);
    Answerer answer;
    Client& c = Start(QStringLiteral("Writer"), &tap);
    ASSERT_TRUE(Lines(*c.main, 1));
    QListView* list = List(*c.main);
    // NoUpdate moves the current line but leaves the selection untouched, which is the state under
    // test.
    list->selectionModel()->setCurrentIndex(c.main->browserModel().index(0), QItemSelectionModel::NoUpdate);
    ASSERT_FALSE(list->selectionModel()->hasSelection());

    for (auto mode : {std::pair{"mnuDeleteArticle", "Delete Article"}, std::pair{"mnuEditArticle", "Modify Article"}}) {
        const char *item = mode.first, *title = mode.second;
        int asked = tap.Sent("sau:anyarticle");
        // The step is queued before trigger() because the action may stay inside its modal window;
        // Answerer's timer then runs the step from there.
        answer.Then([title](QWidget* w) {
            EXPECT_EQ(w->objectName(), QStringLiteral("frmDelModList"));
            EXPECT_EQ(w->windowTitle(), QString::fromLatin1(title));
            // The list's own line that is current but not highlighted is no choice either.
            auto* lines = w->findChild<QListWidget*>(QStringLiteral("lstTopic"));
            // A failed ASSERT here leaves only the lambda. The buttons are then not clicked, and
            // Answerer rejects the dialog after about 3 s.
            ASSERT_TRUE(QTest::qWaitFor([&] { return lines->count() == 1; }, 5000));
            lines->selectionModel()->setCurrentIndex(lines->model()->index(0, 0), QItemSelectionModel::NoUpdate);
            w->findChild<QPushButton*>(QStringLiteral("cmdDelMod"))->click();
            w->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
        });
        c.main->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        // pending() drops to 0 when the step is taken off the queue, before it has run, so the
        // modal window must be gone as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.pending() == 0 && !QApplication::activeModalWidget(); }, 5000)) << item;
        EXPECT_EQ(tap.Sent("sau:anyarticle") - asked, 1) << item;
        EXPECT_EQ(c.main->editor(), nullptr) << item;
    }
    // A message box or confirmation raised by the cmdDelMod click would be recorded here under
    // another name.
    for (const Shown& s : answer.shown) EXPECT_EQ(s.name, QStringLiteral("frmDelModList")) << s.text.toStdString();
    EXPECT_EQ(tap.Sent("sau:delarticle"), 0);
    talvo::ArticleBuffer still;
    // Asked over the Sysop helper's link, this shows on the board itself that the article survived
    // both rounds.
    EXPECT_TRUE(HeaderOf(*helper, n, still));
}
