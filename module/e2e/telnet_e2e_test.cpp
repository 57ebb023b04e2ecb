// Tidings end to end through telnet: the real board (`tessera` with
// TALVO.DLL), an editor and a reader on connections of their own, and the
// attachment carried by lrzsz both ways.  The editor creates an article with
// an uploaded file, the reader lists it, reads it and downloads the file, the
// editor deletes it and the removal log keeps what was removed.
#include <term/board_process.hpp>
#include <term/ssh_client.hpp>
#include <term/telnet_client.hpp>

#include "client_tool.hpp"

#include <board_test/stored_records.hpp>

#include <cslink/client.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Binary;
using tessera::test::BoardProcess;
using tessera::test::ReadFile;
using tessera::test::TelnetClient;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "telnet e2e 7";
constexpr const char* kMenuPrompt = "Your choice";
constexpr const char* kEditorPrompt = "Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):";
constexpr const char* kReaderPrompt = "Tidings (L,R,N,P,U,?,X):";
constexpr double kPromptWait = 10;
// What the host and the module print as a transfer ends may reach the
// caller's transfer program as it exits; it is looked for in everything
// that arrived, with time to spare.
constexpr double kTransferWait = 60;

// The tail of what a caller saw, with control bytes made visible.
std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.size() > 1500 ? text.substr(text.size() - 1500) : text) {
        if (c == '\n') out += "\\n\n";
        else if (c == '\r') out += "\\r";
        else if (c == 0x1b) out += "<ESC>";
        else if (c < 0x20 || c >= 0x7f) out += "<" + std::to_string(c) + ">";
        else out += static_cast<char>(c);
    }
    return out;
}

// The text without its colour sequences (ESC [ ... letter).
std::string Plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !isalpha(static_cast<unsigned char>(text[i]))) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

bool OnPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// A caller on his own telnet connection.  A prompt that does not come ends
// the test at once with what came instead: every later step would only wait
// for its own time and fail without telling more.
class Caller {
public:
    // receiveBuffer: see TelnetClient::Connect.
    Caller(std::string id, int port, int width = 100, int height = 40, int receiveBuffer = 0) : id_(std::move(id)) {
        if (!telnet_.Connect(port, width, height, true, receiveBuffer))
            throw std::runtime_error(id_ + " could not connect to port " + std::to_string(port));
    }

