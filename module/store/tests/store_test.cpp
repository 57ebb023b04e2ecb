// The article store's rules, called directly against a harness host whose
// directory holds the module's real texts and record definitions.
#include <store/store.hpp>

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/sqlite.hpp>

#include <sqlite3.h>

#include <board_test/board.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using tessera::test::Harness;
using board_test::Date;
using board_test::ReadSource;

// Another host of the board, standing in: when set, it stores an article
// under the number about to be inserted, just before the insert, as a host
// that searched for a free number at the same moment would.
int g_racesLeft = 0;

extern "C" int HostRecordInsertVar(const void* buffer, unsigned length) {
    using Insert = int (*)(const void*, unsigned);
    // This function bears the name of the host's own, so inserts arrive here first. RTLD_NEXT
    // finds the definition after this one; a plain call by name would come back here without end.
    static Insert real = reinterpret_cast<Insert>(dlsym(RTLD_NEXT, "HostRecordInsertVar"));
    if (g_racesLeft > 0) {
        --g_racesLeft;
        Article theirs{};
        // The copy carries the number the caller is about to use, so the caller's own insert below
        // meets a taken number and is refused.
        std::memcpy(&theirs, buffer, std::min<size_t>(length, sizeof theirs));
        HostCopyBounded(theirs.Topic, "theirs", sizeof theirs.Topic);
        if (!real(&theirs, length)) return 0;
    }
    return real(buffer, length);
}

namespace {

std::vector<std::string> g_debugLines;

void CaptureDebugLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_debugLines.emplace_back(line);
}

// Runs each test against its own harness host, with five users logged on and the store's files
// open. Those files and LastNumber are globals that outlive a test, so Start sets them up anew and
// TearDown closes the files.
class Store : public ::testing::Test {
protected:
    void SetUp() override { Start(ReadSource(TALVO_MSG)); }

    // Apart from SetUp so that a derived fixture can put files in place before the host starts. A
    // failed ASSERT leaves only Start, but gtest then skips the test body.
    void Start(const std::string& texts) {
        h.writeFile("TALVO.MSG", texts);
        h.writeFile("TALVO.MDF", ReadSource(TALVO_MDF));
        ASSERT_TRUE(h.start()) << h.fatal().value_or("");
        h.addClass({.name = "NORMAL"});
        h.addClass({.name = "SYSOP", .keys = {"SYSOP"}});
        h.addUser({.id = "Reader", .className = "NORMAL", .keys = {"FRIENDS"}});
        h.addUser({.id = "Client", .className = "NORMAL", .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Sysop", .className = "SYSOP", .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Editor", .className = "NORMAL", .keys = {"NEWSEDIT"}, .flags = HOST_USER_CLIENT});
        h.addUser({.id = "Friend", .className = "FRIENDS"});
        // Channel c gets the c-th name, so 1 is Reader and 5 is Friend; the tests pick a user by
        // these channel numbers.
        for (int c = 1; c <= 5; ++c) h.logon(c, std::array{"Reader", "Client", "Sysop", "Editor", "Friend"}[c - 1]);
        h.useChannel(1);
        Messages.Open("TALVO.MCV");
        ArticleFile.Open("TALVOART.DAT", sizeof(Article));
        UserFile.Open("TALVOUSR.DAT", sizeof(UserRecord));
        // The order matters: the options come out of the open message file, and they fill
        // DataDirectory, which the next line creates.
        ReadStoreOptions();
        HostMakeDirectory(DataDirectory);
        // Without a counter file this gives 0, which clears the number a previous test left in the
        // global.
        LastNumber = ReadLastNumber();
    }

    void TearDown() override {
        Messages.Close();
        ArticleFile.Close();
        UserFile.Close();
    }

    // Stores an article and leaves it the current one.
    void Put(int16_t number, uint8_t flags, const char* classKey = "(NONE)", uint16_t date = 0,
             int16_t lifetime = 30, const char* attach = "") {
        Article a{};
        a.Number = number;
        a.DateCreated = date ? date : HostToday();
        a.Flags = flags;
        a.Lifetime = lifetime;
        HostCopyBounded(a.ClassKey, classKey, sizeof a.ClassKey);
        HostCopyBounded(a.Topic, ("Topic " + std::to_string(number)).c_str(), sizeof a.Topic);
        HostCopyBounded(a.From, "Editor", sizeof a.From);
        HostCopyBounded(a.AttachName, attach, sizeof a.AttachName);
        strcpy(a.Text, "Line one\rLine two");
        ASSERT_TRUE(ArticleFile.InsertVar(&a, StoredLength(a)));
        // The insert came from a local record; reading it back with a null target puts it into the
        // file's own buffer, where CurrentArticle looks.
        ASSERT_TRUE(ArticleFile.GetEqual(nullptr, &number, 0));
    }

