// The client/server port of the front door over loopback: login with the
// board's accounts and delays, requests, streams, records, transfers,
// malformed frames and the shutdown notice; then tslink against it.
//
// The loop runs on its own thread; the test thread touches host state only
// through OnLoop (which runs on the loop) or after the loop stopped.
#include <tessera/accounts.hpp>
#include "client_listener.hpp"
#include <tessera/harness.hpp>
#include <tessera/session.hpp>
#include <tessera/sqlite.hpp>

#include <cslink/client.hpp>

#include <asio.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

using testing::HasSubstr;
using testing::Not;

namespace {

// Password of both accounts the fixture creates. It also goes into the raw login frames and, as
// TSLINK_PASSWORD, into the environment of the tool runs, so changing it here keeps them all in
// step.
constexpr const char* kPassword = "correct horse 42";

class ClientListenerTest : public testing::Test {
protected:
    // The order matters: the store is opened in the directory of a harness that is already
    // started, and the settings are complete before StartListener builds the front door from them.
    // With no login delay the tests of wrong passwords do not have to wait between attempts.
    void SetUp() override {
        h.installModule(CSTEST_MDF, CSTEST_SO);
        ASSERT_TRUE(h.start());
        auto opened = tessera::AccountStore::Open(h.dir() / tessera::kAccountStoreName);
        ASSERT_TRUE(opened) << opened.status().message();
        store = std::move(*opened);
        ASSERT_TRUE(store->AddUser({.id = "Reader"}, kPassword));
        // The NOTICE key is what sets the two accounts apart: the tests expect a notice for Editor
        // and none for Reader.
        ASSERT_TRUE(store->AddUser({.id = "Editor", .keys = {"NOTICE"}}, kPassword));
        settings.loginDelaySeconds = 0;
        settings.loginAttempts = 3;
        StartListener();
    }
    void TearDown() override { StopListener(); }

