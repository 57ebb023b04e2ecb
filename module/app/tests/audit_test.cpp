// The trail of changes: every creation, change, renumbering, attachment
// and removal, from the terminal, the client and the clean-up, in the order
// they happened, read by the operator through the client's stream and at
// the terminal, in a file the host keeps append-only.
#include <board_test/board.hpp>
#include <cs/records.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>
#include <tessera/records.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::ClientReply;
using namespace board_test;
namespace msg = talvo_msg;

namespace {

// Drives changes from the terminal, the client and the clean-up through one board, then reads the
// resulting trail back. Streamed turns the client's fixed-width audit records into Entry values,
// whose plain strings are easy to compare; Header goes the other way and builds the blank-padded
// record a client sends. The test depends on order: its later expectations index the trail by the
// sequence in which the steps ran.
struct Entry {
    int action, door, number, other;
    std::string actor, detail;
};

// The field has no terminator, so the width bounds the read. An all-blank field makes
// find_last_not_of return npos, and npos + 1 is 0, so the whole string is erased.
std::string Trimmed(const char* field, size_t width) {
    std::string s(field, width);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Fills with blanks first, so a short text is padded; a longer one is cut at the width. No
// terminating zero is written.
void Pad(char* field, const std::string& text, size_t width) {
    memset(field, ' ', width);
    memcpy(field, text.data(), std::min(text.size(), width));
}

class Trail : public TalvoBoard {
protected:
    void SetUp() override {
        h.setToday(2026, 12, 22);
        h.setNow(9, 0, 0);
        // Editor and Desk lack the SYSOP key, which the refusals at the end need; Boss can read
        // the trail as a client, Sysop at the terminal.
        h.addUser({.id = "Editor", .keys = {"NEWSEDIT"}, .flags = HOST_USER_QUIET_LOGON});
        h.addUser({.id = "Sysop", .className = "SYSOP", .keys = {"SYSOP"}, .flags = HOST_USER_QUIET_LOGON});
        h.addUser({.id = "Desk", .keys = {"NEWSEDIT"}, .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Boss", .keys = {"NEWSEDIT", "SYSOP"}, .flags = HOST_USER_CLIENT});
        StartBoard();
    }
    std::vector<Entry> Streamed(int channel, int number) {
        std::vector<Entry> entries;
        for (const ClientReply& r : h.stream(channel, "TALVO", "sau:audit " + std::to_string(number))) {
            EXPECT_EQ(r.data.size(), sizeof(AuditEntry));
            AuditEntry e;
            memcpy(&e, r.data.data(), sizeof e);
            // Number 0 streams the whole trail, where sequence numbers must run 1, 2, 3 without a
            // gap. One article's entries may skip numbers, so they are not checked.
            if (number == 0) {
                EXPECT_EQ(e.Sequence, static_cast<int>(entries.size()) + 1);
            }
            entries.push_back({e.Action, e.Door, e.Number, e.OtherNumber, Trimmed(e.Actor, sizeof e.Actor),
                               Trimmed(e.Detail, sizeof e.Detail)});
        }
        return entries;
    }
    // The lifetime of 30 with no permanent mark is what later turns "Forever" into "30 days" in
    // the trail.
    std::string Header(int16_t number, const std::string& topic) {
        ArticleHeader a{};
        a.Number = number;
        a.ShowCS = a.ShowAA = -1;
        a.Lifetime = 30;
        Pad(a.ClassKey, "", sizeof a.ClassKey);
        Pad(a.Topic, topic, sizeof a.Topic);
        Pad(a.From, "", sizeof a.From);
        Pad(a.AttachName, "", sizeof a.AttachName);
        return std::string(reinterpret_cast<const char*>(&a), sizeof a);
    }
};

TEST_F(Trail, EveryChangeFromEveryDoorIsTracedInOrder) {
    Enter(1, "Editor");
    // After the text come no attachment, no e-mail, permanent, the default restriction kind,
    // choice 1 and save.
    Script(1, {"A", "Picnic", "Bring food", "/S", "N", "N", "Y", "", "1", "Y"});
    ASSERT_TRUE(Stored(1));
    h.clientLogon(2, "Desk");
    ASSERT_TRUE(h.packet(2, "TALVO", "sau:articlemodify", Header(1, "Outing")).isText("Article updated"));
    ASSERT_TRUE(h.packet(2, "TALVO", "sau:newarticletext 1", "Bring drinks").isText("Text received"));
    // Renumbering moves article 1 to 2, so the deletion that follows must name 2.
    Script(1, {"W", "1", "Y"});
    ASSERT_TRUE(Stored(2));
    ASSERT_TRUE(h.request(2, "TALVO", "sau:delarticle 2").isText("Article deleted!"));
    StoredArticle old{};
    // Created on 1 October with 5 days to live, this article has long expired by 22 December. It
    // is inserted directly and so adds no creation entry.
    old.number = 7;
    old.date = Date(2026, 10, 1);
    old.lifetime = 5;
    old.flags = kShowAA;
    strcpy(old.classKey, "(NONE)");
    strcpy(old.topic, "Expired");
    Insert(old);
    h.cleanup();

    h.clientLogon(3, "Boss");
    std::vector<Entry> trail = Streamed(3, 0);
    // One creation, two changes, one renumbering, one deletion and one clean-up removal.
    ASSERT_EQ(trail.size(), 6u);
    EXPECT_EQ(trail[0].action, 1);
    EXPECT_EQ(trail[0].door, 1);
    EXPECT_EQ(trail[0].actor, "Editor");
    EXPECT_THAT(trail[0].detail, HasSubstr("Topic \"Picnic\""));
    EXPECT_THAT(trail[0].detail, HasSubstr("Lifetime Forever"));
    EXPECT_EQ(trail[1].action, 2);
    EXPECT_EQ(trail[1].door, 2);
    EXPECT_EQ(trail[1].actor, "Desk");
    EXPECT_THAT(trail[1].detail, HasSubstr("Topic \"Picnic\" -> \"Outing\""));
    EXPECT_THAT(trail[1].detail, HasSubstr("Lifetime Forever -> 30 days"));
    EXPECT_THAT(trail[1].detail, Not(HasSubstr("Text")));
    EXPECT_EQ(trail[2].action, 2);
    // "Bring food" has 10 characters and "Bring drinks" 12.
    EXPECT_THAT(trail[2].detail, HasSubstr("Text 10 bytes, CRC"));
    EXPECT_THAT(trail[2].detail, HasSubstr("-> 12 bytes, CRC"));
    EXPECT_EQ(trail[3].action, 3);
    EXPECT_EQ(trail[3].number, 1);
    EXPECT_EQ(trail[3].other, 2);
    EXPECT_EQ(trail[4].action, 6);
    EXPECT_EQ(trail[4].number, 2);
    EXPECT_EQ(trail[4].door, 2);
    EXPECT_THAT(trail[4].detail, HasSubstr("Topic \"Outing\""));
    // The clean-up's removal is the last.
    EXPECT_EQ(trail[5].action, 6);
    EXPECT_EQ(trail[5].number, 7);
    EXPECT_EQ(trail[5].door, 3);
    EXPECT_EQ(trail[5].actor, "AUTO-CLEANUP");
    // One article's trail is its own entries only.
    EXPECT_EQ(Streamed(3, 1).size(), 4u);

    // Only the operator reads it.
    EXPECT_EQ(h.request(2, "TALVO", "sau:audit 0").kind, ClientReply::Default);
    EXPECT_THAT(Say(1, "T"), HasSubstr(Msg(msg::NOTRAIL)));
    Enter(4, "Sysop");
    std::string shown = Script(4, {"T", ""});
    EXPECT_THAT(shown, HasSubstr("created"));
    EXPECT_THAT(shown, HasSubstr("renumbered"));
    EXPECT_THAT(shown, HasSubstr("AUTO-CLEANUP"));
    // No entry carries number 99, so the walk ends at once with the message for an empty trail.
    EXPECT_THAT(Script(4, {"T", "99"}), HasSubstr(Msg(msg::TRAILNO)));

    EXPECT_EQ(tessera::records::CheckDatabase(h.dir() / "TALVOAUD.DAT", true), "");
}

}  // namespace