    Harness h;
};

TEST_F(Store, ArticleRecordIsStoredWithItsTextLength) {
    Put(7, ShowAA);
    // 113 bytes before the text, 17 of text and 1 for the closing zero make 131. The 113 is
    // written out so that a changed record layout fails here.
    EXPECT_EQ(ArticleFile.Handle()->lastLength, 113u + strlen("Line one\rLine two") + 1);
    EXPECT_STREQ(CurrentArticle().Topic, "Topic 7");
}

// Takes UserMaySee through both of its gates, the class or key and the flag for the caller's kind
// of access, and then through the SYSOP class and the editor key, which pass regardless of both.
TEST_F(Store, UserMaySee) {
    struct Case {
        int channel;          // 1 Reader, 2 client, 3 SYSOP, 4 editor key, 5 class FRIENDS
        uint8_t flags;
        const char* classKey;
        bool seen;
    } cases[] = {
        {1, ShowAA, "(NONE)", true},
        {1, ShowCS, "(none)", false},           // not shown to terminal callers
        {2, ShowAA, "(NONE)", false},           // nor this one to client callers
        {2, ShowCS, "(NONE)", true},
        {3, 0, "(NONE)", true},                 // class SYSOP sees everything
        {4, 0, "SECRET", true},                 // so does the editor key
        {1, ShowAA, "FRIENDS", true},           // a key the reader holds
        {1, ShowAA | ClassAccess, "FRIENDS", false},  // the same name as a class: not his
        {5, ShowAA | ClassAccess, "friends", true},   // his class, in any case
        {5, ShowAA, "FRIENDS", false},          // the class name tested as a key
        {1, ShowAA | ShowCS, "OTHERS", false},
    };
    int16_t number = 1;
    for (const auto& c : cases) {
        Put(number, c.flags, c.classKey);
        // Put leaves the row's article in the buffer; the switch changes only whose account and
        // flags UserMaySee compares it with.
        h.useChannel(c.channel);
        EXPECT_EQ(UserMaySee(), c.seen) << "channel " << c.channel << " flags " << int(c.flags) << " " << c.classKey;
        ++number;
    }
}

// The ages are differences of packed dates, where a month takes 32 steps: 31 January to 1 February
// is 65 - 63 = 2. Across a year end 130 is added to the creation date: 20 December is 404 within
// its year, 404 + 130 = 534, and 5 January of the next is 512 + 37 = 549, so the age is 15.
TEST_F(Store, AgeAndLifetimeTexts) {
    struct Case {
        uint16_t today, created;
        int16_t lifetime;
        uint16_t age;
        const char* left;
    } cases[] = {
        {Date(2026, 1, 1), Date(2025, 12, 31), 30, 0, "30"},
        {Date(2026, 2, 1), Date(2026, 1, 31), 30, 2, "28"},
        {Date(2026, 1, 5), Date(2025, 12, 20), 30, 15, "15"},
        {Date(2026, 3, 1), Date(2026, 1, 1), 30, 64, "-34"},
        {Date(2026, 1, 1), Date(2026, 6, 1), 30, 0, "30"},  // dated after today: not old
        {Date(2026, 1, 1), Date(2025, 12, 1), 0, 30, "***"},
    };
    for (const auto& c : cases) {
        // Unpacks the date again: years since 1980 from bit 9 up, the month in bits 5 to 8, the
        // day in the low five.
        h.setToday(1980 + (c.today >> 9), (c.today >> 5) & 15, c.today & 31);
        EXPECT_EQ(ArticleAge(c.created), c.age);
        EXPECT_STREQ(DaysLeftText(c.created, c.lifetime), c.left);
    }
    h.setToday(2026, 1, 5);
    Article a{};
    a.DateCreated = Date(2025, 12, 20);
    a.Lifetime = 30;
    EXPECT_STREQ(LifetimeText(a), "30 days (15 left)");
    EXPECT_FALSE(Expired(a));
    // The age is 15 here, so a lifetime of 15 is already over: the limit itself counts as expired.
    a.Lifetime = 15;
    EXPECT_TRUE(Expired(a));
    a.Flags = Permanent;
    EXPECT_STREQ(LifetimeText(a), "Forever");
    EXPECT_FALSE(Expired(a));
}