    void StartListener() {
        settings.clientPort = 0;
        settings.clientAddress = "127.0.0.1";
        settings.clientUploadIdleSeconds = 1;
        door = std::make_unique<tessera::server::FrontDoor>(io, settings, *store, clock);
        listener = std::make_unique<tessera::server::ClientListener>(*door);
        base::Status started = listener->Start();
        ASSERT_TRUE(started.ok()) << started.message();
        port = listener->port();
        loop = std::thread([this] {
            // The loop outlives the listener's own work (after its shutdown
            // the test still asks it things).
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    void StopListener() {
        if (!loop.joinable()) return;
        OnLoop([&] { door->Shutdown(); });
        // Let the goodbyes out, then stop.
        for (int i = 0; i < 100; ++i) {
            bool idle = false;
            OnLoop([&] { idle = door->Idle(); });
            if (idle) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        io.stop();
        loop.join();
        listener.reset();
        door.reset();
    }

    // Runs f on the loop's thread and waits for it.
    template <typename F>
    void OnLoop(F&& f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Until the loop has read what the callers sent and handled it.
    void InputTaken() {
        for (int i = 0; i < 1000; ++i) {
            bool waiting = false;
            OnLoop([&] {
                for (auto& l : door->lines()) waiting = waiting || l->InputWaiting();
            });
            if (!waiting) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        OnLoop([] {});  // the handler of a read just made was queued before this
    }
    bool Logged(const std::string& fragment) {
        bool found = false;
        OnLoop([&] { found = h.logged(fragment); });
        return found;
    }

    // Returns null only when the connection itself fails. A refused login is recorded as a test
    // failure, but the connected client is still returned, so a caller's ASSERT_TRUE on the
    // pointer proves the connection and not the login.
    std::unique_ptr<cslink::Client> LogIn(const std::string& user) {
        auto c = cslink::Client::Connect("127.0.0.1", port, 10);
        EXPECT_TRUE(c) << c.status().message();
        if (!c) return nullptr;
        std::string password = kPassword;
        base::Status in = (*c)->Login(user, password);
        EXPECT_TRUE(in.ok()) << in.message();
        return std::move(*c);
    }
    // The module's reply to a call that must reach it.
    static cslink::ReplyBody Reply(const base::Result<cslink::ReplyBody>& r) {
        // On a failed call this records the failure and hands back an empty body, so the caller's
        // check of a field fails in the ordinary way instead of reading a result that is not
        // there.
        EXPECT_TRUE(r) << r.status().message();
        return r ? *r : cslink::ReplyBody{};
    }

    // A raw connection: the bytes go out, every frame that comes back is read
    // until the host closes.
    std::vector<cslink::Message> RawExchange(const std::string& bytes, std::string* closedBecause = nullptr) {
        // Sends everything in one go without waiting for answers. `closedBecause` becomes "closed"
        // when the host ended the connection in order, and "timeout" when recv returned an error,
        // the five seconds running out among them.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Bounds each recv, so a host that keeps the connection open makes the test fail instead
        // of hang.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        cslink::FrameReader reader;
        std::vector<cslink::Message> out;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closedBecause) *closedBecause = n == 0 ? "closed" : "timeout";
                break;
            }
            // One recv may bring half a frame or several, so the reader collects the bytes and the
            // inner loop takes out whatever is complete. Frames that do not decode are left out of
            // the result.
            reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
            while (auto f = reader.Next()) {
                auto d = cslink::Decode(*f);
                if (d.message) out.push_back(*d.message);
            }
        }
        ::close(fd);
        return out;
    }

    // Hello and login back to back, for raw exchanges that need a logged-on user; the login does
    // not wait for the welcome.
    static std::string Login(const std::string& user, const std::string& password) {
        return cslink::Encode(cslink::HelloMsg{}) + cslink::Encode(cslink::LoginMsg{user, password});
    }

    tessera::test::Harness h;
    std::unique_ptr<tessera::AccountStore> store;
    tessera::BoardSettings settings;
    asio::io_context io;
    tessera::SystemClock clock;  // moved on only from the loop's thread
    std::unique_ptr<tessera::server::FrontDoor> door;
    std::unique_ptr<tessera::server::ClientListener> listener;
    std::thread loop;
    // Set before the loop's thread exists and only read after that, so the test thread may use it
    // without OnLoop.
    int port = 0;
};

// The first message of type T, or null when there is none. The pointer leads into the caller's
// vector and is good only as long as that vector lives unchanged.
template <typename T>
const T* Find(const std::vector<cslink::Message>& messages) {
    for (auto& m : messages)
        if (auto* x = std::get_if<T>(&m)) return x;
    return nullptr;
}

// Three refusals use up the loginAttempts of 3 from SetUp, so on the same connection even the
// right password fails afterwards.
TEST_F(ClientListenerTest, LoginGivesTheNoticeAndRefusesWrongPasswordsUntilTheLimit) {
    auto editor = LogIn("Editor");
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->notice().given);
    EXPECT_EQ(editor->notice().text, "You have news");
    // Logged in under a lower-case name: the ID matches without regard to case, and the client is
    // told the stored spelling.
    auto reader = LogIn("reader");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->userId(), "Reader");  // as stored
    EXPECT_FALSE(reader->notice().given);

    // Connects directly because LogIn would count a refusal as a failure. Reader is on line at
    // this point through `reader`, yet the answer is about the password: being on line already is
    // only mentioned to someone who gave the right one.
    auto c = cslink::Client::Connect("127.0.0.1", port, 10);
    ASSERT_TRUE(c);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string wrong = "wrong";
        base::Status refused = (*c)->Login("Reader", wrong);
        EXPECT_EQ(refused.code(), base::StatusCode::kRefused);
        EXPECT_EQ(refused.message(), "wrong user ID or password");
    }
    std::string right = kPassword;
    EXPECT_FALSE((*c)->Login("Reader", right).ok());  // closed after the third
    EXPECT_TRUE(Logged("failed client login for \"Reader\""));
    // The same user twice at once is refused.
    std::string again = kPassword;
    // Relies on `editor` still being alive in this scope; were it released earlier, this login
    // would succeed.
    auto second = cslink::Client::Connect("127.0.0.1", port, 10);
    ASSERT_TRUE(second);
    EXPECT_THAT((*second)->Login("Editor", again).message(), HasSubstr("on line already"));
}

// A store that cannot be read tells nobody his password is wrong: the
// caller hears why, may try again as often as he likes, and no failure is
// counted against him or his address.
TEST_F(ClientListenerTest, AnAccountStoreThatCannotBeReadRefusesWithoutCountingAFailure) {
    auto c = cslink::Client::Connect("127.0.0.1", port, 10);
    ASSERT_TRUE(c);
    // Makes the database calls fail from here until ClearFaults, with a count large enough to
    // outlast all the attempts below.
    tessera::sqlite::FailNthCall(1, SQLITE_IOERR, 1'000'000);
    // With the limit of 3 this makes five attempts, two more than the connection would survive if
    // they were counted.
    for (int attempt = 1; attempt <= settings.loginAttempts + 2; ++attempt) {
        std::string password = kPassword;
        base::Status refused = (*c)->Login("Reader", password);
        EXPECT_EQ(refused.code(), base::StatusCode::kRefused) << attempt;
        EXPECT_EQ(refused.message(), "the board cannot read its accounts just now; please try again later");
    }
    tessera::sqlite::ClearFaults();
    std::string password = kPassword;
    // Uses the same connection as the refused attempts; that it still logs in shows none of them
    // was held against it.
    EXPECT_TRUE((*c)->Login("Reader", password).ok());
    EXPECT_FALSE(Logged("failed client login"));
    EXPECT_TRUE(Logged("login of Reader: "));
}

// The board's start names why a port cannot be had: a port another
// program holds is Busy (the operator stops the other or picks another),
// an address that is none is the setting's fault.
TEST_F(ClientListenerTest, APortThatCannotBeHadSaysWhy) {
    // The fixture's own listener is the other program here: it holds `port`, so a second listener
    // on the same number must be turned away.
    tessera::BoardSettings taken = settings;
    taken.clientPort = port;
    tessera::server::FrontDoor other(io, taken, *store);
    base::Status busy = tessera::server::ClientListener(other).Start();
    EXPECT_EQ(busy.code(), base::StatusCode::kBusy);
    EXPECT_THAT(busy.message(), HasSubstr("client port " + std::to_string(port) + ": "));
    // The port is still the one in use, so both settings are unusable now; the expected answer is
    // the one about the address.
    taken.clientAddress = "no.such.address";
    tessera::server::FrontDoor wrong(io, taken, *store);
    base::Status invalid = tessera::server::ClientListener(wrong).Start();
    EXPECT_EQ(invalid.code(), base::StatusCode::kInvalidArgument);
    EXPECT_THAT(invalid.message(), HasSubstr("ClientAddress=no.such.address: "));
}

TEST_F(ClientListenerTest, RequestsStreamsAndRecordsTravelConverted) {
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    auto r = c->Request("CSTEST", "echo over the wire");
    ASSERT_TRUE(r) << r.status().message();
    EXPECT_EQ(r->kind, cslink::ReplyKind::Text);
    EXPECT_EQ(r->data, "over the wire");
    EXPECT_EQ(Reply(c->Request("CSTEST", "nothing of the sort")).kind, cslink::ReplyKind::Default);

    // Each reply of the module names the next request, so \"walk 0\" leads on to \"walk 1\" and so
    // forth. The limit of 999 is out of reach: the stream ends because the module gives a default
    // answer after five packets. The second stream, with a limit of 2, is cut off by the limit
    // instead.
    auto s = c->Stream("CSTEST", "walk 0", "list", 999);
    ASSERT_TRUE(s) << s.status().message();
    EXPECT_EQ(s->end.reason, cslink::StreamEndReason::DefaultAnswer);
    ASSERT_EQ(s->packets.size(), 5u);
    EXPECT_EQ(s->packets[0].requestText, "walk 0");
    EXPECT_EQ(s->packets[4].requestText, "walk 4");
    // The values follow from the request: \"walk n\" answers with n+1, its square and its half.
    // Packet 2 is \"walk 2\", hence 3, 9 and 1.5.
    auto fields = cslink::DecodeFields(s->packets[2].reply.data, s->packets[2].reply.layout);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].integers, std::vector<int64_t>{3});
    EXPECT_EQ(fields[1].text, "entry   ");
    EXPECT_EQ(fields[2].integers, std::vector<int64_t>{9});
    EXPECT_EQ(fields[3].doubles, std::vector<double>{1.5});
    auto limited = c->Stream("CSTEST", "walk 0", "list", 2);
    ASSERT_TRUE(limited) << limited.status().message();
    EXPECT_EQ(limited->packets.size(), 2u);
    EXPECT_EQ(limited->end.reason, cslink::StreamEndReason::Limit);

    // A record in the registered layout, sent with and without its rows.
    std::string rec(18, '\0');
    // Four fields packed without padding, 2 + 4 + 8 + 4 = 18 bytes. The text expected back from
    // the module spells out their values.
    const unsigned char bytes[18] = {0xfd, 0xff, 0x70, 0x11, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x04, 0x40, 'a', 'b', 'c', 'd'};
    memcpy(rec.data(), bytes, sizeof bytes);
    cslink::Item item;
    item.kind = cslink::ItemKind::Record;
    item.data = rec;
    auto p = c->Packet("CSTEST", "rec", item);
    ASSERT_TRUE(p) << p.status().message();
    EXPECT_EQ(p->data, "-3 70000 2.5 abcd (18 bytes)");
    // With rows of its own the record must reach the module just as it did without them, so the
    // expected answer is the same.
    item.layout = {{2, 0, 1, 0, 0, 0}, {3, 0, 1, 2, 0, 0}, {5, 0, 1, 6, 0, 0}, {1, 0, 4, 14, 0, 0}};
    EXPECT_EQ(Reply(c->Packet("CSTEST", "rec", item)).data, "-3 70000 2.5 abcd (18 bytes)");
    // Twelve bytes cannot fill the registered layout of 18. With no rows sent along, the request
    // gets a default answer and a log line; a record that contradicts its own rows costs the
    // connection, as the malformed input test shows.
    item.data.resize(12);
    item.layout.clear();
    EXPECT_EQ(Reply(c->Packet("CSTEST", "rec", item)).kind, cslink::ReplyKind::Default);
    EXPECT_TRUE(Logged("record of 12 bytes refused"));
}

