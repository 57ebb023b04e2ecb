// The host's services as a telnet caller meets them, end to end against a
// running `tessera`: the line editor, ZMODEM and XMODEM transfers through
// lrzsz on both sides, the system operator's board file, a line dropped in
// the middle of a transfer or of an editor session, the mailbox and the
// stepwise mail send, a caller who reads none of his output, the lock-out
// of an address, and a thread waiting for single characters.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Binary;
using tessera::test::BoardProcess;
using tessera::test::ReadFile;
using tessera::test::TelnetClient;

namespace {

namespace fs = std::filesystem;
constexpr const char* kMenuPrompt = "Your choice";
// The host's texts after a transfer may reach the caller's program as it
// ends; they are looked for in everything that arrived, with time to spare.
constexpr double kTransferEnd = 30;

// Processes whose parent is pid.
std::vector<std::string> ChildrenOf(pid_t pid) {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) out.push_back(line.substr(0, close + 1) + " " + state);
    }
    return out;
}

// What a call from `source` (a loopback address) gets within the time,
// until `text` has come.
std::string CallFrom(const char* source, int port, const std::string& text, double seconds = 5) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        pollfd p{fd, POLLIN, 0};
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end && poll(&p, 1, 100) >= 0) {
            char buffer[512];
            if (!(p.revents & POLLIN)) continue;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
}

class Services : public ::testing::Test {
protected:
    // For fixtures that need more of the board.
    virtual std::string Config() const { return ""; }
    virtual void InstallMore() {}

