// Who has seen an article: every door that shows one to a caller leaves one
// record of him, the editors ask for them at the terminal and through the
// client's stream, and the records follow the article's number and go with
// it.
#include <board_test/board.hpp>
#include <cs/records.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::ClientReply;
using namespace board_test;
namespace msg = talvo_msg;

namespace {

class Readers : public TalvoBoard {
protected:
    void SetUp() override {
        h.setToday(2026, 12, 22);
        h.setNow(9, 0, 0);
        h.addUser({.id = "Reader"});
        h.addUser({.id = "Viewer", .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Mailed", .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Editor", .keys = {"NEWSEDIT"}});
        h.addUser({.id = "DeskEditor", .keys = {"NEWSEDIT"}, .flags = HOST_USER_CLIENT});
        StartBoard(TextsWith({{"NOTICE", "NOTIFY"}, {"PAUSE", "NO"}}));
    }
    void Put(int16_t number, uint8_t flags) {
        StoredArticle a{};
        a.number = number;
        a.date = Date(2026, 12, 22);
        a.flags = flags;
        a.lifetime = 30;
        strcpy(a.classKey, "(NONE)");
        snprintf(a.topic, sizeof a.topic, "Topic %d", number);
        strcpy(a.from, "Editor");
        strcpy(a.text, "Body");
        Insert(a);
    }
    // The readers of `number` as the client's stream gives them: ID and door.
    std::map<std::string, int> Streamed(int channel, int number) {
        std::map<std::string, int> readers;
        for (const ClientReply& r : h.stream(channel, "TALVO", "sau:seenby " + std::to_string(number))) {
            EXPECT_EQ(r.kind, ClientReply::Record);
            EXPECT_EQ(r.data.size(), sizeof(ArticleReader));
            ArticleReader reader;
            memcpy(&reader, r.data.data(), sizeof reader);
            EXPECT_EQ(reader.Number, number);
            std::string id(reader.UserId, sizeof reader.UserId);
            id.erase(id.find_last_not_of(' ') + 1);
            readers[id] = reader.How;
        }
        return readers;
    }
    // Records of the seen file for `number`, read as the board's tools would.
    int Stored(int16_t number) {
        HostRecordFile* seen = HostRecordOpen("TALVOSEE.DAT", 38, 0, 0);
        EXPECT_NE(seen, nullptr);
        int count = 0;
        char record[38];
        char key[32] = {};
        memcpy(key, &number, 2);
        HostRecordSelect(seen);
        for (bool found = HostRecordGet(record, key, 0, HOST_GET_GREATER_OR_EQUAL, 0); found;
             found = HostRecordGet(record, record, 0, HOST_GET_GREATER, 0)) {
            int16_t n;
            memcpy(&n, record, 2);
            if (n != number) break;
            ++count;
        }
        HostRecordClose(seen);
        return count;
    }
};

TEST_F(Readers, EachDoorIsRecordedOnceAndTheRecordsFollowTheArticle) {
    Put(2, kShowAA | kShowCS | kEmail);
    // An e-mail article new to a client caller reaches him as mail when his
    // browser's walk passes it.
    h.clientLogon(3, "Mailed");
    h.stream(3, "TALVO", "sau:article 000000000");
    ASSERT_EQ(h.mailbox("Mailed").size(), 1u);
    Put(1, kShowAA | kShowCS);

    Enter(1, "Reader");
    Say(1, "1");
    Say(1, "R");
    Say(1, "R");  // a second reading keeps the first
    h.clientLogon(2, "Viewer");
    EXPECT_EQ(h.request(2, "TALVO", "sau:articletext 1").kind, ClientReply::Text);

    h.clientLogon(4, "DeskEditor");
    EXPECT_EQ(Streamed(4, 1), (std::map<std::string, int>{{"Reader", 1}, {"Viewer", 2}}));
    EXPECT_EQ(Streamed(4, 2), (std::map<std::string, int>{{"Mailed", 3}}));
    // Only editors learn who read what.
    EXPECT_EQ(h.request(2, "TALVO", "sau:seenby 1").kind, ClientReply::Default);

    Enter(5, "Editor");
    std::string shown = Script(5, {"S", "1"});
    EXPECT_THAT(shown, HasSubstr(Msg(msg::SEENHD, 1, 2)));
    EXPECT_THAT(shown, HasSubstr("Reader"));
    EXPECT_THAT(shown, HasSubstr("terminal"));
    EXPECT_THAT(shown, HasSubstr("Viewer"));
    EXPECT_THAT(shown, HasSubstr("client"));
    EXPECT_THAT(shown, Not(HasSubstr("Mailed")));

    // Renumbered, the article takes its readers along.
    Script(5, {"W", "1", "Y"});
    ASSERT_FALSE(Stored(1)) << "the old number kept readers";
    int renumbered = 3;
    ASSERT_TRUE(Stored(renumbered) == 2) << "the renumbered article lost its readers";
    EXPECT_EQ(Streamed(4, renumbered), (std::map<std::string, int>{{"Reader", 1}, {"Viewer", 2}}));

    // Deleted, its readers go; another article's stay.
    Script(5, {"D", std::to_string(renumbered), "Y"});
    EXPECT_EQ(Stored(renumbered), 0);
    EXPECT_EQ(Stored(2), 1);
}

TEST_F(Readers, CleanUpDropsTheReadersOfArticlesThatAreGone) {
    Put(1, kShowAA | kShowCS);
    Put(2, kShowAA | kShowCS);
    Enter(1, "Reader");
    Script(1, {"1", "R", "2", "R"});
    ASSERT_EQ(Stored(1), 1);
    // Gone behind the module's back: its readers stay until the clean-up.
    HostRecordSelect(articles_);
    int16_t one = 1;
    StoredArticle a;
    ASSERT_TRUE(HostRecordGet(&a, &one, 0, HOST_GET_EQUAL, 0));
    ASSERT_TRUE(HostRecordDelete());
    h.cleanup();
    EXPECT_EQ(Stored(1), 0);
    EXPECT_EQ(Stored(2), 1);
    EXPECT_TRUE(h.logged("1 reader record of removed articles dropped"));
}

TEST_F(Readers, AnArticleNobodyReadSaysSo) {
    Put(1, kShowAA | kShowCS);
    Enter(5, "Editor");
    EXPECT_THAT(Script(5, {"S", "1"}), HasSubstr(Msg(msg::SEENNONE, 1)));
    h.clientLogon(4, "DeskEditor");
    EXPECT_TRUE(Streamed(4, 1).empty());
}

}  // namespace
