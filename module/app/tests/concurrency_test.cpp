// Callers whose dialogues interleave on one article: a reader waiting at
// the prompt while one editor modifies the article and another deletes it.
// Every caller's thread waits for its own input, so each line typed below
// runs while the other callers sit in the middle of their dialogues, and
// the article file's one buffer and position pass between them.
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>
#include <tessera/services.hpp>

#include <board_test/board.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace msg = talvo_msg;
using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;
using namespace board_test;

namespace {

constexpr int kReader = 1, kFirst = 2, kSecond = 3;  // channels

class Interleaved : public TalvoBoard {
protected:
    // Articles 1 to 3 for everyone; 2, the one fought over, with an
    // attachment and a rich-text copy, and 3 with an attachment of its own.  All three callers are inside
    // Tidings; the reader has read article 2 and waits at the prompt.
    void SetUp() override {
        h.setToday(2026, 12, 22);
        h.setNow(9, 0, 0);
        h.addUser({.id = "Reader", .flags = HOST_USER_QUIET_LOGON});
        h.addUser({.id = "Editor", .keys = {"NEWSEDIT"}, .flags = HOST_USER_QUIET_LOGON});
        h.addUser({.id = "Second", .keys = {"NEWSEDIT"}, .flags = HOST_USER_QUIET_LOGON});
        StartBoard();
        if (HasFatalFailure()) return;
        Put(1, "");
        Put(2, "NOTES.TXT");
        Put(3, "OTHER.TXT");
        h.writeFile("TALVO\\2.ATT", "attached bytes");
        h.writeFile("TALVO\\3.ATT", "other bytes");
        h.writeFile("TALVO\\2.RTF", "{\\rtf1 rich}");

        for (int channel : {kReader, kFirst, kSecond}) {
            h.logon(channel, channel == kReader ? "Reader" : channel == kFirst ? "Editor" : "Second");
            h.enter(channel, "Tidings");
            h.take(channel);
        }
        Say(kReader, "2");
        std::string out = Say(kReader, "R");
        ASSERT_THAT(out, HasSubstr(Header(2, "Topic 2")));
        ASSERT_THAT(out, HasSubstr(Msg(msg::ASKDL)));
        ASSERT_THAT(Say(kReader, "N"), HasSubstr(Msg(msg::PROMPT, 2, "Topic 2")));
    }
    std::string Header(int number, const char* topic) {
        return Msg(msg::HEADER, number, "12/22/26", "00:00:00", "Editor", topic);
    }
    // The removal log entry of article 2 as it was stored, with its topic.
    std::string Entry(const char* actor, const char* topic) {
        std::string today = HostDateText(HostToday()), now = HostTimeText(HostTimeNow());
        return Msg(msg::LOGENTRY, today.c_str(), now.c_str(), actor, 2, "12/22/26", "00:00:00", "No", "Key", "(NONE)",
                   "30 days", "Editor", "No", topic, "Body 2");
    }

    void Put(int16_t number, const char* attach) {
        StoredArticle a{};
        a.number = number;
        a.date = Date(2026, 12, 22);
        a.flags = kShowAA | kShowCS | kDirect;
        a.lifetime = 30;
        strcpy(a.classKey, "(NONE)");
        snprintf(a.topic, sizeof a.topic, "Topic %d", number);
        strcpy(a.from, "Editor");
        strcpy(a.attach, attach);
        snprintf(a.text, sizeof a.text, "Body %d", number);
        Insert(a);
    }
    // Article 2 and its files are gone; its neighbours are as they were.
    void ExpectOnlyTheNeighboursLeft() {
        EXPECT_FALSE(Stored(2));
        EXPECT_FALSE(h.readFile("TALVO\\2.ATT"));
        EXPECT_FALSE(h.readFile("TALVO\\2.RTF"));
        for (int16_t n : {1, 3}) {
            auto a = Stored(n);
            ASSERT_TRUE(a) << n;
            EXPECT_EQ(a->number, n);
            EXPECT_EQ(std::string(a->topic), "Topic " + std::to_string(n));
            EXPECT_EQ(std::string(a->text), "Body " + std::to_string(n));
        }
        HostRecordSelect(articles_);
        EXPECT_EQ(HostRecordCount(), 2u);
    }
};

TEST_F(Interleaved, DeletedWhileTheOtherEditorWasChangingIt) {
    EXPECT_THAT(Script(kFirst, {"M", "2", "T", "Changed topic"}), HasSubstr(Msg(msg::TOPICSET, "Changed topic")));
    Say(kFirst, "E");
    ASSERT_TRUE(h.editing(kFirst));
    Say(kFirst, "an added line");

    // The second editor deletes it while the first is in the host's editor.
    std::string out = Script(kSecond, {"D", "2"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELSURE)));
    out = Say(kSecond, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELETED, 2)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 3, "Topic 3")));
    // The entry holds the stored article, not the first editor's copy.
    EXPECT_EQ(h.readFile("TALVO\\REMOVED.LOG"), Entry("Second", "Topic 2"));
    ExpectOnlyTheNeighboursLeft();

    // The first editor's text edit still ends as his own; his save finds
    // the article gone and writes nothing, neither onto article 2 nor onto
    // the article the second editor's menu left under the file's position.
    out = Say(kFirst, "/S");
    EXPECT_THAT(out, HasSubstr(Msg(msg::TEXTSET)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::TEXTNOT))));
    out = Say(kFirst, "S");
    EXPECT_THAT(out, HasSubstr(Msg(msg::GONE)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::SAVED, 2))));
    ExpectOnlyTheNeighboursLeft();
    // The change is still pending: leaving asks, and saving again is no
    // more successful.
    EXPECT_THAT(Say(kFirst, "X"), HasSubstr(Msg(msg::ASKKEEP)));
    out = Say(kFirst, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::GONE)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 3, "Topic 3")));
    ExpectOnlyTheNeighboursLeft();

    // The reader's article went away while he waited: he is moved to the
    // latest article, and R reads that one.
    out = Say(kReader, "R");
    EXPECT_THAT(out, HasSubstr(Header(3, "Topic 3")));
    EXPECT_THAT(out, HasSubstr("\nBody 3\n"));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::NOART))));
    EXPECT_THAT(out, Not(HasSubstr("Changed topic")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::HASATT, "OTHER.TXT")));
    EXPECT_THAT(Say(kReader, "N"), HasSubstr(Msg(msg::PROMPT, 3, "Topic 3")));
    EXPECT_TRUE(h.downloads(kReader).empty());
}

