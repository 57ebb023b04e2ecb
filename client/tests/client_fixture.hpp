// A real board for the client's window tests (tessera with TALVO on free
// ports, in a temporary folder that is also the current directory), the
// accounts Writer (editor), Reader and Sysop, and a helper that answers
// the client's modal windows as a person would.
#pragma once

#include "board_process.hpp"
#include "wire_tap.hpp"

#include "article_records.hpp"
#include "main_window.hpp"

#include <link/link.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <regex>

namespace clienttest {

inline constexpr const char* kPassword = "client password 9";

// One modal window the client showed: its object name, title and text.
struct Shown {
    QString name, title, text;
};

// Polls for the active modal window and applies the next step to it; with
// no step left, a message box gets OK (or its first button) and any other
// dialog is rejected after 3 s, so a test never hangs on a window it did
// not expect (and a list still filling is left alone meanwhile).
class Answerer {
public:
    using Step = std::function<void(QWidget*)>;
    Answerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(15);
    }
    void Then(Step step) { steps_.push_back(std::move(step)); }
    // Clicks the message box button with this caption ("&Yes", "OK", ...).
    void Press(const QString& caption) {
        Then([caption](QWidget* w) { Click(w, caption); });
    }
    static void Click(QWidget* w, const QString& caption) {
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->text() == caption && b->isVisible()) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << caption.toStdString() << " in " << w->objectName().toStdString();
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
    std::vector<Shown> shown;
    bool sawText(const QString& text) const {
        for (auto& s : shown)
            if (s.text == text) return true;
        return false;
    }
    size_t pending() const { return steps_.size(); }

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        // A step may open further windows (a confirmation over a list) and
        // wait inside them: its own window is left alone meanwhile.
        if (!w || inStep_.contains(w)) return;
        if (!recorded_.contains(w)) {
            auto* box = qobject_cast<QMessageBox*>(w);
            shown.push_back({w->objectName(), w->windowTitle(), box ? box->text() : QString()});
            recorded_.push_back(w);
        }
        if (!steps_.empty()) {
            Step s = std::move(steps_.front());
            steps_.pop_front();
            inStep_.push_back(w);
            QPointer<QWidget> guard(w);
            // Outside this timer's call: a timer does not fire again while
            // its own slot runs, and the step may wait in a nested window.
            QTimer::singleShot(0, [this, guard, s = std::move(s)] {
                if (guard) s(guard);
                inStep_.removeAll(guard);
                inStep_.removeAll(nullptr);
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            QList<QAbstractButton*> buttons = box->buttons();
            QAbstractButton* ok = buttons.isEmpty() ? nullptr : buttons.front();
            for (QAbstractButton* b : buttons)
                if (b->text() == QLatin1String("OK")) ok = b;
            if (ok) ok->click();
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            if (since_ != d) {
                since_ = d;
                clock_.start();
            } else if (clock_.elapsed() > 3000) {
                d->reject();
            }
        }
    }
    QTimer timer_;
    std::deque<Step> steps_;
    QList<QPointer<QWidget>> recorded_;
    QPointer<QWidget> since_;
    QElapsedTimer clock_;
    QList<QPointer<QWidget>> inStep_;
};

// An ArticleHeader as a client sends it.
inline talvo::ArticleBuffer Header(const QString& topic) {
    talvo::ArticleBuffer a;
    a.Topic = topic;
    a.ClassKey = QString();
    a.Lifetime = 30;
    a.RTFAvailable = false;
    return a;
}

class ClientBoard : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        for (auto [id, keys] : {std::pair{"Writer", "NEWSEDIT"}, std::pair{"Reader", "NONE"}}) {
            auto r = board.Command({"user", "add", id, "--keys", keys, "--password-stdin"}, std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        StartBoard();
        settingsFile = Path("client.ini");
        setenv("TSLINK_PASSWORD", kPassword, 1);
        setenv("XDG_DATA_HOME", (board.dir() / "data").c_str(), 1);
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(board.dir());
    }
    void TearDown() override {
        clients.clear();
        std::filesystem::current_path(oldDir);
        unsetenv("TSLINK_PASSWORD");
    }

