// The link against a host that misbehaves on purpose: a fake listener on
// loopback that logs the caller on properly and then does one wrong thing.
// Each case must end in the failure the client expects, with its event,
// within the bound, and leave nothing behind.
#include <link/link.hpp>

#include <cslink/wire.hpp>

#include <QElapsedTimer>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using hostlink::CallBack;
using hostlink::FailedText;
using hostlink::Link;
using testing::ElementsAre;

namespace {

// The constructor opens the listener and starts a thread that takes one caller, answers its hello
// and login, and hands over to the script. The script runs on that thread while the test body runs
// on its own, so what the two share needs an atomic or an event between write and read. The thread
// holds this object's address, so the host has to stay where it was built.
class FakeHost {
public:
    using Script = std::function<void(FakeHost&)>;

    explicit FakeHost(Script script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero from the braces, so the kernel picks a free one at bind, and
        // getsockname reads it back for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t n = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        // The socket already listens here, so a link may call before the thread reaches accept;
        // the kernel queues the call until then.
        thread_ = std::thread([this, script = std::move(script)] {
            // The wait for a caller ends after ten seconds, so the thread can be joined even when
            // no link ever calls.
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            fd_ = ::accept(listen_, nullptr, nullptr);
            if (fd_ < 0) return;
            // The log-on has a fixed order: hello, welcome, login, login ok, notice. Any other
            // message from the caller ends the thread before the script runs, and the test then
            // fails on its own expectations.
            if (!Expect<cslink::HelloMsg>()) return;
            Send(cslink::WelcomeMsg{cslink::kVersion, "fake"});
            auto login = Expect<cslink::LoginMsg>();
            if (!login) return;
            // The caller's own user ID goes back to it and nothing else in the login is looked at,
            // so any password logs on.
            Send(cslink::LoginOkMsg{login->userId});
            Send(cslink::NoticeMsg{});
            script(*this);
            // Hold the line until the caller leaves or the test ends.
            while (!stop_ && Next()) {
            }
        });
    }
    // The order matters: stop_ ends the holding loop, the shutdowns wake a thread blocked in a
    // socket call, and the descriptors are closed after the join. Closed earlier, their numbers
    // could be given to another socket while the thread still used them.
    ~FakeHost() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(listen_);
    }
    int port() const { return port_; }

    // ---- for the script, on the host's thread ------------------------------
    std::optional<cslink::Message> Next() {
        // One recv may bring half a frame or several frames. Frames already buffered are therefore
        // handed out first, and more bytes are read when the reader has no complete one. A closed
        // or failed connection gives an empty result.
        for (;;) {
            if (auto f = reader_.Next()) {
                auto d = cslink::Decode(*f);
                return d.message;
            }
            char buffer[65536];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }
    template <typename T>
    std::optional<T> Expect() {
        // The message is consumed even when it is of another type, so a script cannot ask again
        // for the same message as something else.
        auto m = Next();
        if (!m || !std::holds_alternative<T>(*m)) return std::nullopt;
        return std::get<T>(*m);
    }
    void Send(const cslink::Message& m) { Raw(cslink::Encode(m)); }
    // The link may already have hung up when a script sends. Without MSG_NOSIGNAL that would raise
    // SIGPIPE and end the whole test program instead of failing one send.
    void Raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // A shutdown lets bytes already sent reach the caller before the end of the stream, which the
    // half reply below depends on. The descriptor itself stays open until the destructor.
    void Close() { ::shutdown(fd_, SHUT_RDWR); }
    // A script that sends in a long loop asks this, so that the destructor need not wait for the
    // loop to run out.
    bool stopping() const { return stop_; }

private:
    int listen_ = -1, fd_ = -1, port_ = 0;
    cslink::FrameReader reader_;
    // Set by the test's thread and read by the host's.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LinkBadHost : public testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() / ("link-bad-host-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        setenv("TSLINK_PASSWORD", "anything", 1);
    }
    void TearDown() override {
        unsetenv("TSLINK_PASSWORD");
        std::filesystem::remove_all(dir_);
    }

    // A link logged on to `host`, with a bound of one second unless told.
    // Tests that tell a quick failure from one at the bound give the bound
    // room, so that a slow machine cannot blur the two.
    std::unique_ptr<Link> LinkTo(FakeHost& host, int waitSeconds = 1) {
        auto link = std::make_unique<Link>(QString::fromStdString((dir_ / "client.ini").string()));
        link->setWaitSeconds(waitSeconds);
        link->WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("Someone"), false});
        // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
        // value. A failed log-on is reported and the link is still returned.
        EXPECT_TRUE(link->RegisterClientApp(QStringLiteral("TALVO"), nullptr)) << link->lastError().toStdString();
        return link;
    }

    std::filesystem::path dir_;
};