// Two editors on two hosts create at once: the one whose number was taken
// meanwhile gets the next free one, and neither article is lost.
TEST_F(Store, ANewArticleWhoseNumberAnotherHostTookGetsTheNextFreeOne) {
    Put(1, ShowAA);
    Article mine{};
    HostCopyBounded(mine.Topic, "mine", sizeof mine.Topic);
    strcpy(mine.Text, "body");
    g_racesLeft = 2;  // lost twice in a row
    int16_t number = StoreNewArticle(mine, StoredLength(mine));
    g_racesLeft = 0;
    // Number 1 is taken, so the first try gets 2 and loses it, the second gets 3 and loses it, and
    // the third keeps 4.
    EXPECT_EQ(number, 4);
    for (int16_t n : {2, 3, 4}) {
        ASSERT_TRUE(ArticleFile.GetEqual(nullptr, &n, 0)) << n;
        EXPECT_STREQ(CurrentArticle().Topic, n == 4 ? "mine" : "theirs") << n;
    }
    EXPECT_EQ(ArticleFile.Count(), 4u);
}

TEST_F(Store, NumbersStartAtOneAndSkipStoredArticlesAfterALostCounter) {
    EXPECT_FALSE(h.readFile("TALVOLST.NUM"));
    EXPECT_EQ(LastNumber, 0);
    EXPECT_EQ(AllocateNumber(), 1);
    EXPECT_EQ(h.readFile("TALVOLST.NUM").value_or(""), "1");
    // Put inserts without touching the counter, which stays at 1 as a lagging one would.
    Put(2, ShowAA);
    Put(3, ShowAA);
    Article& current = CurrentArticle();
    int16_t before = current.Number;
    // Numbers 2 and 3 are taken although the counter says 1.
    EXPECT_EQ(AllocateNumber(), 4);
    EXPECT_EQ(CurrentArticle().Number, before);  // the buffer is left alone
    EXPECT_EQ(h.readFile("TALVOLST.NUM").value_or(""), "4");
    EXPECT_EQ(ReadLastNumber(), 4);
}

// The article file holding exactly `numbers`, filled in one transaction
// beside the record layer (an insert through it is a durable commit each).
void FillArticles(const Harness& h, const std::vector<int16_t>& numbers) {
    // Closed while SQLite writes the file over a connection of its own, and opened again at the
    // end so that the store reads the new contents.
    ArticleFile.Close();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((h.dir() / "TALVOART.DAT").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; DELETE FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // The number goes in twice, inside the record and as the k0_0 column, because a row written
    // past the record layer must bring its key along.
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0_0) VALUES (?1, ?2)", -1, &insert, nullptr),
              SQLITE_OK);
    Article a{};
    for (int16_t n : numbers) {
        a.Number = n;
        sqlite3_bind_blob(insert, 1, &a, static_cast<int>(StoredLength(a)), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, n);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ArticleFile.Open("TALVOART.DAT", sizeof(Article));
}

std::vector<int16_t> Numbers(int from, int to, std::vector<int16_t> also = {}) {
    // The counter is an int because an int16_t could not pass 32767 and the loop would not end.
    // Order is of no matter, as the file is searched by key.
    for (int n = from; n <= to; ++n) also.push_back(static_cast<int16_t>(n));
    return also;
}

// In the row where only 50 is free, the walk passes 101 to 32767 and then 1 to 49, 32716 taken
// numbers, so 33000 allows about one read for each. A full file is recognised by its count and its
// lowest number, without a walk, which is why 6 is enough there.
TEST_F(Store, FreeNumberIsTheFirstUntakenFromTheCounterOnAndAFullFileIsRefusedAtOnce) {
    struct Case {
        const char* state;
        std::vector<int16_t> stored;
        int16_t counter;
        int16_t expected;  // 0: refused
        long mostReads;    // record reads the search may take
    } cases[] = {
        {"empty", {}, 0, 1, 4},
        {"empty, counter ahead", {}, 40, 41, 4},
        {"counter inside a run", Numbers(1, 5), 2, 6, 12},
        {"counter below a run", Numbers(10, 20), 8, 9, 4},
        {"counter at 32767", {1, 2, 3}, 32767, 4, 12},
        {"counter at 32767, 1 free", {5}, 32767, 1, 4},
        {"run to the top wraps to 1", Numbers(32760, 32767, {1, 2}), 32761, 3, 30},
        {"holes before and after the counter", {1, 3, 5, 6, 8}, 4, 7, 10},
        {"hole only before the counter", Numbers(32765, 32767, {1, 3}), 32764, 2, 20},
        {"full but one, the hole far behind", Numbers(51, 32767, Numbers(1, 49)), 100, 50, 33000},
        {"full", Numbers(1, 32767), 100, 0, 6},
        {"full, counter 0", Numbers(1, 32767), 0, 0, 6},
    };
    for (const Case& c : cases) {
        FillArticles(h, c.stored);
        CurrentArticle().Number = -7;  // the search must leave the buffer alone
        LastNumber = c.counter;
        tessera::sqlite::FailNthCall(0);  // counts the calls from here
        EXPECT_EQ(AllocateNumber(), c.expected) << c.state;
        EXPECT_LE(tessera::sqlite::Calls(), c.mostReads) << c.state;
        EXPECT_EQ(CurrentArticle().Number, -7) << c.state;
        if (c.expected) {
            EXPECT_EQ(LastNumber, c.expected) << c.state;
            EXPECT_EQ(ReadLastNumber(), c.expected) << c.state;
        } else {
            // A refusal leaves the counter alone. The counter file still holds an earlier row's
            // number, so only the variable is compared.
            EXPECT_EQ(LastNumber, c.counter) << c.state;
        }
    }
    tessera::sqlite::ClearFaults();
}

