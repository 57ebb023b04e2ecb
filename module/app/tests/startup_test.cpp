// TALVO.DLL loaded by the harness through its definition file, as the host
// loads it: start-up, configuration, clean-up and shutdown.
#include <host/host.h>
#include <tessera/harness.hpp>

#include "board_test.hpp"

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

class Cleanup : public ::testing::Test {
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
        HostRecordSelect(file);
        ASSERT_TRUE(HostRecordInsertVar(&a, 114));
    }
    bool Stored(int16_t number) {
        HostRecordSelect(file);
        StoredArticle a;
        return HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0);
    }
    void Open() { file = HostRecordOpen("TALVOART.DAT", sizeof(StoredArticle), 0, 0); }

    Harness h;
    HostRecordFile* file = nullptr;
};

TEST_F(Cleanup, RemovesExpiredArticlesAndKeepsPermanentOnes) {
    Start(h, ReadSource(TALVO_MSG));
    Open();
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
    HostRecordClose(file);
}

TEST_F(Cleanup, RemovalLogNameWithoutBackslashIsJoinedToTheDirectoryName) {
    Start(h, TextsWith({{"LOGNAME", "GONE.LOG"}}));
    Open();
    h.setToday(2026, 12, 22);
    Put(5, kShowAA, Date(2026, 1, 1), 10);
    h.cleanup();
    EXPECT_THAT(h.readFile("TALVOGONE.LOG").value_or(""), HasSubstr("article 5 "));
    HostRecordClose(file);
}

}  // namespace
