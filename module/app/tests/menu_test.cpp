// Terminal callers in Tidings: the main menu, reading, and the new-article
// notices, as sessions of real callers through the harness.  Messages are
// recognised by their number: the test formats the compiled text itself.
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>

#include <board_test/board.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;
using namespace board_test;
namespace msg = talvo_msg;

namespace {

// Start must come first in each test, because it opens the article file that Put, Remove and
// Restrict work on. These helpers change the file beside the running module, so a test can alter
// the board in the middle of a caller's session.
class Terminal : public TalvoBoard {
protected:
    // The menu's tests run without the logon notice holding the caller.
    void Start(const std::string& texts = TextsWith({{"NOTICE", "NOTIFY"}, {"PAUSE", "NO"}})) {
        // The clock is fixed before the board starts. Put dates an article 12/22/2026 by default,
        // so it has age 0, and the ages, days left and header dates the tests expect all count
        // from this day.
        h.setToday(2026, 12, 22);
        h.setNow(9, 0, 0);
        StartBoard(texts);
        // An ASSERT that fails inside StartBoard leaves only StartBoard. This check keeps Start
        // from adding users to a board that did not come up.
        if (HasFatalFailure()) return;
        h.addUser({.id = "Reader", .className = "NORMAL"});
        // Quiet gets no notice at logon, so a test can bring him to U with his LastSeen still
        // where it was set.
        h.addUser({.id = "Quiet", .className = "NORMAL", .flags = HOST_USER_QUIET_LOGON});
        h.addUser({.id = "Editor", .className = "NORMAL", .keys = {"NEWSEDIT"}});
    }

    // A date of 0 stands for the fixed today, so an article with a stored date of 0 cannot be made
    // through this helper.
    void Put(int16_t number, uint8_t flags = kShowAA, const char* classKey = "(NONE)", uint16_t date = 0,
             const char* attach = "", const char* text = "Body of the article") {
        // Fields not set below stay zero. No time is set, which is why the headers are expected to
        // show 00:00:00.
        StoredArticle a{};
        a.number = number;
        a.date = date ? date : Date(2026, 12, 22);
        a.flags = flags;
        a.lifetime = 30;
        strcpy(a.classKey, classKey);
        snprintf(a.topic, sizeof a.topic, "Topic %d", number);
        strcpy(a.from, "Editor");
        strcpy(a.attach, attach);
        strcpy(a.text, text);
        Insert(a);
    }
    // The record is read first because HostRecordDelete takes no key: it removes the record the
    // read has just found in the selected file.
    void Remove(int16_t number) {
        HostRecordSelect(articles_);
        StoredArticle a;
        ASSERT_TRUE(HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0));
        ASSERT_TRUE(HostRecordDelete());
    }
    // Changes only the class key of a stored article, so that a test can open an article to
    // callers after they have already passed it.
    void Restrict(int16_t number, const char* key) {
        HostRecordSelect(articles_);
        StoredArticle a;
        ASSERT_TRUE(HostRecordGet(&a, &number, 0, HOST_GET_EQUAL, 0));
        strcpy(a.classKey, key);
        ASSERT_TRUE(HostRecordUpdateVar(&a, 114 + strlen(a.text)));
    }
    // Logs a caller on (with his logon notice) and brings him into Tidings.
    std::string Visit(int channel, const std::string& id) {
        // The screen is taken once, after the entry, so the result holds both the logon notice and
        // the menu. Tests look in it for either.
        h.logon(channel, id);
        h.enter(channel, "Tidings");
        return h.take(channel);
    }
};

TEST_F(Terminal, EnteringShowsTheMenuAndThePromptOnTheLatestArticle) {
    Start();
    Put(1);
    Put(2);
    Put(3, kShowCS);  // not for terminal callers
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, HasSubstr(Msg(13, "2.03")));
    // The prompt stands on 2 although 3 is the highest number in the file: the latest article is
    // the latest one this caller may see.
    EXPECT_THAT(out, HasSubstr(Msg(15, 2, "Topic 2")));
    EXPECT_THAT(Say(1, "X"), Not(HasSubstr(Msg(20))));
    EXPECT_FALSE(h.inModule(1));
}

TEST_F(Terminal, NoArticlesAtAll) {
    Start();
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, HasSubstr(Msg(15, 0, "(No Article)")));
    EXPECT_THAT(Say(1, "R"), HasSubstr(Msg(35)));
    EXPECT_THAT(Say(1, "L"), HasSubstr(Msg(35)));
    // The same message a caller gets from N when he already stands on his last article.
    EXPECT_THAT(Say(1, "N"), HasSubstr(Msg(22)));
    EXPECT_THAT(Say(1, "P"), HasSubstr(Msg(23)));
}