TEST_F(ClientListenerTest, OnDeckSaysWhetherTheApplicationRunsAndVersionOneStillLogsIn) {
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->version(), cslink::kVersion);
    // Asked in lower case although the module is CSTEST. Code 1 means the application runs, 0 that
    // it does not.
    auto here = c->OnDeck("cstest");
    ASSERT_TRUE(here) << here.status().message();
    EXPECT_EQ(here->kind, cslink::ReplyKind::Status);
    EXPECT_EQ(here->code, 1);
    auto absent = c->OnDeck("TALVO");
    ASSERT_TRUE(absent) << absent.status().message();
    EXPECT_EQ(absent->code, 0);

    // A link of the first version is welcomed in it and may not ask.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    cslink::FrameReader reader;
    std::vector<cslink::Message> got;
    // Takes frames already buffered before it reads the socket, since one recv may bring more than
    // the frame the last call stopped at. It also returns quietly on a close, a timeout or a frame
    // that does not decode; the checks on `got` then fail.
    auto sendAndReadUntil = [&](const std::string& bytes, cslink::FrameType until) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (;;) {
            while (auto f = reader.Next()) {
                auto d = cslink::Decode(*f);
                if (!d.message) return;
                got.push_back(*d.message);
                if (f->type == until) return;
            }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
        }
    };
    // Waits for the notice, so that the login is complete before the requests go out.
    sendAndReadUntil(cslink::Encode(cslink::HelloMsg{1}) + cslink::Encode(cslink::LoginMsg{"Editor", kPassword}),
                     cslink::FrameType::Notice);
    // Both frames go in one send. Reading up to the error also collects the reply before it, which
    // shows that an ordinary request still works in version 1 while the on deck question is
    // refused.
    sendAndReadUntil(cslink::Encode(cslink::RequestMsg{1, "CSTEST", "echo old", {}}) +
                         cslink::Encode(cslink::OnDeckMsg{2, "CSTEST"}),
                     cslink::FrameType::Error);
    ::close(fd);
    const auto* welcome = Find<cslink::WelcomeMsg>(got);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->version, 1);
    const auto* reply = Find<cslink::ReplyMsg>(got);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->reply.data, "old");
    const auto* error = Find<cslink::ErrorMsg>(got);
    ASSERT_TRUE(error);
    EXPECT_THAT(error->text, HasSubstr("unexpected on deck frame"));
}

