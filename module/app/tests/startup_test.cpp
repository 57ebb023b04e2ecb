// TALVO.DLL loaded by the harness through its definition file, as the host
// loads it: start-up, configuration, clean-up and shutdown.
#include <host/host.h>
#include <tessera/harness.hpp>

#include <board_test/board.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using ::testing::HasSubstr;
using tessera::test::Harness;
using namespace board_test;

namespace {

void Start(Harness& h, const std::string& texts) {
    h.writeFile("TALVO.MSG", texts);
    h.installModule(TALVO_MDF, TALVO_DLL);
    ASSERT_TRUE(h.start()) << h.fatal().value_or("");
}

bool IsDirectory(Harness& h, const char* name) { return std::filesystem::is_directory(h.dir() / name); }

TEST(Startup, FirstStartCreatesTheStoreRegistersAndShutsDownCleanly) {
    Harness h;
    Start(h, ReadSource(TALVO_MSG));
    EXPECT_TRUE(h.logged("loaded TALVO.DLL (Tidings)")) << testing::PrintToString(h.log());
    EXPECT_TRUE(std::filesystem::exists(h.dir() / "TALVOART.DAT"));
    EXPECT_TRUE(std::filesystem::exists(h.dir() / "TALVOUSR.DAT"));
    EXPECT_TRUE(IsDirectory(h, "TALVO"));
    h.shutdown();
    EXPECT_FALSE(h.fatal());
}

TEST(Startup, DataDirectoryIsTheOptionUpToItsFirstBackslash) {
    for (const char* value : {"NEWS\\", "NEWS\\INNER\\MORE"}) {
        Harness h;
        Start(h, TextsWith({{"DATADIR", value}}));
        EXPECT_TRUE(IsDirectory(h, "NEWS")) << value;
        EXPECT_FALSE(IsDirectory(h, "NEWS/INNER")) << value;
    }
}

// An article file damaged at its end (a disk that lost its last write, a
// copy cut short) stops the start with the file's name, before any caller
// comes in and meets the damage while reading.
TEST(Startup, ArticleFileDamagedAtItsEndStopsTheStartNamingIt) {
    std::string good;
    {
        Harness h;
        Start(h, ReadSource(TALVO_MSG));
        HostRecordFile* articles = HostRecordOpen("TALVOART.DAT", sizeof(StoredArticle), 0, 0);
        ASSERT_NE(articles, nullptr);
        for (int16_t n = 1; n <= 60; ++n) {
            StoredArticle a{};
            a.number = n;
            a.flags = kShowAA;
            a.lifetime = 30;
            strcpy(a.classKey, "(NONE)");
            snprintf(a.topic, sizeof a.topic, "Article %d", n);
            strcpy(a.from, "Sysop");
            memset(a.text, 'a' + n % 26, 700);
            HostRecordSelect(articles);
            ASSERT_TRUE(HostRecordInsertVar(&a, 114 + 700));
        }
        HostRecordClose(articles);
        h.shutdown();
        good = h.readFile("TALVOART.DAT").value_or("");
        ASSERT_GT(good.size(), 4096u);
    }
    struct Case {
        const char* damage;
        std::string bytes;
    };
    std::string flipped = good, cut = good.substr(0, good.size() - 1);
    flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
    for (const Case& c : {Case{"last byte flipped", flipped}, Case{"last byte cut off", cut}}) {
        SCOPED_TRACE(c.damage);
        Harness h;
        h.writeFile("TALVOART.DAT", c.bytes);
        h.writeFile("TALVO.MSG", ReadSource(TALVO_MSG));
        h.installModule(TALVO_MDF, TALVO_DLL);
        EXPECT_FALSE(h.start());
        EXPECT_THAT(h.fatal().value_or(""), HasSubstr("TALVOART.DAT"));
        EXPECT_THAT(h.fatal().value_or(""), HasSubstr("DAMAGED"));
    }
}

// A compiled message file damaged on disk while its source is intact: the
// start checks every option against its kind, compiles the file again from
// the source and runs; a caller who meets the option later is served.
TEST(Startup, DamagedCompiledTextsAreCompiledAgainFromTheirSource) {
    std::string good;
    {
        Harness h;
        Start(h, ReadSource(TALVO_MSG));
        good = h.readFile("TALVO.MCV").value_or("");
    }
    auto flipped = [&](const std::string& value, size_t at, char bit) {
        std::string bytes = good;
        size_t where = bytes.find(std::string(1, '\0') + value + std::string(1, '\0'));
        EXPECT_NE(where, std::string::npos) << value;
        if (where != std::string::npos) bytes[where + 1 + at] = static_cast<char>(bytes[where + 1 + at] ^ bit);
        return bytes;
    };
    struct Case {
        const char* damage;
        std::string bytes;
    };
    const Case cases[] = {
        {"the logon notice choice ASK made ARK", flipped("ASK", 1, 0x01)},
        {"the default lifetime 30 made ;0", flipped("30", 0, 0x08)},
        {"the last byte cut off", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        Harness h;
        h.writeFile("TALVO.MSG", ReadSource(TALVO_MSG));
        h.writeFile("TALVO.MCV", c.bytes);
        // As current as its source: only the check can find it out.
        std::filesystem::last_write_time(h.dir() / "TALVO.MCV", std::filesystem::last_write_time(h.dir() / "TALVO.MSG"));
        h.installModule(TALVO_MDF, TALVO_DLL);
        h.addUser({.id = "Reader"});
        ASSERT_TRUE(h.start()) << h.fatal().value_or("");
        EXPECT_TRUE(h.logged("TALVO.MCV fails its check")) << testing::PrintToString(h.log());
        EXPECT_TRUE(h.readFile("TALVO.MCV") == good) << "TALVO.MCV is not the file its source compiles to";
        // The option the attack broke is read when a caller has news.
        HostRecordFile* articles = HostRecordOpen("TALVOART.DAT", sizeof(StoredArticle), 0, 0);
        StoredArticle a{};
        a.number = 1;
        a.flags = kShowAA;
        a.lifetime = 30;
        strcpy(a.classKey, "(NONE)");
        strcpy(a.topic, "News");
        HostRecordSelect(articles);
        ASSERT_TRUE(HostRecordInsertVar(&a, 114));
        HostRecordClose(articles);
        h.logon(1, "Reader");
        EXPECT_FALSE(h.fatal()) << *h.fatal();
    }
}

// When the source does not compile either, nothing can mend the file: the
// start stops and names the source and its line.
TEST(Startup, DamagedCompiledTextsWithABrokenSourceStopTheStart) {
    Harness h;
    h.writeFile("TALVO.MSG", TextsWith({{"NOTICE", "SOMETIMES"}}));
    h.writeFile("TALVO.MCV", "not a compiled file");
    std::filesystem::last_write_time(h.dir() / "TALVO.MCV", std::filesystem::last_write_time(h.dir() / "TALVO.MSG"));
    h.installModule(TALVO_MDF, TALVO_DLL);
    EXPECT_FALSE(h.start());
    EXPECT_TRUE(h.logged("TALVO.MSG(")) << testing::PrintToString(h.log());
    EXPECT_TRUE(h.logged("SOMETIMES")) << testing::PrintToString(h.log());
}

class Cleanup : public TalvoBoard {
protected:
    void Put(int16_t number, uint8_t flags, uint16_t date, int16_t lifetime) {
        StoredArticle a{};
        a.number = number;
        a.date = date;
        a.flags = flags;
        a.lifetime = lifetime;
        strcpy(a.classKey, "(NONE)");
        snprintf(a.topic, sizeof a.topic, "Article %d", number);
        strcpy(a.from, "Sysop");
        Insert(a);
    }
};

TEST_F(Cleanup, RemovesExpiredArticlesAndKeepsPermanentOnes) {
    StartBoard();
    h.setToday(2026, 12, 22);
    Put(1, kShowAA, Date(2026, 12, 21), 1);        // a day old, lifetime 1: expired
    Put(2, kShowAA | kPermanent, Date(2020, 1, 1), 1);   // permanent
    Put(3, kShowAA, Date(2026, 12, 22), 1);        // today: age 0
    Put(4, kShowAA, Date(2026, 11, 1), 30);        // 53 packed days: expired
    h.cleanup();
    EXPECT_FALSE(Stored(1));
    EXPECT_TRUE(Stored(2));
    EXPECT_TRUE(Stored(3));
    EXPECT_FALSE(Stored(4));
    std::string log = h.readFile("TALVO\\REMOVED.LOG").value_or("");
    EXPECT_THAT(log, HasSubstr("removed by AUTO-CLEANUP: article 1 "));
    EXPECT_THAT(log, HasSubstr("removed by AUTO-CLEANUP: article 4 "));
    EXPECT_TRUE(h.logged("Tidings clean-up: 2 expired articles removed"));
    h.cleanup();  // nothing left to remove: the operator still sees that it ran
    EXPECT_TRUE(h.logged("Tidings clean-up: 0 expired articles removed"));
}

TEST_F(Cleanup, RemovalLogNameWithoutBackslashIsJoinedToTheDirectoryName) {
    StartBoard(TextsWith({{"LOGNAME", "GONE.LOG"}}));
    h.setToday(2026, 12, 22);
    Put(5, kShowAA, Date(2026, 1, 1), 10);
    h.cleanup();
    EXPECT_THAT(h.readFile("TALVOGONE.LOG").value_or(""), HasSubstr("article 5 "));
}

}  // namespace
