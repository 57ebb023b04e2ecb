// The editors' dialogues (A, M, W, D) followed through callers' sessions on
// TALVO.DLL as the host loads it.  What a caller is shown is checked against
// the compiled message texts, filled in the way the module fills them.
#include <host/host.h>
#include <talvo_msg.hpp>
#include <tessera/harness.hpp>

#include <board_test/board.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace msg = talvo_msg;
using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;
using namespace board_test;

namespace {

// Plays the editors' dialogues line by line and checks both what the caller is shown and what
// reaches the article file and the disk. Start sets up classes and users and brings the board up;
// files a test wants present at start must be written before it. Put inserts articles without a
// dialogue, while Modifying creates its article through one. Say sends one line and Script
// several, so the place of an answer in a list decides which prompt receives it. An empty line
// usually takes a prompt's default, though the topic and number prompts have none.
constexpr uint32_t kQuiet = HOST_USER_QUIET_LOGON;  // no logon notices in the way

// There is no SetUp here: a test calls Start itself, so it can first write a counter or pending
// file, or pass changed option texts.
class Authoring : public TalvoBoard {
protected:
    void Start(const std::string& texts = ReadSource(TALVO_MSG)) {
        // Editor is given no class, yet READERS appears in his key list in a later test, so this
        // class's keys reach him.
        h.addClass({.name = "NORMAL", .keys = {"READERS"}});
        h.addClass({.name = "STAFF"});
        // HIDDEN differs from GUEST by the 0x04 bit alone, and of the two only GUEST is expected
        // in the class list.
        h.addClass({.name = "HIDDEN", .flags = 0x14});
        h.addClass({.name = "GUEST", .flags = 0x10});
        h.addUser({.id = "Editor", .keys = {"NEWSEDIT"}, .flags = kQuiet});
        h.addUser({.id = "Second", .keys = {"NEWSEDIT"}, .flags = kQuiet});
        h.addUser({.id = "Sysop", .className = "STAFF", .keys = {"SYSOP", "ALPHA", "BETA"}, .flags = kQuiet});
        StartBoard(texts);
    }

    // Writes the record straight to the article file. The number counter is not advanced and no
    // attachment file is made: a test that passes a name in attach and needs the file writes it
    // itself.
    void Put(int16_t number, uint8_t flags, uint16_t date, int16_t lifetime, const char* attach = "") {
        StoredArticle a{};
        a.number = number;
        a.date = date;
        a.flags = flags;
        a.lifetime = lifetime;
        strcpy(a.classKey, "(NONE)");
        snprintf(a.topic, sizeof a.topic, "Article %d", number);
        strcpy(a.from, "Sysop");
        strcpy(a.attach, attach);
        strcpy(a.text, "Body");
        Insert(a);
    }
    bool Exists(std::string_view dosName) { return h.readFile(dosName).has_value(); }
};

TEST_F(Authoring, CreatesTheArticleTheEditorComposed) {
    Start();
    Enter(1, "Editor");
    std::string out = Say(1, "A");
    EXPECT_THAT(out, HasSubstr(Msg(msg::NEWHEAD)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKTOPIC)));
    Say(1, "Opening hours");
    EXPECT_TRUE(h.editing(1));
    // Lines typed in the editor are joined by a carriage return, without one at the end, as the
    // stored text shows below.
    Script(1, {"First line", "second line"});
    out = Say(1, "/S");
    EXPECT_FALSE(h.editing(1));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKATT)));
    // The answers are no attachment, e-mail yes, not permanent by default, 20 days, the default
    // restriction by key, and choice 1, which is (NONE).
    out = Script(1, {"N", "Y", "", "20", "", "1"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKMAIL)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKPERM)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKLIFE, 30)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKKIND)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::KEYHD)));
    EXPECT_THAT(out, HasSubstr("\nFirst line\rsecond line\n"));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKSAVE)));
    // Saving is the default, so an empty line stores the article.
    out = Say(1, "");
    EXPECT_THAT(out, HasSubstr(Msg(msg::STORED, 1)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 1, "Opening hours")));

    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->topic, "Opening hours");
    EXPECT_STREQ(a->from, "Editor");
    EXPECT_STREQ(a->text, "First line\rsecond line");
    EXPECT_STREQ(a->classKey, "(NONE)");
    EXPECT_EQ(a->lifetime, 20);
    // Only the e-mail flag was asked for; the other three come with a new article, kDirect even
    // when nothing is attached.
    EXPECT_EQ(a->flags, kDirect | kShowCS | kShowAA | kEmail);
    // The counter file holds the last number given out, as bare digits.
    EXPECT_EQ(h.readFile("TALVOLST.NUM"), "1");
}

TEST_F(Authoring, SummaryShowsWhatWillBeStored) {
    Start();
    h.setToday(2026, 5, 4);
    h.setNow(9, 30, 0);
    Enter(1, "Editor");
    // The second N declines e-mail and the Y makes the article permanent. The script stops before
    // the save question so the summary can be inspected.
    std::string out = Script(1, {"A", "Picnic", "Bring food", "/S", "N", "N", "Y", "", "1"});
    // The time is packed with hours from bit 11 and minutes from bit 5: 9:30 gives 18432 + 960 =
    // 19392.
    EXPECT_THAT(out, HasSubstr(Msg(msg::SUMMARY, "Yes", HostDateText(Date(2026, 5, 4)),
                                   HostTimeText(static_cast<uint16_t>((9 << 11) | (30 << 5))), "Forever", "Key",
                                   "(NONE)", "No", "Editor", "Picnic")));
    // A permanent article is not asked for a lifetime.
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::ASKLIFE, 30))));
    Say(1, "Y");
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->date, Date(2026, 5, 4));
    EXPECT_EQ(a->flags & kPermanent, kPermanent);
}