TEST_F(ClientListenerTest, MalformedInputGetsAnErrorAndACloseNeverACrash) {
    std::string over;
    // One byte more than allowed, written lowest byte first, with no payload behind it: the host
    // has to refuse on the announced length alone and not wait for the data.
    uint32_t big = cslink::kMaxPayload + 1;
    for (int i = 0; i < 4; ++i) over.push_back(static_cast<char>((big >> (8 * i)) & 0xff));
    over.push_back(static_cast<char>(cslink::FrameType::Request));
    // The text claims 255 bytes and only two follow. The explicit length of 10 is needed because
    // the literal holds zero bytes, at which the string would otherwise end.
    std::string truncatedText = cslink::EncodeFrame(cslink::FrameType::Request, std::string("\1\0\0\0\xff\0\0\0ab", 10));
    cslink::Item badRecord;
    badRecord.kind = cslink::ItemKind::Record;
    badRecord.data = "abc";
    badRecord.layout = {{3, 0, 1, 0, 0, 0}};
    // `what` labels the trace and `error` is a part of the text the host must send before it
    // closes. Two cases log in as Reader; that works because each exchange runs until its
    // connection is closed.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"bad magic", cslink::EncodeFrame(cslink::FrameType::Hello, std::string("NOTLNK\1\0", 8)), "bad magic"},
        {"other version", cslink::Encode(cslink::HelloMsg{7}), "version 7"},
        {"request before login", cslink::Encode(cslink::HelloMsg{}) + cslink::Encode(cslink::RequestMsg{1, "CSTEST", "echo x", {}}),
         "unexpected request frame"},
        {"over the bound", cslink::Encode(cslink::HelloMsg{}) + over, "exceeds the bound"},
        {"unknown type", cslink::Encode(cslink::HelloMsg{}) + cslink::EncodeFrame(static_cast<cslink::FrameType>(0x7f), ""),
         "unknown frame type 127"},
        {"truncated text", Login("Reader", kPassword) + truncatedText, "exceeds the"},
        {"record that does not fit", Login("Reader", kPassword) + cslink::Encode(cslink::PacketMsg{2, "CSTEST", "rec", badRecord}),
         "record of 3 bytes refused"},
        {"trailing bytes", cslink::EncodeFrame(cslink::FrameType::Hello, std::string("TSLINK\1\0extra", 13)), "bytes after the last field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string closed;
        auto messages = RawExchange(c.bytes, &closed);
        const auto* error = Find<cslink::ErrorMsg>(messages);
        ASSERT_NE(error, nullptr);
        EXPECT_THAT(error->text, HasSubstr(c.error));
        // Tells a host that hung up by itself from one that merely fell silent until the receive
        // timeout.
        EXPECT_EQ(closed, "closed");
    }
    // The host still serves.
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    EXPECT_EQ(Reply(c->Request("CSTEST", "echo still here")).data, "still here");
    // A chunk of an upload that never started.
    ASSERT_TRUE(c->SendRaw(cslink::Encode(cslink::UploadChunkMsg{9, "xx"})).ok());
    // This violation comes after a good login, and the outcome is the same: an error frame first,
    // then the connection is finished, so the next request fails.
    auto refused = c->Receive();
    ASSERT_TRUE(refused && std::holds_alternative<cslink::ErrorMsg>(*refused)) << refused.status().message();
    EXPECT_THAT(std::get<cslink::ErrorMsg>(*refused).text, HasSubstr("no upload in progress"));
    auto next = c->Request("CSTEST", "echo gone");
    EXPECT_FALSE(next.ok());
    EXPECT_TRUE(Logged("upload frame for no upload in progress"));
}

