// The link against the real board: tessera with TALVO.DLL, started by the
// test on free ports, and the link as the client windows use it: every
// operation, every event, downloads byte for byte, a board that dies or
// shuts down, the bound on a wait, and a window that keeps painting while
// a request waits (the board is stopped with SIGSTOP meanwhile).
#include "board_process.hpp"
#include "telnet_client.hpp"

#include <link/link.hpp>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

using hostlink::CallBack;
using hostlink::FailedText;
using hostlink::Item;
using hostlink::Link;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Both users have this password. The dialog tests also search stored files for it, so it has to be
// a text that would not turn up there by chance.
constexpr const char* kPassword = "link password 7";

// One event as a window sees it, with what the link answers during it.
struct Seen {
    QString text, request, reply;
    std::string packet;
};

// Asks the link for the request, the reply and the packet inside the event, because the link
// answers nothing about them once the event is over.
struct Recorder {
    Recorder(Link& link, CallBack& cb) {
        QObject::connect(&cb, &CallBack::Event, [this, &link](const QString& text) {
            Seen s{text, link.EventRequestText(), link.EventReplyText(), {}};
            char buffer[256];
            int n = link.ReadStreamPacket(buffer);
            // An event without a packet gives a length of 0 and so an empty string. The cap at 256
            // keeps the copy within the buffer.
            s.packet.assign(buffer, static_cast<size_t>(std::min(n, 256)));
            seen.push_back(s);
        });
    }
    std::vector<QString> texts() const {
        std::vector<QString> t;
        for (auto& s : seen) t.push_back(s.text);
        return t;
    }
    bool has(const char* text) const {
        for (auto& s : seen)
            if (s.text == QLatin1String(text)) return true;
        return false;
    }
    std::vector<Seen> seen;
};