// Keeps the texts in the order they came, so a test can demand that an event came exactly once.
// The connection holds this object's address; a copy would receive nothing.
struct Events {
    Events(CallBack& cb) {
        QObject::connect(&cb, &CallBack::Event, [this](const QString& t) { texts.push_back(t); });
    }
    std::vector<QString> texts;
};

// Each broken reply has to give the failed text, exactly one "Connection down" and a link that is
// no longer connected. The time tells how the failure was noticed: under 2 s with a bound of 4 s
// means the reply itself was refused, not that the wait ran out.
TEST_F(LinkBadHost, RequestsThatMeetABrokenReplyFailWithConnectionDown) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&, uint32_t id)> answer;
        qint64 withinMs;
        int waitSeconds = 4;  // the quick failures are told from one at the bound
        // Zero for the quick failures. The silent host has a bound of 1 s, so its failure must
        // come after 900 ms and before 3000 ms.
        qint64 atLeastMs = 0;
    } cases[] = {
        {"a host that closes in the middle of a reply",
         [](FakeHost& h, uint32_t id) {
             // Half of an encoded reply leaves the link with an unfinished frame when the line
             // closes, so the text in it must not come out as an answer.
             std::string reply = cslink::Encode(cslink::ReplyMsg{id, {cslink::ReplyKind::Text, {}, "Hello there", {}, 0}});
             h.Raw(reply.substr(0, reply.size() / 2));
             h.Close();
         },
         2000},
        {"a reply larger than the bound",
         [](FakeHost& h, uint32_t) {
             // A frame header is four length bytes, lowest first, and one type byte. A length of
             // 0x01020304 would be written 04 03 02 01. Here the length is one more than the
             // largest payload allowed.
             std::string header(5, '\0');
             uint32_t n = cslink::kMaxPayload + 1;
             for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((n >> (8 * i)) & 0xff);
             header[4] = static_cast<char>(cslink::FrameType::Reply);
             h.Raw(header + std::string(1000, 'x'));
         },
         2000},
        {"a host that never answers", [](FakeHost&, uint32_t) {}, 3000, 1, 900},
        {"a reply to another request",
         [](FakeHost& h, uint32_t id) { h.Send(cslink::ReplyMsg{id + 7, {cslink::ReplyKind::Text, {}, "not yours", {}, 0}}); },
         2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host([&](FakeHost& h) {
            if (auto r = h.Expect<cslink::RequestMsg>()) c.answer(h, r->id);
        });
        // Declared after the host and so destroyed before it: the link hangs up first, and the
        // host's thread finds the line closed.
        auto link = LinkTo(host, c.waitSeconds);
        CallBack cb(*link);
        Events events(cb);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), FailedText());
        EXPECT_LT(t.elapsed(), c.withinMs);
        EXPECT_GE(t.elapsed(), c.atLeastMs);
        // The failed reply can return before its event has been delivered, so the event loop is
        // turned until the event comes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !events.texts.empty(); }, 5000));
        EXPECT_THAT(events.texts, ElementsAre(QStringLiteral("Connection down")));
        EXPECT_FALSE(link->IsConnected());
    }
}