TEST_F(ClientListenerTest, UploadsAndDownloadsStayInsideTheHostDirectory) {
    auto c = LogIn("Editor");
    ASSERT_TRUE(c);
    std::string local = (h.dir() / "local.bin").string();
    std::string contents;
    // The pattern runs through all 256 byte values, zero and line ends included, so any conversion
    // of the data as text would show in the comparison.
    for (int i = 0; i < 200000; ++i) contents.push_back(static_cast<char>(i * 7));
    std::ofstream(local, std::ios::binary) << contents;

    // An upload does not create folders, as the NOPE case below shows, so DATA has to be there
    // first.
    std::filesystem::create_directories(h.dir() / "DATA");
    auto up = c->Upload("CSTEST", "upload DATA\\5.ATT", local);
    ASSERT_TRUE(up) << up.status().message();
    EXPECT_EQ(up->outcome, cslink::Outcome::WriteOk);
    EXPECT_EQ(up->reply.data, "Upload successful");
    EXPECT_EQ(h.readFile("DATA\\5.ATT"), contents);

    std::string back = (h.dir() / "back.bin").string();
    auto down = c->Download("CSTEST", "sauf:path DATA\\5.ATT", back);
    ASSERT_TRUE(down) << down.status().message();
    EXPECT_EQ(down->outcome, cslink::Outcome::WriteOk);
    EXPECT_EQ(down->reply.data, "DATA\\5.ATT");
    std::ifstream in(back, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), contents);

    // A path that leads out of the host directory looks to the client like a missing file: same
    // outcome, no path in the reply and no local file left behind. For an upload the two are told
    // apart, as WriteDenied and WriteDeniedNotFound.
    auto outside = c->Download("CSTEST", "sauf:path ..\\..\\etc\\passwd", back + "2");

    ASSERT_TRUE(outside) << outside.status().message();
    EXPECT_EQ(outside->outcome, cslink::Outcome::WriteDeniedNotFound);
    EXPECT_EQ(outside->reply.data, "");
    EXPECT_FALSE(std::filesystem::exists(back + "2"));
    auto escape = c->Upload("CSTEST", "upload ..\\..\\x.txt", local);
    ASSERT_TRUE(escape) << escape.status().message();
    EXPECT_EQ(escape->outcome, cslink::Outcome::WriteDenied);
    auto noFolder = c->Upload("CSTEST", "upload NOPE\\x.txt", local);
    ASSERT_TRUE(noFolder) << noFolder.status().message();
    EXPECT_EQ(noFolder->outcome, cslink::Outcome::WriteDeniedNotFound);
}

