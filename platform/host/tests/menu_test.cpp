// The host's menu through the harness: exact, without sockets.
#include <tessera/harness.hpp>
#include <tessera/menu.hpp>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/sqlite.hpp>

#include <host/host.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;

namespace {

// Two callers wait at the main menu, Alice on channel 1 and Bob on channel 2, with Echo and
// TermTest loaded. The modules are installed in that order, which gives them the menu numbers 1
// and 2 the tests rely on.
class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        h_.installModule(ECHO_MDF, ECHO_SO);
        h_.installModule(TERMTEST_MDF, TERMTEST_SO);
        h_.addUser({.id = "Alice"});
        h_.addUser({.id = "Bob"});
        // The message service looks for this file in the harness directory, so the copy has to
        // precede StartUp.
        h_.copyIn(TSSPRIME_MSG, "TSSPRIME.MSG");
        ASSERT_TRUE(h_.start());
        base::Status texts = tessera::messages::StartUp(h_.dir());
        ASSERT_TRUE(texts.ok()) << texts.message();
        // The menu asks for a logoff through this callback. The fixture only notes the channel, so
        // the caller is not really dropped.
        tessera::InstallHostMenu({.logoff = [this](int channel) { loggedOff_.push_back(channel); }});
        h_.logon(1, "Alice");
        h_.logon(2, "Bob");
        // Throws away what logon printed, so that a test's first take holds just the answer to its
        // own input.
        h_.take(1);
        h_.take(2);
    }
    uint32_t Flags(int channel) { return HostChannelRecord(channel)->flags; }

    Harness h_;
    std::vector<int> loggedOff_;
};

TEST_F(Menu, ModulesByNumberNameOrBeginning) {
    h_.input(1, "?");
    std::string menu = h_.take(1);
    EXPECT_THAT(menu, HasSubstr(" 1  Echo"));
    EXPECT_THAT(menu, HasSubstr(" 2  TermTest"));
    EXPECT_THAT(menu, HasSubstr("Your choice"));

    struct Case {
        std::string choice;
        // "te" is enough for TermTest, but "e" is refused although Echo is the one module here
        // that begins with it. The numbers 0 and 3 lie just outside the two choices.
        int module;  // 0: stays at the menu
    } cases[] = {{"1", 1}, {"2", 2}, {"echo", 1}, {"TERMTEST", 2}, {"te", 2}, {"e", 0}, {"3", 0}, {"0", 0}, {"nonsense", 0}};
    for (auto& c : cases) {
        h_.input(1, c.choice);
        EXPECT_EQ(h_.moduleState(1), c.module) << c.choice;
        std::string out = h_.take(1);
        if (!c.module) {
            EXPECT_THAT(out, HasSubstr("There is no choice")) << c.choice;
        } else {
            // Leaving matters for the loop as well: the next choice is understood only at the
            // menu.
            h_.input(1, "x");  // both modules leave on X, back at the menu
            EXPECT_EQ(h_.moduleState(1), 0);
            EXPECT_THAT(h_.take(1), HasSubstr("Your choice")) << c.choice;
        }
    }
}

TEST_F(Menu, PageGoesThroughTheModulesInjectRoutineOrStraightToTheCaller) {
    // TermTest has an inject routine, so the page to Alice takes the way through the module.
    h_.input(1, "TermTest");
    h_.take(1);
    h_.input(2, "p alice are you there?");
    EXPECT_THAT(h_.take(2), HasSubstr("Page sent to Alice."));  // as she is known, not as typed
    EXPECT_THAT(h_.take(1), HasSubstr("*** Page from Bob: are you there?"));
    EXPECT_TRUE(Flags(1) & HOST_USER_INJECTED);  // set by the module's inject routine
    EXPECT_FALSE(Flags(2) & HOST_USER_INJECTED);
    h_.input(1, "");
    EXPECT_FALSE(Flags(1) & HOST_USER_INJECTED) << "cleared once the line after the delivery was handled";

    // Echo has no inject routine: the host delivers, the flag stays clear.
    h_.input(1, "x");
    HostChannelRecord(1)->flags &= ~HOST_USER_INJECTED;
    h_.input(2, "echo");
    h_.take(2);
    // P without a name starts a dialogue that asks for the caller and then the text, each on its
    // own line. It ends in the same delivery as the one-line form.
    h_.input(1, "P");
    EXPECT_THAT(h_.take(1), HasSubstr("Page whom"));
    h_.input(1, "BOB");
    EXPECT_THAT(h_.take(1), HasSubstr("Message:"));
    h_.input(1, "lunch");
    EXPECT_THAT(h_.take(2), HasSubstr("*** Page from Alice: lunch"));
    EXPECT_FALSE(Flags(2) & HOST_USER_INJECTED);
    // A page delivered by the host must not take the receiver out of his module.
    EXPECT_EQ(h_.moduleState(2), 1);  // still in Echo

    h_.input(1, "P Alice me");
    EXPECT_THAT(h_.take(1), HasSubstr("You cannot page yourself."));
    h_.input(1, "P Carol hello");
    EXPECT_THAT(h_.take(1), HasSubstr("Carol is not on line."));
}