TEST_F(Authoring, TopicOf39CharactersIsTakenAnd40Refused) {
    Start();
    Enter(1, "Editor");
    Say(1, "A");
    std::string forty(40, 't');
    std::string out = Say(1, forty);
    EXPECT_THAT(out, HasSubstr(Msg(msg::BADTOPIC)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKTOPIC)));
    // The refused topic leaves the caller at the same prompt; the editor must not have opened.
    EXPECT_FALSE(h.editing(1));
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(msg::BADTOPIC)));
    // "With blanks " is 12 characters and 27 more make 39, the longest topic taken. The blanks
    // also show that the whole line is used, not just its first word.
    std::string thirtyNine = "With blanks " + std::string(27, 'x');
    out = Say(1, thirtyNine);
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::BADTOPIC))));
    EXPECT_TRUE(h.editing(1));
    // The empty answers accept the defaults for e-mail, permanence, lifetime and restriction kind;
    // the last one saves.
    Script(1, {"text", "/S", "N", "", "", "", "", "1", ""});
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a->topic), thirtyNine);
}

TEST_F(Authoring, LifetimeDefaultsToTheOptionAndRefusesZeroAnd366) {
    // Setting the option to 45 tells a default read from the texts apart from the usual 30.
    Start(TextsWith({{"LIFETIME", "45"}}));
    Enter(1, "Editor");
    // The two empty answers pass the e-mail and permanence questions, so the script stops at the
    // lifetime prompt.
    std::string out = Script(1, {"A", "Topic", "text", "/S", "N", "", ""});
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKLIFE, 45)));  // the prompt names the default
    // Both values just outside the range, a negative number and a word are refused. The prompt
    // comes back after each, which lets the loop go on in one session.
    for (const char* refused : {"0", "366", "-3", "soon"}) {
        out = Say(1, refused);
        EXPECT_THAT(out, HasSubstr(Msg(msg::BADLIFE))) << refused;
        EXPECT_THAT(out, HasSubstr(Msg(msg::ASKLIFE, 45))) << refused;
    }
    EXPECT_THAT(Say(1, "?"), HasSubstr(Msg(msg::HLIFE)));
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(msg::ASKKIND)));
    Script(1, {"", "1", ""});
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->lifetime, 45);

    // 365 is the upper bound and must be accepted. The same session creates this second article,
    // so it gets number 2.
    Script(1, {"A", "Long", "text", "/S", "N", "", "", "365", "", "1", ""});
    a = Stored(2);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->lifetime, 365);
}

TEST_F(Authoring, SysopKeyListOffersAFreeKeyName) {
    Start();
    Enter(2, "Sysop");
    // K chooses the restriction by key explicitly and brings up the list.
    std::string out = Script(2, {"A", "Staff only", "text", "/S", "N", "", "", "", "K"});
    // Three keys of his own and none from his class: numbered without a
    // gap, and 5 is the free name.
    EXPECT_THAT(out, HasSubstr(Msg(msg::KEYHD)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 1, "(NONE)")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 2, "SYSOP")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 3, "ALPHA")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 4, "BETA")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 5, "(Key not displayed)")));
    // The free name is the last choice, so 6 must be neither listed nor, below, accepted.
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::LISTLN, 6, "(Key not displayed)"))));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKNUM, "key")));
    out = Say(2, "?");
    EXPECT_THAT(out, HasSubstr(Msg(msg::HNUM)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::HSYSOP)));
    EXPECT_THAT(Say(2, "6"), HasSubstr(Msg(msg::BADCHO)));
    EXPECT_THAT(Say(2, "5"), HasSubstr(Msg(msg::ASKKEY)));
    // The name given is 16 characters long, and the refusal leaves him at the name prompt, where x
    // then returns him to the list.
    EXPECT_THAT(Say(2, "a-name-of-16-chr"), HasSubstr(Msg(msg::BADKEY)));
    out = Say(2, "x");  // gives up the name: the list again
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 5, "(Key not displayed)")));
    Say(2, "5");
    // Typed in lower case, the name is stored in capitals, as the check below expects.
    out = Say(2, "gamma");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKSAVE)));
    Say(2, "Y");
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->classKey, "GAMMA");
    EXPECT_EQ(a->flags & kClassAccess, 0);
}

TEST_F(Authoring, EditorWithoutSysopKeyPicksFromHisAndHisClassKeys) {
    Start();
    Enter(1, "Editor");
    // The list is (NONE), his own NEWSEDIT, then READERS from his class. That makes 4 the first
    // number out of range.
    std::string out = Script(1, {"A", "Readers", "text", "/S", "N", "", "", "", ""});
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 2, "NEWSEDIT")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 3, "READERS")));
    // Without the SYSOP key there is no free name, and the help leaves out its paragraph as well.
    EXPECT_THAT(out, Not(HasSubstr("(Key not displayed)")));
    out = Say(1, "?");
    EXPECT_THAT(out, HasSubstr(Msg(msg::HNUM)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::HSYSOP))));
    EXPECT_THAT(Say(1, "4"), HasSubstr(Msg(msg::BADCHO)));
    // An empty answer shows the list again.
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(msg::LISTLN, 3, "READERS")));
    Script(1, {"3", ""});
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->classKey, "READERS");
}