TEST_F(Terminal, CommandsAndNumbers) {
    Start();
    for (int16_t n = 10; n <= 13; ++n) Put(n);
    Put(14, kShowAA, "SECRET");
    Visit(1, "Reader");
    // The lines run in order in one session, so each starts where the one before left the caller.
    // He enters on 13, "12" takes him to 12, "next" to 13, "n" finds nothing further, and "p" goes
    // back to 12. Moving a case can change what the later ones should give.
    struct Case {
        const char* line;
        std::string expected;
    } cases[] = {
        {"12", Msg(17, 12)},
        {"next", Msg(18)},            // a word counts by its first letter
        {"n", Msg(22)},               // 13 is the last he may see; 14 is not his
        {"p", Msg(19)},
        {"0", Msg(20)},
        {"-3", Msg(20)},
        {"14", Msg(21)},
        {"99", Msg(21)},
        {"D", Msg(20)},               // editor commands are not his
        {"w", Msg(20)},
        {"A", Msg(20)},
        {"M", Msg(20)},
        {"?", Msg(103, "2.03")},
    };
    for (const auto& c : cases) EXPECT_THAT(Say(1, c.line), HasSubstr(c.expected)) << c.line;
    Say(1, "");  // the answer to the pause of "?"
    EXPECT_THAT(Say(1, "L"), HasSubstr(Msg(92)));
}

TEST_F(Terminal, EmptyLineShowsTheMenuUnlessAMessageWasDelivered) {
    Start();
    Put(1);
    Visit(1, "Reader");
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(13, "2.03")));
    // The flag is set by hand in place of a real delivery. The next empty line must then give the
    // prompt without the menu, and the one after it the menu again, so the flag has to be used up
    // by a single line.
    HostChannelRecord(1)->flags |= HOST_USER_INJECTED;
    std::string out = Say(1, "");
    EXPECT_THAT(out, Not(HasSubstr(Msg(13, "2.03"))));
    EXPECT_THAT(out, HasSubstr(Msg(15, 1, "Topic 1")));
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(13, "2.03"))) << "the flag marks only the line after the delivery";
}

TEST_F(Terminal, HelpNamesTheEditorsCommandsToEditorsOnly) {
    Start();
    Visit(1, "Reader");
    EXPECT_THAT(Say(1, "?"), Not(HasSubstr(Msg(msg::EDHELP))));
    Visit(2, "Editor");
    // Joining the two texts also checks their order: the editor's part must follow the common help
    // with nothing between.
    EXPECT_THAT(Say(2, "?"), HasSubstr(Msg(msg::HELP, "2.03") + Msg(msg::EDHELP)));
}

TEST_F(Terminal, ReadingShowsHeaderBodyAndOffersTheAttachment) {
    Start();
    // The file on disk is named by the article's number, while the caller is offered the name kept
    // in the record, NOTES.TXT.
    h.writeFile("TALVO\\4.ATT", "attached bytes");
    Put(4, kShowAA | kDirect, "(NONE)", Date(2026, 12, 20), "NOTES.TXT", "First line\rSecond line");
    Visit(1, "Reader");
    std::string out = Say(1, "r");
    EXPECT_THAT(out, HasSubstr(Msg(98, 4, "12/20/26", "00:00:00", "Editor", "Topic 4")));
    EXPECT_THAT(out, HasSubstr("\nFirst line\rSecond line\n"));
    EXPECT_THAT(out, HasSubstr(Msg(53, "NOTES.TXT")));
    EXPECT_THAT(out, HasSubstr(Msg(54)));
    // An answer that is neither yes nor no leaves the question open: the "y" on the next line
    // still starts the download.
    EXPECT_THAT(Say(1, "maybe"), HasSubstr(Msg(30)));
    out = Say(1, "y");
    ASSERT_EQ(h.downloads(1).size(), 1u);
    EXPECT_EQ(h.downloads(1)[0].offeredAs, "NOTES.TXT");
    EXPECT_EQ(h.downloads(1)[0].contents, "attached bytes");
    EXPECT_THAT(out, HasSubstr(Msg(56)));
    EXPECT_THAT(out, HasSubstr(Msg(15, 4, "Topic 4")));  // back at the prompt
    EXPECT_EQ(h.moduleState(1), 1);
}