TEST_F(Menu, WhoAndLogoff) {
    // With Bob in a module and Alice at the menu the list has to show both kinds of place.
    h_.input(2, "TermTest");
    h_.input(1, "W");
    std::string who = h_.take(1);
    EXPECT_THAT(who, HasSubstr("   1  Alice"));
    EXPECT_THAT(who, HasSubstr("main menu"));
    EXPECT_THAT(who, HasSubstr("   2  Bob"));
    EXPECT_THAT(who, HasSubstr("TermTest"));
    h_.input(1, "G");
    EXPECT_EQ(loggedOff_, std::vector<int>{1});
}

// A mail store that fails is told as such: not as an empty mailbox, not as
// a wrong number, and a mail it could not delete is not said to be deleted.
TEST_F(Menu, AMailboxThatCannotBeReadSaysSo) {
    // A raw mail record of zero bytes. The texts are copied in without terminators, because the
    // zeros behind them end the strings; the offsets must agree with the layout MailSendNow reads.
    std::string header(700, '\0');
    std::memcpy(header.data() + 18, "Bob", 3);
    std::memcpy(header.data() + 274, "Alice", 5);
    std::memcpy(header.data() + 530, "Hello", 5);
    ASSERT_EQ(MailSendNow(header.data(), "a mail", nullptr), 1);
    const char* kFailed = "The mail store cannot be reached just now";
    // From the nth call to the store on, every call fails.
    struct Fail {
        explicit Fail(long n = 1) { tessera::sqlite::FailNthCall(n, SQLITE_IOERR, 1'000'000); }
        ~Fail() { tessera::sqlite::ClearFaults(); }
    };

    {
        Fail fail;
        h_.input(1, "M");
        std::string out = h_.take(1);
        EXPECT_THAT(out, HasSubstr(kFailed));
        EXPECT_THAT(out, Not(HasSubstr("Your mailbox is empty.")));
    }
    EXPECT_TRUE(h_.logged("mailbox of Alice: mail: cannot read the mailbox"));

    // The failed attempt left him at the main menu, so the same command can be tried again; this
    // time it opens the mailbox, where the lines below are read.
    h_.input(1, "M");
    EXPECT_THAT(h_.take(1), HasSubstr("Your mailbox: 1 message(s)."));
    struct Case {
        const char* line;
        // Counting from 1 makes the first call fail, so the mail cannot even be fetched. With 3
        // two calls succeed first, which reaches the deletion itself.
        long failFrom;  // 3: the mail is read, its deletion fails
    } cases[] = {{"1", 1}, {"D 1", 1}, {"D 1", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " failing from call " + std::to_string(c.failFrom));
        Fail fail(c.failFrom);
        h_.input(1, c.line);
        std::string out = h_.take(1);
        EXPECT_THAT(out, HasSubstr(kFailed));
        EXPECT_THAT(out, Not(HasSubstr("There is no choice")));
        EXPECT_THAT(out, Not(HasSubstr("deleted")));
        // Guards the case itself: without a fired fault the line would not have touched the store
        // at all.
        EXPECT_GT(tessera::sqlite::FaultsFired(), 0);
    }
    EXPECT_TRUE(h_.logged("mailbox of Alice: mail: cannot delete a mail"));
    // The mail is still there once the store is well again.
    h_.input(1, "1");
    EXPECT_THAT(h_.take(1), HasSubstr("a mail"));
}