TEST_F(Authoring, ClassListLeavesOutHiddenClasses) {
    Start();
    Enter(1, "Editor");
    // The three empty answers take the defaults up to the restriction kind, where ? shows its
    // help.
    std::string out = Script(1, {"A", "Guests", "text", "/S", "N", "", "", "", "?"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::HKIND)));
    EXPECT_THAT(Say(1, "Q"), HasSubstr(Msg(msg::BADCHO)));
    out = Say(1, "c");
    EXPECT_THAT(out, HasSubstr(Msg(msg::CLASSHD)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKNUM, "class")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 1, "(NONE)")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 2, "NORMAL")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 3, "STAFF")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LISTLN, 4, "GUEST")));
    EXPECT_THAT(out, Not(HasSubstr("HIDDEN")));
    // HIDDEN is skipped without using up a number: GUEST is 4, so 5 is out of range.
    EXPECT_THAT(Say(1, "5"), HasSubstr(Msg(msg::BADCHO)));
    Script(1, {"4", ""});
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->classKey, "GUEST");
    // A class name and a key name share the classKey field; this flag is what tells them apart.
    EXPECT_EQ(a->flags & kClassAccess, kClassAccess);
}

TEST_F(Authoring, AbandonedCreationStoresNothing) {
    struct Case {
        const char* where;
        std::vector<std::string> lines;
    };
    // Each list answers the prompts up to one place and gives up there, with X, with /A inside the
    // editor, or with N at the save question. A new prompt in the dialogue shifts the answers in
    // these lists.
    const Case cases[] = {
        {"topic", {"A", "x"}},
        {"editor", {"A", "Topic", "half a text", "/A"}},
        {"attachment question", {"A", "Topic", "text", "/S", "X"}},
        {"file name", {"A", "Topic", "text", "/S", "Y", "X"}},
        {"e-mail question", {"A", "Topic", "text", "/S", "N", "X"}},
        {"lifetime", {"A", "Topic", "text", "/S", "N", "", "", "X"}},
        {"restriction kind", {"A", "Topic", "text", "/S", "N", "", "", "", "X"}},
        {"restriction", {"A", "Topic", "text", "/S", "N", "", "", "", "", "X"}},
        {"save question", {"A", "Topic", "text", "/S", "N", "", "", "", "", "1", "N"}},
    };
    Start();
    Enter(1, "Editor");
    // The cases share one session, so each must end back at the editors' prompt; otherwise the
    // next "A" would answer some other question.
    for (const Case& c : cases) {
        std::string out = Script(1, c.lines);
        EXPECT_THAT(out, HasSubstr(Msg(msg::NOTMADE))) << c.where;
        EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 0, "(No Article)"))) << c.where;
        EXPECT_FALSE(h.editing(1)) << c.where;
        // The number stays free, so every case checks article 1.
        EXPECT_FALSE(Stored(1)) << c.where;
    }
    // Giving up must not use a number: the counter file is not even created.
    EXPECT_FALSE(Exists("TALVOLST.NUM"));
}

TEST_F(Authoring, LostCounterNeverReusesAStoredNumber) {
    Start();  // no TALVOLST.NUM: the counter starts at 0
    // Put leaves the counter untouched, so it lags behind two stored articles. Taking 0 + 1 here
    // would reuse number 1 and put its attachment file at risk.
    Put(1, kShowAA, Date(2026, 1, 1), 30, "OLD.TXT");
    h.writeFile("TALVO\\1.ATT", "first article's file");
    Put(2, kShowAA, Date(2026, 1, 2), 30);
    Enter(1, "Editor");
    h.stageUpload(1, "third article's file");
    std::string out = Script(1, {"A", "Third", "text", "/S", "Y", "new.txt", "", "", "", "", "1", ""});
    // Numbers 1 and 2 are taken, so the next usable one is 3, and the counter catches up to it.
    EXPECT_THAT(out, HasSubstr(Msg(msg::STORED, 3)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::STORED, 1))));
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "first article's file");
    EXPECT_EQ(h.readFile("TALVO\\3.ATT"), "third article's file");
    ASSERT_TRUE(Stored(1));
    EXPECT_STREQ(Stored(1)->topic, "Article 1");
    EXPECT_EQ(h.readFile("TALVOLST.NUM"), "3");

    // Renumbering draws on the same counter, now 3, and so gives 4.
    out = Script(1, {"W", "2", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::RENUMED, 2, 4)));
}