// An ArticleHeader as the client builds it: little-endian, blank-padded.
std::string Header(const char* topic, const char* attachName) {
    // The last field starts at 116 and is 13 wide, which gives 129 bytes. What is not set below
    // stays zero, including the article number in the first two bytes, which the board fills in.
    std::string h(129, '\0');
    // Low byte first: -1 becomes ff ff and 10 becomes 0a 00.
    auto put16 = [&](int at, int16_t v) {
        h[at] = static_cast<char>(v & 0xff);
        h[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    // Fields have no terminating zero. A short text is filled up with blanks and a long one is cut
    // at the width, so "Letters" in the 40-wide topic is 7 letters and 33 blanks.
    auto text = [&](int at, int width, const char* s) {
        std::string field(static_cast<size_t>(width), ' ');
        memcpy(field.data(), s, std::min<size_t>(strlen(s), static_cast<size_t>(width)));
        memcpy(h.data() + at, field.data(), field.size());
    };
    put16(18, -1);  // ShowCS
    put16(20, -1);  // ShowAA
    put16(22, -1);  // RTFAvailable
    put16(24, 10);  // Lifetime
    text(30, 16, "(NONE)");  // every caller may see it
    text(46, 40, topic);
    text(86, 30, "");
    text(116, 13, attachName);
    return h;
}

// Each test gets a board of its own with two users: Writer, who holds the NEWSEDIT key, and
// Reader, who does not. The client's settings file lies in the board's directory.
class LinkBoard : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        for (const char* id : {"Writer", "Reader"}) {
            // The password goes in by standard input, ended by a newline, and so never appears
            // among the command's arguments.
            auto r = board.Command({"user", "add", id, "--keys", std::string(id) == "Writer" ? "NEWSEDIT" : "NONE",
                                    "--password-stdin"},
                                   std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        StartBoard();
        settingsFile = QString::fromStdString((board.dir() / "client.ini").string());
        setenv("TSLINK_PASSWORD", kPassword, 1);
    }
    void TearDown() override { unsetenv("TSLINK_PASSWORD"); }

    // Also called by a test that starts the board a second time. An ASSERT that fails here leaves
    // this function but not its caller.
    void StartBoard() {
        ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
        std::smatch m;
        std::string log = board.run();
        // The board chooses its port as it starts, so the number is taken from what it logged: the
        // digits after "port" are the first group of the match.
        ASSERT_TRUE(std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) << log;
        port = std::stoi(m[1]);
    }

    // A link whose profile "default" names the board and the user.
    std::unique_ptr<Link> Connected(const QString& user, const QString& app = QStringLiteral("TALVO")) {
        auto link = std::make_unique<Link>(settingsFile);
        // Written anew for each link, since the port differs from one start of the board to the
        // next and the user from one link to the next.
        link->WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, user, false});
        EXPECT_TRUE(link->RegisterClientApp(app, nullptr)) << link->lastError().toStdString();
        return link;
    }

    QString Local(const std::string& name, const std::string& contents) {
        std::string path = (board.dir() / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return QString::fromStdString(path);
    }

    // Creates an article through the link; its number.
    int NewArticle(Link& link, const char* topic) {
        std::string h = Header(topic, "");
        QString reply = link.SendRequestWithRecord(QStringLiteral("sau:newarticle"), Item::OfRecord(h));
        EXPECT_TRUE(reply.startsWith(QStringLiteral("Article added "))) << reply.toStdString();
        // "Article added " is 14 characters long, and the number follows it. A reply with no
        // number there gives 0, which the callers that need the number check for.
        return reply.mid(14).toInt();
    }

    // Sorted, because a directory is listed in no particular order and the tests compare whole
    // lists.
    std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    int port = 0;
    QString settingsFile;
};

// One article goes through its whole life in order: it is made first, because the RTF, the text
// and the attachment are all sent to its number, and it is deleted last.
TEST_F(LinkBoard, RequestsRecordsTextsAndUploadsAsTheWindowsSendThem) {
    auto link = Connected(QStringLiteral("Writer"));
    ASSERT_TRUE(link->IsConnected());
    EXPECT_TRUE(link->ModuleOnDeck());
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), QStringLiteral("2.03"));
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:iseditor")), QStringLiteral("Yes"));
    // A request the module does not serve fails as a text request does.
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:anyarticle")), FailedText());

    int n = NewArticle(*link, "Through the link");
    ASSERT_GT(n, 0);
    QString number = QString::number(n);
    std::string rtf = "{\\rtf1\\ansi Caf\\'e9 {\\b bold}\\par}";
    EXPECT_EQ(link->SendRequestWithRecord(QStringLiteral("sauf:articlertf ") + number, Item::OfFile(Local("a.rtf", rtf))),
              QStringLiteral("Upload successful"));
    // The text travels as 8-bit characters, the 236 marker included.
    QString text = QStringLiteral("Caf") + QChar(0xe9) + QStringLiteral("\rsecond line ") + QChar(236);
    EXPECT_EQ(link->SendRequestWithRecord(QStringLiteral("sau:newarticletext ") + number, Item::OfText(text)),
              QStringLiteral("Text received"));
    // The text was sent with bare carriage returns and comes back with CR LF. Only the beginning
    // is compared, so what the board puts after it does not matter.
    EXPECT_TRUE(link->SendRequest(QStringLiteral("sau:articletext ") + number)
                    .startsWith(QStringLiteral("Caf") + QChar(0xe9) + QStringLiteral("\r\nsecond line")));

    char header[129];
    memset(header, 0, sizeof header);
    EXPECT_EQ(link->SendRequestForRecord(QStringLiteral("sau:articlehead ") + number, header), 129);
    // The topic starts at offset 46, as in Header(), and "Through the link" is exactly 16
    // characters.
    EXPECT_EQ(std::string(header + 46, 16), "Through the link");
    // The casts to uint8_t are needed because char may be signed. With number 200 the low byte is
    // 0xc8, which as a signed char is -56 and would set all the high bits of the result.
    EXPECT_EQ(int16_t(uint8_t(header[0]) | uint8_t(header[1]) << 8), n);
    // A reply that is no record fills nothing.
    char untouched[4] = {'k', 'e', 'e', 'p'};
    // The return value is the record's length, so 0 tells the caller that the buffer was not
    // filled.
    EXPECT_EQ(link->SendRequestForRecord(QStringLiteral("sau:startup"), untouched), 0);
    EXPECT_EQ(std::string(untouched, 4), "keep");

    // The attachment: uploaded in the background, its outcome as an event
    // with the module's reply; the other CallBack hears nothing of it.
    CallBack main(*link), other(*link);
    Recorder mainSeen(*link, main), otherSeen(*link, other);
    std::string attachment = tessera::test::Binary(300000, 5);
    // The call returns at once with a positive number for the transfer. The outcome comes later,
    // as an event, when the loop turns.
    int transfer = link->RequestWithFile(QStringLiteral("sauf:articleul ") + number, Local("notes.bin", attachment), main);
    EXPECT_GT(transfer, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mainSeen.seen.empty(); }, 10000));
    EXPECT_EQ(mainSeen.seen[0].text, QStringLiteral("Write ok"));
    EXPECT_EQ(mainSeen.seen[0].request, QStringLiteral("sauf:articleul ") + number);
    EXPECT_EQ(mainSeen.seen[0].reply, QStringLiteral("Upload successful"));
    EXPECT_TRUE(otherSeen.seen.empty());

    // Outcomes the main window tells apart.
    link->RequestWithFile(QStringLiteral("sauf:articleul ") + number, Local("gone", "") + QStringLiteral(".missing"), main);
    // Here the file exists and the module does not serve the request, so the refusal comes without
    // the words about a missing file.
    link->RequestWithFile(QStringLiteral("sauf:nosuchupload ") + number, Local("small.bin", "abc"), main);
    // The two failures are started without a wait between them and must be reported in the order
    // they were started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainSeen.seen.size() == 3; }, 10000));
    EXPECT_EQ(mainSeen.seen[1].text, QStringLiteral("Write denied (file not found)"));
    EXPECT_EQ(mainSeen.seen[2].text, QStringLiteral("Write denied"));
    EXPECT_EQ(mainSeen.seen[2].request, QStringLiteral("sauf:nosuchupload ") + number);

    // Byte for byte, under the local path; a failed download answers empty
    // and leaves the file that was there and no stray file beside it.
    QString back = QString::fromStdString((board.dir() / "back.bin").string());
    // The request carries its local target in the (f="...") prefix. Any answer that is not empty
    // means the file arrived.
    QString got = link->SendRequest(QStringLiteral("(f=\"") + back + QStringLiteral("\")sauf:articledl ") + number);
    EXPECT_FALSE(got.isEmpty());
    EXPECT_EQ(tessera::test::ReadFile(back.toStdString()), attachment);
    // A bare name is taken relative to the test's working directory, not the board's, so the file
    // is removed by hand below.
    EXPECT_FALSE(link->SendRequest(QStringLiteral("(f=\"ARTICLE.RTF\")sauf:getarticlertf ") + number).isEmpty());
    EXPECT_EQ(tessera::test::ReadFile("ARTICLE.RTF"), rtf);
    std::filesystem::remove("ARTICLE.RTF");

    // A directory with a single known file in it, so that anything a failed download left behind
    // would show in the listing.
    std::filesystem::path keepDir = board.dir() / "keep";
    std::filesystem::create_directory(keepDir);
    std::ofstream(keepDir / "OLD.BIN") << "what was there";
    QString old = QString::fromStdString((keepDir / "OLD.BIN").string());
    EXPECT_EQ(link->SendRequest(QStringLiteral("(f=\"") + old + QStringLiteral("\")sauf:articledl 999")), QString());
    EXPECT_EQ(tessera::test::ReadFile(keepDir / "OLD.BIN"), "what was there");
    EXPECT_THAT(FilesIn(keepDir), ElementsAre("OLD.BIN"));
    EXPECT_TRUE(link->IsConnected());  // a refused download is no broken link
    // A form with no path is a download with nowhere to go, not a request
    // for the host to run as it stands.
    EXPECT_EQ(link->SendRequest(QStringLiteral("(f=\"\")sauf:articledl ") + number), QString());
    EXPECT_TRUE(link->IsConnected());

    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:delarticle ") + number), QStringLiteral("Article deleted!"));
    // Checked once more at the end: none of the uploads, failures or downloads reached the
    // CallBack that started nothing.
    EXPECT_TRUE(otherSeen.seen.empty());
}

