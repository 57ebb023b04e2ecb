// End to end: tslink's news commands against the real board, as an
// operator's script would run them, checked with the client's own requests.
#include <term/board_process.hpp>

#include "client_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kPassword = "e2e password 9";

class NewsCommands : public testing::Test {
protected:
    void SetUp() override {
        board.Install(TALVO_MDF, TALVO_DLL);
        std::filesystem::copy_file(TALVO_MSG, board.dir() / "TALVO.MSG");
        for (auto [id, keys] : {std::pair{"Boss", "NEWSEDIT SYSOP"}, {"Reader", ""}}) {
            std::vector<std::string> args = {"user", "add", id, "--password-stdin"};
            if (*keys) args.insert(args.end(), {"--keys", keys});
            ASSERT_EQ(board.Command(args, std::string(kPassword) + "\n").status, 0);
        }
        ASSERT_TRUE(board.Start("sysop password 1")) << board.log();
        port = *e2e::ClientPort(board.log());
    }
    e2e::ToolRun Tslink(const std::string& user, const std::vector<std::string>& args) {
        return e2e::RunTslink(port, user, kPassword, args, (board.dir() / "tslink.out").string(),
                              (board.dir() / "tslink.err").string());
    }
    std::string Local(const std::string& name, const std::string& contents) {
        std::string path = (board.dir() / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    tessera::test::BoardProcess board{"LoginDelay=0\n"};
    int port = 0;
};

TEST_F(NewsCommands, PostListShowAndDeleteAsTheClientDoesThem) {
    std::string attachment = "week 1: the board moves\n";
    auto r = Tslink("Boss", {"post", "--topic", "This week", "--text", Local("notice.txt", "Line one\nCaf\xc3\xa9 \xe2\x82\xac" "5 {open}\n"),
                             "--attach", Local("NOTES.TXT", attachment), "--days", "7"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^Article ([0-9]+) posted: This week \\(attached: NOTES.TXT\\)\n$")))
        << r.out;
    std::string n = m[1];
    EXPECT_EQ(r.err, "");

    // What the code page lacks is stored as "?", and the poster is told.
    r = Tslink("Boss", {"post", "--topic", "Snow \xe2\x98\x83", "--text", Local("snow.txt", "\xe2\x98\x83 and \xe2\x98\x83\n")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^Article ([0-9]+) posted: Snow \\?\n$"))) << r.out;
    EXPECT_THAT(r.err, HasSubstr("3 characters of the topic and text that code page 1252 lacks are stored as \"?\""));
    ASSERT_EQ(Tslink("Boss", {"delete", m[1]}).status, 0);

    r = Tslink("Reader", {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n) +" + n + "  This week  \\(new\\)\n1 article\n$"))) << r.out;
    r = Tslink("Reader", {"--json", "list"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\{\"number\":" + n + ",\"topic\":\"This week\",\"new\":(true|false)\\}\n$")))
        << r.out;

    r = Tslink("Reader", {"show", n});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Article " + n + ": This week\nFrom: Boss\n"));
    EXPECT_THAT(r.out, HasSubstr("Lifetime: 7 days\n"));
    EXPECT_THAT(r.out, HasSubstr("Attachment: NOTES.TXT\n\nLine one\nCaf\xc3\xa9 \xe2\x82\xac" "5 {open}\n"));
    r = Tslink("Reader", {"show", n, "--json"});
    EXPECT_THAT(r.out, HasSubstr("\"days\":7,"));
    EXPECT_THAT(r.out, HasSubstr("\"attachment\":\"NOTES.TXT\""));
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\"created\":\"20[0-9]{2}-[0-9]{2}-[0-9]{2}T"))) << r.out;

    // What the client reads: the attachment byte for byte, the rich text.
    r = Tslink("Reader", {"download", "sauf:articledl " + n, (board.dir() / "back.txt").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(board.Read("back.txt"), attachment);
    r = Tslink("Reader", {"download", "sauf:getarticlertf " + n, (board.dir() / "back.rtf").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(board.Read("back.rtf"), HasSubstr("Line one\\par\nCaf\\'e9 \\'805 \\{open\\}\\par"));

    r = Tslink("Boss", {"--json", "post", "--topic", "Rules", "--text", Local("rules.txt", "Be kind."), "--permanent",
                        "--key", "SYSOP"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^\\{\"number\":([0-9]+),\"posted\":true,\"topic\":\"Rules\","
                                                       "\"attachment\":null\\}\n$")))
        << r.out;
    std::string rules = m[1];
    r = Tslink("Boss", {"show", rules});
    EXPECT_THAT(r.out, HasSubstr("Lifetime: permanent\nKey: SYSOP\nAttachment: (none)\n\nBe kind.\n"));
    EXPECT_THAT(Tslink("Reader", {"list"}).out, Not(HasSubstr("Rules")));

    r = Tslink("Boss", {"delete", n});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Article " + n + " deleted.\n");
    r = Tslink("Reader", {"show", n});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "No article " + n + " that you may read.\n");
    EXPECT_EQ(Tslink("Boss", {"delete", n}).status, 3);
}

TEST_F(NewsCommands, RefusalsSendNothingOrSayWhatTheBoardAnswered) {
    std::string text = Local("t.txt", "x");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } usage[] = {
        {{"post", "--text", text}, "post needs --topic"},
        {{"post", "--topic", "T"}, "post needs --text FILE"},
        {{"post", "--topic", "T", "--text", text, "--days", "0"}, "--days takes a number of days from 1 to 365"},
        {{"post", "--topic", "T", "--text", text, "--days", "3", "--permanent"}, "exclude each other"},
        {{"post", "--topic", "T", "--text", text, "--key", "K", "--class", "C"}, "exclude each other"},
        {{"post", "--topic", std::string(40, 'x'), "--text", text}, "more than 39 characters"},
        {{"post", "--topic", "T", "--text", text, "--attach", Local("long name.text", "y")}, "cannot be used on the board"},
        {{"post", "--topic", "T", "--text", "/nonexistent"}, "is not a file"},
        {{"show", "twelve"}, "needs the article's number"},
        {{"delete"}, "needs the article's number"},
        {{"list", "extra"}, "list takes no arguments"},
    };
    for (auto& c : usage) {
        auto r = Tslink("Boss", c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    EXPECT_THAT(Tslink("Reader", {"list"}).out, HasSubstr("0 articles"));  // none of them posted anything
    auto r = Tslink("Reader", {"post", "--topic", "Mine", "--text", text});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, HasSubstr("Not posted: "));
}

}  // namespace

namespace {

// Who read a notice and what became of it, as an operator's script asks.
TEST_F(NewsCommands, SeenAndAuditTellWhoReadAnArticleAndWhatWasDoneToIt) {
    auto r = Tslink("Boss", {"--json", "post", "--topic", "Closed Monday", "--text", Local("n.txt", "We are closed."), "--days", "3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"number\":([0-9]+)"))) << r.out;
    std::string n = m[1];
    ASSERT_EQ(Tslink("Reader", {"show", n}).status, 0);

    r = Tslink("Boss", {"--json", "seen", n});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("\\{\"number\":" + n +
                                                    ",\"user\":\"Reader\",\"seen\":\"20[0-9-]+T[0-9:]+\",\"door\":\"client\"\\}\n")))
        << r.out;
    EXPECT_THAT(Tslink("Boss", {"seen", n}).out, HasSubstr("seen by 1 caller\n  Reader"));
    r = Tslink("Boss", {"seen", "9999"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "No article 9999.\n");

    ASSERT_EQ(Tslink("Boss", {"delete", n}).status, 0);
    r = Tslink("Boss", {"--json", "audit", n});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> actions;
    std::string out = r.out;
    const std::regex action("\"action\":\"([a-z]+)\",\"door\":\"client\"");
    for (std::sregex_iterator i(out.begin(), out.end(), action), end; i != end; ++i)
        actions.push_back((*i)[1]);
    // The header, then the rich text and the text the client sends after it, then the deletion.
    EXPECT_EQ(actions, (std::vector<std::string>{"created", "modified", "modified", "deleted"})) << out;
    EXPECT_THAT(out, HasSubstr("Rich text received"));
    EXPECT_THAT(out, HasSubstr("\"actor\":\"Boss\""));
    EXPECT_THAT(out, HasSubstr("Text 1 bytes, CRC"));
    // The trail is the operator's, the readers the editors': a reader gets
    // neither, and is told so rather than shown an empty list.
    for (const auto& args : {std::vector<std::string>{"audit"}, std::vector<std::string>{"seen", n}}) {
        r = Tslink("Reader", args);
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_THAT(r.err, HasSubstr("only ")) << args[0];
    }
}

}  // namespace