TEST_F(Authoring, UploadedFileBecomesTheAttachment) {
    Start();
    Enter(1, "Editor");
    std::string out = Script(1, {"A", "With a file", "text", "/S"});
    EXPECT_THAT(Say(1, "?"), HasSubstr(Msg(msg::HATT)));
    out = Say(1, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKFILE)));
    out = Say(1, "?");
    EXPECT_THAT(out, HasSubstr(Msg(msg::HFILE)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::MORE)));
    // The file help ends in a pause; this empty line ends the pause and is not a file name.
    Say(1, "");
    EXPECT_THAT(Say(1, "much-too-long.txt"), HasSubstr(Msg(msg::BADFILE)));
    // Names a DOS directory cannot hold are refused for what they are, not
    // for their length.
    for (const char* name : {"../../etc/pw", "..\\up.txt", "a\\b.txt", "c:x.txt", "a/b", "CON", "con.txt", "Nul",
                             "PRN.DOC", "aux.c", "COM1", "com9.log", "LPT1.TXT", "*.*", "a?.txt", "my file",
                             "two..dots", "a.b.c", "ninechars", "notes.text", "notes.", ".profile", "a+b.txt",
                             "caf\xc3\xa9.txt"}) {
        // No name in the list is accepted, so the session stays at the file prompt for the next
        // one.
        std::string said = Say(1, name);
        EXPECT_THAT(said, HasSubstr(Msg(msg::BADNAME))) << name;
        EXPECT_THAT(said, Not(HasSubstr(Msg(msg::BADFILE)))) << name;
        EXPECT_THAT(said, Not(HasSubstr(Msg(msg::UPFAIL)))) << name;
    }
    // The upload has to be staged before the name is sent, because an accepted name starts the
    // transfer at once.
    h.stageUpload(1, "the attached bytes");
    out = Say(1, "notes.txt");
    EXPECT_THAT(out, HasSubstr(Msg(msg::UPOK)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKMAIL)));
    out = Script(1, {"", "", "", "", "1"});
    // The name is shown and stored in capitals although it was typed in small letters.
    EXPECT_THAT(out, HasSubstr(Msg(msg::HASATT, "NOTES.TXT")));
    Say(1, "");
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->attach, "NOTES.TXT");
    // With kDirect set, the .ATT file holds the attached bytes themselves.
    EXPECT_EQ(a->flags & kDirect, kDirect);
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "the attached bytes");
    // The upload waits as 1.NEW until the article is saved; afterwards its bytes are in 1.ATT and
    // no pending file remains.
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
}

// An upload for an article that is never saved is nobody's: it goes when
// the editor gives the article up, when he hangs up in the middle, and,
// for one a stop left behind, when the board starts again.
TEST_F(Authoring, AnUploadForAnArticleNeverSavedLeavesNoPendingFile) {
    // Both files exist before Start so that the sweep at board start meets them. Only the one
    // whose name is a number counts as a pending upload; NOTES.NEW must survive.
    h.writeFile("TALVO\\7.NEW", "left by a stop");
    h.writeFile("TALVO\\NOTES.NEW", "not a pending file");
    Start();
    EXPECT_FALSE(Exists("TALVO\\7.NEW"));
    EXPECT_TRUE(Exists("TALVO\\NOTES.NEW"));
    Enter(1, "Editor");
    // The script stops at the file name prompt, so the upload can be staged before the name is
    // given.
    Script(1, {"A", "Given up", "text", "/S", "Y"});
    h.stageUpload(1, "bytes for nothing");
    EXPECT_THAT(Say(1, "notes.txt"), HasSubstr(Msg(msg::UPOK)));
    EXPECT_TRUE(Exists("TALVO\\1.NEW"));
    // X answers the e-mail question, after the upload has finished, so giving up has a file to
    // clear away.
    EXPECT_THAT(Say(1, "X"), HasSubstr(Msg(msg::NOTMADE)));
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));

    Script(1, {"A", "Hung up", "text", "/S", "Y"});
    h.stageUpload(1, "bytes for nothing");
    Say(1, "notes.txt");
    EXPECT_TRUE(Exists("TALVO\\1.NEW"));
    // Here the session ends at the e-mail question with no further input, so the removal has to
    // come from the hang-up itself.
    h.hangup(1);
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
    EXPECT_FALSE(Stored(1));
}

TEST_F(Authoring, NamesCloseToDevicesOrSignsAreStorableAndStartTheUpload) {
    Start();
    Enter(1, "Editor");
    // These sit just outside the refused names: CONFIG and CONSOLE merely begin with CON, COM10
    // has two digits, LPT has none, and the signs in A_B(1)~.$$$ are allowed.
    for (const char* name : {"CONFIG.SYS", "com10.txt", "LPT.TXT", "console", "A_B(1)~.$$$", "1"}) {
        Script(1, {"A", "Name test", "text", "/S", "Y"});
        std::string said = Say(1, name);  // nothing staged: the transfer starts and fails
        EXPECT_THAT(said, Not(HasSubstr(Msg(msg::BADNAME)))) << name;
        EXPECT_THAT(said, HasSubstr(Msg(msg::UPFAIL))) << name;
        // Gives the article up at the e-mail question, so the next round starts from the editors'
        // prompt.
        Say(1, "X");
    }
    EXPECT_FALSE(Stored(1));
}

TEST_F(Authoring, FailedUploadLeavesTheArticleWithoutAttachment) {
    Start();
    Enter(1, "Editor");
    // A failed transfer does not end the dialogue: it goes on to the e-mail question as if no file
    // had been offered.
    std::string out = Script(1, {"A", "No file", "text", "/S", "Y", "lost.zip"});  // nothing staged
    EXPECT_THAT(out, HasSubstr(Msg(msg::UPFAIL)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKMAIL)));
    // The script stops at the save question, so the summary can be checked for a leftover
    // attachment name.
    out = Script(1, {"", "", "", "", "1"});
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::HASATT, "LOST.ZIP"))));
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(msg::STORED, 1)));
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->attach, "");
    EXPECT_FALSE(Exists("TALVO\\1.ATT"));
}

TEST_F(Authoring, FileTheBoardHoldsIsAttachedByReference) {
    Start();
    h.writeFile("FILES\\BIG.ZIP", "zip bytes");
    Enter(2, "Sysop");
    Script(2, {"A", "Board file", "text", "/S", "Y"});
    // Staged as a file the board already holds, so naming it starts no upload.
    h.stageBoardFile(2, "FILES\\BIG.ZIP");
    std::string out = Say(2, "big.zip");
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::UPFAIL))));
    Script(2, {"", "", "", "", "1", ""});
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->attach, "BIG.ZIP");
    // With kDirect clear, the .ATT file holds the path of the board's file instead of its bytes,
    // and the file itself stays where it is.
    EXPECT_EQ(a->flags & kDirect, 0);
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "FILES\\BIG.ZIP");
    EXPECT_EQ(h.readFile("FILES\\BIG.ZIP"), "zip bytes");
}

