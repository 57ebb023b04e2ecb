// End to end: the real board (`tessera` with TALVO.DLL) and tslink, as the
// client does it: a full creation (header, rich-text upload, text,
// attachment upload), the list walk, the header, the text, the downloads
// byte for byte, the deletion; and the logon notice of an editor with new
// articles.
#include <term/board_process.hpp>

#include "client_tool.hpp"

#include <cslink/client.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <regex>
#include <thread>

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kPassword = "e2e password 9";

using e2e::ToolRun;

class ClientEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        for (const char* id : {"Writer", "Other"}) {
            auto r = board.Command({"user", "add", id, "--keys", "NEWSEDIT", "--password-stdin"}, std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        auto r = board.Command({"user", "add", "Reader", "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        r = board.Command({"user", "add", "Boss", "--keys", "NEWSEDIT SYSOP", "--password-stdin"}, std::string(kPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(board.Start("sysop password 1")) << board.Read("tessera.log");
        std::string log = board.Read("tessera.log");
        auto found = e2e::ClientPort(log);
        ASSERT_TRUE(found) << log;
        port = *found;
    }

    ToolRun Tslink(const std::string& user, const std::vector<std::string>& args) {
        return e2e::RunTslink(port, user, kPassword, args, (board.dir() / "tslink.out").string(),
                              (board.dir() / "tslink.err").string());
    }

    std::string Local(const std::string& name, const std::string& contents) {
        std::string path = (board.dir() / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // An ArticleHeader as the client sends it, with a rich-text copy.
    static std::string Header(const char* topic, const char* attachName, int16_t number = 0, bool direct = true,
                              bool shown = true) {
        return e2e::ArticleHeader(topic, attachName, {.number = number, .direct = direct, .shown = shown, .rtf = true});
    }

    // A new article by `user`; its number.
    int NewArticle(const std::string& user, const std::string& head) {
        ToolRun r = Tslink(user, {"send-record", "sau:newarticle", Local("head.bin", head)});
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("Article added ([0-9]{8})"))) {
            ADD_FAILURE() << r.out << r.err;
            return 0;
        }
        return std::stoi(m[1]);
    }

    // The SSH door makes its host keys, which are no more a caller's than the accounts.
    tessera::test::BoardProcess board{"LoginDelay=0\nSshPort=any\nSshAddress=127.0.0.1\nSshLegacy=yes\n"};
    int port = 0;
};

// The campaign's paths over the real listener: the text answer of a request
// that is no file transfer, pointer attachments an editor built (upload a
// file holding a path, then clear Direct), and those a holder of the key
// SYSOP built, to the host's stores in any case, with a short name, "..\"
// and absolute paths.
TEST_F(ClientEndToEnd, NoCallerDownloadsTheBoardsStoresOrFilesAnEditorPointsAt) {
    // A hidden article's attachment: no reader may have it.
    int hidden = NewArticle("Writer", Header("Hidden", "SECRET.TXT", 0, true, false));
    ASSERT_GT(hidden, 0);
    ToolRun r = Tslink("Writer", {"upload", "sauf:articleul " + std::to_string(hidden), Local("s.txt", "hidden bytes")});
    ASSERT_EQ(r.out, "Write ok\nUpload successful\n") << r.err;
    const std::string hiddenFile = "TALVO\\" + std::to_string(hidden) + ".ATT";
    const std::string accounts = board.Read("TSSUSERS.DAT");
    ASSERT_FALSE(accounts.empty());
    // Harmless names, made in the board's directory, for what the database
    // keeps beside its stores.
    namespace fs = std::filesystem;
    for (const char* beside : {"TSSUSERS.DAT-wal", "TSSUSERS.DAT-shm", "TALVOART.DAT-wal"})
        ASSERT_TRUE(fs::exists(board.dir() / beside)) << beside;
    fs::create_symlink("TSSUSERS.DAT-wal", board.dir() / "NOTES1.TXT");
    fs::create_hard_link(board.dir() / "TSSUSERS.DAT-wal", board.dir() / "NOTES2.TXT");
    fs::create_symlink("TSSUSERS.DAT-shm", board.dir() / "NOTES3.TXT");
    fs::create_hard_link(board.dir() / "TALVOART.DAT-wal", board.dir() / "NOTES4.TXT");
    for (const char* key : {"SSHHOST.KEY", "SSHHOSTR.KEY"}) ASSERT_TRUE(fs::exists(board.dir() / key)) << key;
    fs::create_hard_link(board.dir() / "SSHHOST.KEY", board.dir() / "NOTES5.TXT");
    const std::string hostKey = board.Read("SSHHOST.KEY");

    enum Expect { Refused, TheUploadItself, TheTarget };
    struct Case {
        const char* maker;   // who builds the pointer; null: the path is an article's text
        std::string target;
        Expect expect;
    } cases[] = {
        {nullptr, "TSSUSERS.DAT", Refused},
        {nullptr, "VAVIVA.CFG", Refused},
        {nullptr, "TALVOUSR.DAT", Refused},
        {nullptr, hiddenFile, Refused},
        {"Writer", "TSSUSERS.DAT", TheUploadItself},
        {"Writer", "tssusers.dat", TheUploadItself},
        {"Writer", "VAVIVA.CFG", TheUploadItself},
        {"Writer", "TALVOART.DAT", TheUploadItself},
        {"Writer", hiddenFile, TheUploadItself},
        {"Writer", "..\\..\\..\\etc\\passwd", TheUploadItself},
        {"Boss", hiddenFile, TheTarget},
        {"Boss", "TSSUSERS.DAT", Refused},
        {"Boss", "TsSuSeRs.dAt", Refused},
        {"Boss", "TSSUSE~1.DAT", Refused},
        {"Boss", "TSSUSERS.DAT-wal", Refused},
        {"Boss", "NOTES1.TXT", Refused},
        {"Boss", "NOTES2.TXT", Refused},
        {"Boss", "NOTES3.TXT", Refused},
        {"Boss", "notes4.txt", Refused},
        {"Boss", "TALVO\\..\\TSSUSERS.DAT", Refused},
        {"Boss", "VAVIVA.CFG", Refused},
        {"Boss", "TSSMAIL.DAT", Refused},
        {"Boss", "TALVOART.DAT", Refused},
        {"Boss", "talvousr.dat", Refused},
        {"Boss", "TSSCTL.SOK", Refused},
        {"Boss", "TSSRUN.LCK", Refused},
        {"Boss", "SSHHOST.KEY", Refused},
        {"Boss", "sshhostr.key", Refused},
        {"Boss", "NOTES5.TXT", Refused},
        {"Writer", "SSHHOST.KEY", TheUploadItself},
        {"Boss", "..\\..\\..\\etc\\passwd", Refused},
        {"Boss", "/etc/passwd", Refused},
        {"Boss", (board.dir() / "TSSUSERS.DAT").string(), Refused},
        {"Boss", "C:\\TSSUSERS.DAT", Refused},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maker ? c.maker : "article text") + " -> " + c.target);
        std::string back = (board.dir() / ("back" + std::to_string(++row))).string();
        if (!c.maker) {
            int n = NewArticle("Writer", Header("Text names a file", ""));
            r = Tslink("Writer", {"send-text", "sau:newarticletext " + std::to_string(n), Local("t.txt", c.target + "\xec")});
            ASSERT_EQ(r.out, "Text received\n") << r.err;
            r = Tslink("Reader", {"download", "sau:articletext " + std::to_string(n), back});
        } else {
            std::string n = std::to_string(NewArticle(c.maker, Header("Pointer", "POINTER.TXT")));
            r = Tslink(c.maker, {"upload", "sauf:articleul " + n, Local("p.txt", c.target)});
            ASSERT_EQ(r.out, "Write ok\nUpload successful\n") << r.err;
            r = Tslink(c.maker, {"send-record", "sau:articlemodify",
                                 Local("m.bin", Header("Pointer", "POINTER.TXT", static_cast<int16_t>(std::stoi(n)), false))});
            ASSERT_EQ(r.out, "Article updated\n") << r.err;
            r = Tslink("Reader", {"download", "sauf:articledl " + n, back});
        }
        bool got = std::filesystem::exists(back);
        std::string bytes = got ? tessera::test::ReadFile(back) : std::string();
        switch (c.expect) {
        case Refused:
            EXPECT_FALSE(got) << r.out << "\nsent " << bytes.size() << " bytes";
            EXPECT_NE(r.status, 0) << r.out;
            break;
        case TheUploadItself:
            EXPECT_EQ(bytes, c.target) << r.out;
            break;
        case TheTarget:
            EXPECT_EQ(bytes, "hidden bytes") << r.out;
            break;
        }
        EXPECT_TRUE(bytes.find(accounts.substr(0, 64)) == std::string::npos) << "the account store went out";
        EXPECT_TRUE(bytes.find(hostKey.substr(40, 64)) == std::string::npos) << "the SSH host key went out";
    }