// The client's texts are Unicode; the board keeps Windows-1252.  What the
// link writes is read back as it was for every character the page holds
// ("?" for the rest), the 236 marker still ends the text, and a UTF-8
// terminal reads the same letters.
TEST_F(LinkBoard, TextsCrossTheLinkInTheBoardsCodePage) {
    auto link = Connected(QStringLiteral("Writer"));
    int n = NewArticle(*link, "Letters");
    ASSERT_GT(n, 0);
    QString number = QString::number(n);
    // Each line tries another part of the character set. The euro sign is in Windows-1252 but not
    // in Latin-1, so it would catch a link that used the wrong one of the two. The box line and
    // the Chinese character are in neither.
    QString written = QStringLiteral("Gr\u00fc\u00dfe\r\u00df\r\u20ac 5\r\u00e9 \u00f1 \u00e7\r\u00bd \u00b0\rbox \u2500\rhan \u4e2d");
    // The marker is appended after a blank and ends the text. It must not be in what is read back.
    EXPECT_EQ(link->SendRequestWithRecord(QStringLiteral("sau:newarticletext ") + number,
                                          Item::OfText(written + QStringLiteral(" ") + QChar(236))),
              QStringLiteral("Text received"));
    // The same text as the board gives it back: each CR has become CR LF, and the two characters
    // outside the page have become question marks.
    QString shown = QStringLiteral("Gr\u00fc\u00dfe\r\n\u00df\r\n\u20ac 5\r\n\u00e9 \u00f1 \u00e7\r\n\u00bd \u00b0\r\nbox ?\r\nhan ?");
    QString read = link->SendRequest(QStringLiteral("sau:articletext ") + number);
    EXPECT_TRUE(read.startsWith(shown)) << read.toStdString();
    EXPECT_FALSE(read.contains(QChar(236))) << "the marker ends the text; it is no part of it";

    // The same article is read through the terminal as another user, which shows that the board
    // stored the letters themselves and not something only the link could turn back.
    tessera::test::TelnetClient telnet;
    ASSERT_TRUE(telnet.Connect(board.port()));
    ASSERT_FALSE(telnet.Until("User-ID: ").empty());
    telnet.Line("Reader");
    ASSERT_FALSE(telnet.Until("Password: ").empty());
    telnet.Line(kPassword);
    std::string logon = telnet.Until("(Y/N, default Y)?");  // the new article's notice
    ASSERT_FALSE(logon.empty()) << telnet.Collect(0.3);
    telnet.Line("N");
    ASSERT_FALSE(telnet.Until("Your choice").empty()) << telnet.Collect(0.3);
    const char* menu = "Tidings (L,R,N,P,U,?,X):";
    // The menu is waited for twice: once on entering, and once after the article, so that the text
    // collected in between holds the whole article.
    telnet.Line("Tidings");
    ASSERT_FALSE(telnet.Until(menu).empty());
    telnet.Line("R");
    std::string article = telnet.Until(menu);
    // The literal is split before the "e" because a hexadecimal escape takes every hex digit that
    // follows; "\x9fe" would be read as one number. The bytes are UTF-8, so the u with two dots is
    // c3 bc.
    EXPECT_THAT(article, HasSubstr("Gr\xc3\xbc\xc3\x9f" "e\r\n\xc3\x9f\r\n\xe2\x82\xac 5\r\n\xc3\xa9 \xc3\xb1 \xc3\xa7\r\n"
                                   "\xc2\xbd \xc2\xb0\r\nbox ?\r\nhan ?"))
        << article;
}