    void SetUp() override {
        board_ = std::make_unique<BoardProcess>("LoginDelay=1\nMaxPerAddress=8\n" + Config());
        board_->Install(TERMTEST_MDF, TERMTEST_SO);
        InstallMore();
        for (const char* id : {"Alice", "Bob"}) {
            auto r = board_->Command({"user", "add", id, "--password-stdin"}, std::string(id) + "-pass\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        ASSERT_TRUE(board_->Start("board-secret-1")) << board_->log();
        char pattern[] = "/tmp/tessera-caller-XXXXXX";
        caller_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(caller_, ec);
    }

    std::unique_ptr<TelnetClient> LogOn(const std::string& id, const std::string& password, std::string* seen = nullptr) {
        auto c = std::make_unique<TelnetClient>();
        EXPECT_TRUE(c->Connect(board_->port()));
        EXPECT_THAT(c->Until("User-ID: "), Not(""));
        c->Line(id);
        EXPECT_THAT(c->Until("Password: "), Not(""));
        c->Line(password);
        std::string menu = c->Until(kMenuPrompt);
        EXPECT_THAT(menu, HasSubstr("Welcome, " + id));
        if (seen) *seen = menu;
        return c;
    }
    std::unique_ptr<TelnetClient> InTermTest(const std::string& id, const std::string& password) {
        auto c = LogOn(id, password);
        c->Line("TermTest");
        EXPECT_THAT(c->Until("TermTest ready."), Not(""));
        return c;
    }
    // Waits until the board's file holds the text.
    bool Eventually(const std::string& file, const std::string& text, double seconds = 5) {
        for (int i = 0; i < seconds * 50; ++i) {
            if (board_->Read(file).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<BoardProcess> board_;
    fs::path caller_;
};

TEST_F(Services, EditorSessionsSavedAndAbandoned) {
    auto c = InTermTest("Alice", "Alice-pass");
    c->Line("edit");
    std::string start = c->Until("  3: ");
    EXPECT_THAT(start, HasSubstr("Enter your text, line by line."));
    EXPECT_THAT(start, HasSubstr("/D n delete line n"));
    EXPECT_THAT(start, HasSubstr("  1: first line\r\n  2: second line\r\n"));
    c->Line("third line");
    c->Until("  4: ");
    c->Line("/d 1");
    EXPECT_THAT(c->Until("  3: "), HasSubstr("Line 1 deleted."));
    c->Line("/I 1");
    c->Until("  1: ");
    c->Line("new first");
    c->Until("  2: ");
    c->Line("//slash");  // a line that begins with "/"
    c->Until("  3: ");
    c->Line("/D 9");
    EXPECT_THAT(c->Until("  3: "), HasSubstr("There is no line 9."));
    c->Line("/L");
    EXPECT_THAT(c->Until("third line\r\n  3: "),
                HasSubstr("  1: new first\r\n  2: /slash\r\n  3: second line\r\n  4: third line\r\n"));
    c->Line("/s");
    std::string saved = c->Until("]\r\n");
    EXPECT_THAT(saved, HasSubstr("Text saved (4 lines)."));
    EXPECT_THAT(saved, HasSubstr("edit saved: [new first|/slash|second line|third line]"));

    // Back in the module: its own commands work again.
    c->Line("flag");
    EXPECT_THAT(c->Until("flag2="), Not(""));

    // Abandoned: nothing changes.
    c->Line("edit");
    c->Until("  5: ");
    c->Line("/C");
    c->Until("  1: ");
    c->Line("/A");
    std::string abandoned = c->Until("]\r\n");
    EXPECT_THAT(abandoned, HasSubstr("Text thrown away."));
    EXPECT_THAT(abandoned, HasSubstr("edit abandoned: [new first|/slash|second line|third line]"));

    // A new text within the module's maximum of 120 characters.
    c->Line("editnew");
    c->Until("  1: ");
    c->Line(std::string(70, 'a'));
    c->Until("  2: ");
    c->Line(std::string(30, 'b'));
    c->Until("  3: ");
    c->Line(std::string(30, 'c'));
    EXPECT_THAT(c->Until("  3: "), HasSubstr("The text is full: it holds 120 characters at most; /S saves it."));
    c->Line(std::string(18, 'c'));  // 70 + CR + 30 + CR + 18 = 120
    c->Until("  4: ");
    c->Line("/S");
    EXPECT_THAT(c->Until("]\r\n"),
                HasSubstr("[" + std::string(70, 'a') + "|" + std::string(30, 'b') + "|" + std::string(18, 'c') + "]"));

    c->Line("editnew");
    c->Until("  1: ");
    c->Line("one");
    c->Until("  2: ");
    c->Line("/S");
    EXPECT_THAT(c->Until("]\r\n"), HasSubstr("Text saved (1 line).\r\n"));
}

TEST_F(Services, ZmodemAndXmodemDownloadAndUploadAreByteForByte) {
    std::string data = Binary(300000, 1);
    board_->Write("DATA.BIN", data);
    auto c = InTermTest("Alice", "Alice-pass");

    c->Line("get DATA.BIN");
    EXPECT_THAT(c->Until("(ENTER: ZMODEM)? "), HasSubstr("Protocol: Z for ZMODEM"));
    c->Line("");
    EXPECT_THAT(c->Until("now.\r\n"), HasSubstr("Start the ZMODEM download of DATA.BIN now."));
    size_t mark = c->raw().size();
    EXPECT_EQ(c->Run({"rz", "-b", "-q", "-y"}, caller_, 30), 0);
    std::string after = c->RawSince(mark, "download over.", kTransferEnd);
    EXPECT_THAT(after, HasSubstr("Transfer of DATA.BIN complete."));
    EXPECT_THAT(after, HasSubstr("TermTest: sent."));
    std::vector<fs::path> got;
    for (auto& e : fs::directory_iterator(caller_)) got.push_back(e.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(strcasecmp(got[0].filename().c_str(), "DATA.BIN"), 0) << got[0];
    EXPECT_TRUE(ReadFile(got[0]) == data) << "the downloaded file differs";
    fs::remove(got[0]);

    // The caller's typing works again after the transfer.
    c->Line("flag");
    EXPECT_THAT(c->Until("flag2=0"), Not(""));

    // An upload: a caller without the system operator's key is asked only
    // for the protocol.
    std::string upload = Binary(200000, 2);
    std::ofstream(caller_ / "UP.BIN", std::ios::binary) << upload;
    c->Line("put UP.BIN");
    std::string asked = c->Until("? ");
    EXPECT_THAT(asked, HasSubstr("Protocol:"));
    EXPECT_THAT(asked, Not(HasSubstr("already on the board")));
    c->Line("z");
    EXPECT_THAT(c->Until("now.\r\n"), HasSubstr("Start the ZMODEM upload of UP.BIN now."));
    mark = c->raw().size();
    EXPECT_EQ(c->Run({"sz", "-b", "-q", "UP.BIN"}, caller_, 30), 0);
    EXPECT_THAT(c->RawSince(mark, "upload over.", kTransferEnd), HasSubstr("TermTest: received RCVD\\UP.BIN."));
    EXPECT_TRUE(board_->Read("RCVD/UP.BIN") == upload) << "the uploaded file differs";
    // Nothing of the transfer is left in the board's temporary folder.
    EXPECT_TRUE(fs::is_empty(board_->dir() / "TEMP"));
    EXPECT_EQ(fs::status(board_->dir() / "TEMP").permissions() & fs::perms::all, fs::perms::owner_all);

    // XMODEM-1K both ways (a whole number of blocks: XMODEM pads the last).
    std::string blocks = Binary(64 * 1024, 3);
    board_->Write("BLOCKS.BIN", blocks);
    c->Line("get BLOCKS.BIN");
    c->Until("? ");
    c->Line("x");
    EXPECT_THAT(c->Until("now.\r\n"), HasSubstr("XMODEM-1K download"));
    mark = c->raw().size();
    EXPECT_EQ(c->Run({"rx", "-b", "-c", "-q", "blocks.bin"}, caller_, 30), 0);
    EXPECT_THAT(c->RawSince(mark, "download over.", kTransferEnd), Not(""));
    EXPECT_TRUE(ReadFile(caller_ / "blocks.bin") == blocks) << "the XMODEM download differs";
    c->Line("put XUP.BIN");
    c->Until("? ");
    c->Line("X");
    c->Until("now.\r\n");
    mark = c->raw().size();
    EXPECT_EQ(c->Run({"sx", "-k", "-b", "-q", "blocks.bin"}, caller_, 30), 0);
    EXPECT_THAT(c->RawSince(mark, "upload over.", kTransferEnd), HasSubstr("received RCVD\\XUP.BIN"));
    EXPECT_TRUE(board_->Read("RCVD/XUP.BIN") == blocks) << "the XMODEM upload differs";

    // Cancelled at the question: the module hears of a failure.
    c->Line("get DATA.BIN");
    c->Until("? ");
    c->Line("c");
    std::string cancelled = c->Until("download over.");
    EXPECT_THAT(cancelled, HasSubstr("Transfer cancelled."));
    EXPECT_THAT(cancelled, HasSubstr("TermTest: not sent."));

    // The operator's log has one end line per transfer, with what moved.
    std::string log = board_->log();
    for (const char* line : {"ZMODEM download of DATA.BIN for Alice ended: done, 300000 bytes in ",
                             "ZMODEM upload of UP.BIN for Alice ended: done, 200000 bytes in ",
                             "XMODEM-1K download of BLOCKS.BIN for Alice ended: done, 65536 bytes in ",
                             "XMODEM-1K upload of XUP.BIN for Alice ended: done, 65536 bytes in ",
                             "download of DATA.BIN for Alice ended: cancelled at the protocol question"})
        EXPECT_THAT(log, HasSubstr(line));
}

// Links in the board's directory to the account store's journals go to no
// caller; and a name that pointed at a harmless file when the download
// began, then was turned to the store while the caller answered the
// protocol question, sends the harmless file.
TEST_F(Services, ZmodemSendsNoStoreJournalAndTheFileThatWasCheckedNotWhatTheNameBecame) {
    const fs::path dir = board_->dir();
    const std::string users = "TSSUSERS.DAT";
    for (const char* beside : {"-wal", "-shm"})
        ASSERT_TRUE(fs::exists(dir / (users + beside))) << "the running board keeps no " << beside;
    fs::create_symlink(users + "-wal", dir / "WAL.TXT");
    fs::create_hard_link(dir / (users + "-wal"), dir / "WALHARD.TXT");
    fs::create_symlink(users + "-shm", dir / "SHM.TXT");
    auto c = InTermTest("Alice", "Alice-pass");
    for (const char* name : {"WAL.TXT", "WALHARD.TXT", "SHM.TXT"}) {
        SCOPED_TRACE(name);
        c->Line(std::string("get ") + name);
        std::string seen = c->Until("download over.");
        EXPECT_THAT(seen, HasSubstr(std::string("Transfer of ") + name + " failed."));
        EXPECT_THAT(seen, HasSubstr("TermTest: not sent."));
        EXPECT_THAT(seen, Not(HasSubstr("Protocol:")));
    }

    std::string harmless = Binary(20000, 6);
    board_->Write("HARMLESS.BIN", harmless);
    fs::create_symlink("HARMLESS.BIN", dir / "SWAP.BIN");
    fs::create_symlink(users, dir / "SWAP.NEW");
    c->Line("get SWAP.BIN");
    ASSERT_THAT(c->Until("(ENTER: ZMODEM)? "), HasSubstr("Protocol: Z for ZMODEM"));
    fs::rename(dir / "SWAP.NEW", dir / "SWAP.BIN");
    c->Line("");
    ASSERT_THAT(c->Until("now.\r\n"), HasSubstr("Start the ZMODEM download of SWAP.BIN now."));
    size_t mark = c->raw().size();
    EXPECT_EQ(c->Run({"rz", "-b", "-q", "-y"}, caller_, 30), 0);
    EXPECT_THAT(c->RawSince(mark, "download over.", kTransferEnd), HasSubstr("TermTest: sent."));
    std::vector<fs::path> got;
    for (auto& e : fs::directory_iterator(caller_)) got.push_back(e.path());
    ASSERT_EQ(got.size(), 1u);
    std::string received = ReadFile(got[0]);
    EXPECT_EQ(received.rfind("SQLite format 3", 0), std::string::npos) << "the account store went out";
    EXPECT_TRUE(received == harmless) << "sent " << received.size() << " bytes, not the file that was checked";
}

size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// What a caller types as his transfer ends is his next line at the board:
// none of it goes to the board's transfer program, and none of the
// protocol's end becomes input.
TEST_F(Services, KeysTypedAsAZmodemTransferEndsAreTheNextLine) {
    std::string data = Binary(100000, 4);
    board_->Write("DATA.BIN", data);
    std::ofstream(caller_ / "UP.BIN", std::ios::binary) << Binary(50000, 5);
    auto c = InTermTest("Alice", "Alice-pass");
    // A receiver's last header (ZFIN at position 0), and then nothing of
    // the protocol but the sender's "OO" to come.
    const std::string kReceiverEnd = "**\x18" "B0800000000022d\r\x8a";
    struct Case {
        const char* what;
        const char* command;
        std::vector<std::string> program;
        std::string after;
        const char* over;
    } cases[] = {
        {"download, keys right behind the receiver's last header", "get DATA.BIN", {"rz", "-b", "-q", "-y"},
         kReceiverEnd, "download over."},
        {"download, keys as the receiver ends", "get DATA.BIN", {"rz", "-b", "-q", "-y"}, "", "download over."},
        {"upload, keys as the sender ends", "put UP.BIN", {"sz", "-b", "-q", "UP.BIN"}, "", "upload over."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->Line(k.command);
        ASSERT_THAT(c->Until("(ENTER: ZMODEM)? "), Not(""));
        c->Line("");
        ASSERT_THAT(c->Until("now.\r\n"), Not(""));
        size_t mark = c->raw().size();
        TelnetClient::TypeAhead keys{"flag\r\n", k.after};
        EXPECT_EQ(c->Run(k.program, caller_, 30, 0, &keys), 0);
        std::string after = c->RawSince(mark, "flag2=", kTransferEnd);
        ASSERT_THAT(after, Not("")) << "the typed line did not reach the board";
        EXPECT_THAT(after, HasSubstr(" complete.")) << "the transfer itself went wrong";
        size_t over = after.find(k.over), flag = after.find("flag2=");
        EXPECT_LT(over, flag) << "the line was taken before the transfer's end";
        // Once, and nothing of the protocol became a line (the module
        // answers a line it does not know, and an empty one, aloud).
        c->Line("flag");
        ASSERT_THAT(c->Until("flag2="), Not(""));
        std::string since = c->raw().substr(mark);
        EXPECT_EQ(Count(since, "flag2="), 2u) << "the typed line came twice";
        EXPECT_THAT(since, Not(HasSubstr("heard [")));
        EXPECT_THAT(since, Not(HasSubstr("TermTest ready.")));
        for (auto& e : fs::directory_iterator(caller_))
            if (e.path().filename() != "UP.BIN") fs::remove(e.path());
    }
    EXPECT_TRUE(ReadFile(board_->dir() / "RCVD/UP.BIN") == ReadFile(caller_ / "UP.BIN"));
}

TEST_F(Services, OnlyTheSystemOperatorNamesAFileOnTheBoard) {
    board_->Write("DATA.BIN", "board data");
    auto c = InTermTest("Sysop", "board-secret-1");
    c->Line("put REF.BIN");
    c->Until("upload one: ");
    for (const char* bad : {"..\\..\\..\\etc\\passwd", "/etc/passwd", "NOPE.BIN", "DATA.BIN extra", "."}) {
        c->Line(bad);
        EXPECT_THAT(c->Until("upload one: "), HasSubstr(std::string("There is no file ") + bad + " on the board"));
    }
    c->Line("data.bin");
    std::string named = c->Until("upload over.");
    EXPECT_THAT(named, HasSubstr("TermTest: board file [data.bin]."));
    EXPECT_THAT(board_->log(), HasSubstr("named the board's file data.bin"));
}

TEST_F(Services, CallerDroppingMidTransferEndsTheChildAndGetsHisHangup) {
    board_->Write("BIG.BIN", Binary(3 << 20, 4));
    auto c = InTermTest("Alice", "Alice-pass");
    c->Line("get BIG.BIN");
    c->Until("? ");
    c->Line("");
    c->Until("now.\r\n");
    // His line drops after 200 KB have arrived.
    EXPECT_NE(c->Run({"rz", "-b", "-q", "-y"}, caller_, 30, 200000), 0);

    EXPECT_TRUE(Eventually("TERMTEST.LOG", "hangup Alice")) << board_->Read("TERMTEST.LOG");
    std::string trace = board_->Read("TERMTEST.LOG");
    EXPECT_THAT(trace, HasSubstr("download-over Alice"));  // the module heard the end first
    EXPECT_LT(trace.find("download-over Alice"), trace.find("hangup Alice"));
    EXPECT_THAT(board_->log(), HasSubstr("Alice left during the transfer of BIG.BIN"));
    EXPECT_THAT(board_->log(), HasSubstr("ZMODEM download of BIG.BIN for Alice ended: the caller left, "));
    EXPECT_TRUE(ChildrenOf(board_->pid()).empty()) << ChildrenOf(board_->pid())[0];
    EXPECT_TRUE(fs::is_empty(board_->dir() / "TEMP"));

    // He calls again and the board serves him as before.
    auto again = InTermTest("Alice", "Alice-pass");
    again->Line("flag");
    EXPECT_THAT(again->Until("flag2=0"), Not(""));
}

TEST_F(Services, MailCopyIsDeliveredAndReadFromTheMailbox) {
    std::string attachment = Binary(5000, 5);
    board_->Write("ATT.BIN", attachment);
    {
        auto alice = InTermTest("Alice", "Alice-pass");
        alice->Line("mail Bob Greetings ATT.BIN");
        EXPECT_THAT(alice->Until("mailed=1"), Not(""));
    }

    std::string logon;
    auto bob = LogOn("Bob", "Bob-pass", &logon);
    EXPECT_THAT(logon, HasSubstr("*** You have new mail."));
    bob->Line("m");
    std::string list = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(list, HasSubstr("Your mailbox: 1 message(s)."));
    EXPECT_THAT(list, HasSubstr("  1  Alice"));
    EXPECT_THAT(list, HasSubstr("Greetings"));
    bob->Line("1");
    std::string mail = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(mail, HasSubstr("From:    Alice\r\n"));
    EXPECT_THAT(mail, HasSubstr("Subject: Greetings\r\n"));
    EXPECT_THAT(mail, ::testing::ContainsRegex("Date:    [0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\r\n"))
        << "dated as the articles are";
    // The article text's lines are separated by single CRs: each is a line on the terminal.
    EXPECT_THAT(mail, HasSubstr("\r\nFirst line of the mail.\r\nSecond line.\r\n"));
    EXPECT_THAT(mail, HasSubstr("Attachment: ATT.BIN (5000 bytes); A 1 downloads it."));
    bob->Line("2");
    EXPECT_THAT(bob->Until("ENTER leaves)? "), HasSubstr("There is no choice \"2\""));

    bob->Line("A 1");
    bob->Until("? ");
    bob->Line("");
    bob->Until("now.\r\n");
    size_t mark = bob->raw().size();
    EXPECT_EQ(bob->Run({"rz", "-b", "-q", "-y"}, caller_, 30), 0);
    EXPECT_THAT(bob->RawSince(mark, "ENTER leaves)? ", kTransferEnd), HasSubstr("Transfer of ATT.BIN complete."));
    std::vector<fs::path> got;
    for (auto& e : fs::directory_iterator(caller_)) got.push_back(e.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(ReadFile(got[0]) == attachment) << "the attachment differs";

    bob->Line("D 1");
    EXPECT_THAT(bob->Until(kMenuPrompt), HasSubstr("Message 1 deleted."));
    bob->Line("M");
    EXPECT_THAT(bob->Until("ENTER leaves)? "), HasSubstr("Your mailbox is empty."));
    bob->Line("");
    bob->Until(kMenuPrompt);
    bob->Line("G");
    EXPECT_TRUE(bob->ClosedByHost());

    // Read mail is not announced again.
    auto later = LogOn("Bob", "Bob-pass", &logon);
    EXPECT_THAT(logon, Not(HasSubstr("new mail")));

    // A clean stop closes the mail store: its journal is folded back in.
    EXPECT_EQ(board_->Signal(SIGTERM), 0);
    EXPECT_TRUE(fs::exists(board_->dir() / "TSSMAIL.DAT"));
    EXPECT_FALSE(fs::exists(board_->dir() / "TSSMAIL.DAT-wal"));
}

// A caller writes a mail from his mailbox, empty as it is: the receiver
// (checked), the subject, the text in the line editor.  The other finds it
// announced at his logon and reads it line for line.
TEST_F(Services, CallerWritesAMailThatTheOtherIsToldOfAndReads) {
    auto alice = LogOn("Alice", "Alice-pass");
    alice->Line("M");
    EXPECT_THAT(alice->Until("ENTER leaves)? "), HasSubstr("Your mailbox is empty."));
    alice->Line("W");
    alice->Until("Write to (User-ID, ENTER gives up): ");
    alice->Line("Nobody");
    EXPECT_THAT(alice->Until("ENTER gives up): "), HasSubstr("There is no user Nobody on this board."));
    alice->Line("bob");
    alice->Until("Subject (1 to 50 characters, ENTER gives up): ");
    alice->Line(std::string(51, 's'));
    EXPECT_THAT(alice->Until("ENTER gives up): "), HasSubstr("A subject has at most 50 characters; yours has 51."));
    alice->Line("Lunch on Friday");
    alice->Until("  1: ");
    alice->Line("Shall we meet at noon?");
    alice->Until("  2: ");
    alice->Line("Bring the harbour timetable.");
    alice->Until("  3: ");
    alice->Line("/S");
    EXPECT_THAT(alice->Until("ENTER leaves)? "), HasSubstr("Your mail to Bob is sent."));

    // An abandoned one is not sent.
    alice->Line("w");
    alice->Until("ENTER gives up): ");
    alice->Line("Bob");
    alice->Until("ENTER gives up): ");
    alice->Line("Never mind");
    alice->Until("  1: ");
    alice->Line("draft");
    alice->Until("  2: ");
    alice->Line("/A");
    EXPECT_THAT(alice->Until("ENTER leaves)? "), HasSubstr("The mail was not sent."));
    alice->Line("");
    alice->Until(kMenuPrompt);

    std::string logon;
    auto bob = LogOn("Bob", "Bob-pass", &logon);
    EXPECT_THAT(logon, HasSubstr("*** You have new mail."));
    bob->Line("M");
    std::string list = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(list, HasSubstr("Your mailbox: 1 message(s)."));
    EXPECT_THAT(list, HasSubstr("Lunch on Friday"));
    EXPECT_THAT(list, Not(HasSubstr("Never mind")));
    bob->Line("1");
    std::string mail = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(mail, HasSubstr("From:    Alice\r\n"));
    EXPECT_THAT(mail, HasSubstr("Subject: Lunch on Friday\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\nShall we meet at noon?\r\nBring the harbour timetable.\r\n"));
    EXPECT_THAT(board_->log(), HasSubstr("mail from Alice to Bob"));
}

// Bob types all the while Alice's mail goes out step by step (its file is
// read a piece per step); the mail he then finds is the whole of it, stored
// once.
TEST_F(Services, StepwiseMailLetsOthersRunBetweenItsStepsAndArrivesWhole) {
    board_->Write("ATT.BIN", Binary(300000, 6));
    auto bob = InTermTest("Bob", "Bob-pass");
    auto alice = InTermTest("Alice", "Alice-pass");
    bob->Line("ping");
    ASSERT_THAT(bob->Until("heard [ping]"), Not(""));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread typing([&] {
        while (!stop) {
            bob->Line("ping");
            if (bob->Until("heard [ping]").empty()) return;
            ++answered;
        }
    });
    alice->Line("smail Bob Stepwise ATT.BIN");
    std::string done = alice->Until("lines of others between\r\n");
    stop = true;
    typing.join();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(done, m, std::regex("mailed stepwise: ([0-9]+) steps, ([0-9]+) lines"))) << done;
    EXPECT_GT(std::stoi(m[1]), 1) << "the send took a single step";
    EXPECT_GT(std::stoi(m[2]), 0) << "no line of another caller was handled between the steps (" << answered
                                  << " of Bob's were answered meanwhile)";

    bob->Line("x");
    bob->Until(kMenuPrompt);
    bob->Line("m");
    std::string list = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(list, HasSubstr("Your mailbox: 1 message(s)."));
    EXPECT_THAT(list, HasSubstr("Stepwise"));
    bob->Line("1");
    std::string mail = bob->Until("ENTER leaves)? ");
    EXPECT_THAT(mail, HasSubstr("From:    Alice\r\n"));
    EXPECT_THAT(mail, HasSubstr("Subject: Stepwise\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\nFirst line of the mail.\r\nSecond line.\r\n"));
    EXPECT_THAT(mail, HasSubstr("Attachment: ATT.BIN (300000 bytes)"));
}

// Alice pastes a long text and reads nothing of what comes back: the host
// holds her output up to its limit, then lets her go; Bob is served meanwhile
// and afterwards, and she can call again.
TEST_F(Services, CallerWhoReadsNoOutputIsCutOffAtTheLimitWhileOthersAreServed) {
    auto bob = InTermTest("Bob", "Bob-pass");
    auto alice = InTermTest("Alice", "Alice-pass");
    std::string block;
    for (int i = 0; i < 1000; ++i) block += std::string(200, 'a') + "\r\n";
    std::thread paste([&] {
        // Up to 20 MB of lines; sending fails at once after the host closed.
        for (int i = 0; i < 100; ++i) alice->SendRaw(block);
    });
    bob->Line("ping");
    EXPECT_THAT(bob->Until("heard [ping]"), Not(""));
    bool cut = Eventually("tessera.log", "output not read, disconnected", 15);
    paste.join();
    ASSERT_TRUE(cut) << board_->log();
    EXPECT_TRUE(alice->ClosedByHost());
    EXPECT_TRUE(Eventually("TERMTEST.LOG", "hangup Alice"));
    EXPECT_TRUE(board_->running());

    bob->Line("pong");
    EXPECT_THAT(bob->Until("heard [pong]"), Not(""));
    auto again = InTermTest("Alice", "Alice-pass");
    again->Line("flag");
    EXPECT_THAT(again->Until("flag2=0"), Not(""));
}

// Her line drops while she is in the editor with a line typed: the module
// hears the hang-up and no completion, and her next call starts afresh.
TEST_F(Services, CallerDroppingInTheEditorGetsHisHangupAndNothingIsSaved) {
    auto bob = InTermTest("Bob", "Bob-pass");
    auto alice = InTermTest("Alice", "Alice-pass");
    alice->Line("edit");
    alice->Until("  3: ");
    alice->Line("half of a third line");
    ASSERT_THAT(alice->Until("  4: "), Not(""));
    alice->Close();

    EXPECT_TRUE(Eventually("TERMTEST.LOG", "hangup Alice")) << board_->Read("TERMTEST.LOG");
    EXPECT_THAT(board_->Read("TERMTEST.LOG"), Not(HasSubstr("edit-saved")));
    EXPECT_TRUE(Eventually("tessera.log", ": Alice left"));
    bob->Line("ping");
    EXPECT_THAT(bob->Until("heard [ping]"), Not(""));

    // The same channel again: her lines reach the menu, not an editor left over.
    auto again = InTermTest("Alice", "Alice-pass");
    again->Line("edit");
    EXPECT_THAT(again->Until("  3: "), HasSubstr("  1: first line\r\n  2: second line\r\n"));
    again->Line("/S");
    EXPECT_THAT(again->Until("]\r\n"), HasSubstr("edit saved: [first line|second line]"));
}

// A caller who starts his XMODEM sender by hand after reading "Start the
// ... upload now" has let the receiver's first request go to his screen;
// the board asks again, so the upload starts when he does.
TEST_F(Services, XmodemUploadStartedByHandAfterTheFirstRequestStillStarts) {
    std::string blocks = Binary(32 * 1024, 5);
    std::ofstream(caller_ / "late.bin", std::ios::binary) << blocks;
    auto c = InTermTest("Alice", "Alice-pass");
    c->Line("put LATE.BIN");
    c->Until("? ");
    c->Line("x");
    c->Until("now.\r\n");
    EXPECT_THAT(c->Until("C"), Not("")) << "the receiver's first request";
    // His program is not running yet: what comes now also reaches his screen.
    // The board says it again half a second on.
    EXPECT_THAT(board_->MoveClock(std::chrono::milliseconds(500)), HasSubstr("moved on"));
    EXPECT_THAT(c->Until("C", 3), Not("")) << "the request was not repeated";
    size_t mark = c->raw().size();
    EXPECT_EQ(c->Run({"sx", "-k", "-b", "-q", "late.bin"}, caller_, 30), 0);
    EXPECT_THAT(c->RawSince(mark, "upload over.", kTransferEnd), HasSubstr("received RCVD\\LATE.BIN"));
    EXPECT_TRUE(board_->Read("RCVD/LATE.BIN") == blocks) << "the XMODEM upload differs";
}

// The transfer idle limit (11 s here) counts only what comes from the
// caller during an upload: the receiver's own requests do not keep a
// stalled upload alive, and the limit holds to the second.
class StallingServices : public Services {
protected:
    std::string Config() const override { return "TransferIdle=11\n"; }
};

TEST_F(StallingServices, StalledUploadEndsAtTheIdleLimitAndTheCallerIsTold) {
    auto c = InTermTest("Alice", "Alice-pass");
    c->Line("put STALL.BIN");
    c->Until("? ");
    c->Line("z");
    c->Until("now.\r\n");
    // He never starts his program.  The receiver runs once its first
    // request (ZRINIT) is out; the board's time then passes the limit at once.
    EXPECT_THAT(c->Until("\x18" "B01"), Not("")) << "the receiver's first request";
    EXPECT_THAT(board_->MoveClock(std::chrono::seconds(10)), HasSubstr("moved on"));
    EXPECT_THAT(c->Collect(0.1), Not(HasSubstr("stopped")));
    EXPECT_THAT(board_->MoveClock(std::chrono::seconds(2)), HasSubstr("moved on"));
    std::string after = c->Until("upload over.");
    EXPECT_THAT(after, HasSubstr("Transfer of STALL.BIN stopped:\r\nnothing came from your side for 11 seconds."));
    EXPECT_THAT(after, HasSubstr("TermTest: upload failed."));
    EXPECT_THAT(board_->log(), HasSubstr("ZMODEM upload of STALL.BIN for Alice ended: stalled"));
    c->Line("flag");
    EXPECT_THAT(c->Until("flag2="), Not("")) << "the caller's typing works again";
}

class LockingServices : public Services {
protected:
    std::string Config() const override { return "LoginAttempts=3\nAddressFailures=2\n"; }
};

// Two failures from one address lock it: the call that made them is ended,
// the next call from there is refused, a call from another address is not,
// and a caller already on from the locked address goes on.
TEST_F(LockingServices, AddressIsLockedAfterRepeatedFailuresAndOnlyThatAddress) {
    auto bob = InTermTest("Bob", "Bob-pass");
    TelnetClient c;
    // The delay after a wrong password passes in board time.
    auto afterTheDelay = [&](const char* text) {
        std::string got;
        for (int i = 0; i < 20 && (got = c.Until(text, 0.02)).empty(); ++i) board_->MoveClock(std::chrono::milliseconds(250));
        return got;
    };
    ASSERT_TRUE(c.Connect(board_->port()));
    c.Until("User-ID: ");
    c.Line("Alice");
    c.Until("Password: ");
    c.Line("wrong-1");
    EXPECT_THAT(afterTheDelay("User-ID: "), HasSubstr("do not match"));
    c.Line("Alice");
    c.Until("Password: ");
    c.Line("wrong-2");
    std::string locked = afterTheDelay("later.");
    EXPECT_THAT(locked, HasSubstr("Too many failed logons from your address"));
    EXPECT_THAT(locked, Not(HasSubstr("User-ID: ")));
    EXPECT_TRUE(c.ClosedByHost());

    TelnetClient next;
    ASSERT_TRUE(next.Connect(board_->port()));
    std::string refused = next.Until("later.");
    EXPECT_THAT(refused, HasSubstr("Too many failed logons from your address"));
    EXPECT_THAT(refused, Not(HasSubstr("User-ID: ")));
    EXPECT_TRUE(next.ClosedByHost());

    EXPECT_THAT(CallFrom("127.0.0.2", board_->port(), "User-ID: "), HasSubstr("User-ID: "));
    bob->Line("ping");
    EXPECT_THAT(bob->Until("heard [ping]"), Not(""));
}

class CharacterServices : public Services {
protected:
    void InstallMore() override { board_->Install(STRTEST_MDF, STRTEST_SO); }
};

// A thread waiting for one character takes the key alone, unechoed; what
// follows it in the same packet is a line again.  Others are served while it
// waits, and a caller who drops while it waits leaves the board running.
TEST_F(CharacterServices, ThreadWaitingForACharacterTakesOneKeyAndTheRestIsALine) {
    auto bob = InTermTest("Bob", "Bob-pass");
    auto alice = LogOn("Alice", "Alice-pass");
    alice->Line("Strtest");
    ASSERT_THAT(alice->Until("Strtest menu for Alice (0)\r\n"), Not(""));

    alice->Line("getchar");
    alice->Until("getchar\r\n");  // the echo: the line has been taken
    bob->Line("ping");
    EXPECT_THAT(bob->Until("heard [ping]"), Not(""));
    alice->SendRaw("Z");
    EXPECT_EQ(alice->Until("got Z\r\n"), "got Z\r\n");
    EXPECT_THAT(alice->Until("(1)\r\n"), HasSubstr("Strtest menu for Alice (1)"));

    alice->Line("getchar");
    alice->Until("getchar\r\n");
    alice->SendRaw("Qhello\r\n");
    // The key unechoed; the rest echoed as a line and handed over as one.
    EXPECT_EQ(alice->Until("heard: hello (3)\r\n"),
              "got Q\r\nStrtest menu for Alice (2)\r\nhello\r\nAlice heard: hello (3)\r\n");

    alice->Line("getchar");
    alice->Until("getchar\r\n");
    alice->Close();
    EXPECT_TRUE(Eventually("tessera.log", ": Alice left"));
    bob->Line("pong");
    EXPECT_THAT(bob->Until("heard [pong]"), Not(""));
    EXPECT_TRUE(board_->running());
}

}  // namespace