TEST_F(LinkBadHost, StreamsThatDoNotEndAreEndedForTheWindow) {
    auto packet = [](uint32_t id, uint32_t i) {
        // The record is 44 bytes: a 16-bit number at 0, 40 characters at 2 and a 16-bit field at
        // 42. The number is i + 1, at most 200 here, so its low byte holds it and the high byte is
        // zero.
        std::string record(44, ' ');
        record[0] = static_cast<char>(i + 1);
        record[1] = 0;
        cslink::ReplyBody r{cslink::ReplyKind::Record, "sau:article " + std::to_string(i + 1), record,
                            {{cslink::kInt16, 0, 1, 0, 0, 0}, {cslink::kChars, 0, 40, 2, 0, 0}, {cslink::kInt16, 0, 1, 42, 0, 0}},
                            0};
        return cslink::StreamPacketMsg{id, i, "sau:article " + std::to_string(i), r};
    };
    struct Case {
        const char* what;
        int sent;  // then no end
        // The smaller of what was sent and the limit of 3 given to StartPacketStream: 200 sent
        // gives 3, and 2 sent gives 2.
        size_t seen;
    } cases[] = {
        {"packets past the limit", 200, 3},
        {"a stream that stalls", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host([&](FakeHost& h) {
            auto s = h.Expect<cslink::StreamStartMsg>();
            if (!s) return;
            for (int i = 0; i < c.sent && !h.stopping(); ++i) h.Send(packet(s->id, static_cast<uint32_t>(i)));
        });
        // The default bound of one second is what ends the stalled stream.
        auto link = LinkTo(host);
        CallBack cb(*link);
        int packets = 0;
        std::vector<QString> texts;
        QObject::connect(&cb, &CallBack::Event, [&](const QString& t) {
            texts.push_back(t);
            char record[44];
            // The packet can be read only during its own event, so it is counted here and not
            // after the wait.
            if (t == QLatin1String("Dynapak received") && link->ReadStreamPacket(record) == 44) ++packets;
        });
        ASSERT_TRUE(link->StartPacketStream(QStringLiteral("sau:article 000000000"), QStringLiteral("article"), 3, cb));
        ASSERT_TRUE(QTest::qWaitFor([&] { return texts.size() >= 2 && texts.back() == QLatin1String("Connection down"); },
                                    5000));
        EXPECT_EQ(static_cast<size_t>(packets), c.seen);
        // The packets are followed by "No more dynapaks" and then "Connection down", so 3 packets
        // make 5 events and 2 make 4. A window thus sees its stream end before it hears of the
        // lost link.
        ASSERT_EQ(texts.size(), c.seen + 2);
        EXPECT_EQ(texts[c.seen], QStringLiteral("No more dynapaks"));
    }
}

TEST_F(LinkBadHost, ADownloadLongerThanAnnouncedLeavesNothing) {
    FakeHost host([](FakeHost& h) {
        auto r = h.Expect<cslink::RequestMsg>();
        if (!r) return;
        // Ten bytes are announced and two chunks of eight follow. The first fits; the second would
        // bring the total to 16.
        h.Send(cslink::DownloadBeginMsg{r->id, 10, "1.ATT"});
        h.Send(cslink::DownloadChunkMsg{r->id, std::string(8, 'a')});
        h.Send(cslink::DownloadChunkMsg{r->id, std::string(8, 'b')});
    });
    auto link = LinkTo(host, 4);
    std::string target = (dir_ / "OLD.ATT").string();
    // The temporary stream is closed at the end of this statement, so the old file is complete on
    // disk before the download starts.
    std::ofstream(target) << "kept";
    QElapsedTimer t;
    t.start();
    // The (f="...") prefix names the local file for the download. A failed download answers an
    // empty string, where a failed text request answers FailedText().
    EXPECT_EQ(link->SendRequest(QStringLiteral("(f=\"") + QString::fromStdString(target) + QStringLiteral("\")sauf:articledl 1")),
              QString());
    EXPECT_LT(t.elapsed(), 2000);  // cut off at the first byte too many, not at the bound (4 s)
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order. The exact list also shows that no partial file
    // was left beside the old one.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("OLD.ATT", "client.ini"));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
    EXPECT_FALSE(link->IsConnected());
}

TEST_F(LinkBadHost, AnUploadWhoseFileShrinksWhileItIsReadIsReported) {
    std::string path = (dir_ / "NOTES.TXT").string();
    std::ofstream(path) << std::string(200000, 'n');
    std::atomic<uint64_t> received{0};
    FakeHost host([&](FakeHost& h) {
        auto p = h.Expect<cslink::PacketMsg>();
        if (!p || p->item.kind != cslink::ItemKind::File) return;
        // The file is cut short after it was announced and before it is read.
        std::filesystem::resize_file(path, 1000);
        h.Send(cslink::UploadReadyMsg{p->id});
        uint64_t got = 0;
        for (;;) {
            auto m = h.Next();
            if (!m) return;
            if (auto* c = std::get_if<cslink::UploadChunkMsg>(&*m)) got += c->bytes.size();
            if (std::holds_alternative<cslink::UploadEndMsg>(*m)) break;
        }
        // Stored before the outcome is sent, so the count is in place when the link reports the
        // event and the test reads it.
        received = got;
        // The size announced was 200000 and 1000 bytes arrive, so the host answers that the write
        // may be incomplete.
        h.Send(cslink::TransferEndMsg{p->id, got == p->item.fileSize ? cslink::Outcome::WriteOk
                                                                     : cslink::Outcome::WriteMayBeIncomplete});
        h.Send(cslink::ReplyMsg{p->id, {cslink::ReplyKind::Default, {}, {}, {}, 0}});
        // A further request shows that the short upload left the two sides in step, with no stray
        // bytes between messages.
        if (auto r = h.Expect<cslink::RequestMsg>()) h.Send(cslink::ReplyMsg{r->id, {cslink::ReplyKind::Text, {}, "2.03", {}, 0}});
    });
    auto link = LinkTo(host);
    CallBack cb(*link);
    Events events(cb);
    EXPECT_GT(link->RequestWithFile(QStringLiteral("sauf:articleul 1"), QString::fromStdString(path), cb), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.texts.empty(); }, 5000));
    EXPECT_THAT(events.texts, ElementsAre(QStringLiteral("Write may be incomplete")));
    EXPECT_EQ(received.load(), 1000u);
    // The link goes on.
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), QStringLiteral("2.03"));
    EXPECT_TRUE(link->IsConnected());
}

}  // namespace