// The tests here begin with Editor on channel 1 at the editors' prompt and article 1 stored with
// its attachment. Creating it through the dialogue gives it the flags, counter and file a real
// article has.
class Modifying : public Authoring {
protected:
    // Article 1, created through the dialogue with the file OLD.TXT.
    void SetUp() override {
        Start();
        Enter(1, "Editor");
        Script(1, {"A", "Old topic", "old text", "/S", "Y"});
        h.stageUpload(1, "old bytes");
        // After the file name the empty answers take the defaults for e-mail, permanence, lifetime
        // and restriction kind; 1 picks (NONE) and the last one saves.
        Script(1, {"old.txt", "", "", "", "", "1", ""});
        ASSERT_TRUE(Stored(1));
        ASSERT_EQ(h.readFile("TALVO\\1.ATT"), "old bytes");
    }
    // Builds the menu expected for an article, to be compared as one piece. The caller passes the
    // lifetime as shown, such as "30 days" or "Forever". A permanent article has its lifetime
    // entry in plain grey, because that command is refused for it, and a star marks changes not
    // yet saved.
    std::string Menu(const StoredArticle& a, const char* lifetime, bool changed) {
        bool permanent = a.flags & kPermanent;
        auto yn = [&](uint8_t bit) { return (a.flags & bit) ? "Yes" : "No"; };
        const char* plain = "\x1b[0;37m";
        bool attached = a.attach[0];
        return Msg(msg::MODMENU, a.number, yn(kEmail), yn(kPermanent), yn(kShowCS), yn(kShowAA),
                   (a.flags & kClassAccess) ? "Class" : "Keys", a.classKey, permanent ? plain : "\x1b[1;36m",
                   permanent ? plain : "\x1b[1;32m", permanent ? plain : "\x1b[1;37m", lifetime, a.topic,
                   attached ? "Detach" : "Attach", attached ? "from" : "to", changed ? "*" : " ");
    }
};

// The modify menu names the attachment, T shows the topic it replaces, and
// the lifetime prompt names the default that ENTER gives.
TEST_F(Modifying, MenuAndPromptsShowWhatTheyChange) {
    std::string out = Script(1, {"M", "1"});
    // Joining the two texts checks that the attachment line follows the menu directly.
    EXPECT_THAT(out, HasSubstr(Menu(*Stored(1), "30 days", false) + Msg(msg::HASATT, "OLD.TXT")));
    out = Say(1, "T");
    EXPECT_THAT(out, HasSubstr(Msg(msg::TOPICNOW, "Old topic") + Msg(msg::ASKTOPIC)));
    Say(1, "New topic");
    EXPECT_THAT(Say(1, "L"), HasSubstr(Msg(msg::ASKLIFE, 30)));
    EXPECT_THAT(Say(1, ""), HasSubstr(Msg(msg::LIFESET, 30)));
}

TEST_F(Modifying, NumberPromptListsRefusesAndLeaves) {
    // A permanent article shows *** in the short list where others show the days left.
    Put(2, kShowAA | kPermanent, Date(2026, 1, 1), 30);
    std::string out = Say(1, "M");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKMOD)));
    out = Say(1, "?");
    EXPECT_THAT(out, HasSubstr(Msg(msg::SHORTLN, 1, "30", "Old topic")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::SHORTLN, 2, "***", "Article 2")));
    // An empty line is refused like any other bad number here, and the prompt stays for the next
    // try.
    for (const char* bad : {"99", "0", "abc", ""}) EXPECT_THAT(Say(1, bad), HasSubstr(Msg(msg::BADART))) << bad;
    out = Say(1, "x");
    EXPECT_THAT(out, HasSubstr(Msg(msg::MODLEAVE)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDMENU, "2.03")));
}