    // Rich text only for a stored article: no file is left for a number no
    // article has.
    for (std::string number : {"-1", "0", "-32768", "30000"}) {
        SCOPED_TRACE(number);
        r = Tslink("Writer", {"upload", "sauf:articlertf " + number, Local("x.rtf", "{\\rtf1 x}")});
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("Refused:"));
        EXPECT_FALSE(std::filesystem::exists(board.dir() / "TALVO" / (number + ".RTF")));
    }
}

TEST_F(ClientEndToEnd, CreationWalkReadDownloadAndDeletionAsTheClientDoesThem) {
    ToolRun r = Tslink("Writer", {"send-record", "sau:newarticle", Local("head.bin", Header("Hello from the wire", "NOTES.TXT"))});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Article added ([0-9]{8})"))) << r.out;
    int number = std::stoi(m[1]);
    std::string n = std::to_string(number);

    std::string rtf = "{\\rtf1\\ansi Hello {\\b bold}\\par}";
    r = Tslink("Writer", {"upload", "sauf:articlertf " + n, Local("a.rtf", rtf)});
    EXPECT_EQ(r.out, "Write ok\nUpload successful\n") << r.err;
    // The client's end marker, the character of code 236, is UTF-8 to
    // tslink and still byte 236 when it reaches the module.
    r = Tslink("Writer", {"send-text", "sau:newarticletext " + n, Local("a.txt", "Line one\rLine two \xc3\xac")});
    EXPECT_EQ(r.out, "Text received\n") << r.err;
    std::string attachment;
    for (int i = 0; i < 150000; ++i) attachment.push_back(static_cast<char>(i % 251));
    r = Tslink("Writer", {"upload", "sauf:articleul " + n, Local("notes.bin", attachment)});
    EXPECT_EQ(r.out, "Write ok\nUpload successful\n") << r.err;

    // The article records come with named fields: texts without padding,
    // flags as booleans, the date both as ISO 8601 and as the date value.
    r = Tslink("Other", {"--json", "stream", "sau:article 000000000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"record\":\"ArticleTopic\","));
    EXPECT_THAT(r.out, HasSubstr("\"length\":44,\"values\":{\"Number\":" + n + ",\"Topic\":\"Hello from the wire\",\"New\":true}"));
    EXPECT_THAT(r.out, HasSubstr("{\"summary\":{\"records\":"));
    EXPECT_THAT(r.out, Not(HasSubstr("dynapak")));
    r = Tslink("Other", {"stream", "sau:article 000000000"});
    EXPECT_THAT(r.out, HasSubstr("End of the stream: "));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("dynapak")));
    r = Tslink("Other", {"request", "sau:articlehead " + n});
    EXPECT_THAT(r.out, HasSubstr("@46 chars \"Hello from the wire"));
    r = Tslink("Other", {"--json", "request", "sau:articlehead " + n});
    EXPECT_THAT(r.out, HasSubstr("\"record\":\"ArticleHeader\""));
    EXPECT_THAT(r.out, HasSubstr("\"Number\":" + n + ","));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\"Created\":\"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\","
                                                    "\"CreatedValue\":[0-9]{5}(\\.[0-9]+)?,")))
        << r.out;
    EXPECT_THAT(r.out, HasSubstr("\"Direct\":true,\"ClassAccess\":false,\"Permanent\":false,\"Email\":false,"
                                 "\"ShowCS\":true,\"ShowAA\":true,\"RTFAvailable\":true,\"Lifetime\":10,"));
    EXPECT_THAT(r.out, HasSubstr("\"ClassKey\":\"(NONE)\",\"Topic\":\"Hello from the wire\",\"From\":\"Writer\","
                                 "\"AttachName\":\"NOTES.TXT\"}"));
    r = Tslink("Other", {"request", "sau:articletext " + n});
    EXPECT_EQ(r.out, "Line one\r\nLine two \n");

    std::string back = (board.dir() / "back.bin").string();
    r = Tslink("Other", {"download", "sauf:articledl " + n, back});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(board.Read("back.bin"), attachment);
    r = Tslink("Other", {"download", "sauf:getarticlertf " + n, (board.dir() / "back.rtf").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(board.Read("back.rtf"), rtf);

    r = Tslink("Writer", {"request", "sau:delarticle " + n});
    EXPECT_EQ(r.out, "Article deleted!\n");
    // The module refuses the download of a deleted article: said as such.
    r = Tslink("Other", {"download", "sauf:articledl " + n, back + "2"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr("Refused: the module did not serve this request"));
    EXPECT_THAT(r.out, Not(HasSubstr("not found")));
    EXPECT_FALSE(std::filesystem::exists(back + "2"));
    r = Tslink("Other", {"request", "sau:anyarticle"});
    EXPECT_EQ(r.status, 3);
}

// What uploads cut off by a stop of the board had received goes at the next
// start, and so do pending uploads of articles never saved; the files they
// were to replace, and files merely named alike, stay.
TEST_F(ClientEndToEnd, UploadsLeftHalfWrittenAreRemovedAtStart) {
    namespace fs = std::filesystem;
    board.Signal(SIGKILL);  // a stop that tidies nothing up
    fs::create_directories(board.dir() / "TALVO");
    struct File {
        const char* name;
        bool stays;
    } files[] = {
        {"TALVO/.3.NEW.upload-3-1", false},
        {"TALVO/.12.ATT.upload-2-17", false},
        {"TALVO/.12.RTF.upload-2-18", false},
        {".TS.upload-1-1", false},
        {"TALVO/3.NEW", false},  // a whole pending upload, for an article no session makes any more
        {"TALVO/12.ATT", true},
        {"TALVO/.12.ATT.upload-", true},
        {"TALVO/.12.ATT.upload-x-1", true},
        {"TALVO/12.ATT.upload-2-17", true},
    };
    for (const File& f : files) board.Write(f.name, "bytes");
    ASSERT_TRUE(board.Start("sysop password 1")) << board.Read("tessera.log");
    // The board says it listens before it tidies up (its loop, and so every
    // caller, waits for the tidying): wait for the four removals it logs.
    auto removals = [&] {
        std::string log = board.run();
        int n = 0;
        for (size_t at = log.find("removed "); at != std::string::npos; at = log.find("removed ", at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 400 && removals() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const File& f : files) EXPECT_EQ(fs::exists(board.dir() / f.name), f.stays) << f.name;
    EXPECT_THAT(board.run(), HasSubstr("removed TALVO/.3.NEW.upload-3-1, what an upload that never ended had received"));
}

TEST_F(ClientEndToEnd, AnEditorIsToldOfNewArticlesAtLogon) {
    ToolRun r = Tslink("Other", {"notice"});
    EXPECT_EQ(r.out, "(no notice)\n");
    r = Tslink("Writer", {"send-record", "sau:newarticle", Local("head.bin", Header("News for others", ""))});
    ASSERT_THAT(r.out, HasSubstr("Article added"));
    r = Tslink("Other", {"notice"});
    EXPECT_EQ(r.out, "There is a new Tidings article!\n") << r.err;
}

TEST_F(ClientEndToEnd, ShutdownOfTheBoardReachesEveryClient) {
    auto connected = cslink::Client::Connect("127.0.0.1", port, 10);
    ASSERT_TRUE(connected) << connected.status().message();
    auto& c = *connected;
    std::string password = kPassword;
    base::Status in = c->Login("Other", password);
    ASSERT_TRUE(in.ok()) << in.message();
    auto startup = c->Request("TALVO", "sau:startup");
    ASSERT_TRUE(startup) << startup.status().message();
    EXPECT_EQ(startup->data, "2.03");
    EXPECT_EQ(board.Signal(SIGTERM), 0);
    auto m = c->Receive();
    ASSERT_TRUE(m) << m.status().message();
    ASSERT_TRUE(std::holds_alternative<cslink::ShutdownMsg>(*m));
    EXPECT_EQ(std::get<cslink::ShutdownMsg>(*m).text, "Session shutdown");
}

}  // namespace