TEST_F(Terminal, EditorsSeeTheExtendedHeader) {
    Start();
    Put(5, 0, "HIDDEN");  // shown to nobody but editors
    std::string out = Visit(1, "Editor");
    EXPECT_THAT(out, HasSubstr(Msg(14, "2.03")));
    EXPECT_THAT(out, HasSubstr(Msg(16, 5, "Topic 5")));
    // The lifetime is 30 and the article is dated today, so its age is 0 and 30 - 0 = 30 days are
    // left.
    EXPECT_THAT(Say(1, "L"), HasSubstr(Msg(99, 5, "12/22/26", "00:00:00", "30 days (30 left)", "Key", "HIDDEN",
                                           "Editor", "Topic 5")));
}

TEST_F(Terminal, ArticleRemovedWhileThePromptWaited) {
    Start();
    Put(7);
    Visit(1, "Reader");
    Remove(7);
    // The prompt still names 7, but R must look the article up again; it answers as it does on an
    // empty board.
    EXPECT_THAT(Say(1, "R"), HasSubstr(Msg(35)));
}

TEST_F(Terminal, AnotherCallersScanDoesNotMoveThisOnesArticle) {
    Start();
    for (int16_t n = 1; n <= 5; ++n) Put(n);
    Visit(1, "Reader");
    Say(1, "2");
    Visit(2, "Editor");
    Say(2, "L");  // walks the whole file while caller 1 waits
    // N counts from 2, the article caller 1 chose. A position shared between channels would have
    // been moved by the editor's walk.
    EXPECT_THAT(Say(1, "N"), HasSubstr(Msg(15, 3, "Topic 3")));
}

struct NoticeCase {
    const char* mode;
    // Null for the modes that ask nothing. It is passed to Say only under ASK, where it must be a
    // real string, if an empty one.
    const char* answer;  // to the ASK question, when asked
    bool shown;
};
// Test names show the mode and the answer, never the bytes of the case.
void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.mode;
    if (c.answer) *os << "_answered_" << (*c.answer ? c.answer : "ENTER");
}

class LogonNotice : public Terminal, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(LogonNotice, ShowsAsksOrTells) {
    const NoticeCase& c = GetParam();
    Start(TextsWith({{"NOTICE", c.mode}, {"PAUSE", "NO"}}));
    Put(1);
    Put(2);
    // The caller is logged on but not brought into Tidings, so what is taken is the logon output
    // without the module's menu.
    h.logon(1, "Reader");
    std::string out = h.take(1);
    EXPECT_THAT(out, HasSubstr(Msg(88)));
    if (std::string(c.mode) == "ASK") {
        EXPECT_THAT(out, HasSubstr(Msg(90)));
        // The earlier screen is replaced, so under ASK the article's header counts only if it
        // comes after the answer.
        out = Say(1, c.answer);
    }
    if (std::string(c.mode) == "NOTIFY") {
        EXPECT_THAT(out, HasSubstr(Msg(89)));
    }
    EXPECT_EQ(out.find(Msg(98, 2, "12/22/26", "00:00:00", "Editor", "Topic 2")) != std::string::npos, c.shown);
    // When nothing is shown the result is 0 and not -1: the caller now has a user record, but it
    // has not moved past any article.
    EXPECT_EQ(LastSeen("Reader"), c.shown ? 2 : 0);
    EXPECT_FALSE(h.inModule(1));  // the logon round went on
}

// An empty answer to the ASK question counts as yes.
INSTANTIATE_TEST_SUITE_P(Modes, LogonNotice,
                         ::testing::Values(NoticeCase{"FORCE", nullptr, true}, NoticeCase{"ASK", "y", true},
                                           NoticeCase{"ASK", "", true}, NoticeCase{"ASK", "n", false},
                                           NoticeCase{"NOTIFY", nullptr, false}));

TEST_F(Terminal, NotifiedArticlesAreReadWithU) {
    Start(TextsWith({{"NOTICE", "NOTIFY"}, {"PAUSE", "NO"}}));
    Put(1);
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, HasSubstr(Msg(89)));
    EXPECT_EQ(LastSeen("Reader"), 0);
    out = Say(1, "u");
    EXPECT_THAT(out, HasSubstr(Msg(98, 1, "12/22/26", "00:00:00", "Editor", "Topic 1")));
    EXPECT_EQ(LastSeen("Reader"), 1);
    EXPECT_THAT(Say(1, "u"), HasSubstr(Msg(36)));
}