namespace {

TEST_F(LinkBadHost, EveryUploadOutcomeReachesTheCallBackAsItsText) {
    std::string path = (dir_ / "A.BIN").string();
    std::ofstream(path) << "attachment";
    const cslink::Outcome outcomes[] = {cslink::Outcome::WriteOk,
                                        cslink::Outcome::WriteMayBeIncomplete,
                                        cslink::Outcome::WriteDenied,
                                        cslink::Outcome::WriteDeniedNotFound,
                                        cslink::Outcome::WriteDeniedIoError,
                                        cslink::Outcome::RequestAborted};
    FakeHost host([&](FakeHost& h) {
        for (cslink::Outcome o : outcomes) {
            auto p = h.Expect<cslink::PacketMsg>();
            if (!p) return;
            // The host ends the transfer without ever saying it is ready, so each outcome is
            // reported with no file data sent.
            h.Send(cslink::TransferEndMsg{p->id, o});
            h.Send(cslink::ReplyMsg{p->id, {cslink::ReplyKind::Status, {}, cslink::OutcomeText(o), {}, 1}});
        }
        // The last upload: the host goes away in the middle of it.
        if (h.Expect<cslink::PacketMsg>()) h.Close();
    });
    auto link = LinkTo(host);
    CallBack cb(*link), other(*link);
    std::vector<std::pair<QString, QString>> seen;
    // The reply text belongs to the event being delivered, so it is taken here together with the
    // event's own text.
    QObject::connect(&cb, &CallBack::Event, [&](const QString& t) { seen.push_back({t, link->EventReplyText()}); });
    Events others(other);
    // One upload more than there are outcomes: six are answered and the seventh is cut off by the
    // host. They are all started before the wait below, so the link has to keep them in order.
    for (size_t i = 0; i <= std::size(outcomes); ++i)
        EXPECT_GT(link->RequestWithFile(QStringLiteral("sauf:articleul 1"), QString::fromStdString(path), cb), 0);
    // Six outcomes, then "Request aborted" for the upload that was cut off and "Connection down"
    // for the link, which makes eight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == std::size(outcomes) + 2; }, 5000));
    for (size_t i = 0; i < std::size(outcomes); ++i) {
        EXPECT_EQ(seen[i].first.toStdString(), cslink::OutcomeText(outcomes[i]));
        EXPECT_EQ(seen[i].second, seen[i].first);  // the module's reply, as the window reads it after "Write ok"
    }
    EXPECT_EQ(seen[std::size(outcomes)].first, QStringLiteral("Request aborted"));
    EXPECT_EQ(seen.back().first, QStringLiteral("Connection down"));
    // An upload's outcome goes to the CallBack it was started with; the loss of the link goes to
    // both.
    EXPECT_THAT(others.texts, ElementsAre(QStringLiteral("Connection down")));

    // After the end of the program's link nothing waits.
    link->Close();
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(link->SendRequest(QStringLiteral("sau:startup")), FailedText());
    EXPECT_EQ(link->RequestWithFile(QStringLiteral("sauf:articleul 1"), QString::fromStdString(path), cb), 0);
}

}  // namespace

namespace {

TEST_F(LinkBadHost, ABoardThatDoesNotTakeTheCallFailsWithinTheBound) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 0);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    // Nobody accepts: once the backlog is full, a call gets no answer.
    std::vector<int> waiting;
    // The calls are non-blocking because one that finds the queue full would hold up the test
    // itself. Their sockets stay open until the end, so that the queue stays full while the link
    // calls.
    for (int i = 0; i < 3; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        waiting.push_back(f);
    }
    // Built here and not by LinkTo, which expects the log-on to succeed.
    Link link(QString::fromStdString((dir_ / "client.ini").string()));
    link.setWaitSeconds(1);
    link.WriteProfile(QStringLiteral("default"), {QStringLiteral("127.0.0.1"), ntohs(a.sin_port), QStringLiteral("Someone"), false});
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(link.RegisterClientApp(QStringLiteral("TALVO"), nullptr));
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_FALSE(link.lastError().isEmpty());
    for (int f : waiting) ::close(f);
    ::close(listener);
}

}  // namespace
