// Tidings end to end through telnet: the real board (`tessera` with
// TALVO.DLL), an editor and a reader on connections of their own, and the
// attachment carried by lrzsz both ways.  The editor creates an article with
// an uploaded file, the reader lists it, reads it and downloads the file, the
// editor deletes it and the removal log keeps what was removed.
#include "board_process.hpp"
#include "telnet_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using tessera::test::Binary;
using tessera::test::BoardProcess;
using tessera::test::ReadFile;
using tessera::test::TelnetClient;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "telnet e2e 7";
constexpr const char* kMenuPrompt = "Your choice";
constexpr const char* kEditorPrompt = "Tidings (L,R,N,P,U,A,M,W,D,?,X):";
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
    Caller(std::string id, int port) : id_(std::move(id)) {
        if (!telnet_.Connect(port)) throw std::runtime_error(id_ + " could not connect to port " + std::to_string(port));
    }

    // What arrived up to and including `text`, without colour sequences.
    std::string Await(std::string_view text, double seconds = kPromptWait) {
        std::string got = telnet_.Until(text, seconds);
        if (got.empty())
            throw std::runtime_error(id_ + " waited " + std::to_string(seconds) + " s for \"" + std::string(text) +
                                     "\"; what came instead:\n" + Shown(telnet_.Collect(0.2)));
        return Plain(got);
    }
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
        ASSERT_TRUE(board_.Start("sysop password 7")) << board_.log();
        editorDir_ = board_.dir() / "caller-editor";
        readerDir_ = board_.dir() / "caller-reader";
        fs::create_directory(editorDir_);
        fs::create_directory(readerDir_);
    }
    void TearDown() override {
        if (HasFailure() && !board_.log().empty()) std::cerr << "board log:\n" << board_.log();
    }

    BoardProcess board_{"LoginDelay=0\n"};
    fs::path editorDir_, readerDir_;
};

TEST_F(TidingsOverTelnet, ArticleWithAttachmentIsCreatedReadDownloadedAndDeleted) {
    const std::string topic = "Harbour timetable for the winter";
    const std::string attachment = Binary(150000, 7);
    std::ofstream(editorDir_ / "winter.bin", std::ios::binary) << attachment;

    // The editor creates the article; its text through the host's editor,
    // its file by ZMODEM upload.
    Caller editor("Editor", board_.port());
    editor.LogOn();
    EXPECT_THAT(editor.Answer("Tidings", kEditorPrompt), HasSubstr("Article 0: (No Article)"));
    EXPECT_THAT(editor.Answer("A", "Topic (1 to 39 characters, X to give up):"), HasSubstr("New article"));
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
    editor.Answer("N", "Lifetime in days (1 to 365, ENTER for the default, ? for help, X to give up):");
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
