// End to end: the real board (`tessera` with TALVO.DLL) and tslink, as the
// client does it: a full creation (header, rich-text upload, text,
// attachment upload), the list walk, the header, the text, the downloads
// byte for byte, the deletion; and the logon notice of an editor with new
// articles.
#include "../term/board_process.hpp"

#include <cslink/client.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

using testing::HasSubstr;
using testing::Not;

namespace {

// Shared by both users: SetUp gives it to the board on standard input, and Tslink passes it to the
// tool in the environment.
constexpr const char* kPassword = "e2e password 9";

// status is the exit code, or -1 when the tool did not exit by itself. 98 and 99 come from the
// child in Tslink when it could not run the tool or redirect its output.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a real board process for each test and drives it through the tool. The module and both
// users have to be in place before the board starts.
class ClientEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        for (const char* id : {"Writer", "Other"}) {
            // The newline ends the password that the command reads from standard input.
            auto r = board.Command({"user", "add", id, "--keys", "NEWSEDIT", "--password-stdin"}, std::string(kPassword) + "\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        ASSERT_TRUE(board.Start("sysop password 1")) << board.Read("tessera.log");
        std::smatch m;
        std::string log = board.Read("tessera.log");
        // The port is taken from the board's log, so the tests do not rely on a fixed number; the
        // pattern skips the address before it.
        ASSERT_TRUE(std::regex_search(log, m, std::regex("client/server callers on [^ ]+ port ([0-9]+)"))) << log;
        port = std::stoi(m[1]);
    }

    // Runs the tool once and waits for its end. Each call is a process with its own connection, so
    // what carries over from one to the next is what the board has kept. The two output files are
    // overwritten every time and are therefore read before returning.
    ToolRun Tslink(const std::string& user, const std::vector<std::string>& args) {
        std::string outFile = (board.dir() / "tslink.out").string(), errFile = (board.dir() / "tslink.err").string();
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> all = {TSLINK_BIN, "--port", std::to_string(port), "--user", user};
            all.insert(all.end(), args.begin(), args.end());
            // execv wants writable pointers and a null at the end. They point into the strings of
            // all, which must not change after this.
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            setenv("TSLINK_PASSWORD", kPassword, 1);
            // Removed so that a value in the tester's own environment cannot alter the run.
            unsetenv("TSLINK_APP");
            // The child leaves with _exit on failure, so that it does not flush buffers or run
            // exit handlers it inherited from the test process.
            if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr)) _exit(99);
            execv(TSLINK_BIN, argv.data());
            _exit(98);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, board.Read("tslink.out"), board.Read("tslink.err")};
    }

    std::string Local(const std::string& name, const std::string& contents) {
        std::string path = (board.dir() / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // An ArticleHeader as the client sends it: little-endian, blank-padded.
    static std::string Header(const char* topic, const char* attachName) {
        // 129 bytes is the end of the last field, 116 + 13. Bytes that no call below sets, such as
        // 0 to 17, stay zero.
        std::string h(129, '\0');
        // Low byte first: 10 is stored as 0a 00 and -1 as ff ff.
        auto put16 = [&](int at, int16_t v) {
            h[at] = static_cast<char>(v & 0xff);
            h[at + 1] = static_cast<char>((v >> 8) & 0xff);
        };
        // Cuts a long text at the field's width and fills a short one with blanks: "NOTES.TXT" in
        // 13 bytes gets four blanks and no closing zero.
        auto text = [&](int at, int width, const char* s) {
            std::string field(static_cast<size_t>(width), ' ');
            memcpy(field.data(), s, std::min<size_t>(strlen(s), static_cast<size_t>(width)));
            memcpy(h.data() + at, field.data(), field.size());
        };
        put16(18, -1);  // ShowCS
        put16(20, -1);  // ShowAA
        put16(22, -1);  // RTFAvailable
        put16(24, 10);  // Lifetime
        text(30, 16, "");
        text(46, 40, topic);
        text(86, 30, "");
        text(116, 13, attachName);
        return h;
    }

    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    int port = 0;
};

// The steps build on each other: the number from the first reply names the article in the later
// requests, and the deletion has to come after the downloads.
TEST_F(ClientEndToEnd, CreationWalkReadDownloadAndDeletionAsTheClientDoesThem) {
    ToolRun r = Tslink("Writer", {"send-record", "sau:newarticle", Local("head.bin", Header("Hello from the wire", "NOTES.TXT"))});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Article added ([0-9]{8})"))) << r.out;
    int number = std::stoi(m[1]);
    // Going through an int drops the leading zeros: "00000012" becomes "12", the form in which the
    // JSON output is compared.
    std::string n = std::to_string(number);

    std::string rtf = "{\\rtf1\\ansi Hello {\\b bold}\\par}";
    r = Tslink("Writer", {"upload", "sauf:articlertf " + n, Local("a.rtf", rtf)});
    EXPECT_EQ(r.out, "Write ok\nUpload successful\n") << r.err;
    r = Tslink("Writer", {"send-text", "sau:newarticletext " + n, Local("a.txt", "Line one\rLine two \xec")});
    EXPECT_EQ(r.out, "Text received\n") << r.err;
    std::string attachment;
    // The values run from 0 to 250 and start again, so zeros and control bytes are included. As
    // 251 is odd, the pattern does not line up with blocks of a power of two, and a lost or
    // swapped block would show.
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
    // 46 is the offset at which Header writes the topic.
    EXPECT_THAT(r.out, HasSubstr("@46 chars \"Hello from the wire"));
    r = Tslink("Other", {"--json", "request", "sau:articlehead " + n});
    EXPECT_THAT(r.out, HasSubstr("\"record\":\"ArticleHeader\""));
    EXPECT_THAT(r.out, HasSubstr("\"Number\":" + n + ","));
    // The time differs from run to run, so its form is checked and not its value.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\"Created\":\"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\","
                                                    "\"CreatedValue\":[0-9]{5}(\\.[0-9]+)?,")))
        << r.out;
    // The flags that Header sent as -1 come back as true.
    EXPECT_THAT(r.out, HasSubstr("\"Direct\":true,\"ClassAccess\":false,\"Permanent\":false,\"Email\":false,"
                                 "\"ShowCS\":true,\"ShowAA\":true,\"RTFAvailable\":true,\"Lifetime\":10,"));
    // Header sent a topic and an attachment name but no sender and no class key, so "Writer" and
    // "(NONE)" were filled in on the board's side.
    EXPECT_THAT(r.out, HasSubstr("\"ClassKey\":\"(NONE)\",\"Topic\":\"Hello from the wire\",\"From\":\"Writer\","
                                 "\"AttachName\":\"NOTES.TXT\"}"));
    r = Tslink("Other", {"request", "sau:articletext " + n});
    // The single carriage return that was sent comes back with a line feed, and the final byte
    // 0xec does not appear in the output.
    EXPECT_EQ(r.out, "Line one\r\nLine two \n");

    std::string back = (board.dir() / "back.bin").string();
    r = Tslink("Other", {"download", "sauf:articledl " + n, back});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The whole file is compared, fetched by a user other than the one who sent it.
    EXPECT_EQ(board.Read("back.bin"), attachment);
    r = Tslink("Other", {"download", "sauf:getarticlertf " + n, (board.dir() / "back.rtf").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(board.Read("back.rtf"), rtf);

    r = Tslink("Writer", {"request", "sau:delarticle " + n});
    EXPECT_EQ(r.out, "Article deleted!\n");
    // The module refuses the download of a deleted article: said as such.
    r = Tslink("Other", {"download", "sauf:articledl " + n, back + "2"});
    // Exit status 3 stands for a refusal by the module, which the output must not confuse with a
    // missing file.
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr("Refused: the module did not serve this request"));
    EXPECT_THAT(r.out, Not(HasSubstr("not found")));
    // The 2 makes a name that no earlier step has written, so a file found here could come from
    // the refused download alone.
    EXPECT_FALSE(std::filesystem::exists(back + "2"));
    // The one article is gone by now, so this request is refused too.
    r = Tslink("Other", {"request", "sau:anyarticle"});
    EXPECT_EQ(r.status, 3);
}