TEST_F(Terminal, AgeWindowAppliesAtLogonButNotToU) {
    Start(TextsWith({{"NOTICE", "FORCE"}, {"PAUSE", "NO"}, {"WINDOW", "7"}}));
    Put(1, kShowAA, "(NONE)", Date(2026, 12, 14));  // eight days old
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, Not(HasSubstr(Msg(88))));
    // The notice skipped the article for its age (22 - 14 = 8 days against a window of 7) but did
    // not count it as seen, so U still finds it.
    EXPECT_THAT(Say(1, "U"), HasSubstr(Msg(98, 1, "12/14/26", "00:00:00", "Editor", "Topic 1")));
}

TEST_F(Terminal, AnArticleHiddenWhenLaterOnesWereShownIsNeverAnnounced) {
    Start(TextsWith({{"NOTICE", "FORCE"}, {"PAUSE", "NO"}}));
    Put(5, kShowAA, "FRIENDS");
    Put(6);
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, HasSubstr(Msg(98, 6, "12/22/26", "00:00:00", "Editor", "Topic 6")));
    EXPECT_EQ(LastSeen("Reader"), 6);
    Restrict(5, "(NONE)");
    // LastSeen is one number, not a list of what was read. Once 6 is shown, 5 lies below it and
    // stays out of the notices even when its key is lifted.
    EXPECT_THAT(Say(1, "U"), HasSubstr(Msg(36)));
}

TEST_F(Terminal, EmailArticlesAreMailedNotShown) {
    Start(TextsWith({{"NOTICE", "FORCE"}, {"PAUSE", "NO"}}));
    h.writeFile("TALVO\\3.ATT", "the report");
    Put(3, kShowAA | kEmail | kDirect, "(NONE)", 0, "REPORT.TXT", "Mailed text");
    std::string out = Visit(1, "Reader");
    EXPECT_THAT(out, Not(HasSubstr(Msg(88))));
    auto mail = h.mailbox("Reader");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].from, "Editor");
    EXPECT_EQ(mail[0].subject, "Topic 3");
    EXPECT_EQ(mail[0].text, "Mailed text");
    EXPECT_EQ(mail[0].attachmentName, "REPORT.TXT");
    EXPECT_EQ(mail[0].attachmentContents, "the report");
    // Mailing counts as seeing: LastSeen moves although nothing came on the screen.
    EXPECT_EQ(LastSeen("Reader"), 3);
    Put(4, kShowAA | kEmail);
    EXPECT_THAT(Say(1, "U"), HasSubstr(Msg(36)));  // mailed, and nothing to show
    EXPECT_EQ(h.mailbox("Reader").size(), 2u);
}

// The notices start above the caller's LastSeen.  Each case runs twice on
// one board: with the articles at or below LastSeen in the file, and again
// with them removed (where starting at the first article and above LastSeen
// are the same walk); the caller sees the same screen, gets the same mail
// and ends with the same LastSeen.
struct WalkCase {
    const char* name;
    bool atLogon;  // the logon notice; else U
    // "0" sets no age limit: LogonFromZero still expects article 5, which is eight days old.
    const char* window;
    int16_t lastSeen;
    std::vector<int16_t> shown;  // the articles whose headers he sees
    int mailed;                  // e-mail copies he gets
    int16_t seenAfter;
};
// The case's name stands for it in test names, which must not change between builds.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class NoticeWalk : public Terminal, public ::testing::WithParamInterface<WalkCase> {
protected:
    void SetLastSeen(const char* id, int16_t number) {
        StoredUser u{};
        strcpy(u.id, id);
        u.lastSeen = number;
        HostRecordSelect(Users());
        StoredUser old;
        // The update replaces the record just read, so the lookup also chooses the path. The
        // second Notice of a test finds the record left by the first and updates it.
        if (HostRecordGet(&old, u.id, 0, HOST_GET_EQUAL, 0)) ASSERT_TRUE(HostRecordUpdate(&u));
        else ASSERT_TRUE(HostRecordInsert(&u));
    }
    // One notice for the caller with this LastSeen: his screen.
    std::string Notice(const WalkCase& c) {
        // U needs the quiet caller: under FORCE, Reader's logon would show the articles and move
        // LastSeen before U was typed.
        const char* id = c.atLogon ? "Reader" : "Quiet";
        SetLastSeen(id, c.lastSeen);
        std::string out;
        if (c.atLogon) {
            h.logon(1, id);
            out = h.take(1);
        } else {
            out = Visit(1, id);
            out = Say(1, "U");
        }
        h.logoff(1);
        // Drops whatever the logoff printed, so that it cannot get into the second run's screen
        // and spoil the comparison.
        h.take(1);
        return out;
    }
};