TEST_F(Modifying, MenuShowsTheArticleAndEachCommandChangesItsField) {
    // The article as stored before any command; the first menu must match it.
    auto before = Stored(1);
    std::string out = Script(1, {"M", "1"});
    EXPECT_THAT(out, HasSubstr(Menu(*before, "30 days", false)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::MODPRMPT)));
    // The toggles report the new state. A is sent twice, so it ends where it began, while e-mail
    // ends on and C off.
    EXPECT_THAT(Say(1, "m"), HasSubstr(Msg(msg::MAILSET, "Yes")));
    EXPECT_THAT(Say(1, "C"), HasSubstr(Msg(msg::CSSET, "No")));
    EXPECT_THAT(Say(1, "A"), HasSubstr(Msg(msg::AASET, "No")));
    EXPECT_THAT(Say(1, "A"), HasSubstr(Msg(msg::AASET, "Yes")));
    EXPECT_THAT(Say(1, "Q"), HasSubstr(Msg(msg::NOCMD)));
    out = Say(1, "?");
    EXPECT_THAT(out, HasSubstr(Msg(msg::HMOD)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::MORE)));
    Say(1, "");
    EXPECT_THAT(Script(1, {"L", "12"}), HasSubstr(Msg(msg::LIFESET, 12)));
    // Leaving the prompt with X keeps the 12 set just before, as the saved article shows.
    EXPECT_THAT(Script(1, {"L", "X"}), HasSubstr(Msg(msg::LIFENOT)));
    EXPECT_THAT(Script(1, {"T", "New topic"}), HasSubstr(Msg(msg::TOPICSET, "New topic")));
    EXPECT_THAT(Script(1, {"T", "X"}), HasSubstr(Msg(msg::TOPICNOT)));
    // The old text has to survive an abandoned edit, because the next edit adds a line to it.
    EXPECT_THAT(Script(1, {"E", "/A"}), HasSubstr(Msg(msg::TEXTNOT)));
    out = Say(1, "E");
    EXPECT_TRUE(h.editing(1));
    EXPECT_THAT(Script(1, {"added line", "/S"}), HasSubstr(Msg(msg::TEXTSET)));
    // After K the restriction is a class, so R offers the class list, where 3 is STAFF after
    // (NONE) and NORMAL.
    EXPECT_THAT(Say(1, "K"), HasSubstr(Msg(msg::KINDSET, "Class")));
    EXPECT_THAT(Script(1, {"R", "3"}), HasSubstr(Msg(msg::RESTSET, "Class", "STAFF")));
    EXPECT_THAT(Script(1, {"R", "X"}), HasSubstr(Msg(msg::RESTNOT, "Class", "STAFF")));
    EXPECT_THAT(Say(1, "P"), HasSubstr(Msg(msg::PERMSET, "Yes")));
    // A permanent article has no lifetime to set, so L explains this and goes straight back
    // without asking.
    out = Say(1, "L");
    EXPECT_THAT(out, HasSubstr(Msg(msg::PERMLIFE)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::LIFENOT)));

    // Nothing is written until the editor saves.
    EXPECT_STREQ(Stored(1)->topic, "Old topic");
    EXPECT_THAT(Say(1, "S"), HasSubstr(Msg(msg::SAVED, 1)));
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->topic, "New topic");
    EXPECT_STREQ(a->text, "old text\radded line");
    // The 12 days set earlier are stored even though the article became permanent.
    EXPECT_EQ(a->lifetime, 12);
    EXPECT_STREQ(a->classKey, "STAFF");
    // kDirect and kShowAA remain from creation, kShowCS was switched off, and M, P and K added the
    // other three.
    EXPECT_EQ(a->flags, kDirect | kShowAA | kEmail | kPermanent | kClassAccess);
    EXPECT_EQ(a->number, 1);
    out = Say(1, "");
    // Saving clears the change mark, so the menu has no star and X leaves without the question
    // about keeping changes.
    EXPECT_THAT(out, HasSubstr(Menu(*a, "Forever", false)));
    EXPECT_THAT(Say(1, "X"), HasSubstr(Msg(msg::EDMENU, "2.03")));
}

TEST_F(Modifying, RichTextNoteAfterEditingAnArticleWithOne) {
    HostRecordSelect(articles_);
    StoredArticle a = *Stored(1);
    a.flags |= kRTF;
    int16_t key = 1;
    // The update needs the record to be the current one, so it is read first, into a scratch copy
    // that leaves the changed flags in a alone.
    StoredArticle scratch;
    ASSERT_TRUE(HostRecordGet(&scratch, &key, 0, HOST_GET_EQUAL, 0));
    // The length follows the text: for "old text" it is 114 + 8 = 122.
    ASSERT_TRUE(HostRecordUpdateVar(&a, 114 + static_cast<unsigned>(strlen(a.text))));
    // The text is saved unchanged; the note must appear all the same.
    std::string out = Script(1, {"M", "1", "E", "/S"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::HASRTF)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::TEXTSET)));
}

TEST_F(Modifying, DetachAndReattachInOneDialogueLeavesOnlyTheNewFile) {
    EXPECT_THAT(Script(1, {"M", "1", "F"}), HasSubstr(Msg(msg::DETACHED)));
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "old bytes");  // until saved
    // F works both ways: with the old file detached it now offers to attach one.
    EXPECT_THAT(Say(1, "F"), HasSubstr(Msg(msg::ASKATT)));
    Say(1, "Y");
    h.stageUpload(1, "new bytes");
    EXPECT_THAT(Say(1, "new.txt"), HasSubstr(Msg(msg::UPOK)));
    // The save both discards the old file and moves the new one into its place under the same
    // name, 1.ATT.
    EXPECT_THAT(Say(1, "S"), HasSubstr(Msg(msg::SAVED, 1)));
    Say(1, "X");
    auto a = Stored(1);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->attach, "NEW.TXT");
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "new bytes");
    EXPECT_FALSE(Exists("TALVO\\1.NEW"));
}

TEST_F(Modifying, DetachedFileGoesOnlyWithASavedChange) {
    // Detaching counts as a change, so X asks whether to keep it.
    std::string out = Script(1, {"M", "1", "F", "X"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKKEEP)));
    EXPECT_THAT(Say(1, "N"), HasSubstr(Msg(msg::NOTSAVED)));
    EXPECT_STREQ(Stored(1)->attach, "OLD.TXT");
    EXPECT_EQ(h.readFile("TALVO\\1.ATT"), "old bytes");

    // The same steps answered with Y. They work only if the refusal before left the article and
    // its file untouched.
    out = Script(1, {"M", "1", "F", "X", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::SAVED, 1)));
    EXPECT_STREQ(Stored(1)->attach, "");
    EXPECT_FALSE(Exists("TALVO\\1.ATT"));
}