TEST_F(Store, CounterSurvivesAWriterKilledWhileWriting) {
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child stays in this loop until it is killed. The numbers run from 1 to 30000 and
            // start over, so a finished write cannot have stored 0 or less.
            for (int16_t n = 1;; n = static_cast<int16_t>(n % 30000 + 1)) WriteLastNumber(n);
        }
        // Sleeps 20 to 48 milliseconds, longer each round, so that the kill can fall at different
        // points of a write.
        usleep(20000 + round * 7000);
        kill(child, SIGKILL);
        // Waits until the child is gone, so nothing writes the counter while it is read.
        waitpid(child, nullptr, 0);
        std::string counter = h.readFile("TALVOLST.NUM").value_or("");
        ASSERT_FALSE(counter.empty()) << "round " << round;
        EXPECT_GT(std::stoi(counter), 0);
    }
}

TEST_F(Store, UserRecordIsMadeOnceAndLastSeenOnlyGrows) {
    h.useChannel(1);
    EnsureUserRecord();
    EXPECT_STREQ(CurrentUserRecord().UserId, "Reader");
    EXPECT_EQ(CurrentUserRecord().LastSeen, 0);
    MarkSeen(5);
    MarkSeen(3);
    // Reads the record from the file again, so the 5 checked below was really stored; 3 was lower
    // and wrote nothing.
    EnsureUserRecord();
    EXPECT_EQ(CurrentUserRecord().LastSeen, 5);
    EXPECT_EQ(UserFile.Count(), 1u);
}

TEST_F(Store, AttachmentPathInBothForms) {
    // With Direct set the path is formed from the number alone and no file is opened, so none has
    // to exist.
    Put(5, ShowAA | Direct, "(NONE)", 0, 30, "REPORT.TXT");
    EXPECT_STREQ(AttachmentPath(CurrentArticle()), "TALVO\\5.ATT");
    // Without Direct the .ATT file names the real one. Reading takes a single word, so the path
    // ends at the first blank.
    h.writeFile("TALVO\\6.ATT", "FILES\\UPLOADS\\REPORT.TXT  trailing words\r\n");
    Put(6, ShowAA, "(NONE)", 0, 30, "REPORT.TXT");
    EXPECT_STREQ(AttachmentPath(CurrentArticle()), "FILES\\UPLOADS\\REPORT.TXT");
    Put(7, ShowAA, "(NONE)", 0, 30, "GONE.TXT");  // reference file missing
    EXPECT_STREQ(AttachmentPath(CurrentArticle()), "TALVO\\7.ATT");
}