TEST_P(NoticeWalk, AboveLastSeenGivesWhatTheWholeWalkGives) {
    const WalkCase& c = GetParam();
    Start(TextsWith({{"NOTICE", "FORCE"}, {"PAUSE", "NO"}, {"WINDOW", c.window}}));
    // 0 and -2 are never new; 2 is hidden from him; 3, 6 and 9 are mailed;
    // 5 is eight days old.
    Put(-2);
    Put(0);
    Put(1);
    Put(2, kShowAA, "FRIENDS");
    Put(3, kShowAA | kEmail);
    Put(4);
    Put(5, kShowAA, "(NONE)", Date(2026, 12, 14));
    Put(6, kShowAA | kEmail);
    Put(7);
    Put(9, kShowAA | kEmail);
    const char* id = c.atLogon ? "Reader" : "Quiet";
    std::string whole = Notice(c);
    auto mail = h.mailbox(id);
    int seen = LastSeen(id);

    // (Above the last article there is nothing to keep: an empty file is
    // another board.)
    for (int16_t n : {-2, 0, 1, 2, 3, 4, 5, 6, 7, 9})
        if (n <= c.lastSeen && c.lastSeen < 9) Remove(n);
    // With LastSeen 4, the articles from -2 to 4 are gone and 5, 6, 7 and 9 remain; Notice sets
    // LastSeen back to 4 first. With LastSeen 9 nothing was removed and the run is a plain repeat.
    std::string above = Notice(c);
    auto mailAgain = h.mailbox(id);
    EXPECT_EQ(above, whole);
    // The mailbox keeps the first run's mail, so three copies must have become six. This is an
    // ASSERT because the loop below indexes into the second half.
    ASSERT_EQ(mailAgain.size(), 2 * mail.size());
    for (size_t i = 0; i < mail.size(); ++i) EXPECT_EQ(mailAgain[mail.size() + i].subject, mail[i].subject);
    EXPECT_EQ(LastSeen(id), seen);

    // And what that is.
    for (int16_t n = 1; n <= 9; ++n) {
        bool expected = std::find(c.shown.begin(), c.shown.end(), n) != c.shown.end();
        std::string header = Msg(98, n, n == 5 ? "12/14/26" : "12/22/26", "00:00:00", "Editor",
                                 ("Topic " + std::to_string(n)).c_str());
        // The loop also covers numbers that must not appear: 2 is hidden, 3, 6 and 9 are mailed,
        // and 8 does not exist.
        EXPECT_EQ(whole.find(header) != std::string::npos, expected) << "article " << n;
    }
    EXPECT_EQ(static_cast<int>(mail.size()), c.mailed);
    EXPECT_EQ(seen, c.seenAfter);
    // The "nothing new" answer belongs to U alone, and depends on what was shown, not on mail:
    // UOnlyMailLeft mails 9 and still expects it.
    EXPECT_EQ(whole.find(Msg(36)) != std::string::npos, !c.atLogon && c.shown.empty());
}

// LogonFromTheMiddle, for example, starts above 4: 5 is too old for the window of 7, 6 and 9 are
// mailed and 7 is shown, which gives {7}, 2 copies and LastSeen 9. UFromTheMiddle has the same
// window but shows 5, because U ignores age.
INSTANTIATE_TEST_SUITE_P(
    Walks, NoticeWalk,
    ::testing::Values(WalkCase{"LogonFromZero", true, "0", 0, {1, 4, 5, 7}, 3, 9},
                      WalkCase{"LogonWithWindow", true, "7", 0, {1, 4, 7}, 3, 9},
                      WalkCase{"LogonFromTheMiddle", true, "7", 4, {7}, 2, 9},
                      WalkCase{"LogonAtTheLast", true, "0", 9, {}, 0, 9},
                      WalkCase{"UFromTheMiddle", false, "7", 3, {4, 5, 7}, 2, 9},
                      WalkCase{"UAtTheLast", false, "0", 9, {}, 0, 9},
                      WalkCase{"UOnlyMailLeft", false, "0", 7, {}, 1, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, QuietCallersGetNoLogonNotice) {
    Start(TextsWith({{"NOTICE", "FORCE"}}));
    Put(1);
    h.logon(1, "Quiet");
    EXPECT_THAT(h.take(1), Not(HasSubstr(Msg(88))));
    // Here -1 is right: the quiet logon leaves the caller without even a user record, unlike a
    // notice that was declined.
    EXPECT_EQ(LastSeen("Quiet"), -1);
}

}  // namespace