TEST_F(LinkBoard, StreamsGoToTheCallBackTheyWereStartedWith) {
    auto writer = Connected(QStringLiteral("Writer"));
    for (const char* topic : {"First", "Second", "Third"}) NewArticle(*writer, topic);
    // The articles are all in place and the writer has left before the reader starts, so the
    // streams have a fixed set to deliver.
    writer->Close();

    auto link = Connected(QStringLiteral("Reader"));
    CallBack main(*link), list(*link);
    Recorder mainSeen(*link, main), listSeen(*link, list);
    // Two streams run at the same time on one link, with different CallBacks and limits. The
    // request text begins with the name given as the second argument, plus the number at which to
    // start.
    ASSERT_TRUE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 999, main));
    ASSERT_TRUE(link->StartPacketStream(QStringLiteral("sau:dmarticle 000000000"), QStringLiteral("dmarticle"), 2, list));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainSeen.has("No more dynapaks") && listSeen.has("No more dynapaks"); }, 10000));

    // Three packets and the closing event.
    ASSERT_EQ(mainSeen.seen.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const Seen& s = mainSeen.seen[i];
        EXPECT_EQ(s.text, QStringLiteral("Dynapak received"));
        // During a packet's event the request text names the article in that packet. At the end of
        // the stream it is the request the stream was started with, as checked below the loop.
        EXPECT_TRUE(s.request.startsWith(QStringLiteral("sau:article "))) << s.request.toStdString();
        ASSERT_EQ(s.packet.size(), 44u);
        // The topic starts at offset 2 of the 44 bytes, after the 16-bit number. It is
        // blank-padded, so the test asks that it begins with the word, not that it equals it.
        EXPECT_EQ(s.packet.substr(2, 40).find(i == 0 ? "First" : i == 1 ? "Second" : "Third"), 0u);
    }
    EXPECT_EQ(mainSeen.seen[3].request, QStringLiteral("sau:article 000000000"));
    // The list's stream stops at its limit of two.
    ASSERT_EQ(listSeen.seen.size(), 3u);
    EXPECT_TRUE(listSeen.seen[0].request.startsWith(QStringLiteral("sau:dmarticle ")));
    EXPECT_EQ(listSeen.seen[1].packet.substr(2, 6), "Second");
    EXPECT_EQ(listSeen.seen.back().text, QStringLiteral("No more dynapaks"));
    // Outside an event the link answers nothing.
    char buffer[44];
    EXPECT_EQ(link->ReadStreamPacket(buffer), 0);
    EXPECT_EQ(link->EventRequestText(), QString());

    // The limit must lie between 1 and 999: the 999 used above is taken, 1000 and 0 are refused,
    // and no stream is started.
    EXPECT_FALSE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 1000, main));
    EXPECT_FALSE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 0, main));
}