    void StartBoard() {
        ASSERT_TRUE(board.Start(kPassword)) << board.log();
        std::smatch m;
        std::string log = board.run();
        ASSERT_TRUE(std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) << log;
        port = std::stoi(m[1]);
    }

    QString Path(const std::string& name) const { return QString::fromStdString((board.dir() / name).string()); }
    QString Local(const std::string& name, const std::string& contents) const {
        std::ofstream(board.dir() / name, std::ios::binary) << contents;
        return Path(name);
    }

    // A link as a test's own helper uses it, to set up and check the board.
    std::unique_ptr<hostlink::Link> Helper(const QString& user = QStringLiteral("Writer")) {
        auto link = std::make_unique<hostlink::Link>(Path("helper.ini"));
        link->WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, user, false});
        EXPECT_TRUE(link->RegisterClientApp(QStringLiteral("TALVO"), nullptr)) << link->lastError().toStdString();
        return link;
    }
    // Creates an article; its number.
    int16_t Post(hostlink::Link& link, const talvo::ArticleBuffer& a, const QString& text, const std::string& rtf = {},
                 const std::string& attachment = {}) {
        talvo::ArticleBuffer h = a;
        h.RTFAvailable = !rtf.empty();
        if (!attachment.empty() && !talvo::IsSet(h.AttachName)) h.AttachName = QStringLiteral("NOTES.BIN");
        auto bytes = talvo::PackHeader(h);
        QString reply = link.SendRequestWithRecord(QStringLiteral("sau:newarticle"), hostlink::Item::OfRecord(bytes));
        EXPECT_TRUE(reply.startsWith(QStringLiteral("Article added "))) << reply.toStdString();
        QString n = QString::number(reply.mid(14).toInt());
        if (!rtf.empty()) {
            EXPECT_EQ(link.SendRequestWithRecord(QStringLiteral("sauf:articlertf ") + n, hostlink::Item::OfFile(Local("post.rtf", rtf))),
                      QStringLiteral("Upload successful"));
        }
        EXPECT_EQ(link.SendRequestWithRecord(QStringLiteral("sau:newarticletext ") + n,
                                             hostlink::Item::OfText(text + QChar(' ') + talvo::kFailedMark)),
                  QStringLiteral("Text received"));
        if (!attachment.empty()) {
            EXPECT_EQ(link.SendRequestWithRecord(QStringLiteral("sauf:articleul ") + n,
                                                 hostlink::Item::OfFile(Local("post.bin", attachment))),
                      QStringLiteral("Upload successful"));
        }
        return static_cast<int16_t>(n.toInt());
    }
    bool HeaderOf(hostlink::Link& link, int16_t n, talvo::ArticleBuffer& a) {
        char record[talvo::kArticleHeaderSize];
        int got = link.SendRequestForRecord(QStringLiteral("sau:articlehead ") + QString::number(n), record);
        return got == talvo::kArticleHeaderSize && talvo::UnpackHeader(record, a);
    }

    struct Client {
        std::unique_ptr<hostlink::Link> link;
        std::unique_ptr<talvo::MdiMain> main;
        bool started = false;
    };
    // A client as `./tidings client --user USER` starts it; through `tap`
    // when one is given.
    Client& Start(const QString& user, WireTap* tap = nullptr) {
        auto c = std::make_unique<Client>();
        c->link = std::make_unique<hostlink::Link>(settingsFile);
        c->link->WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), tap ? tap->port() : port, user, false});
        c->main = std::make_unique<talvo::MdiMain>(*c->link);
        c->started = c->main->Start();
        clients.push_back(std::move(c));
        return *clients.back();
    }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    int port = 0;
    QString settingsFile;
    std::filesystem::path oldDir;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace clienttest
