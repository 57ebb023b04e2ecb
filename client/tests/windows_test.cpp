// The client's start without a board, where its windows open, the keys of
// the editor and the viewer, and windows closed while a request waits.
#include "client_fixture.hpp"

#include "article_editor.hpp"
#include "article_viewer.hpp"
#include "browser_model.hpp"
#include "browser_window.hpp"

#include <QAction>
#include <QListView>
#include <QPushButton>

#include <gmock/gmock.h>

using namespace clienttest;
using talvo::MdiMain;
using testing::HasSubstr;

namespace {

class Windows : public ClientBoard {};

}  // namespace

TEST_F(Windows, WithNoBoardRunningTheClientSaysSoAndHowToStartOne) {
    board.Stop();
    for (bool password : {true, false}) {
        if (!password) unsetenv("TSLINK_PASSWORD");  // no log-on dialog for a board that is not there
        Answerer answer;
        Client& c = Start(QStringLiteral("Reader"));
        EXPECT_FALSE(c.started);
        ASSERT_EQ(answer.shown.size(), 1u) << password;
        EXPECT_EQ(answer.shown[0].name, QStringLiteral("pcsmsgbx"));
        EXPECT_THAT(answer.shown[0].text.toStdString(), HasSubstr("No board answers at 127.0.0.1 port " + std::to_string(port)));
        EXPECT_THAT(answer.shown[0].text.toStdString(), HasSubstr("./tidings run"));
        EXPECT_FALSE(c.main->isVisible());
    }
}