TEST_F(Modifying, LeavingAfterAChangeAnsweredWithXKeepsTheChangePending) {
    std::string out = Script(1, {"M", "1", "P"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::PERMSET, "Yes")));
    EXPECT_THAT(Say(1, "X"), HasSubstr(Msg(msg::ASKKEEP)));
    // X at this question takes back the wish to leave: he is at the modify prompt again, with
    // nothing saved and nothing lost.
    out = Say(1, "X");
    EXPECT_THAT(out, HasSubstr(Msg(msg::MODPRMPT)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::EDMENU, "2.03"))));
    EXPECT_EQ(Stored(1)->flags & kPermanent, 0);
    // The stored article is still unchanged, so the expected menu is built from it with the
    // pending flag added; the star shows the change is unsaved.
    StoredArticle pending = *Stored(1);
    pending.flags |= kPermanent;
    EXPECT_THAT(Say(1, ""), HasSubstr(Menu(pending, "Forever", true)));
    Say(1, "X");
    out = Say(1, "");  // yes, the default
    EXPECT_THAT(out, HasSubstr(Msg(msg::SAVED, 1)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDMENU, "2.03")));
    EXPECT_EQ(Stored(1)->flags & kPermanent, kPermanent);
}

TEST_F(Modifying, SaveAfterAnotherEditorDeletedTheArticleWritesNothing) {
    // Leaves session 1 inside the modify dialogue with an unsaved topic while session 2 removes
    // the article.
    Script(1, {"M", "1", "T", "Changed meanwhile"});
    Enter(2, "Second");
    std::string out = Script(2, {"D", "1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELETED, 1)));
    EXPECT_THAT(Say(1, "S"), HasSubstr(Msg(msg::GONE)));
    // The save must not bring the article back as a new record, nor its file.
    EXPECT_FALSE(Stored(1));
    EXPECT_FALSE(Exists("TALVO\\1.ATT"));
}

TEST_F(Authoring, RenumberGivesTheNextNumberAndTodaysDate) {
    // Written before Start so that the board counts on from 2.
    h.writeFile("TALVOLST.NUM", "2");
    Start();
    h.setToday(2026, 3, 10);
    Put(1, kShowAA, Date(2026, 1, 5), 30, "A.TXT");
    Put(2, kShowAA, Date(2026, 1, 6), 30);
    h.writeFile("TALVO\\1.ATT", "attachment");
    h.writeFile("TALVO\\1.RTF", "{\\rtf1}");
    Enter(1, "Editor");
    std::string out = Say(1, "W");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKREN)));
    out = Say(1, "1");
    EXPECT_THAT(out, HasSubstr("\nBody\n"));
    EXPECT_THAT(out, HasSubstr(Msg(msg::HASATT, "A.TXT")));
    // The article is shown with the name of its file, but the download is not offered in this
    // dialogue.
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::ASKDL))));
    EXPECT_THAT(out, HasSubstr(Msg(msg::RENSURE)));
    EXPECT_THAT(Say(1, "?"), HasSubstr(Msg(msg::HREN)));
    out = Say(1, "");  // no, the default
    EXPECT_THAT(out, HasSubstr(Msg(msg::NOTRENUM)));
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKREN)));
    // After the no he is back at the number prompt, so the number comes first, without another W.
    out = Script(1, {"1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::RENUMED, 1, 3)));

    EXPECT_FALSE(Stored(1));
    auto a = Stored(3);
    ASSERT_TRUE(a);
    // The date starts again with the new number, while lifetime, topic and attachment name are
    // carried over.
    EXPECT_EQ(a->date, Date(2026, 3, 10));
    EXPECT_EQ(a->lifetime, 30);
    EXPECT_STREQ(a->topic, "Article 1");
    EXPECT_STREQ(a->attach, "A.TXT");
    // The files are named after the article number, so both have to move with it.
    EXPECT_EQ(h.readFile("TALVO\\3.ATT"), "attachment");
    EXPECT_EQ(h.readFile("TALVO\\3.RTF"), "{\\rtf1}");
    EXPECT_FALSE(Exists("TALVO\\1.ATT"));
    EXPECT_FALSE(Exists("TALVO\\1.RTF"));
    out = Script(1, {"W", "?"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::SHORTLN, 3, "30", "Article 1")));
    EXPECT_THAT(out, HasSubstr(Msg(msg::SHORTLN, 2, "-38", "Article 2")));
    // The first and last places where the topic is found are the same, so it is listed once.
    EXPECT_EQ(out.find("Article 1"), out.rfind("Article 1"));  // under number 3 only
    EXPECT_THAT(Say(1, "X"), HasSubstr(Msg(msg::RENLEAVE)));
}