TEST_F(Interleaved, SavedWhileTheOtherEditorWasAskedToDeleteIt) {
    // The second editor has it on screen and is asked to confirm.
    std::string out = Script(kSecond, {"D", "2"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDHEADER, 2, "12/22/26", "00:00:00", "30 days (30 left)", "Key", "(NONE)",
                                   "Editor", "Topic 2")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELSURE)));

    EXPECT_THAT(Script(kFirst, {"M", "2", "T", "Changed topic"}), HasSubstr(Msg(msg::TOPICSET, "Changed topic")));
    EXPECT_THAT(Say(kFirst, "S"), HasSubstr(Msg(msg::SAVED, 2)));
    ASSERT_TRUE(Stored(2));
    EXPECT_STREQ(Stored(2)->topic, "Changed topic");

    // The confirmation removes the article as it is stored now.
    out = Say(kSecond, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELETED, 2)));
    EXPECT_EQ(h.readFile("TALVO\\REMOVED.LOG"), Entry("Second", "Changed topic"));
    ExpectOnlyTheNeighboursLeft();

    // Nothing is left to save: the first editor leaves without a question.
    out = Say(kFirst, "X");
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::ASKKEEP))));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 3, "Topic 3")));
    ExpectOnlyTheNeighboursLeft();

    // The reader is on the latest article now, so there is no next one.
    out = Say(kReader, "N");
    EXPECT_THAT(out, HasSubstr(Msg(msg::NONEXT)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::PROMPT, 3, "Topic 3")));
}

TEST_F(Interleaved, ReaderAskedToDownloadIsNotSentTheFileOfAnotherArticle) {
    // He is offered article 2's file and answers only after it was deleted;
    // the article the deleting editor's menu moved to has a file too.
    EXPECT_THAT(Say(kReader, "R"), HasSubstr(Msg(msg::ASKDL)));
    EXPECT_THAT(Script(kSecond, {"D", "2", "Y"}), HasSubstr(Msg(msg::DELETED, 2)));
    EXPECT_THAT(Say(kReader, "Y"), HasSubstr(Msg(msg::NOSUCH)));
    EXPECT_TRUE(h.downloads(kReader).empty()) << h.downloads(kReader).front().offeredAs;
}

TEST_F(Interleaved, TwoEditorsLeavingTheTextEditorInOneRoundKeepTheirOwnOutcome) {
    Script(kFirst, {"M", "1", "E", "first editor's line"});
    Script(kSecond, {"M", "3", "E", "second editor's line"});
    ASSERT_TRUE(h.editing(kFirst));
    ASSERT_TRUE(h.editing(kSecond));
    // Both lines reach the host's editor before either completion's cycle
    // is delivered, as when both callers type in the same pass of the
    // host's loop; the harness's input() would deliver each cycle at once.
    tessera::EditorLine(kFirst, "/S");
    tessera::EditorLine(kSecond, "/A");
    h.settle();
    std::string first = h.take(kFirst), second = h.take(kSecond);
    EXPECT_THAT(first, HasSubstr(Msg(msg::TEXTSET)));
    EXPECT_THAT(first, Not(HasSubstr(Msg(msg::TEXTNOT))));
    EXPECT_THAT(second, HasSubstr(Msg(msg::TEXTNOT)));
    EXPECT_THAT(second, Not(HasSubstr(Msg(msg::TEXTSET))));

    EXPECT_THAT(Say(kFirst, "S"), HasSubstr(Msg(msg::SAVED, 1)));
    EXPECT_THAT(Say(kSecond, "S"), HasSubstr(Msg(msg::SAVED, 3)));
    ASSERT_TRUE(Stored(1) && Stored(3));
    EXPECT_STREQ(Stored(1)->text, "Body 1\rfirst editor's line");
    EXPECT_STREQ(Stored(3)->text, "Body 3");
}

}  // namespace