// A window may turn the event loop inside a packet's event (here: it
// starts another stream and waits for it): the packets already come go on
// inside that loop, each once and in order, before anything posted after
// them, and the outer event still reads its own packet afterwards.
TEST_F(LinkBoard, APacketsEventThatTurnsTheEventLoopSeesTheRestOfTheStreamInOrder) {
    auto writer = Connected(QStringLiteral("Writer"));
    for (const char* topic : {"First", "Second", "Third", "Fourth"}) NewArticle(*writer, topic);
    writer->Close();

    auto link = Connected(QStringLiteral("Reader"));
    CallBack main(*link), list(*link);
    std::vector<std::string> order;  // "+" while inside the first event
    int depth = 0;
    bool ended = false;
    std::string afterwards;
    QEventLoop inner;  // as a dialog's
    // Builds one entry for each event from the mark, the stream's prefix and the topic. "First" of
    // the main stream outside any handler is "First"; the same article from the second stream,
    // inside the handler, is "+2:First".
    auto record = [&](const QString& text, const char* stream) {
        std::string what = depth ? "+" : "";
        what += stream;
        if (text == QLatin1String("No more dynapaks")) return order.push_back(what + "end");
        char packet[44];
        if (link->ReadStreamPacket(packet) != 44) return order.push_back(what + "?");
        std::string topic(packet + 2, 40);
        // Cuts off the blanks that fill the topic. For a field of nothing but blanks the search
        // gives npos, and adding 1 makes that 0, so the topic is empty.
        order.push_back(what + topic.substr(0, topic.find_last_not_of(' ') + 1));
    };
    QObject::connect(&list, &CallBack::Event, [&](const QString& text) {
        record(text, "2:");
        // The inner loop ends with the second stream, as a dialog would close once it had its
        // data.
        if (text == QLatin1String("No more dynapaks")) inner.quit();
    });
    QObject::connect(&main, &CallBack::Event, [&](const QString& text) {
        record(text, "");
        if (text == QLatin1String("No more dynapaks")) ended = true;
        // True only for the first event. The events that arrive in the inner loop find more
        // entries in the list and go no further.
        if (order.size() != 1) return;
        ++depth;
        // If the stream cannot be started, the assertion leaves this handler with depth still at
        // 1, and the wait below then fails too.
        ASSERT_TRUE(link->StartPacketStream(QStringLiteral("sau:dmarticle 000000000"), QStringLiteral("dmarticle"), 2, list));
        // Ends the inner loop if the second stream never does. The loop object is also the timer's
        // context, so the timer goes when the object does.
        QTimer::singleShot(10000, &inner, &QEventLoop::quit);
        inner.exec();
        --depth;
        char packet[44];
        // Many packets have been delivered in the inner loop since this event began. The link must
        // still answer with the packet of this event and not with the latest one.
        ASSERT_EQ(link->ReadStreamPacket(packet), 44);
        afterwards.assign(packet + 2, 5);
    });
    ASSERT_TRUE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 999, main));
    // The main stream ends while the first handler is still in its inner loop, so the end alone
    // does not mean that the handler has read its packet again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended && depth == 0; }, 10000));
    QTest::qWait(20);  // nothing more comes
    // The three packets left and the end of the main stream come before the second stream, which
    // was asked for later.
    EXPECT_THAT(order, ElementsAre("First", "+Second", "+Third", "+Fourth", "+end", "+2:First", "+2:Second", "+2:end"));
    EXPECT_EQ(afterwards, "First");
}

// Logging on and finding the module are separate: an unknown application still gets a connection.
// A second registration on the same link then finds the module, and the lower-case name shows that
// case does not matter.
TEST_F(LinkBoard, OnDeckOnlyForARegisteredApplication) {
    auto link = Connected(QStringLiteral("Reader"), QStringLiteral("NOSUCHAPP"));
    EXPECT_FALSE(link->ModuleOnDeck());
    EXPECT_TRUE(link->IsConnected());
    EXPECT_TRUE(link->RegisterClientApp(QStringLiteral("talvo"), nullptr));
    EXPECT_TRUE(link->ModuleOnDeck());
}

TEST_F(LinkBoard, ConnectionDownWhenTheBoardDiesAndConnectProfileWhenItIsBack) {
    auto link = Connected(QStringLiteral("Reader"));
    CallBack main(*link), list(*link);
    Recorder mainSeen(*link, main), listSeen(*link, list);
    // SIGKILL gives the board no chance to say goodbye, so the link learns of it from the broken
    // connection alone.
    kill(board.pid(), SIGKILL);
    // Noticed while nothing was asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mainSeen.seen.empty(); }, 10000));
    EXPECT_THAT(mainSeen.texts(), ElementsAre(QStringLiteral("Connection down")));
    EXPECT_THAT(listSeen.texts(), ElementsAre(QStringLiteral("Connection down")));
    EXPECT_FALSE(link->IsConnected());
    // With no connection each operation fails at once in its own way: the failed text, an empty
    // string for a download, false for a stream and 0 for an upload.
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), FailedText());
    EXPECT_EQ(link->SendRequest(QStringLiteral("(f=\"x.bin\")sauf:articledl 1")), QString());
    EXPECT_FALSE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 999, main));
    EXPECT_EQ(link->RequestWithFile(QStringLiteral("sauf:articleul 1"), Local("a", "a"), main), 0);
    EXPECT_FALSE(link->ConnectProfile(QStringLiteral("default")));
    board.Wait(5);

    StartBoard();  // on a new port: the profile is told
    // Read, changed and written back, so that the user and the host in the profile stay as they
    // were.
    hostlink::Profile p = link->ReadProfile(QStringLiteral("default"));
    p.port = port;
    link->WriteProfile(QStringLiteral("default"), p);
    ASSERT_TRUE(link->ConnectProfile(QStringLiteral("default"))) << link->lastError().toStdString();
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), QStringLiteral("2.03"));
    // The failed calls and the failed connect in between must not report the same loss again, and
    // neither must the new connection.
    EXPECT_EQ(mainSeen.seen.size(), 1u);  // one loss, told once
}