TEST_F(ClientEndToEnd, AnEditorIsToldOfNewArticlesAtLogon) {
    // Asked before there is an article, to show that the later notice comes from the new one and
    // is not given at every logon.
    ToolRun r = Tslink("Other", {"notice"});
    EXPECT_EQ(r.out, "(no notice)\n");
    r = Tslink("Writer", {"send-record", "sau:newarticle", Local("head.bin", Header("News for others", ""))});
    ASSERT_THAT(r.out, HasSubstr("Article added"));
    // A new run of the tool means a new logon, which is when the notice is given.
    r = Tslink("Other", {"notice"});
    EXPECT_EQ(r.out, "There is a new Tidings article!\n") << r.err;
}

// Uses the client library directly instead of the tool, because the connection has to stay open
// while the board is told to stop.
TEST_F(ClientEndToEnd, ShutdownOfTheBoardReachesEveryClient) {
    std::string error;
    auto c = cslink::Client::Connect("127.0.0.1", port, &error, 10);
    ASSERT_TRUE(c) << error;
    std::string password = kPassword;
    ASSERT_TRUE(c->Login("Other", password, &error)) << error;
    EXPECT_EQ(c->Request("TALVO", "sau:startup").reply.data, "2.03");
    // The board must end with 0 after SIGTERM, and the farewell read below was sent during that
    // shutdown.
    EXPECT_EQ(board.Signal(SIGTERM), 0);
    auto m = c->Receive(&error);
    ASSERT_TRUE(m) << error;
    // Checked before std::get, which throws when the message is of another kind.
    ASSERT_TRUE(std::holds_alternative<cslink::ShutdownMsg>(*m));
    EXPECT_EQ(std::get<cslink::ShutdownMsg>(*m).text, "Session shutdown");
}

}  // namespace