TEST_F(Store, RemovalWritesTheLogEntryAndDeletesTheArticlesFiles) {
    h.setToday(2026, 12, 22);
    h.setNow(10, 30, 0);
    h.writeFile("FILES\\KEEP.TXT", "kept");
    h.writeFile("TALVO\\8.ATT", "FILES\\KEEP.TXT");
    h.writeFile("TALVO\\8.RTF", "{\\rtf1}");
    Put(8, ShowAA | Email, "FRIENDS", Date(2026, 12, 1), 45, "KEEP.TXT");
    h.useChannel(4);
    // SeenFile is not opened in these tests, so the ForgetSeen at the end of the removal finds
    // nothing to do.
    RemoveArticle("Editor");
    int16_t eight = 8;
    EXPECT_FALSE(ArticleFile.GetEqual(nullptr, &eight, 0));
    EXPECT_FALSE(h.readFile("TALVO\\8.ATT"));
    EXPECT_FALSE(h.readFile("TALVO\\8.RTF"));
    EXPECT_EQ(h.readFile("FILES\\KEEP.TXT").value_or(""), "kept");  // only the reference went
    std::string log = h.readFile("TALVO\\REMOVED.LOG").value_or("");
    // The first date is the set clock, the second the article's own; Put leaves TimeCreated at
    // zero, hence 00:00:00.
    EXPECT_THAT(log, HasSubstr("12/22/26 10:30:00 removed by Editor: article 8 of 12/01/26 00:00:00, "
                               "permanent No, Key FRIENDS, lifetime 45 days, from Editor, e-mail Yes"));
    EXPECT_THAT(log, HasSubstr("Topic: Topic 8\nLine one\nLine two"));
    EXPECT_EQ(log.find('\r'), std::string::npos);

    // No files at all: nothing to skip but the record.
    Put(9, ShowAA);
    RemoveArticle("AUTO-CLEANUP");
    EXPECT_THAT(h.readFile("TALVO\\REMOVED.LOG").value_or(""), HasSubstr("removed by AUTO-CLEANUP: article 9"));

    // An attachment named but its file already gone: the rest still goes.
    h.writeFile("TALVO\\10.RTF", "{\\rtf1}");
    Put(10, ShowAA, "(NONE)", 0, 30, "LOST.TXT");
    RemoveArticle("Editor");
    int16_t ten = 10;
    EXPECT_FALSE(ArticleFile.GetEqual(nullptr, &ten, 0));
    EXPECT_FALSE(h.readFile("TALVO\\10.RTF"));
    EXPECT_THAT(h.readFile("TALVO\\REMOVED.LOG").value_or(""), HasSubstr("removed by Editor: article 10"));
}

TEST_F(Store, DebugArticleWritesThirteenLinesWithSetFlagsAsMinusOne) {
    Article a{};
    a.Number = 42;
    a.Lifetime = 90;
    HostCopyBounded(a.ClassKey, "FRIENDS", sizeof a.ClassKey);
    HostCopyBounded(a.Topic, "Board meeting", sizeof a.Topic);
    HostCopyBounded(a.From, "Editor", sizeof a.From);
    g_debugLines.clear();
    void (*previous)(const char*, ...) = DebugLog;
    // DebugLog is a pointer to a function, so the test can redirect it; it is put back before the
    // comparison, so that a failure there does not leave it changed.
    DebugLog = CaptureDebugLine;
    // Each flag is set in one of the two articles and clear in the other, so
    // a line printing the wrong bit shows in one of them.
    a.Flags = Direct | Permanent | ShowAA | Email;
    DebugArticle("ArticleTopic", a);
    a.Flags = ClassAccess | ShowCS | RTFAvailable;
    a.Number = -3;
    a.Topic[0] = '\0';
    DebugArticle("NewArticleReq", a);
    DebugLog = previous;
    const std::vector<std::string> expected = {
        "- DebugArticle: ArticleTopic", "- Article.Number: 42", "- Article.Direct: -1",
        "- Article.ClassAccess: 0", "- Article.Permanent: -1", "- Article.ShowCS: 0",
        "- Article.ShowAA: -1", "- Article.RTFAvailable: 0", "- Article.Email: -1",
        "- Article.Lifetime: 90", "- Article.ClassKey: [FRIENDS]", "- Article.Topic: [Board meeting]",
        "- Article.From: [Editor]",
        "- DebugArticle: NewArticleReq", "- Article.Number: -3", "- Article.Direct: 0",
        "- Article.ClassAccess: -1", "- Article.Permanent: 0", "- Article.ShowCS: -1",
        "- Article.ShowAA: 0", "- Article.RTFAvailable: -1", "- Article.Email: 0",
        "- Article.Lifetime: 90", "- Article.ClassKey: [FRIENDS]", "- Article.Topic: []",
        "- Article.From: [Editor]",
    };
    EXPECT_EQ(g_debugLines, expected);
}

class StoreWithUnwritableLog : public Store {
protected:
    void SetUp() override {
        // A directory where the log file should be: the log cannot be opened.
        h.writeFile("TALVO\\REMOVED.LOG\\X", "");
        Start(ReadSource(TALVO_MSG));
    }
};

// The record is deleted before the log is opened, and a log that cannot be opened ends LogRemoval
// only, so the article is gone all the same.
TEST_F(StoreWithUnwritableLog, RemovalGoesOnWithoutTheLog) {
    Put(3, ShowAA);
    RemoveArticle("Editor");
    int16_t three = 3;
    EXPECT_FALSE(ArticleFile.GetEqual(nullptr, &three, 0));
}

}  // namespace