TEST_F(LinkBoard, SessionShutdownWhenTheBoardGoesDown) {
    auto link = Connected(QStringLiteral("Reader"));
    CallBack main(*link);
    Recorder seen(*link, main);
    // SIGTERM lets the board go down in order and tell its callers, so the event is "Session
    // shutdown" and not "Connection down".
    EXPECT_EQ(board.Signal(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.seen.empty(); }, 10000));
    EXPECT_THAT(seen.texts(), ElementsAre(QStringLiteral("Session shutdown")));
    EXPECT_FALSE(link->IsConnected());
}

TEST_F(LinkBoard, AWaitEndsAtItsBoundWithConnectionDown) {
    auto link = Connected(QStringLiteral("Reader"));
    link->setWaitSeconds(1);
    ASSERT_TRUE(link->ConnectProfile(QStringLiteral("default")));  // the bound is the connection's
    CallBack main(*link);
    Recorder seen(*link, main);
    // A stopped process keeps its sockets open. The link sees no closed connection, only silence,
    // and nothing but the bound can end the wait.
    kill(board.pid(), SIGSTOP);
    QElapsedTimer t;
    t.start();
    QString reply = link->SendRequest(QStringLiteral("sau:startup"));
    qint64 ms = t.elapsed();
    // The board is set going again before anything is checked, so that a failed check does not
    // leave it stopped.
    kill(board.pid(), SIGCONT);
    EXPECT_EQ(reply, FailedText());
    // A little under the full second, to leave room for the rounding of timers.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.seen.empty(); }, 5000));
    EXPECT_THAT(seen.texts(), ElementsAre(QStringLiteral("Connection down")));
    EXPECT_FALSE(link->IsConnected());
    // The board is still there: the next save reconnects.
    bool again = link->ConnectProfile(QStringLiteral("default"));
    ASSERT_TRUE(again) << link->lastError().toStdString();
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), QStringLiteral("2.03"));
}

// Paints counted while the board holds a request back.
class Canvas : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// The wait inside SendRequest turns the event loop, so timers and paints go on and a handler may
// start another request. That request must wait its turn on the connection.
TEST_F(LinkBoard, TheWindowKeepsPaintingAndQueuesWhileARequestWaits) {
    auto link = Connected(QStringLiteral("Writer"));
    Canvas canvas;
    canvas.resize(200, 100);
    canvas.show();
    QTimer repaint;
    // repaint() paints at once, where update() would only ask for it, so each tick that is served
    // counts as one paint.
    QObject::connect(&repaint, &QTimer::timeout, &canvas, [&] { canvas.repaint(); });
    repaint.start(10);

    kill(board.pid(), SIGSTOP);
    int paintsWhileWaiting = -1;
    QString second;
    std::vector<std::string> order;
    // While the first request waits: a click starts a second one, which
    // queues behind it; later the board goes on.
    QTimer::singleShot(100, [&] {
        // Runs inside the first call's wait and lies above it on the stack. The first SendRequest
        // cannot return until this one has, whichever answer arrives first.
        second = link->SendRequest(QStringLiteral("sau:iseditor"));
        order.push_back("second");
    });
    QTimer::singleShot(400, [&] {
        // Counted before the board goes on, so the number covers only the time when no answer
        // could come.
        paintsWhileWaiting = canvas.paints;
        kill(board.pid(), SIGCONT);
    });
    QString first = link->SendRequest(QStringLiteral("sau:startup"));
    order.push_back("first");
    // For the case that the first request failed before the 400 ms timer fired. A board that is
    // already running is not disturbed by it.
    kill(board.pid(), SIGCONT);
    EXPECT_EQ(first, QStringLiteral("2.03"));
    EXPECT_EQ(second, QStringLiteral("Yes"));
    EXPECT_THAT(order, ElementsAre("second", "first"));  // the inner wait returns first
    // A tick every 10 ms for 400 ms would give about 40 paints. Ten are enough to show that the
    // window was served, and leave room for a slow machine.
    EXPECT_GE(paintsWhileWaiting, 10);
}