TEST_F(Authoring, DeleteRemovesTheArticleAndItsFiles) {
    Start();
    h.setToday(2026, 3, 10);
    Put(1, kShowAA, Date(2026, 3, 1), 30, "A.TXT");
    Put(2, kShowAA, Date(2026, 3, 1), 30);
    h.writeFile("TALVO\\1.ATT", "attachment");
    h.writeFile("TALVO\\1.RTF", "{\\rtf1}");
    Enter(1, "Editor");
    std::string out = Script(1, {"D", "?"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKDEL)));
    // Created on 1 March with 30 days, 9 of them gone by the 10th: 21 are left.
    EXPECT_THAT(out, HasSubstr(Msg(msg::SHORTLN, 1, "21", "Article 1")));
    EXPECT_THAT(Say(1, "7"), HasSubstr(Msg(msg::BADART)));
    out = Say(1, "1");
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELSURE)));
    out = Say(1, "N");
    EXPECT_THAT(out, HasSubstr(Msg(msg::NOTDEL)));
    EXPECT_TRUE(Stored(1));
    // Refusing left him at the number prompt, so the number is given again.
    out = Script(1, {"1", "Y"});
    EXPECT_THAT(out, HasSubstr(Msg(msg::DELETED, 1)));
    // With article 1 gone, the prompt moves on to the next one, article 2.
    EXPECT_THAT(out, HasSubstr(Msg(msg::EDPROMPT, 2, "Article 2")));
    EXPECT_FALSE(Stored(1));
    EXPECT_FALSE(Exists("TALVO\\1.ATT"));
    EXPECT_FALSE(Exists("TALVO\\1.RTF"));
    // The removal is also logged with the name of the editor who made it.
    EXPECT_THAT(h.readFile("TALVO\\REMOVED.LOG").value_or(""), HasSubstr("removed by Editor: article 1 "));
    EXPECT_THAT(Script(1, {"D", "X"}), HasSubstr(Msg(msg::DELLEAVE)));
}

TEST_F(Authoring, ArticleRemovedWhileTheEditorAnsweredIsNeitherRenumberedNorDeleted) {
    Start();
    Put(1, kShowAA, Date(2026, 1, 1), 30);
    Put(2, kShowAA, Date(2026, 1, 2), 30);
    Put(3, kShowAA, Date(2026, 1, 3), 30);
    Enter(1, "Editor");
    Enter(2, "Second");
    // Session 1 now waits at the confirmation, and session 2 deletes the very article it is about.
    EXPECT_THAT(Script(1, {"W", "1"}), HasSubstr(Msg(msg::RENSURE)));
    EXPECT_THAT(Script(2, {"D", "1", "Y"}), HasSubstr(Msg(msg::DELETED, 1)));
    std::string out = Say(1, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::NOTRENUM)));
    // With 3 the highest number, a renumbering would have given 4, so 4 is checked as well.
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::RENUMED, 1, 4))));
    EXPECT_FALSE(Stored(4));
    // Leaves the number prompt, so the D that follows is read as a command.
    Say(1, "X");

    EXPECT_THAT(Script(1, {"D", "2"}), HasSubstr(Msg(msg::DELSURE)));
    EXPECT_THAT(Script(2, {"D", "2", "Y"}), HasSubstr(Msg(msg::DELETED, 2)));
    out = Say(1, "Y");
    EXPECT_THAT(out, HasSubstr(Msg(msg::BADART)));
    // Article 3 comes next after the deleted 2; the late yes must not fall on it instead.
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::DELETED, 3))));
    EXPECT_TRUE(Stored(3));
}

// Each empty line below follows a delivery (the flag is set as the inject
// routine sets it); the host clears the flag once that line is handled.
TEST_F(Authoring, WithAnInjectedMessageAnEmptyLineIsNoAnswer) {
    Start();
    h.addUser({.id = "Busy", .keys = {"NEWSEDIT"}, .flags = kQuiet});
    Enter(3, "Busy");
    // Marks the channel as just having received a message, sends one line, and checks that the
    // host cleared the mark. A mark left behind would make the following empty line count as no
    // answer too.
    auto afterPage = [&](const std::string& line) {
        HostChannelRecord(3)->flags |= HOST_USER_INJECTED;
        std::string seen = Say(3, line);
        EXPECT_FALSE(HostChannelRecord(3)->flags & HOST_USER_INJECTED) << "the flag outlived the line after its delivery";
        return seen;
    };
    Say(3, "A");
    // Without the mark an empty topic is refused; here the question is just repeated.
    std::string out = afterPage("");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKTOPIC)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::BADTOPIC))));
    // The three N answers decline the attachment, e-mail and permanence, which leads to the
    // lifetime prompt.
    Script(3, {"Topic", "text", "/S", "N", "N", "N"});
    out = afterPage("");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKLIFE, 30)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::ASKKIND))));
    Say(3, "10");
    // An empty line would otherwise choose the restriction by key and show its list.
    out = afterPage("");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKKIND)));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::KEYHD))));
    Say(3, "K");
    out = afterPage("");
    EXPECT_THAT(out, HasSubstr(Msg(msg::ASKNUM, "key")));
    EXPECT_THAT(out, Not(HasSubstr(Msg(msg::KEYHD))));  // the list is not shown again
    Script(3, {"1", "Y"});
    ASSERT_TRUE(Stored(1));
    // The typed 10 is stored, so the ignored empty line before it did not settle the default of
    // 30.
    EXPECT_EQ(Stored(1)->lifetime, 10);

    Say(3, "M");
    // The mark affects more than empty lines: the number is still taken as an answer, but the menu
    // is held back and just the prompt appears.
    out = afterPage("1");
    EXPECT_THAT(out, HasSubstr(Msg(msg::MODPRMPT)));
    EXPECT_THAT(out, Not(HasSubstr("Edit the text")));  // the menu stays hidden
    out = afterPage("");
    EXPECT_THAT(out, HasSubstr(Msg(msg::MODPRMPT)));
    EXPECT_THAT(out, Not(HasSubstr("Edit the text")));
    out = Say(3, "");  // no delivery before this one: the menu is back
    EXPECT_THAT(out, HasSubstr("Edit the text"));
}

TEST_F(Authoring, ShortListWithoutArticles) {
    Start();
    Enter(1, "Editor");
    EXPECT_THAT(Script(1, {"D", "?"}), HasSubstr(Msg(msg::SHORTNO)));
}

}  // namespace