    // What arrived up to and including `text`, as it arrived.
    std::string AwaitRaw(std::string_view text, double seconds = kPromptWait) {
        std::string got = telnet_.Until(text, seconds);
        if (got.empty())
            throw std::runtime_error(id_ + " waited " + std::to_string(seconds) + " s for \"" + std::string(text) +
                                     "\"; what came instead:\n" + Shown(telnet_.Collect(0.2)));
        return got;
    }
    // The same without colour sequences.
    std::string Await(std::string_view text, double seconds = kPromptWait) { return Plain(AwaitRaw(text, seconds)); }
    // Await as a terminal slower than the line reads: what has come, then a
    // pause.
    std::string AwaitSlowly(std::string_view text, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string got;
        for (;;) {
            size_t from = got.size() > text.size() + 16384 ? got.size() - text.size() - 16384 : 0;
            if (got.find(text, from) != std::string::npos) return Plain(got);
            if (std::chrono::steady_clock::now() > end || telnet_.ClosedByHost(0))
                throw std::runtime_error(id_ + " read slowly for " + std::to_string(seconds) + " s without \"" +
                                         std::string(text) + "\"; the end of what came:\n" + Shown(got));
            got += telnet_.Collect(0.003);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Keys as typed, without a line end.
    void Keys(std::string_view bytes) { telnet_.SendRaw(bytes); }
    // Whatever arrives within the time.
    std::string Collect(double seconds) { return Plain(telnet_.Collect(seconds)); }
    // Sends the line; what arrived up to and including `next`.
    std::string Answer(const std::string& line, std::string_view next, double seconds = kPromptWait) {
        telnet_.Line(line);
        return Await(next, seconds);
    }

    // Runs sz or rz joined to the line in `directory`; its exit status, and
    // in `after` everything the board sent from the start of the transfer
    // up to and including `next`.
    int Transfer(const std::vector<std::string>& argv, const fs::path& directory, std::string_view next,
                 std::string* after) {
        size_t mark = telnet_.raw().size();
        int status = telnet_.Run(argv, directory.string(), kTransferWait);
        *after = telnet_.RawSince(mark, next, kTransferWait);
        if (after->empty())
            throw std::runtime_error(id_ + ": \"" + std::string(next) + "\" did not follow " + argv[0] +
                                     " (exit status " + std::to_string(status) + "); what came:\n" +
                                     Shown(telnet_.raw().substr(mark)));
        *after = Plain(*after);
        return status;
    }

    void LogOn(std::string* seen = nullptr, std::string_view until = kMenuPrompt) {
        Await("User-ID: ");
        Answer(id_, "Password: ");
        std::string logon = Answer(kPassword, until);
        EXPECT_THAT(logon, HasSubstr("Welcome, " + id_));
        if (seen) *seen = logon;
    }

private:
    std::string id_;
    TelnetClient telnet_;
};

// The same caller over SSH: OpenSSH's client with a pty, through sshpass.
class SshCaller {
public:
    SshCaller(std::string id, int port) : id_(std::move(id)) {
        if (!ssh_.Start(port, id_, kPassword))
            throw std::runtime_error(id_ + " could not start ssh to port " + std::to_string(port));
    }
    std::string Await(std::string_view text, double seconds = kPromptWait) {
        std::string got = ssh_.Until(text, seconds);
        if (got.empty())
            throw std::runtime_error(id_ + " waited " + std::to_string(seconds) + " s for \"" + std::string(text) +
                                     "\" over ssh; what came instead:\n" + Shown(ssh_.Collect(0.2)));
        return Plain(got);
    }
    std::string Answer(const std::string& line, std::string_view next, double seconds = kPromptWait) {
        ssh_.Line(line);
        return Await(next, seconds);
    }
    int Transfer(const std::vector<std::string>& argv, const fs::path& directory, std::string_view next,
                 std::string* after) {
        int status = ssh_.Run(argv, directory.string(), kTransferWait);
        *after = Await(next, kTransferWait);
        return status;
    }
    // His password went as the SSH log-on: he comes straight to his welcome.
    void LogOn(std::string* seen = nullptr, std::string_view until = kMenuPrompt) {
        std::string logon = Await(until);
        EXPECT_THAT(logon, HasSubstr("Welcome, " + id_));
        if (seen) *seen = logon;
    }

private:
    std::string id_;
    tessera::test::SshClient ssh_;
};

class TidingsOverTelnet : public ::testing::Test {
protected:
    void SetUp() override {
        // The transfers are the point of this test: without lrzsz it fails,
        // it does not pass by doing less.
        for (const char* program : {"sz", "rz"})
            ASSERT_TRUE(OnPath(program)) << program << " is not on PATH; scripts/deps.sh installs lrzsz";
        board_.Install(TALVO_MDF, TALVO_DLL);
        fs::copy_file(TALVO_MSG, board_.dir() / "TALVO.MSG");
        auto r = board_.Command({"user", "add", "Editor", "--keys", "NEWSEDIT", "--password-stdin"},
                                std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        r = board_.Command({"user", "add", "Reader", "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* id : {"Boss", "Chief"}) {
            r = board_.Command({"user", "add", id, "--keys", "NEWSEDIT SYSOP", "--password-stdin"},
                               std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
        editorDir_ = board_.dir() / "caller-editor";
        readerDir_ = board_.dir() / "caller-reader";
        fs::create_directory(editorDir_);
        fs::create_directory(readerDir_);
    }
    void TearDown() override {
        if (HasFailure() && !board_.log().empty()) std::cerr << "board log:\n" << board_.log();
    }

    BoardProcess board_{"LoginDelay=0\nSshPort=any\nSshAddress=127.0.0.1\n"};
    fs::path editorDir_, readerDir_;
};

// An editor and a reader over SSH: the article's file goes up and comes
// down by ZMODEM through the encrypted channel, byte for byte.
TEST_F(TidingsOverTelnet, OverSshAnAttachmentGoesUpAndComesDownByZmodem) {
    for (const char* program : {"ssh", "sshpass"})
        if (!tessera::test::Installed(program)) GTEST_SKIP() << program << " is not installed (scripts/deps.sh installs it)";
    std::smatch m;
    std::string log = board_.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("ssh callers on [^ ]+ port ([0-9]+)"))) << log;
    int sshPort = std::stoi(m[1]);
    const std::string topic = "Ferry times over SSH";
    const std::string attachment = Binary(120000, 11);
    std::ofstream(editorDir_ / "ferry.bin", std::ios::binary) << attachment;

    SshCaller editor("Editor", sshPort);
    editor.LogOn();
    editor.Answer("Tidings", kEditorPrompt);
    editor.Answer("A", "Topic (1 to 39 characters; X gives up):");
    editor.Answer(topic, "  1: ");
    editor.Answer("Boats every hour.", "  2: ");
    editor.Answer("/S", "Attach a file (Y/N, default N)?");
    editor.Answer("Y", "Name of the file to attach (X to give up):");
    editor.Answer("ferry.bin", "(ENTER: ZMODEM)? ");
    EXPECT_THAT(editor.Answer("", "now.\r\n"), HasSubstr("Start the ZMODEM upload of FERRY.BIN now."));
    std::string uploaded;
    EXPECT_EQ(editor.Transfer({"sz", "-b", "-q", "ferry.bin"}, editorDir_,
                              "Deliver it to readers as an e-mail copy (Y/N, default N)?", &uploaded),
              0);
    // The board's word that the file arrived may reach sz, still reading its
    // last frames, rather than the terminal; the board's log says it too.
    EXPECT_THAT(board_.log(), HasSubstr("ZMODEM upload of FERRY.BIN for Editor ended: done, 120000 bytes"));
    editor.Answer("N", "Keep it forever (Y/N, default N)?");
    editor.Answer("N", "Lifetime in days (1 to 365, ENTER for 30, ? for help, X to give up):");
    editor.Answer("", "Restrict readers by Class or by Key (C/K, default K)?");
    editor.Answer("K", "Number of the key (? for help, X to give up):");
    editor.Answer("1", "Save this article (Y/N, default Y)?");
    EXPECT_THAT(editor.Answer("Y", kEditorPrompt), HasSubstr("Article 1 is stored."));
    EXPECT_TRUE(ReadFile(board_.dir() / "TALVO" / "1.ATT") == attachment) << "the stored attachment differs";

    SshCaller reader("Reader", sshPort);
    reader.LogOn(nullptr, "Read them now (Y/N, default Y)?");
    reader.Answer("N", kMenuPrompt);
    reader.Answer("Tidings", kReaderPrompt);
    EXPECT_THAT(reader.Answer("L", kReaderPrompt), HasSubstr("Editor: " + topic));
    std::string read = reader.Answer("R", "Download the attached file now (Y/N, default N)?");
    EXPECT_THAT(read, HasSubstr("Boats every hour."));
    reader.Answer("Y", "(ENTER: ZMODEM)? ");
    EXPECT_THAT(reader.Answer("", "now.\r\n"), HasSubstr("Start the ZMODEM download of FERRY.BIN now."));
    std::string downloaded;
    // Back at his prompt.  The board's "The file was sent." follows the
    // transfer at once, and over SSH a loaded machine's rz may still be
    // reading the channel when it comes: the line is not asked for here.
    EXPECT_EQ(reader.Transfer({"rz", "-b", "-q", "-y"}, readerDir_, kReaderPrompt, &downloaded), 0);
    std::vector<fs::path> got;
    for (auto& e : fs::directory_iterator(readerDir_)) got.push_back(e.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(ReadFile(got[0]) == attachment) << "the file that came over SSH differs from the one that went up";
}

TEST_F(TidingsOverTelnet, ArticleWithAttachmentIsCreatedReadDownloadedAndDeleted) {
    const std::string topic = "Harbour timetable for the winter";
    const std::string attachment = Binary(150000, 7);
    std::ofstream(editorDir_ / "winter.bin", std::ios::binary) << attachment;

    // The editor creates the article; its text through the host's editor,
    // its file by ZMODEM upload.
    Caller editor("Editor", board_.port());
    editor.LogOn();
    EXPECT_THAT(editor.Answer("Tidings", kEditorPrompt), HasSubstr("Article 0: (No Article)"));
    EXPECT_THAT(editor.Answer("A", "Topic (1 to 39 characters; X gives up):"), HasSubstr("New article"));
    EXPECT_THAT(editor.Answer(topic, "  1: "), HasSubstr("Enter your text, line by line."));
    editor.Answer("Ferries leave at seven.", "  2: ");
    editor.Answer("The last one returns at nine.", "  3: ");
    EXPECT_THAT(editor.Answer("/S", "Attach a file (Y/N, default N)?"), HasSubstr("Text saved (2 lines)."));
    editor.Answer("Y", "Name of the file to attach (X to give up):");
    editor.Answer("winter.bin", "(ENTER: ZMODEM)? ");
    EXPECT_THAT(editor.Answer("", "now.\r\n"), HasSubstr("Start the ZMODEM upload of WINTER.BIN now."));
    std::string uploaded;
    EXPECT_EQ(editor.Transfer({"sz", "-b", "-q", "winter.bin"}, editorDir_,
                              "Deliver it to readers as an e-mail copy (Y/N, default N)?", &uploaded),
              0);
    EXPECT_THAT(uploaded, HasSubstr("Transfer of WINTER.BIN complete."));
    EXPECT_THAT(uploaded, HasSubstr("The file arrived."));
    editor.Answer("N", "Keep it forever (Y/N, default N)?");
    editor.Answer("N", "Lifetime in days (1 to 365, ENTER for 30, ? for help, X to give up):");
    editor.Answer("", "Restrict readers by Class or by Key (C/K, default K)?");
    EXPECT_THAT(editor.Answer("K", "Number of the key (? for help, X to give up):"), HasSubstr("(NONE)"));
    std::string summary = editor.Answer("1", "Save this article (Y/N, default Y)?");
    EXPECT_THAT(summary, HasSubstr("Lifetime: 30 days"));
    EXPECT_THAT(summary, HasSubstr("Restricted by Key: (NONE)"));
    EXPECT_THAT(summary, HasSubstr("From: Editor"));
    EXPECT_THAT(summary, HasSubstr("Topic: " + topic));
    EXPECT_THAT(summary, HasSubstr("Ferries leave at seven.\r\nThe last one returns at nine."));
    EXPECT_THAT(summary, HasSubstr("Attached file: WINTER.BIN"));
    EXPECT_THAT(editor.Answer("Y", kEditorPrompt), HasSubstr("Article 1 is stored."));
    EXPECT_TRUE(ReadFile(board_.dir() / "TALVO" / "1.ATT") == attachment) << "the stored attachment differs";

    // The reader is told of it at logon, and finds it in the menu.
    Caller reader("Reader", board_.port());
    std::string logon;
    reader.LogOn(&logon, "Read them now (Y/N, default Y)?");
    EXPECT_THAT(logon, HasSubstr("There are new Tidings articles for you."));
    reader.Answer("N", kMenuPrompt);
    EXPECT_THAT(reader.Answer("Tidings", kReaderPrompt), HasSubstr("Article 1: " + topic));
    std::string list = reader.Answer("L", kReaderPrompt);
    EXPECT_THAT(list, HasSubstr("Articles"));
    EXPECT_THAT(list, HasSubstr("#1 "));
    EXPECT_THAT(list, HasSubstr("Editor: " + topic));
    std::string read = reader.Answer("R", "Download the attached file now (Y/N, default N)?");
    EXPECT_THAT(read, HasSubstr("Editor: " + topic));
    EXPECT_THAT(read, HasSubstr("\r\nFerries leave at seven.\r\nThe last one returns at nine.\r\n"));
    EXPECT_THAT(read, HasSubstr("Attached file: WINTER.BIN"));
    reader.Answer("Y", "(ENTER: ZMODEM)? ");
    EXPECT_THAT(reader.Answer("", "now.\r\n"), HasSubstr("Start the ZMODEM download of WINTER.BIN now."));
    std::string downloaded;
    EXPECT_EQ(reader.Transfer({"rz", "-b", "-q", "-y"}, readerDir_, kReaderPrompt, &downloaded), 0);
    EXPECT_THAT(downloaded, HasSubstr("Transfer of WINTER.BIN complete."));
    EXPECT_THAT(downloaded, HasSubstr("The file was sent."));
    std::vector<fs::path> got;
    for (auto& e : fs::directory_iterator(readerDir_)) got.push_back(e.path());
    ASSERT_EQ(got.size(), 1u) << "the reader's folder should hold the one downloaded file";
    EXPECT_EQ(strcasecmp(got[0].filename().c_str(), "WINTER.BIN"), 0) << got[0];
    EXPECT_TRUE(ReadFile(got[0]) == attachment) << "the downloaded file differs from the uploaded one";

    // The editor deletes it while the reader waits at his prompt.
    std::string shown = editor.Answer("D", "Number of the article to delete (? lists them, X leaves):");
    shown = editor.Answer("1", "Delete this article (Y/N, default N)?");
    EXPECT_THAT(shown, HasSubstr(topic));
    EXPECT_THAT(shown, HasSubstr("Ferries leave at seven."));
    EXPECT_THAT(editor.Answer("Y", kEditorPrompt), HasSubstr("Article 1 deleted."));
    EXPECT_FALSE(fs::exists(board_.dir() / "TALVO" / "1.ATT"));

    std::string removed = ReadFile(board_.dir() / "TALVO" / "REMOVED.LOG");
    EXPECT_THAT(removed, HasSubstr("removed by Editor: article 1 of "));
    EXPECT_THAT(removed, HasSubstr("from Editor, e-mail No\n"));
    EXPECT_THAT(removed, HasSubstr("Topic: " + topic + "\n"));
    EXPECT_THAT(removed, HasSubstr("\nFerries leave at seven.\nThe last one returns at nine.\n"));
    EXPECT_EQ(removed.find('\r'), std::string::npos) << "the article's lines should be the log's lines";

    // The reader's prompt was waiting on it: his next command finds it gone.
    std::string gone = reader.Answer("L", kReaderPrompt);
    EXPECT_THAT(gone, HasSubstr("There are no articles to show."));
    EXPECT_THAT(gone, HasSubstr("Article 0: (No Article)"));
}

// An article whose attachment file holds `target`, made through the
// client by `user`, who then asks for the reference form (Direct clear).
// Its number, or 0.
int PointerThroughTheClient(const BoardProcess& board, const std::string& user, const std::string& target) {
    std::smatch m;
    std::string log = board.log();
    if (!std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) return 0;
    auto connected = cslink::Client::Connect("127.0.0.1", std::stoi(m[1]), 10);
    std::string password = kPassword;
    base::Status in = connected ? (*connected)->Login(user, password) : connected.status();
    if (!in.ok()) {
        ADD_FAILURE() << user << ": " << in.message();
        return 0;
    }
    auto& c = *connected;
    // The module's text, or what the link said when it failed.
    auto said = [](const auto& r) { return r ? r->data : r.status().message(); };
    auto header = [](int16_t number, bool direct) {
        std::string h(129, '\0');
        auto put16 = [&](size_t at, int16_t v) {
            h[at] = static_cast<char>(v & 0xff);
            h[at + 1] = static_cast<char>((v >> 8) & 0xff);
        };
        auto text = [&](size_t at, size_t width, const char* t) {
            std::string field(width, ' ');
            memcpy(field.data(), t, strlen(t));
            memcpy(h.data() + at, field.data(), width);
        };
        put16(0, number);
        put16(10, direct ? -1 : 0);
        put16(18, -1);  // ShowCS
        put16(20, -1);  // ShowAA
        put16(24, 10);  // Lifetime
        text(30, 16, "");
        text(46, 40, "Pointer");
        text(86, 30, "");
        text(116, 13, "POINTER.TXT");
        return h;
    };
    auto added = c->Packet("TALVO", "sau:newarticle", {cslink::ItemKind::Record, header(0, true), {}, 0, {}});
    if (said(added).rfind("Article added ", 0) != 0) {
        ADD_FAILURE() << said(added);
        return 0;
    }
    int number = std::stoi(added->data.substr(14));
    fs::path local = board.dir() / ("pointer-" + std::to_string(number));
    std::ofstream(local, std::ios::binary) << target;
    auto up = c->Upload("TALVO", "sauf:articleul " + std::to_string(number), local.string());
    EXPECT_EQ(up ? up->reply.data : up.status().message(), "Upload successful");
    auto changed = c->Packet("TALVO", "sau:articlemodify",
                             {cslink::ItemKind::Record, header(static_cast<int16_t>(number), false), {}, 0, {}});
    EXPECT_EQ(said(changed), "Article updated");
    c->Bye();
    return number;
}

// The campaign's paths at the terminal: a system operator naming the
// board's stores as the file to attach, and readers downloading attachments
// that point at them, made at the terminal or through the client.
TEST_F(TidingsOverTelnet, NoDownloadSendsTheBoardsStoresOrAFileAnEditorPointsAt) {
    const std::string accounts = ReadFile(board_.dir() / "TSSUSERS.DAT");
    const std::string texts = ReadFile(board_.dir() / "TALVO.MSG");
    ASSERT_FALSE(accounts.empty());

    // A holder of the key SYSOP may attach a file the board holds, but not
    // one of its stores.
    Caller boss("Boss", board_.port());
    boss.LogOn();
    boss.Answer("Tidings", kEditorPrompt);
    boss.Answer("A", "Topic (1 to 39 characters; X gives up):");
    boss.Answer("The board's texts", "  1: ");
    boss.Answer("Attached by name.", "  2: ");
    boss.Answer("/S", "Attach a file (Y/N, default N)?");
    boss.Answer("Y", "Name of the file to attach (X to give up):");
    const std::string kBoardFile = "or press ENTER to upload one: ";
    boss.Answer("texts.msg", kBoardFile);
    struct Named {
        std::string path;
        const char* told;
    } named[] = {
        {"TSSUSERS.DAT", "is one of the board's own files"},
        {"tssusers.dat", "is one of the board's own files"},
        {"VAVIVA.CFG", "is one of the board's own files"},
        {"TALVOART.DAT", "is one of the board's own files"},
        {"talvousr.dat", "is one of the board's own files"},
        {"TSSUSE~1.DAT", "There is no file"},
        {"TALVO\\..\\..\\TSSUSERS.DAT", "There is no file"},
        {"/etc/passwd", "There is no file"},
        {(board_.dir() / "TSSUSERS.DAT").string(), "There is no file"},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.path);
        EXPECT_THAT(boss.Answer(n.path, kBoardFile), HasSubstr(n.told));
    }
    boss.Answer("TALVO.MSG", "Deliver it to readers as an e-mail copy (Y/N, default N)?");
    boss.Answer("N", "Keep it forever (Y/N, default N)?");
    boss.Answer("N", "Lifetime in days (1 to 365, ENTER for 30, ? for help, X to give up):");
    boss.Answer("", "Restrict readers by Class or by Key (C/K, default K)?");
    boss.Answer("K", "Number of the key (? for help, X to give up):");
    boss.Answer("1", "Save this article (Y/N, default Y)?");
    EXPECT_THAT(boss.Answer("Y", kEditorPrompt), HasSubstr("Article 1 is stored."));

    // Pointers made through the client: an editor's stays the file he sent.
    struct Row {
        const char* maker;
        std::string target;
        int number = 0;
    } rows[] = {{"Editor", "TSSUSERS.DAT"}, {"Editor", "VAVIVA.CFG"}, {"Chief", "TSSUSERS.DAT"},
                {"Chief", "vaviva.cfg"}, {"Chief", "TALVO.MSG"}};
    for (Row& row : rows) {
        row.number = PointerThroughTheClient(board_, row.maker, row.target);
        ASSERT_GT(row.number, 0) << row.maker << " " << row.target;
    }

    Caller reader("Reader", board_.port());
    reader.LogOn(nullptr, "Read them now (Y/N, default Y)?");
    reader.Answer("N", kMenuPrompt);
    reader.Answer("Tidings", kReaderPrompt);
    auto download = [&](int number, const std::string& expected) {
        SCOPED_TRACE("article " + std::to_string(number));
        // The file before may have held the prompt's own text, so the
        // number can come while that transfer is still ending: it is his
        // next line all the same, once, after the transfer's prompt.
        reader.Answer(std::to_string(number), "Article " + std::to_string(number) + " is now the current article");
        reader.Await(kReaderPrompt);
        reader.Answer("R", "Download the attached file now (Y/N, default N)?");
        fs::path into = readerDir_ / std::to_string(number);
        fs::create_directory(into);
        if (expected.empty()) {
            EXPECT_THAT(reader.Answer("Y", kReaderPrompt), HasSubstr("Transfer of POINTER.TXT failed."));
        } else {
            reader.Answer("Y", "(ENTER: ZMODEM)? ");
            reader.Answer("", "now.\r\n");
            std::string after;
            EXPECT_EQ(reader.Transfer({"rz", "-b", "-q", "-y"}, into, kReaderPrompt, &after), 0);
        }
        std::string got;
        for (auto& e : fs::directory_iterator(into)) got += ReadFile(e.path());
        EXPECT_TRUE(got == expected) << got.size() << " bytes came";
        EXPECT_EQ(got.find(accounts.substr(0, 100)), std::string::npos) << "the account store went out";
    };
    download(1, texts);
    download(rows[0].number, "TSSUSERS.DAT");
    download(rows[1].number, "VAVIVA.CFG");
    download(rows[2].number, "");
    download(rows[3].number, "");
    download(rows[4].number, texts);
}

// A damaged record file stops the board at its start, with the file named and
// a failure status for whoever started it; the file is left as it was.
TEST(TidingsBoard, DamagedArticleFileStopsTheStartNamingTheFile) {
    BoardProcess board("");
    board.Install(TALVO_MDF, TALVO_DLL);
    fs::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
    const std::string junk(4096, 'x');
    board.Write("TALVOART.DAT", junk);
    EXPECT_FALSE(board.Start("sysop password 7"));
    EXPECT_NE(board.exitStatus(), 0);
    EXPECT_NE(board.exitStatus(), -1) << "ended by a signal, not by the fatal stop";
    EXPECT_THAT(board.log(), HasSubstr("TALVOART.DAT"));
    EXPECT_EQ(board.Read("TALVOART.DAT"), junk);
}

}  // namespace

// ---- what a caller's screen shows of other callers' texts -------------------

namespace {

constexpr const char* kMore = "-- More: ENTER goes on, S stops, N runs non-stop -- ";
constexpr uint32_t kQuietLogon = 0x01000000u, kNoPaging = 0x04000000u;

// An ArticleHeader as the client sends it: little-endian, blank-padded.
std::string ClientHeader(const std::string& topic) { return e2e::ArticleHeader(topic, ""); }

size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class TidingsScreens : public ::testing::Test {
protected:
    void SetUp() override {
        board_.Install(TALVO_MDF, TALVO_DLL);
        fs::copy_file(TALVO_MSG, board_.dir() / "TALVO.MSG");
        for (auto [id, keys] : {std::pair{"Editor", "NEWSEDIT"}, std::pair{"Reader", ""}}) {
            auto r = board_.Command({"user", "add", id, "--keys", keys, "--flags", std::to_string(kQuietLogon),
                                     "--password-stdin"},
                                    std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
        std::string log = board_.log();
        auto found = e2e::ClientPort(log);
        ASSERT_TRUE(found) << log;
        clientPort_ = *found;
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "board log:\n" << board_.log();
    }

    // Runs tslink as `user`; its standard output.
    std::string Tslink(const std::string& user, const std::vector<std::string>& args) {
        return e2e::RunTslink(clientPort_, user, kPassword, args, (board_.dir() / "tslink.out").string(), "/dev/null")
            .out;
    }

    // An article written by a client/server editor: its number.
    // raw: the text goes as the board's bytes, not as UTF-8 to convert.
    int ClientArticle(const std::string& topic, const std::string& text, bool raw = false) {
        std::string head = (board_.dir() / "head.bin").string(), body = (board_.dir() / "body.txt").string();
        std::ofstream(head, std::ios::binary) << ClientHeader(topic);
        std::ofstream(body, std::ios::binary) << text;
        std::smatch m;
        std::string added = Tslink("Editor", {"send-record", "sau:newarticle", head});
        if (!std::regex_search(added, m, std::regex("Article added ([0-9]{8})"))) {
            ADD_FAILURE() << "tslink: " << added;
            return 0;
        }
        int number = std::stoi(m[1]);
        std::vector<std::string> send = {"send-text", "sau:newarticletext " + std::to_string(number), body};
        if (raw) send.insert(send.begin(), "--raw");
        EXPECT_EQ(Tslink("Editor", send), "Text received\n");
        return number;
    }

    // An article an editor on a terminal writes with the host's editor:
    // what he saw while he typed its lines.
    std::string TerminalArticle(Caller& editor, const std::string& topic, const std::vector<std::string>& lines) {
        editor.Answer("Tidings", kEditorPrompt);
        editor.Answer("A", "Topic (1 to 39 characters; X gives up):");
        std::string typed = editor.Answer(topic, "  1: ");
        for (const std::string& line : lines) typed += editor.Answer(line, ": ");
        editor.Answer("/S", "Attach a file (Y/N, default N)?");
        editor.Answer("N", "Deliver it to readers as an e-mail copy (Y/N, default N)?");
        editor.Answer("N", "Keep it forever (Y/N, default N)?");
        editor.Answer("N", "Lifetime in days (1 to 365, ENTER for 30, ? for help, X to give up):");
        editor.Answer("", "Restrict readers by Class or by Key (C/K, default K)?");
        editor.Answer("K", "Number of the key (? for help, X to give up):");
        editor.Answer("1", "Save this article (Y/N, default Y)?");
        EXPECT_THAT(editor.Answer("Y", kEditorPrompt), HasSubstr(" is stored."));
        editor.Answer("X", kMenuPrompt);
        return typed;
    }

    BoardProcess board_{"LoginDelay=0\n"};
    int clientPort_ = 0;
};

// A client/server editor's topic and text carry a clear screen, a window
// title, a clipboard write and C1 controls; a caller pages with 8-bit
// controls.  The reader's terminal gets the words and none of the sequences:
// every escape that reaches him is one of the module's own colours.
TEST_F(TidingsScreens, OtherCallersSequencesNeverReachATerminal) {
    ClientArticle("Alert\x1b[2J\x1b]0;owned\x07 now",
                  "Before\x1b[2J\x1b[H\r\x1b]0;window title\x07Title\r\x1b]52;c;ZXZpbA==\x07" "Clip\r"
                  "\xc2\x9b" "31mC1\x9d" "0;x\x07 end\rAfter\x1bP+q\x1b\\",
                  true);
    Caller reader("Reader", board_.port());
    reader.LogOn();
    reader.Keys("Tidings\r\n");
    std::string seen = reader.AwaitRaw(kReaderPrompt);
    reader.Keys("R\r\n");
    seen += reader.AwaitRaw(kReaderPrompt);
    Caller editor("Editor", board_.port());
    editor.LogOn();
    editor.Answer("P Reader hi\x9b" "2J\xc2\x9d" "0;t\x07 there", kMenuPrompt);
    seen += reader.AwaitRaw("there");

    EXPECT_THAT(Plain(seen), HasSubstr("Alert now"));
    // Stored bytes are letters of the board's code page: 0xC2 0x9B is "Â›",
    // never a CSI, and 0x9D, which the page leaves undefined, is "?".
    EXPECT_THAT(Plain(seen), HasSubstr("Before\r\nTitle\r\nClip\r\n\xc3\x82\xe2\x80\xba" "31mC1?0;x end\r\nAfter\r\n"));
    EXPECT_THAT(Plain(seen), HasSubstr("*** Page from Editor: hi2J0;t there"));
    for (const char* bad : {"\x1b]", "\x1b[2J", "\x1b[H", "\x1bP", "\x07", "\xc2\x9b", "\xc2\x9d", "\x9b", "\x9d"})
        EXPECT_EQ(seen.find(bad), std::string::npos) << ::testing::PrintToString(std::string(bad)) << " reached the reader:\n"
                                                     << Shown(seen);
    std::regex colour("\x1b\\[[0-9;]*m");
    EXPECT_EQ(Count(std::regex_replace(seen, colour, ""), "\x1b"), 0u) << Shown(seen);
}

// One text, whichever door wrote it, reads the same at every other door:
// a UTF-8 terminal, a CP437 terminal and tslink each write an article of
// the same lines, and each of them reads all three.  What the board's code
// page (Windows-1252) lacks is "?" everywhere, and its writer was told.
TEST_F(TidingsScreens, ATextReadsTheSameAtEveryDoorThatWroteIt) {
    constexpr uint32_t kCp437 = 0x02000000u;
    for (auto [id, keys] : {std::pair{"DosEditor", "NEWSEDIT"}, std::pair{"Dos", ""}}) {
        auto r = board_.Command({"user", "add", id, "--keys", keys, "--flags", std::to_string(kQuietLogon | kCp437),
                                 "--password-stdin"},
                                std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    struct Line {
        const char* utf8;   // as a UTF-8 terminal and tslink write it
        const char* cp437;  // as a CP437 terminal writes it (nullptr: it has no such character)
        const char* read;   // as the board keeps it, read in UTF-8
        const char* dos;    // the same at a CP437 terminal
    } lines[] = {
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\x81\xe1" "e", "Gr\xc3\xbc\xc3\x9f" "e", "Gr\x81\xe1" "e"},
        {"\xc3\x9f", "\xe1", "\xc3\x9f", "\xe1"},
        {"\xe2\x82\xac 5", nullptr, "\xe2\x82\xac 5", "? 5"},
        {"\xc3\xa9 \xc3\xb1 \xc3\xa7", "\x82 \xa4 \x87", "\xc3\xa9 \xc3\xb1 \xc3\xa7", "\x82 \xa4 \x87"},
        {"\xc2\xbd \xc2\xb0", "\xab \xf8", "\xc2\xbd \xc2\xb0", "\xab \xf8"},
        {"box \xe2\x94\x80", "box \xc4", "box ?", "box ?"},
        {"han \xe4\xb8\xad", nullptr, "han ?", "han ?"},
    };
    auto terminalArticle = [&](const char* id, bool dos) {
        Caller editor(id, board_.port());
        editor.LogOn();
        std::vector<std::string> typed;
        for (const Line& l : lines)
            if (!dos || l.cp437) typed.push_back(dos ? l.cp437 : l.utf8);
        std::string seen = TerminalArticle(editor, std::string("From ") + id, typed);
        EXPECT_EQ(Count(seen, "cannot keep were replaced"), dos ? 1u : 2u) << id << ": once for each line that lost a character";
    };
    terminalArticle("Editor", false);
    terminalArticle("DosEditor", true);
    std::string all;
    for (const Line& l : lines) all += std::string(all.empty() ? "" : "\r") + l.utf8;
    ASSERT_EQ(ClientArticle("From tslink", all), 3);

    // Which lines each article holds: the CP437 writer could not type two.
    auto expected = [&](int article, bool dos) {
        std::string text;
        for (const Line& l : lines) {
            if (article == 2 && !l.cp437) continue;
            text += std::string(dos ? l.dos : l.read) + "\r\n";
        }
        return text;
    };
    for (auto [id, dos] : {std::pair{"Reader", false}, std::pair{"Dos", true}}) {
        Caller reader(id, board_.port());
        reader.LogOn();
        reader.Answer("Tidings", kReaderPrompt);
        // The newest first, then back one at a time.
        for (int article = 3; article >= 1; --article) {
            std::string read = reader.Answer("R", kReaderPrompt);
            EXPECT_THAT(read, HasSubstr("#" + std::to_string(article) + " "));
            EXPECT_THAT(read, HasSubstr("\r\n" + expected(article, dos))) << id << " reads " << article << ":\n" << Shown(read);
            if (article > 1) reader.Answer("P", kReaderPrompt);
        }
    }
    for (int article = 1; article <= 3; ++article) {
        std::string plain = expected(article, false);
        for (size_t at; (at = plain.find("\r\n")) != std::string::npos;) plain.replace(at, 2, "\n");
        std::string text = Tslink("Reader", {"request", "sau:articletext " + std::to_string(article)});
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
        EXPECT_EQ(text, plain) << "tslink reads " << article;
    }
    // JSON strings are UTF-8 as well, not bytes escaped one by one.
    EXPECT_THAT(Tslink("Reader", {"--json", "request", "sau:articletext 3"}), HasSubstr("\"Gr\xc3\xbc\xc3\x9f" "e\\r\\n\xc3\x9f"));
}

// A board that an older build ran kept a UTF-8 terminal's bytes as they
// came.  Nothing rewrites them behind the operator's back: check names them,
// convert-text rewrites them once, with the board down and after a backup,
// and leaves the texts that were in the code page already as they were.
TEST_F(TidingsScreens, TextsAnOlderBuildStoredAsUtf8AreConvertedOnTheOperatorsWord) {
    ASSERT_EQ(ClientArticle("Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe4\xb8\xad", true), 1);
    ASSERT_EQ(ClientArticle("Caf\xe9", "Caf\xe9 au lait", true), 2);  // in the code page already
    auto refused = board_.Command({"convert-text", "--from", "utf-8"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr("the board is running: shut it down first"));
    EXPECT_EQ(board_.Signal(SIGTERM), 0);

    auto check = board_.Command({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr("TALVOART.DAT: texts not in code page 1252: 2 fields hold UTF-8 from an older build"));
    EXPECT_THAT(check.out, HasSubstr("tessera convert-text --from utf-8"));
    EXPECT_EQ(board_.Command({"convert-text"}).status, 2);

    auto converted = board_.Command({"convert-text", "--from", "utf-8"});
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_THAT(converted.out, HasSubstr("TALVOART.DAT: 2 text fields converted from UTF-8 (1 character the code page "
                                         "lacks became \"?\"); as it was, it is kept as TALVOART.DAT.UTF8"));
    EXPECT_TRUE(fs::exists(board_.dir() / "TALVOART.DAT.UTF8"));
    EXPECT_THAT(board_.Command({"check"}).out, Not(HasSubstr("texts not in code page")));
    EXPECT_THAT(board_.Command({"convert-text", "--from", "utf-8"}).out, HasSubstr("nothing was changed"));

    ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
    auto port = e2e::ClientPort(board_.run());
    ASSERT_TRUE(port);
    clientPort_ = *port;
    EXPECT_EQ(Tslink("Reader", {"request", "sau:articletext 1"}), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac ?\n");
    EXPECT_EQ(Tslink("Reader", {"request", "sau:articletext 2"}), "Caf\xc3\xa9 au lait\n");
    EXPECT_THAT(Tslink("Reader", {"request", "sau:articlehead 1"}), HasSubstr("@46 chars \"Gr\xc3\xbc\xc3\x9f" "e "));
}

// The words of a text, whatever lines it is broken into.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The lines of what a reader saw between two markers, without their ends.
std::vector<std::string> LinesBetween(const std::string& seen, const std::string& from, const std::string& to) {
    size_t a = seen.find(from), b = seen.find(to, a);
    std::vector<std::string> lines;
    if (a == std::string::npos || b == std::string::npos) return lines;
    std::istringstream in(seen.substr(a, b + to.size() - a));
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// A line typed past the end of the screen wraps at its last blank as he
// types, at 80 columns and at the 40 his terminal reports, so no stored
// line is wider than his screen; a line a client wrote as one paragraph is
// wrapped for a reader's screen when it is shown, no word cut.
TEST_F(TidingsScreens, LinesWrapAtTheCallersScreenWidth) {
    std::string paragraph;
    for (int i = 1; i <= 30; ++i) paragraph += (i > 1 ? " " : "") + std::string("word") + std::to_string(i);
    for (int width : {80, 40}) {
        Caller editor("Editor", board_.port(), width);
        editor.LogOn();
        std::string typed = TerminalArticle(editor, "Wide at " + std::to_string(width), {"begin", paragraph, "end"});
        std::string text = Tslink("Reader", {"request", "sau:articletext " + std::to_string(width == 80 ? 1 : 2)});
        EXPECT_EQ(Words(text), Words("begin " + paragraph + " end")) << text;
        std::istringstream in(text);
        int stored = 0;
        for (std::string l; std::getline(in, l); ++stored) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // The prompt ("  2: ") is on his screen beside the line.
            EXPECT_LE(l.size() + 5, static_cast<size_t>(width - 1)) << "at " << width << ": \"" << l << "\"";
        }
        EXPECT_GE(stored, width == 80 ? 5 : 8) << text;
        // What he saw as he typed never ran past his screen either.
        for (const std::string& l : LinesBetween(Plain(typed), "  2: ", "end"))
            EXPECT_LE(l.size(), static_cast<size_t>(width - 1)) << "at " << width << ": \"" << l << "\"";
    }

    ASSERT_EQ(ClientArticle("One long paragraph", "Client " + paragraph + "\rlast"), 3);
    Caller reader("Reader", board_.port(), 40);
    reader.LogOn();
    reader.Answer("Tidings", kReaderPrompt);
    std::string read = reader.Answer("R", kReaderPrompt);
    std::vector<std::string> shown = LinesBetween(read, "Client", "last");
    std::string joined;
    for (const std::string& l : shown) {
        EXPECT_LE(l.size(), 39u) << "\"" << l << "\"";
        joined += l + " ";
    }
    EXPECT_GE(shown.size(), 7u) << Shown(read);
    EXPECT_EQ(Words(joined), Words("Client " + paragraph + " last")) << Shown(read);

    // The host's editor lists that line wrapped beside its number, the
    // rest of it indented under the text.
    Caller editor("Editor", board_.port(), 40);
    editor.LogOn();
    editor.Answer("Tidings", kEditorPrompt);
    editor.Answer("M", "(? lists them, X leaves):");
    editor.Answer("3", "Modify (M,P,C,A,K,R,L,T,E,F,S,X,?):");
    std::string listed = editor.Answer("E", "  3: ");
    std::vector<std::string> rows = LinesBetween(listed, "  1: Client", "  2: last");
    ASSERT_GE(rows.size(), 8u) << Shown(listed);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_LE(rows[i].size(), 39u) << "\"" << rows[i] << "\"";
        if (i > 0) {
            EXPECT_EQ(rows[i].substr(0, 5), "     ") << "\"" << rows[i] << "\"";  // under "  1: "
        }
    }
    editor.Answer("/A", "Modify (M,P,C,A,K,R,L,T,E,F,S,X,?):");
}

// A page marks the one line that follows it: that line shows only the
// prompt again and an empty answer is not taken; after it, the menu, the
// re-entry and a default answer behave as before the page.
TEST_F(TidingsScreens, APageMarksOnlyTheLineAfterIt) {
    ASSERT_GT(ClientArticle("Quay works", "The quay is closed on Monday."), 0);
    Caller editor("Editor", board_.port());
    editor.LogOn();
    editor.Answer("Tidings", kEditorPrompt);
    Caller reader("Reader", board_.port());
    reader.LogOn();
    auto page = [&] {
        EXPECT_THAT(reader.Answer("P editor are you there?", kMenuPrompt), HasSubstr("Page sent to Editor."));
        editor.Await("*** Page from Reader: are you there?");
    };
    page();
    EXPECT_THAT(editor.Answer("", kEditorPrompt), Not(HasSubstr("Add an article")));
    EXPECT_THAT(editor.Answer("", kEditorPrompt), HasSubstr("Add an article"));
    editor.Answer("X", kMenuPrompt);
    EXPECT_THAT(editor.Answer("Tidings", kEditorPrompt), HasSubstr("Add an article"));

    page();
    editor.Answer("D", "Number of the article to delete (? lists them, X leaves):");
    editor.Answer("1", "Delete this article (Y/N, default N)?");
    std::string answered = editor.Answer("", "Number of the article to delete (? lists them, X leaves):");
    EXPECT_THAT(answered, HasSubstr("The article was not deleted."));
    EXPECT_THAT(answered, Not(HasSubstr("Delete this article")));
}

// An 8001-character article on a terminal of 24 lines: a screenful less the
// prompt's line at a time, ENTER or blank for the next, N for the rest, S
// to stop (the question after the text still comes); a caller whose
// account turns paging off gets it whole.
// The list stops at each of his screens and goes on where it stopped:
// every article once, in order, across the screens.
TEST_F(TidingsScreens, AListGoesOnFromScreenToScreenWithNothingLostOrTwice) {
    constexpr int kArticles = 15;
    for (int i = 1; i <= kArticles; ++i) ASSERT_EQ(ClientArticle("Listed " + std::to_string(i), "text"), i);
    Caller reader("Reader", board_.port(), 80, 12);
    reader.LogOn();
    reader.Answer("Tidings", kReaderPrompt);
    // A header line, then two lines an article, eleven lines a screen.
    constexpr int kScreens = 3;
    std::string shown = reader.Answer("L", kMore);
    EXPECT_THAT(shown, Not(HasSubstr("Listed 6\r\n")));
    for (int screen = 2; screen <= kScreens; ++screen) {
        reader.Keys("\r\n");
        std::string next = reader.Await(kMore);
        ASSERT_FALSE(next.empty()) << "screen " << screen << Shown(shown);
        shown += next;
    }
    reader.Keys("\r\n");
    shown += reader.Await(kReaderPrompt);
    size_t at = 0;
    for (int i = 1; i <= kArticles; ++i) {
        std::string topic = "Editor: Listed " + std::to_string(i) + "\r\n";
        EXPECT_EQ(Count(shown, topic), 1u) << topic << Shown(shown);
        size_t found = shown.find(topic);
        EXPECT_GT(found, at == 0 ? 0 : at) << "out of order: " << topic;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(TidingsScreens, LongOutputIsPagedByTheCallersScreen) {
    std::string text;
    for (int i = 1; i <= 100; ++i) {
        std::string line = "line " + std::to_string(1000 + i).substr(1) + " ";
        line.resize(79, static_cast<char>('a' + i % 26));
        text += line + "\r";
    }
    text += "!";
    ASSERT_EQ(text.size(), 8001u);
    ASSERT_GT(ClientArticle("Long read", text), 0);

    Caller reader("Reader", board_.port(), 80, 24);
    reader.LogOn();
    reader.Answer("Tidings", kReaderPrompt);
    std::string first = reader.Answer("R", kMore);
    EXPECT_EQ(Count(first.substr(first.find("R\r\n") + 3), "\n"), 23u) << Shown(first);
    EXPECT_THAT(first, Not(HasSubstr("line 023")));
    reader.Keys(" ");
    std::string second = reader.Await(kMore);
    EXPECT_EQ(Count(second, "\n"), 23u) << Shown(second);
    EXPECT_THAT(second, HasSubstr("line 022"));
    reader.Keys("\r\n");
    reader.Await(kMore);
    reader.Keys("n");
    std::string rest = reader.Await(kReaderPrompt);
    EXPECT_THAT(rest, HasSubstr("line 100"));
    EXPECT_THAT(rest, HasSubstr("!\r\n"));
    EXPECT_THAT(rest, Not(HasSubstr("-- More")));

    reader.Answer("R", kMore);
    reader.Keys("s");
    std::string stopped = reader.Await(kReaderPrompt);
    EXPECT_THAT(stopped, Not(HasSubstr("line 050")));
    EXPECT_THAT(stopped, Not(HasSubstr("-- More")));

    // A page reaches him at once while he sits at the prompt after a
    // screen that is nearly full.
    // Header 2 lines, body 17 and its frame 2, prompt 2: 22 of 23.
    std::string seventeen;
    for (int i = 1; i <= 17; ++i) seventeen += "short " + std::to_string(i) + (i < 17 ? "\r" : "");
    ASSERT_GT(ClientArticle("Short read", seventeen), 0);
    reader.Answer("N", kReaderPrompt);
    std::string shortRead = reader.Answer("R", kReaderPrompt);
    EXPECT_EQ(Count(shortRead.substr(shortRead.find("R\r\n") + 3), "\n"), 22u) << Shown(shortRead);
    EXPECT_THAT(shortRead, HasSubstr("short 17"));
    EXPECT_THAT(shortRead, Not(HasSubstr("-- More")));
    Caller editor("Editor", board_.port());
    editor.LogOn();
    editor.Answer("P Reader coffee?", kMenuPrompt);
    std::string paged = reader.Await("coffee?");
    EXPECT_THAT(paged, Not(HasSubstr("-- More")));

    reader.Answer("X", kMenuPrompt);
    reader.Answer("G", "Goodbye");
    auto r = board_.Command({"user", "set", "Reader", "--flags", std::to_string(kQuietLogon | kNoPaging)});
    ASSERT_EQ(r.status, 0) << r.out;
    Caller unpaged("Reader", board_.port(), 80, 24);
    unpaged.LogOn();
    unpaged.Answer("Tidings", kReaderPrompt);
    unpaged.Answer("P", kReaderPrompt);
    std::string whole = unpaged.Answer("R", kReaderPrompt);
    EXPECT_THAT(whole, HasSubstr("line 001"));
    EXPECT_THAT(whole, HasSubstr("line 100"));
    EXPECT_THAT(whole, Not(HasSubstr("-- More")));
}

}  // namespace

namespace {

// The screen length comes from the terminal's window size when it reports
// one, else from the caller's account, else it is 24 lines.
TEST_F(TidingsScreens, ScreenLengthComesFromTheTerminalOrTheAccount) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "row " + std::to_string(i) + "\r";
    ASSERT_GT(ClientArticle("Rows", text), 0);
    struct Case {
        int reported;      // NAWS height, 0 for none
        uint32_t account;  // lines in the account, 0 for none
        size_t before;     // lines before the more prompt
    } cases[] = {{0, 0, 23}, {0, 10, 9}, {40, 10, 39}};
    for (auto& c : cases) {
        auto r = board_.Command({"user", "set", "Reader", "--flags", std::to_string(kQuietLogon | (c.account << 16))});
        ASSERT_EQ(r.status, 0) << r.out;
        Caller reader("Reader", board_.port(), 80, c.reported);
        reader.LogOn();
        reader.Answer("Tidings", kReaderPrompt);
        std::string page = reader.Answer("R", kMore);
        EXPECT_EQ(Count(page.substr(page.find("R\r\n") + 3), "\n"), c.before)
            << "reported " << c.reported << ", account " << c.account << "\n" << Shown(page);
        reader.Keys("s");
        reader.Await(kReaderPrompt);
        reader.Answer("X", kMenuPrompt);
        reader.Answer("G", "Goodbye");
    }
}

}  // namespace

// ---- long lists at the caller's pace ---------------------------------------

namespace {

constexpr int kLongBoard = 20000;

using board_test::StoredArticle;

// Adds articles 1 to count to the article file of a board that is not
// running, in one transaction: as the module would have stored them, without
// twenty thousand durable writes.
void FillArticles(const fs::path& file, int count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &insert, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    for (int n = 1; n <= count; ++n) {
        StoredArticle a{};
        a.number = static_cast<int16_t>(n);
        a.date = board_test::Date(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
        a.flags = board_test::kShowCS | board_test::kShowAA;
        a.lifetime = 30;
        std::strcpy(a.classKey, "(NONE)");
        std::snprintf(a.topic, sizeof a.topic, "Topic of article %05d", n);
        std::strcpy(a.from, "Author");
        std::snprintf(a.text, sizeof a.text, "Text of article %d.", n);
        sqlite3_bind_blob(insert, 1, &a, static_cast<int>(offsetof(StoredArticle, text) + strlen(a.text) + 1),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, n);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The article numbers of the headers in a list, in the order shown.
std::vector<int> ListedNumbers(const std::string& text) {
    std::vector<int> numbers;
    static const std::regex topic("Author: Topic of article ([0-9]{5})");
    for (std::sregex_iterator it(text.begin(), text.end(), topic), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

std::vector<int> OneTo(int count) {
    std::vector<int> all(static_cast<size_t>(count));
    std::iota(all.begin(), all.end(), 1);
    return all;
}

class TidingsLongLists : public ::testing::Test {
protected:
    void SetUp() override {
        board_.Install(TALVO_MDF, TALVO_DLL);
        fs::copy_file(TALVO_MSG, board_.dir() / "TALVO.MSG");
        for (auto [id, flags] : {std::pair{"Reader", kQuietLogon | kNoPaging}, std::pair{"Paged", kQuietLogon}}) {
            auto r = board_.Command({"user", "add", id, "--flags", std::to_string(flags), "--password-stdin"},
                                    std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        // The module creates its article file as the board starts.
        ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
        board_.Stop();
        fs::path file;
        for (const auto& entry : fs::recursive_directory_iterator(board_.dir()))
            if (strcasecmp(entry.path().filename().c_str(), "TALVOART.DAT") == 0) file = entry.path();
        ASSERT_FALSE(file.empty()) << "no article file in " << board_.dir();
        FillArticles(file, kLongBoard);
        ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "board log:\n" << board_.log();
    }

    BoardProcess board_{"LoginDelay=0\n"};
};

// A terminal that reads slowly (a small receive buffer, a pause after each
// read) gets the whole list, each header once and in order, and stays on.
TEST_F(TidingsLongLists, ASlowTerminalGetsTheWholeListAtItsOwnPace) {
    Caller reader("Reader", board_.port(), 100, 40, 16384);
    reader.LogOn();
    reader.Answer("Tidings", kReaderPrompt);
    reader.Keys("L\r\n");
    std::string list = reader.AwaitSlowly(kReaderPrompt, 60);
    EXPECT_EQ(ListedNumbers(list), OneTo(kLongBoard));
    EXPECT_THAT(list, Not(HasSubstr("-- More")));
    reader.Answer("X", kMenuPrompt);
    EXPECT_THAT(board_.log(), Not(HasSubstr("output not read")));
}

// With paging the list stops at his screen until he answers: N gives him the
// rest of it, S stops the list itself, not only the screen he sat at.
TEST_F(TidingsLongLists, APagedListWaitsForTheCallerAndStopsWhenHeSaysSo) {
    Caller paged("Paged", board_.port(), 100, 40);
    paged.LogOn();
    paged.Answer("Tidings", kReaderPrompt);
    std::vector<int> listed = ListedNumbers(paged.Answer("L", kMore));
    EXPECT_GT(listed.size(), 10u);
    EXPECT_LT(listed.size(), 20u);  // two lines each, on a screen of 40
    // He reads the screen while the board waits for him.
    EXPECT_EQ(paged.Collect(0.5), "");
    paged.Keys("n");
    std::vector<int> rest = ListedNumbers(paged.Await(kReaderPrompt, 60));
    listed.insert(listed.end(), rest.begin(), rest.end());
    EXPECT_EQ(listed, OneTo(kLongBoard));

    paged.Answer("L", kMore);
    paged.Keys("s");
    std::string stopped = paged.Await(kReaderPrompt);
    EXPECT_THAT(ListedNumbers(stopped), ::testing::IsEmpty()) << Shown(stopped);
    EXPECT_THAT(ListedNumbers(paged.Answer("", kReaderPrompt)), ::testing::IsEmpty());
    EXPECT_THAT(board_.log(), Not(HasSubstr("does not answer the more prompt")));
    EXPECT_THAT(board_.log(), Not(HasSubstr("output not read")));
}

}  // namespace