TEST_F(LinkBoard, ClosingWhileARequestWaitsEndsTheWaitAtOnce) {
    auto link = Connected(QStringLiteral("Reader"));
    kill(board.pid(), SIGSTOP);
    // Fires inside the wait of the request below and closes the link under it. The wait must
    // notice this and return the failed text.
    QTimer::singleShot(100, [&] { link->Close(); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), FailedText());
    EXPECT_LT(t.elapsed(), 5000);  // the bound is 30 s
    kill(board.pid(), SIGCONT);
    EXPECT_FALSE(link->IsConnected());
}

TEST_F(LinkBoard, TheLogOnDialogAsksAgainAfterAWrongPasswordAndNeverStoresIt) {
    // With the password in the environment the link would log on without asking, and there would
    // be no dialog to test.
    unsetenv("TSLINK_PASSWORD");
    Link link(settingsFile);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Reader"), false});
    QWidget mainWindow;
    std::vector<QString> messages;
    int step = 0;
    QTimer driver;
    // RegisterClientApp does not return while the dialog is open, so the dialog is worked from a
    // timer that runs in the dialog's own event loop. A tick that finds no dialog, or one whose
    // buttons are disabled, does nothing and leaves it to the next.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* user = dialog->findChild<QLineEdit*>(QStringLiteral("userId"));
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("message"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!user || !password || !buttons || !buttons->isEnabled()) return;
        // The first time the user from the profile must already be filled in. It is changed to
        // Writer and given a wrong password.
        if (step == 0) {
            EXPECT_EQ(user->text(), QStringLiteral("Reader"));
            user->setText(QStringLiteral("Writer"));
            password->setText(QStringLiteral("not it"));
        } else if (step == 1) {
            // The second time the dialog has to say why it asks again. Only the password is typed,
            // so the user ID must still be the Writer entered before.
            messages.push_back(message->text());
            password->setText(QString::fromLatin1(kPassword));
        } else {
            return;
        }
        ++step;
        // Clicked after this handler returns: a timer is not fired again
        // while its handler runs, and the click may open a message box.
        QTimer::singleShot(0, buttons->button(QDialogButtonBox::Ok), &QPushButton::click);
    });
    driver.start(20);
    ASSERT_TRUE(link.RegisterClientApp(QStringLiteral("TALVO"), &mainWindow));
    driver.stop();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].toStdString(), HasSubstr("Cannot log on: wrong user ID or password"));
    EXPECT_EQ(link.SendRequest(QStringLiteral("sau:iseditor")), QStringLiteral("Yes"));  // as Writer
    // The user ID typed into the dialog is kept in the profile; the password must appear nowhere
    // in the file.
    EXPECT_EQ(link.ReadProfile(QStringLiteral("default")).userId, QStringLiteral("Writer"));
    std::string stored = tessera::test::ReadFile(settingsFile.toStdString());
    EXPECT_THAT(stored, HasSubstr("Writer"));
    EXPECT_EQ(stored.find(kPassword), std::string::npos);

    // Cancelling the dialog leaves the link unconnected.
    Link other(settingsFile);
    // Fires once the dialog's own loop is running, since the call below blocks until the dialog is
    // closed.
    QTimer::singleShot(50, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    EXPECT_FALSE(other.RegisterClientApp(QStringLiteral("TALVO"), &mainWindow));
    EXPECT_FALSE(other.IsConnected());
}

TEST_F(LinkBoard, RememberWithoutAKeyringLogsOnAndKeepsNothing) {
    unsetenv("TSLINK_PASSWORD");
    Link link(settingsFile);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), port, QStringLiteral("Reader"), false});
    QString warning;
    QTimer driver;
    // The timer goes on ticking while the link logs on, so this keeps the fields from being filled
    // in and the button from being clicked twice.
    bool typed = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Looked for first, because a QMessageBox is a QDialog too and would pass the cast below.
        // The box has to be closed here, or the log-on would never return.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            warning = box->text();
            box->accept();
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || typed) return;
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* remember = dialog->findChild<QCheckBox*>(QStringLiteral("remember"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (!password || !remember || !buttons) return;
        typed = true;
        password->setText(QString::fromLatin1(kPassword));
        remember->setChecked(true);
        // Clicked after this handler returns: a timer is not fired again
        // while its handler runs, and the click may open a message box.
        QTimer::singleShot(0, buttons->button(QDialogButtonBox::Ok), &QPushButton::click);
    });
    driver.start(20);
    // No keyring, even on a desktop that has one: the log-on still works.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (board.dir() / "no-bus").string()).c_str(), 1);
    ASSERT_TRUE(link.RegisterClientApp(QStringLiteral("TALVO"), nullptr));
    driver.stop();
    EXPECT_THAT(warning.toStdString(), HasSubstr("could not be kept in the keyring"));
    // Remembering was ticked, but the profile must not claim a stored password when none could be
    // kept.
    EXPECT_FALSE(link.ReadProfile(QStringLiteral("default")).rememberPassword);
    // The settings file lies among the board's files, so the search would also find a password
    // written to another file beside it.
    for (auto& e : std::filesystem::recursive_directory_iterator(board.dir())) {
        if (e.is_regular_file() && e.path().filename() != "tessera.log") {
            EXPECT_EQ(tessera::test::ReadFile(e.path()).find(kPassword), std::string::npos) << e.path();
        }
    }
}