// His settings dialogue: every answer is checked and a bad one asks again;
// X or ENTER changes nothing; a store that fails leaves his flags as they
// were and says so.
TEST_F(Menu, TerminalSettingsAreCheckedAndAFailedStoreChangesNothing) {
    std::vector<uint32_t> stored;
    // The callback below reads this variable by reference, so assigning to it later turns the
    // failing store into a working one without installing the menu again.
    base::Status answer = base::Status::IOError("disk full");
    // Installed anew over the fixture's menu. The store records each attempt before it answers, so
    // failed ones count too. Zero reported lines means the terminal tells no size, and the
    // dialogue then shows 24.
    tessera::InstallHostMenu({.logoff = {},
                              .terminal =
                                  [&](int channel, uint32_t flags) {
                                      EXPECT_EQ(channel, 1);
                                      stored.push_back(flags);
                                      return answer;
                                  },
                              .reportedLines = [](int) { return 0; }});
    const uint32_t before = Flags(1);
    h_.input(1, "S");
    std::string shown = h_.take(1);
    EXPECT_THAT(shown, HasSubstr("Character set   UTF-8"));
    EXPECT_THAT(shown, HasSubstr("Paging          on"));
    EXPECT_THAT(shown, HasSubstr("Screen length   24 lines (your terminal does not report its size)"));
    EXPECT_THAT(shown, HasSubstr("Change C, P or L (X or ENTER leaves): "));

    // These lines form one running dialogue, so their order matters. A bad answer leaves its
    // question open, as the repeated tries for L show, and the empty line or X goes back to the
    // choice of setting. 4 and 128 are the nearest values outside 5 to 127; 0 is allowed apart
    // from that range.
    struct Step {
        const char* line;
        const char* reply;  // what the answer brings
    } steps[] = {
        {"Z", "There is no choice \"Z\" here."},
        {"C", "Character set: U for UTF-8, C for CP437"},
        {"ebcdic", "Please answer U for UTF-8 or C for CP437."},
        {"", "Change C, P or L"},
        {"P", "Stop long output after each screenful (Y/N"},
        {"later", "Please answer Y or N."},
        {"x", "Change C, P or L"},
        {"L", "Screen length (5 to 127 lines"},
        {"4", "A screen length is 0 or a number of lines from 5 to 127."},
        {"128", "A screen length is 0 or a number of lines from 5 to 127."},
        {"-1", "A screen length is 0 or a number of lines from 5 to 127."},
        {"twenty", "A screen length is 0 or a number of lines from 5 to 127."},
        {"", "Change C, P or L"},
    };
    for (auto& step : steps) {
        h_.input(1, step.line);
        EXPECT_THAT(h_.take(1), HasSubstr(step.reply)) << "after \"" << step.line << "\"";
    }
    EXPECT_TRUE(stored.empty()) << "nothing was chosen, nothing is stored";

    h_.input(1, "P");
    // The first complete answer, so this is the first call to the store, and it fails. The take
    // after it returns the output of both lines.
    h_.input(1, "N");
    std::string failed = h_.take(1);
    EXPECT_THAT(failed, HasSubstr("Your settings cannot be stored just now; nothing was changed."));
    EXPECT_THAT(failed, Not(HasSubstr("saved")));
    EXPECT_EQ(Flags(1), before);
    EXPECT_TRUE(h_.logged("settings of Alice: disk full"));

    answer = base::Status::Ok();
    // The changes build on each other: setting 40 lines keeps paging off, and going back to 0
    // clears the line count without touching the other two flags. Answers are taken in either
    // case, and "cp437" does as well as C.
    struct Change {
        std::vector<const char*> lines;
        uint32_t flags;  // his terminal flags after it
        const char* shown;
    } changes[] = {
        {{"P", "n"}, HOST_USER_NO_PAGING, "Paging          off"},
        {{"L", "40"}, HOST_USER_NO_PAGING | (40u << HOST_USER_LINES_SHIFT), "Screen length   40 lines"},
        {{"C", "cp437"}, HOST_USER_CP437 | HOST_USER_NO_PAGING | (40u << HOST_USER_LINES_SHIFT), "CP437 (IBM PC)"},
        {{"L", "0"}, HOST_USER_CP437 | HOST_USER_NO_PAGING, "Screen length   24 lines"},
        {{"P", "Y"}, HOST_USER_CP437, "Paging          on"},
    };
    for (auto& c : changes) {
        for (const char* line : c.lines) h_.input(1, line);
        std::string out = h_.take(1);
        EXPECT_THAT(out, HasSubstr("Your settings are saved.")) << c.lines[0];
        EXPECT_THAT(out, HasSubstr(c.shown)) << c.lines[0];
        EXPECT_EQ(stored.back(), c.flags) << c.lines[0];
        // Two halves of one rule: the terminal bits are exactly those stored, and all other bits
        // of the user's flags stay as they were before the dialogue.
        EXPECT_EQ(Flags(1) & tessera::kTerminalFlags, c.flags) << c.lines[0];
        EXPECT_EQ(Flags(1) & ~tessera::kTerminalFlags, before & ~tessera::kTerminalFlags) << c.lines[0];
    }
    EXPECT_EQ(tessera::ChannelCharset(1), tessera::Charset::Cp437) << "text of others is shown for his new charset";
    // The failed attempt and the five changes that were saved.
    EXPECT_EQ(stored.size(), 6u);

    h_.input(1, "X");
    EXPECT_THAT(h_.take(1), HasSubstr("Your choice"));
    h_.input(1, "who");
    EXPECT_THAT(h_.take(1), HasSubstr("Alice"));  // back at the main menu
}

}  // namespace