// The paths a caller tried, through the real listener: a request that is no
// file transfer is never a download, and the host's own stores are never
// sent, whatever a module's answer calls them.
TEST_F(ClientListenerTest, DownloadsAreFileTransfersAndNeverTheHostsStores) {
    namespace fs = std::filesystem;
    h.writeFile("DATA\\OK.TXT", "fine to send");
    h.writeFile("VAVIVA.CFG", "TelnetPort=0\n");
    h.writeFile("TSSMAIL.DAT", "mail");
    h.writeFile("TSSCTL.SOK", "not a socket here, but its name");
    // A module's record file, by the name its definition gives, and what
    // the database keeps beside it.
    h.writeFile("NOTES.MDF", "Module name: Notes\nRecord key: DATA\\NOTES.DAT 0 INT16 0 2 UNIQUE\n");
    h.writeFile("DATA\\NOTES.DAT", "records");
    h.writeFile("DATA\\NOTES.DAT-wal", "journal");
    // Without the store, the refusals below would prove nothing beyond a missing file.
    ASSERT_TRUE(fs::exists(h.dir() / tessera::kAccountStoreName));
    // Other names for the account store: a link and a second directory entry.
    fs::create_symlink("../" + std::string(tessera::kAccountStoreName), h.dir() / "DATA" / "USERS.LNK");
    // A hard link has no target to resolve: it is the same file under an unrelated name, so
    // neither its name nor its resolved path gives it away.
    fs::create_hard_link(h.dir() / tessera::kAccountStoreName, h.dir() / "DATA" / "USERS.BAK");
    const std::string absolute = (h.dir() / tessera::kAccountStoreName).string();

    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    // `sent` false stands for three things at once: an outcome other than WriteOk, no local file
    // and an empty reply.
    struct Case {
        std::string request;
        bool sent;
    } cases[] = {
        {"sauf:path DATA\\OK.TXT", true},
        {"SAUF:PATH data\\ok.txt", true},
        {"path DATA\\OK.TXT", false},         // a text answer, not a file transfer
        {"echo DATA\\OK.TXT", false},
        {"path TSSUSERS.DAT", false},
        {"sauf:path TSSUSERS.DAT", false},
        {"sauf:path tssusers.dat", false},
        {"sauf:path TsSuSeRs.DaT", false},
        {"sauf:path TSSUSE~1.DAT", false},
        {"sauf:path TSSUSERS.DAT-wal", false},
        {"sauf:path DATA\\..\\TSSUSERS.DAT", false},
        {"sauf:path ..\\TSSUSERS.DAT", false},
        {"sauf:path C:\\TSSUSERS.DAT", false},
        {"sauf:path " + absolute, false},
        {"sauf:path \\TSSUSERS.DAT", false},
        {"sauf:path DATA\\USERS.LNK", false},
        {"sauf:path DATA\\USERS.BAK", false},
        {"sauf:path TSSMAIL.DAT", false},
        {"sauf:path VAVIVA.CFG", false},
        {"sauf:path vaviva.cfg", false},
        {"sauf:path TSSCTL.SOK", false},
        {"sauf:path data\\notes.dat", false},
        {"sauf:path DATA\\NOTES.DAT-WAL", false},
        {"sauf:path /etc/passwd", false},
        {"sauf:path ..\\..\\etc\\passwd", false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        // A new local name for each case, so a file fetched earlier cannot pass for the result of
        // a later one.
        std::string local = (h.dir() / ("got" + std::to_string(++n))).string();
        auto r = c->Download("CSTEST", k.request, local);
        ASSERT_TRUE(r) << r.status().message();
        EXPECT_EQ(r->outcome == cslink::Outcome::WriteOk, k.sent);
        EXPECT_EQ(fs::exists(local), k.sent);
        if (k.sent) {
            std::ifstream in(local, std::ios::binary);
            std::stringstream got;
            got << in.rdbuf();
            EXPECT_EQ(got.str(), "fine to send");
        } else {
            EXPECT_EQ(r->reply.data, "");
        }
    }
    // The outcome alone does not say why a download was refused; these two lines show that the
    // intended rules were at work and not just a file that was not found.
    EXPECT_TRUE(Logged("\"path DATA\\OK.TXT\" is not a file-transfer request"));
    EXPECT_TRUE(Logged("\"TSSUSERS.DAT\" is one of the host's own files"));
}

// Links made in the host directory, under harmless names, to what the
// database keeps beside a store: none is sent; a link to an ordinary file
// still is.
TEST_F(ClientListenerTest, LinksToAStoresJournalsAreNeverSent) {
    namespace fs = std::filesystem;
    const fs::path dir = h.dir();
    const std::string users = tessera::kAccountStoreName;
    for (const char* beside : {"-wal", "-shm"})
        ASSERT_TRUE(fs::exists(dir / (users + beside))) << "the open account store keeps no " << beside;
    h.writeFile("DATA\\OK.TXT", "fine to send");
    h.writeFile("NOTES.MDF", "Module name: Notes\nRecord key: DATA\\NOTES.DAT 0 INT16 0 2 UNIQUE\n");
    h.writeFile("DATA\\NOTES.DAT", "records");
    h.writeFile("DATA\\NOTES.DAT-journal", "a rollback journal");
    h.writeFile("DATA\\notes.dat-mj0A1B2C3D", "a super-journal");
    struct Case {
        const char* name;  // in DATA
        std::string target;
        bool hard;
        bool sent;
    } cases[] = {
        {"OK.LNK", "OK.TXT", false, true},
        {"WAL.TXT", "../" + users + "-wal", false, false},
        {"WALHARD.TXT", users + "-wal", true, false},
        {"SHM.TXT", "../" + users + "-shm", false, false},
        {"SHMHARD.TXT", users + "-shm", true, false},
        {"JOURNAL.TXT", "NOTES.DAT-journal", false, false},
        {"JHARD.TXT", "DATA/NOTES.DAT-journal", true, false},
        {"SUPER.TXT", "DATA/notes.dat-mj0A1B2C3D", true, false},
        {"CHAIN.TXT", "WAL.TXT", false, false},  // a link to a link
    };
    for (const Case& k : cases) {
        if (k.hard) fs::create_hard_link(dir / k.target, dir / "DATA" / k.name);
        else fs::create_symlink(k.target, dir / "DATA" / k.name);
    }
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string local = (dir / ("link" + std::to_string(++n))).string();
        auto r = c->Download("CSTEST", std::string("sauf:path DATA\\") + k.name, local);
        ASSERT_TRUE(r) << r.status().message();
        EXPECT_EQ(r->outcome == cslink::Outcome::WriteOk, k.sent);
        EXPECT_EQ(fs::exists(local), k.sent);
        if (k.sent) {
            std::ifstream in(local, std::ios::binary);
            std::stringstream got;
            got << in.rdbuf();
            EXPECT_EQ(got.str(), "fine to send");
        }
    }
    EXPECT_TRUE(Logged("\"DATA\\WALHARD.TXT\" is one of the host's own files"));
}