TEST_F(LinkBoard, TheCommandLineOverridesTheProfileForOneRun) {
    unsetenv("TSLINK_PASSWORD");
    // The file ends in a newline, as an editor would leave it. The log-on below succeeds only if
    // the newline is not taken as part of the password.
    std::string passwordFile = Local("pw.txt", std::string(kPassword) + "\n").toStdString();
    Link link(settingsFile);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("192.0.2.1"), 1, QStringLiteral("Nobody"), false});
    // The port here is wrong on purpose, and the user is not the editor. The run below can succeed
    // only if the command line replaces both.
    link.WriteProfile(QStringLiteral("board"), {QStringLiteral("127.0.0.1"), 1, QStringLiteral("Reader"), false});

    struct Case {
        QStringList args;
        const char* error;
    } bad[] = {
        {{"--port", "0"}, "--port 0 is not a port number"},
        {{"--port", "x"}, "--port x is not a port number"},
        {{"--user", ""}, "--user needs a user ID"},
    };
    for (const Case& c : bad) {
        QCommandLineParser parser;
        Link::AddCommandLineOptions(parser);
        // parse() reports a mistake to its caller, where process() would end the program. The
        // first entry stands for the program's name and is not read as an option.
        ASSERT_TRUE(parser.parse(QStringList{"TALVO000"} + c.args));
        QString error;
        EXPECT_FALSE(link.ApplyCommandLine(parser, &error)) << c.args.join(' ').toStdString();
        EXPECT_EQ(error.toStdString(), c.error);
    }

    QCommandLineParser parser;
    Link::AddCommandLineOptions(parser);
    ASSERT_TRUE(parser.parse({"TALVO000", "--profile", "board", "--port", QString::number(port), "--user", "Writer",
                              "--password-file", QString::fromStdString(passwordFile)}));
    QString error;
    ASSERT_TRUE(link.ApplyCommandLine(parser, &error)) << error.toStdString();
    ASSERT_TRUE(link.RegisterClientApp(QStringLiteral("TALVO"), nullptr)) << link.lastError().toStdString();
    EXPECT_EQ(link.SendRequest(QStringLiteral("sau:iseditor")), QStringLiteral("Yes"));
    // Nothing of the run was written back.
    EXPECT_EQ(link.ReadProfile(QStringLiteral("board")).port, 1);
    EXPECT_EQ(link.ReadProfile(QStringLiteral("board")).userId, QStringLiteral("Reader"));
    EXPECT_EQ(link.ReadProfile(QStringLiteral("default")).host, QStringLiteral("192.0.2.1"));
}

// Needs no board and makes no connection; it only stores settings and reads them back.
TEST(LinkSettings, WindowPositionsAndDirectoriesOutliveTheLink) {
    QString file = QDir::temp().filePath(QStringLiteral("link-settings-%1.ini").arg(getpid()));
    {
        // This link is gone at the end of the block, so the second one can know the values only
        // from the file.
        Link link(file);
        QWidget w;
        w.setGeometry(40, 50, 320, 240);
        link.SaveWindowPosition(QStringLiteral("Browser"), w);
        link.SetLastDirectory(QStringLiteral("TextImport"), QStringLiteral("/home/someone/texts"));
        link.setWaitSeconds(7);
    }
    Link link(file);
    QWidget w;
    EXPECT_TRUE(link.RestoreWindowPosition(QStringLiteral("Browser"), w));
    EXPECT_EQ(w.size(), QSize(320, 240));
    // A window that was never saved gives false, and a directory that was never set gives an empty
    // string, so the caller can use a default of its own.
    EXPECT_FALSE(link.RestoreWindowPosition(QStringLiteral("Article"), w));
    EXPECT_EQ(link.LastDirectory(QStringLiteral("TextImport")), QStringLiteral("/home/someone/texts"));
    EXPECT_EQ(link.LastDirectory(QStringLiteral("Open")), QString());
    EXPECT_EQ(link.waitSeconds(), 7);
    QFile::remove(file);
}

}  // namespace
