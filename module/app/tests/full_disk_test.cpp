// Removals on a board whose disk is full: the record file refuses the write,
// and an article must then stay whole (record, attachment, rich text) with
// no removal logged; once space is back the same command goes through.
// The board's directory is a small tmpfs filled to the last byte.
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>

#include <board_test/board.hpp>
#include <board_test/small_disk.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace msg = talvo_msg;
using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;
using namespace board_test;

namespace {

class FullDisk : public TalvoBoard {
protected:
    void SetUp() override {
        disk_ = std::make_unique<SmallDisk>(h.dir(), "4m");
        if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
        h.addUser({.id = "Editor", .keys = {"NEWSEDIT"}, .flags = HOST_USER_QUIET_LOGON});
        StartBoard();
        if (HasFatalFailure()) return;
        h.setToday(2026, 3, 10);
        // Article 1 has both files; the log gets a first line, so that the
        // file exists and only a new line would show a removal.
        Put(1, Date(2026, 3, 1), 1, "A.TXT");
        h.writeFile("TALVO\\1.ATT", "attachment");
        h.writeFile("TALVO\\1.RTF", "{\\rtf1}");
        h.writeFile("TALVO\\REMOVED.LOG", "");
    }
    void Put(int16_t number, uint16_t date, int16_t lifetime, const char* attach) {
        StoredArticle a{};
        a.number = number;
        a.date = date;
        a.flags = kShowAA | kDirect;
        a.lifetime = lifetime;
        strcpy(a.classKey, "(NONE)");
        strcpy(a.topic, "Doomed");
        strcpy(a.from, "Editor");
        strcpy(a.attach, attach);
        strcpy(a.text, "Body");
        Insert(a);
    }
    // Article `number` with both its files, and nothing logged.
    void ExpectWhole(int16_t number) {
        EXPECT_TRUE(Stored(number));
        std::string n = std::to_string(number);
        EXPECT_EQ(h.readFile("TALVO\\" + n + ".ATT"), "attachment");
        EXPECT_EQ(h.readFile("TALVO\\" + n + ".RTF"), "{\\rtf1}");
        EXPECT_EQ(h.readFile("TALVO\\REMOVED.LOG"), "");
    }
    void ExpectGone(int16_t number, const std::string& actor) {
        EXPECT_FALSE(Stored(number));
        std::string n = std::to_string(number);
        EXPECT_FALSE(h.readFile("TALVO\\" + n + ".ATT"));
        EXPECT_FALSE(h.readFile("TALVO\\" + n + ".RTF"));
        EXPECT_THAT(h.readFile("TALVO\\REMOVED.LOG").value_or(""),
                    HasSubstr("removed by " + actor + ": article " + n + " "));
    }

    std::unique_ptr<SmallDisk> disk_;
};

TEST_F(FullDisk, TerminalDeleteIsRefusedWholeAndGoesThroughOnceThereIsRoom) {
    h.logon(1, "Editor");
    h.enter(1, "Tidings");
    h.take(1);
    ASSERT_TRUE(disk_->Fill());
    std::string out = Script(1, {"D", "1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::NOWRITE) + Msg(msg::NOTDEL)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::DELETED, 1))));
    ExpectWhole(1);
    EXPECT_TRUE(h.logged("DELETE REFUSED"));

    disk_->Free();
    out = Script(1, {"1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELETED, 1)));
    ExpectGone(1, "Editor");
}

TEST_F(FullDisk, RenumberRefusedLeavesTheArticleUnderItsOwnNumber) {
    h.logon(1, "Editor");
    h.enter(1, "Tidings");
    h.take(1);
    ASSERT_TRUE(disk_->Fill());
    std::string out = Script(1, {"W", "1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::NOWRITE) + Msg(msg::NOTRENUM)));
    EXPECT_FALSE(Stored(2));
    ExpectWhole(1);

    disk_->Free();
    out = Script(1, {"1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::RENUMED, 1, 3)));  // 2 went to the refused try
    EXPECT_FALSE(Stored(1));
    EXPECT_TRUE(Stored(3));
    EXPECT_EQ(h.readFile("TALVO\\3.ATT"), "attachment");
    EXPECT_EQ(h.readFile("TALVO\\3.RTF"), "{\\rtf1}");
}

TEST_F(FullDisk, CleanupKeepsAnExpiredArticleWholeUntilItsRecordCanGo) {
    ASSERT_TRUE(disk_->Fill());
    h.cleanup();
    ExpectWhole(1);

    disk_->Free();
    h.cleanup();
    ExpectGone(1, "AUTO-CLEANUP");
}

}  // namespace