// A name flipped, as fast as a program can, between a harmless file and
// the account store (a link to it, a second entry of it) while a reader
// downloads it again and again: he gets the harmless file or a refusal,
// never the store.
TEST_F(ClientListenerTest, ANameSwappedWithTheAccountStoreWhileDownloadsRunNeverDeliversIt) {
    namespace fs = std::filesystem;
    const fs::path dir = h.dir() / "DATA";
    h.writeFile("DATA\\OK.TXT", "fine to send");
    const fs::path users = h.dir() / tessera::kAccountStoreName;
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const fs::path next = dir / "NEXT";
        for (unsigned i = 0; !stop; ++i) {
            std::error_code ec;
            fs::remove(next, ec);
            switch (i % 4) {
            case 0: fs::create_hard_link(dir / "OK.TXT", next, ec); break;
            case 1: fs::create_symlink("../" + std::string(tessera::kAccountStoreName), next, ec); break;
            case 2: fs::create_symlink("OK.TXT", next, ec); break;
            case 3: fs::create_hard_link(users, next, ec); break;
            }
            fs::rename(next, dir / "SWAP.TXT", ec);
        }
    });
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    int served = 0, refused = 0, leaked = 0;
    const std::string local = (h.dir() / "swapped").string();
    for (int i = 0; i < 300; ++i) {
        std::error_code ec;
        fs::remove(local, ec);
        auto r = c->Download("CSTEST", "sauf:path DATA\\SWAP.TXT", local);
        if (!r) {
            ADD_FAILURE() << r.status().message();
            break;
        }
        std::ifstream in(local, std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        if (got.str().rfind("SQLite format 3", 0) == 0) ++leaked;
        if (r->outcome == cslink::Outcome::WriteOk) {
            ++served;
            EXPECT_EQ(got.str(), "fine to send");
        } else {
            ++refused;
        }
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(leaked, 0) << "the account store went out";
    // Both sides of the flip were met, or the race was not run.
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ClientListenerTest, AnUploadThatNeverEndsIsAbortedAndKeepsTheOldFile) {
    h.writeFile("DATA\\6.ATT", "the old one");
    auto c = LogIn("Editor");
    ASSERT_TRUE(c);
    cslink::Item file;
    file.kind = cslink::ItemKind::File;
    file.fileSize = 100;
    ASSERT_TRUE(c->SendRaw(cslink::Encode(cslink::PacketMsg{77, "CSTEST", "upload DATA\\6.ATT", file})).ok());
    auto ready = c->Receive();
    ASSERT_TRUE(ready && std::holds_alternative<cslink::UploadReadyMsg>(*ready)) << ready.status().message();
    ASSERT_TRUE(c->SendRaw(cslink::Encode(cslink::UploadChunkMsg{77, "partial"})).ok());
    // Once the chunk is in, the idle time (1 s here) passes at once.
    InputTaken();
    OnLoop([&] { clock.Advance(std::chrono::seconds(1)); });
    auto end = c->Receive();
    ASSERT_TRUE(end && std::holds_alternative<cslink::TransferEndMsg>(*end)) << end.status().message();
    EXPECT_EQ(std::get<cslink::TransferEndMsg>(*end).outcome, cslink::Outcome::RequestAborted);
    auto reply = c->Receive();
    ASSERT_TRUE(reply && std::holds_alternative<cslink::ReplyMsg>(*reply));
    EXPECT_EQ(std::get<cslink::ReplyMsg>(*reply).reply.kind, cslink::ReplyKind::Default);
    EXPECT_EQ(h.readFile("DATA\\6.ATT"), "the old one");
    EXPECT_TRUE(Logged("timed out after 7 bytes"));
}

TEST_F(ClientListenerTest, ShutdownTellsEveryClient) {
    auto c = LogIn("Reader");
    ASSERT_TRUE(c);
    // TearDown calls Shutdown once more through StopListener, so the door has to put up with a
    // second call.
    OnLoop([&] { door->Shutdown(); });
    auto m = c->Receive();
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<cslink::ShutdownMsg>(*m));
    EXPECT_EQ(std::get<cslink::ShutdownMsg>(*m).text, "Session shutdown");
    EXPECT_TRUE(Logged("client channel"));  // his session ended
}

// ---- tslink ------------------------------------------------------------------------
struct ToolRun {
    // Stays -1 when the tool was ended by a signal. From Tslink, 98 means it could not be executed
    // and 99 that its output could not be redirected.
    int status = -1;
    std::string out, err;
};

class TslinkTest : public ClientListenerTest {
protected:
    // Runs the real program as a child and waits for it while the loop's thread serves it. Output
    // goes to files and not pipes, so the child cannot block on a full pipe while the parent sits
    // in waitpid; each run overwrites the files of the last.
    ToolRun Tslink(const std::vector<std::string>& args, bool withPassword = true) {
        std::string outFile = (h.dir() / "tslink.out").string(), errFile = (h.dir() / "tslink.err").string();
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> all = {TSLINK_BIN, "--port", std::to_string(port), "--user", "Editor"};
            all.insert(all.end(), args.begin(), args.end());
            // The pointers lead into the strings of `all`, which must not change after this. execv
            // needs the null at the end.
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            // Changes the environment of the child alone. Without a password the variable is
            // removed, so one set in the tester's own shell cannot slip in.
            if (withPassword) setenv("TSLINK_PASSWORD", kPassword, 1);
            else unsetenv("TSLINK_PASSWORD");
            setenv("TSLINK_APP", "CSTEST", 1);
            if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr)) _exit(99);
            execv(TSLINK_BIN, argv.data());
            // Reached only when execv fails. _exit leaves out the exit handlers and the buffered
            // output copied from the parent, which exit would run and write a second time.
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ToolRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto slurp = [](const std::string& f) {
            std::ifstream in(f);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        r.out = slurp(outFile);
        r.err = slurp(errFile);
        return r;
    }
};

TEST_F(TslinkTest, CommandsAgainstTheListener) {
    ToolRun r = Tslink({"request", "echo from tslink"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from tslink\n");

    // The tool's exit status tells the outcomes apart: 0 for an answer, 3 when the module does not
    // serve the request, 2 for a wrong command line and 4 for a denied transfer.
    r = Tslink({"request", "nothing"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr("default answer"));

    r = Tslink({"request", "walk 1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "name walk 2\n@0 int16 2\n@2 chars \"entry   \"\n@10 int32 4\n@14 double 1\n");

    r = Tslink({"--json", "stream", "walk 0", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("{\"index\":0,\"request\":\"walk 0\",\"reply\":{\"kind\":\"record\",\"name\":\"walk 1\""));
    // One line for each of the two records and one for the summary.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    EXPECT_THAT(r.out, HasSubstr("\n{\"summary\":{\"records\":2,\"end\":\"limit\"}}\n"));
    r = Tslink({"stream", "walk 0", "2"});
    EXPECT_THAT(r.out, HasSubstr("\nEnd of the stream: 2 records; the limit of 2 was reached.\n"));
    EXPECT_EQ(Tslink({"stream", "walk 0", "list"}).status, 2);  // a word where the limit goes

    r = Tslink({"notice"});
    EXPECT_EQ(r.out, "You have news\n");

    std::string rec = (h.dir() / "rec.bin").string();
    const unsigned char bytes[18] = {0x07, 0x00, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x22, 0x40, 'w', 'x', 'y', 'z'};
    std::ofstream(rec, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    r = Tslink({"send-record", "rec", rec});
    EXPECT_EQ(r.out, "7 8 9 wxyz (18 bytes)\n") << r.err;

    std::string local = (h.dir() / "up.txt").string();
    std::ofstream(local) << "uploaded by tslink";
    std::filesystem::create_directories(h.dir() / "DATA");
    r = Tslink({"upload", "upload DATA\\9.ATT", local});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Write ok\nUpload successful\n");
    std::string copy = (h.dir() / "copy.txt").string();
    r = Tslink({"download", "sauf:path DATA\\9.ATT", copy});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Write ok\nDATA\\9.ATT\n");
    EXPECT_EQ(h.readFile("copy.txt"), "uploaded by tslink");
    // The module does name a path here, but no such file exists, hence 4. In the next run the
    // module does not serve the request at all, hence 3.
    r = Tslink({"download", "sauf:path DATA\\NONE.ATT", copy + "x"});
    EXPECT_EQ(r.status, 4);
    EXPECT_THAT(r.out, HasSubstr("Write denied (file not found)"));
    r = Tslink({"download", "nothing", copy + "y"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr("Refused: the module did not serve this request"));
}

// Local paths are checked before anything is sent: without a password the
// run would otherwise stop at the password.
TEST_F(TslinkTest, LocalPathsAreCheckedBeforeTheBoardIsAsked) {
    const std::string dir = h.dir().string();
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"download", "path DATA\\9.ATT", dir}, "is a directory: name the file to write"},
        {{"download", "path DATA\\9.ATT", dir + "/"}, "is a directory"},
        {{"download", "path DATA\\9.ATT", dir + "/no/such/x.bin"}, "there is no directory"},
        {{"upload", "upload DATA\\9.ATT", dir}, "is not a file that can be sent"},
        {{"send-text", "text", dir + "/missing.txt"}, "is not a file that can be sent"},
    };
    for (auto& [args, says] : cases) {
        // A missing password also ends with status 2, so the status cannot show which check came
        // first; the error text has to.
        ToolRun r = Tslink(args, false);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_THAT(r.err, HasSubstr(says)) << args[2];
        EXPECT_THAT(r.err, Not(HasSubstr("no password"))) << args[2];
    }
}

TEST_F(TslinkTest, HelpNamesEveryCommandWithAnExampleTheStatusesAndTheEnvironment) {
    ToolRun r = Tslink({"--help"});
    EXPECT_EQ(r.status, 0);
    // Looks for an example line: six spaces, tslink, something in between, then the command as a
    // whole word. The dot does not match a line end, so all of it has to stand on one line.
    for (const char* command : {"request", "stream", "send-record", "send-text", "upload", "download", "notice"})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\\n      tslink .* ") + command + "( |\\n)"))) << command;
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  "}) EXPECT_THAT(r.out, HasSubstr(status));
    EXPECT_THAT(r.out, HasSubstr("TSLINK_PASSWORD"));
    EXPECT_THAT(r.out, HasSubstr("TSLINK_APP"));
}

TEST_F(TslinkTest, PasswordNeverOnTheCommandLine) {
    // Refused although the password is the right one: what counts is where it was given.
    ToolRun r = Tslink({"--password", kPassword, "notice"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("never given on the command line"));
    r = Tslink({"notice"}, false);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("TSLINK_PASSWORD"));
    std::string file = (h.dir() / "pw").string();
    // The line end belongs to the test: a password file written by an editor usually has one, and
    // it must not become part of the password. The variable is unset in this run, so the file is
    // the only source.
    std::ofstream(file) << kPassword << "\n";
    r = Tslink({"--password-file", file, "notice"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
