// The terminal host end to end: a real `tessera` in a temporary host
// directory, callers over real sockets.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;
using tessera::test::TelnetClient;
using namespace std::string_literals;
using namespace std::chrono_literals;

namespace {

// SetUpBoard hands this to Start as the sysop's password. The logon test types the same string,
// then checks that the board never sends it back.
constexpr const char* kSysopPassword = "board-secret-1";
// The point where tests wait for the menu. Until returns the text up to and including its marker,
// so one call both waits for the menu and yields everything shown before it. An empty result means
// the marker did not come.
constexpr const char* kMenuPrompt = "Your choice";

// Googletest builds a new fixture for each test, so each one gets its own board with just Alice,
// Bob and the sysop, and no accounts, pages or moved clock carry over.
class Board : public ::testing::Test {
protected:
    // The extra config goes after the defaults. A fixture that names a key again, as LimitedBoard
    // does with MaxPerAddress, relies on the later line winning over the 8 given here.
    void SetUpBoard(const std::string& config = "") {
        board_ = std::make_unique<BoardProcess>("LoginDelay=1\nLoginAttempts=3\nMaxPerAddress=8\n" + config);
        board_->Install(ECHO_MDF, ECHO_SO);
        board_->Install(TERMTEST_MDF, TERMTEST_SO);
        // The passwords are formed from the IDs, so Alice's is "Alice-pass", and LogOn's callers
        // depend on that pattern. The accounts are made before Start, so these commands work
        // without a running host.
        for (const char* id : {"Alice", "Bob"}) {
            auto r = board_->Command({"user", "add", id, "--password-stdin"}, std::string(id) + "-pass\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        // A fatal failure here or above only leaves this function, but since it is called from
        // SetUp, googletest then skips the test body.
        ASSERT_TRUE(board_->Start(kSysopPassword)) << board_->log();
    }
    void SetUp() override { SetUpBoard(); }

    // A caller logged on and at the menu prompt.
    // height 0: his terminal reports no screen length.
    std::unique_ptr<TelnetClient> LogOn(const std::string& id, const std::string& password, int width = 100,
                                        int height = 40) {
        // The checks in here are EXPECT because ASSERT needs a function returning void. After a
        // failed logon the client is still returned, and the test goes on with the failure
        // recorded.
        auto c = std::make_unique<TelnetClient>();
        EXPECT_TRUE(c->Connect(board_->port(), width, height));
        EXPECT_THAT(c->Until("User-ID: "), Not(""));
        c->Line(id);
        EXPECT_THAT(c->Until("Password: "), Not(""));
        c->Line(password);
        EXPECT_THAT(c->Until(kMenuPrompt), HasSubstr("Welcome, " + id));
        return c;
    }

    // Built in SetUp rather than in a constructor, so that derived fixtures can choose the config.
    // Clients are locals of the test body and are therefore gone before the board is destroyed.
    std::unique_ptr<BoardProcess> board_;
};

// One whole call in order: logon, a module chosen by name, a module chosen by number, logoff. Each
// Until starts where the last one stopped, so a step that waits for the wrong text puts the later
// ones out of step.
TEST_F(Board, SysopLogsOnEntersModulesAndLogsOff) {
    auto c = std::make_unique<TelnetClient>();
    ASSERT_TRUE(c->Connect(board_->port()));
    EXPECT_THAT(c->Until("User-ID: "), HasSubstr("Tessera bulletin board"));
    EXPECT_TRUE(c->hostWillEcho());
    c->Line("sysop");  // any case
    c->Until("Password: ");
    c->Line(kSysopPassword);
    std::string menu = c->Until(kMenuPrompt);
    EXPECT_THAT(menu, HasSubstr("Welcome, Sysop"));
    EXPECT_THAT(menu, HasSubstr("Echo greets Sysop."));  // the logon round
    EXPECT_THAT(menu, HasSubstr("1  Echo"));
    EXPECT_THAT(menu, HasSubstr("2  TermTest"));
    EXPECT_THAT(menu, Not(HasSubstr(kSysopPassword)));  // never echoed

    c->Line("echo");
    EXPECT_THAT(c->Until("X to leave."), HasSubstr("Echo: type a line"));
    c->Line("hello there");
    // "hello there" is two words, and the answer carries the first. The text returned also holds
    // what came before the answer, which is where the echo of the typed line has to be.
    EXPECT_THAT(c->Until("echo[2 words]: hello\r\n"), HasSubstr("hello there\r\n"));  // echoed, then answered
    c->Line("x");
    EXPECT_THAT(c->Until(kMenuPrompt), HasSubstr("Echo: goodbye."));

    c->Line("2");  // by number
    EXPECT_THAT(c->Until("TermTest ready."), Not(""));
    c->Line("width");
    // The first Until discards everything up to the size, so the next returns just the size and
    // its line end and can be compared exactly.
    c->Until("screen ");
    EXPECT_EQ(c->Until("\r\n"), "100x40\r\n");  // from NAWS
    c->Line("x");
    c->Until(kMenuPrompt);

    c->Line("G");
    // He has already left Echo, yet its logoff text must come, and before the goodbye, because the
    // text returned ends at the goodbye.
    EXPECT_THAT(c->Until("Goodbye, Sysop."), HasSubstr("Echo: logoff of Sysop"));
    EXPECT_TRUE(c->ClosedByHost());
}

TEST_F(Board, WrongPasswordIsDelayedAndLimited) {
    TelnetClient c;
    ASSERT_TRUE(c.Connect(board_->port()));
    // Three rounds use up LoginAttempts=3, so the closing message is expected right after the
    // loop.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        c.Until("User-ID: ");
        c.Line(attempt == 2 ? "Nobody" : "Alice");  // an unknown ID answers the same way
        c.Until("Password: ");
        // The board's time moves on a quarter second at a time until the
        // answer comes; what passed for the board is the real time plus the
        // moves.
        auto sent = std::chrono::steady_clock::now();
        c.Line("wrong-password");
        std::chrono::milliseconds moved{0};
        std::string answer;
        // Each pass waits briefly for the answer, then moves the clock. The 5 s limit allows at
        // most 20 moves of 250 ms, so a missing answer ends the loop instead of hanging it.
        while ((answer = c.Until("That User-ID and password do not match.", 0.02)).empty() && moved < 5s) {
            EXPECT_THAT(board_->MoveClock(250ms), HasSubstr("moved on"));
            moved += 250ms;
        }
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent + moved).count();
        // Fatal, because without the answer the next round would wait for prompts that are out of
        // step.
        ASSERT_THAT(answer, Not("")) << "attempt " << attempt;
        // With LoginDelay=1, four moves make 1.0 s, which passes. An answer sent at once would
        // leave waited near zero and fail. The bound sits a little under 1 to leave room for
        // timing.
        EXPECT_GE(waited, 0.9) << "attempt " << attempt;
        EXPECT_THAT(answer, Not(HasSubstr("wrong-password")));
    }
    EXPECT_THAT(c.Until("Goodbye."), HasSubstr("Too many failed attempts"));
    EXPECT_TRUE(c.ClosedByHost());
    EXPECT_THAT(board_->log(), Not(HasSubstr("wrong-password")));
    // The log names the ID that failed but, by the check above, not what was typed as its
    // password.
    EXPECT_THAT(board_->log(), HasSubstr("failed login for \"Alice\""));
    // The store holds a hash, not the password.
    EXPECT_THAT(board_->Read("TSSUSERS.DAT"), Not(HasSubstr("Alice-pass")));
    EXPECT_THAT(board_->Read("TSSUSERS.DAT"), HasSubstr("$argon2id$"));
}

// Covers both ways a page can arrive: to a caller inside a module, and to one at the host's own
// menu.
TEST_F(Board, PageReachesTheOtherCallerThroughHisModuleAndSetsHisFlag) {
    auto alice = LogOn("Alice", "Alice-pass");
    auto bob = LogOn("Bob", "Bob-pass");
    alice->Line("termtest");
    // Waiting for the module's greeting makes sure Alice is inside it before Bob asks who is on
    // and pages her.
    alice->Until("TermTest ready.");

    bob->Line("W");
    std::string who = bob->Until(kMenuPrompt);
    EXPECT_THAT(who, HasSubstr("Alice"));
    EXPECT_THAT(who, HasSubstr("TermTest"));
    // The list includes Bob himself: he is the one at the main menu while Alice is in TermTest.
    EXPECT_THAT(who, HasSubstr("main menu"));

    bob->Line("P Alice lunch at noon?");
    EXPECT_THAT(bob->Until(kMenuPrompt), HasSubstr("Page sent to Alice."));
    EXPECT_THAT(alice->Until("lunch at noon?"), HasSubstr("*** Page from Bob"));
    alice->Line("flag");
    EXPECT_THAT(alice->Until("flag2=1"), Not(""));
    alice->Line("flag");  // the module cleared it
    EXPECT_THAT(alice->Until("flag2=0"), Not(""));

    // Bob at the host's menu: the host hands the page over itself.
    alice->Line("x");
    alice->Until(kMenuPrompt);
    // P alone asks for the ID and the message in turn, where Bob gave both on one line. The ID is
    // matched in any case, since "bob" reaches Bob.
    alice->Line("P");
    alice->Until("Page whom");
    alice->Line("bob");
    alice->Until("Message: ");
    alice->Line("on my way");
    EXPECT_THAT(bob->Until("on my way"), HasSubstr("*** Page from Alice"));
    alice->Until(kMenuPrompt);
    alice->Line("P Nobody hi");
    EXPECT_THAT(alice->Until(kMenuPrompt), HasSubstr("Nobody is not on line."));
}

// The lines a module printed before the more prompt, counted from the line
// the caller typed.
int LinesBeforeMore(const std::string& got) {
    int lines = 0;
    for (size_t at = got.find("line "); at != std::string::npos; at = got.find("line ", at + 1)) ++lines;
    return lines;
}

// A caller on a terminal that reports no size sets his own screen length,
// turns paging off and takes CP437: each works at once on his line, and the
// next logon starts with them.  Bad answers ask again.
TEST_F(Board, CallerSetsHisOwnTerminalSettings) {
    const char* kMore = "-- More";
    const char* kSettingsPrompt = "Change C, P or L (X or ENTER leaves): ";
    // Set before Bob logs on, so his session starts with it. From then on the byte 0x81 he types
    // is read as the letter ü.
    auto r = board_->Command({"user", "set", "Bob", "--flags", std::to_string(0x02000000u)});  // CP437
    ASSERT_EQ(r.status, 0) << r.out;
    // A height of 0 means that Alice's terminal reports no length, so the length in her account,
    // or the default of 24, decides where her output is held.
    auto alice = LogOn("Alice", "Alice-pass", 80, 0);
    auto bob = LogOn("Bob", "Bob-pass");
    // Bob sends the CP437 byte 0x81, and shown is the byte sequence Alice should get for it. The
    // wait is for "ller?", which is the same in both character sets, so it works before and after
    // she changes hers.
    auto paged = [&](const std::string& shown) {
        bob->Line("P Alice M\x81ller?");
        bob->Until(kMenuPrompt);
        std::string got = alice->Until("ller?");
        EXPECT_THAT(got, HasSubstr("Page from Bob: " + shown)) << got;
    };
    auto longOutput = [&](int before) {  // 0: not held at all
        alice->Line("termtest");
        alice->Until("TermTest ready.");
        alice->Line("lines 40");
        if (before) {
            std::string got = alice->Until(kMore);
            EXPECT_EQ(LinesBeforeMore(got), before) << got;
            // A single key with no line end answers the prompt, and "n" lets the rest run without
            // further stops. On a 12-line screen, 29 of the 40 lines are still to come after the
            // first 11, enough to be held again if it did not.
            alice->SendRaw("n");
        }
        std::string rest = alice->Until("end of lines");
        EXPECT_THAT(rest, HasSubstr("line 040"));
        EXPECT_THAT(rest, Not(HasSubstr(kMore)));
        alice->Line("x");
        alice->Until(kMenuPrompt);
    };
    // Runs one change through the S dialogue. Each entry of bad must bring the text in again, then
    // the same question, with nothing saved. Then answer must be accepted. With an empty bad list,
    // again is not looked at.
    auto change = [&](const std::string& what, const std::vector<std::string>& bad, const std::string& again,
                      const std::string& answer, const std::string& shown) {
        alice->Line("S");
        alice->Until(kSettingsPrompt);
        alice->Line(what);
        alice->Until("keeps it): ");
        for (auto& b : bad) {
            alice->Line(b);
            std::string got = alice->Until("keeps it): ");
            EXPECT_THAT(got, HasSubstr(again)) << "answer \"" << b << "\"";
            EXPECT_THAT(got, Not(HasSubstr("saved"))) << "answer \"" << b << "\"";
        }
        alice->Line(answer);
        // After saving, the dialogue shows the settings and asks its first question again, so this
        // one read holds both the confirmation and the new value.
        std::string got = alice->Until(kSettingsPrompt);
        EXPECT_THAT(got, HasSubstr("Your settings are saved."));
        EXPECT_THAT(got, HasSubstr(shown));
        alice->Line("X");
        alice->Until(kMenuPrompt);
    };

    // What a UTF-8 terminal gets: the letter the CP437 caller typed, 24
    // lines to a screen.
    paged("M\xc3\xbcller?");
    // No length is known, so the default of 24 applies: 23 lines of text, with the more prompt on
    // the last one.
    longOutput(23);

    // The bad answers are one below the range, one above it and one that is no number. With 12
    // accepted, the next output must stop after 11 lines.
    change("L", {"3", "200", "twelve"}, "A screen length is 0 or a number of lines from 5 to 127.", "12",
           "Screen length   12 lines");
    longOutput(11);
    change("P", {"perhaps"}, "Please answer Y or N.", "N", "Paging          off");
    longOutput(0);
    change("C", {"latin1"}, "Please answer U for UTF-8 or C for CP437.", "C", "Character set   CP437 (IBM PC)");
    paged("M\x81ller?");
    alice->Line("termtest");
    alice->Until("TermTest ready.");
    alice->Line("M\x81ller");  // his line editor takes the byte as a character now
    EXPECT_THAT(alice->Until("]\r\n"), HasSubstr("heard [M\x81ller]"));
    alice->Line("x");
    alice->Until(kMenuPrompt);

    // The account keeps them, with the flags the operator set beside them.
    r = board_->Command({"user", "show", "Alice"});
    // The two high bits are CP437 and paging off, and the length sits from bit 16 up: 12 << 16 is
    // 786432, which makes 101449728 in all.
    EXPECT_THAT(r.out, HasSubstr("flags " + std::to_string(0x02000000u | 0x04000000u | (12u << 16)))) << r.out;
    alice->Line("G");
    // She has to be off the board first: LogOn on the next line runs in full before the old client
    // is replaced, so otherwise two sessions for Alice would overlap.
    alice->Until("Goodbye, Alice.");
    alice = LogOn("Alice", "Alice-pass", 80, 0);
    alice->Line("S");
    std::string settings = alice->Until(kSettingsPrompt);
    EXPECT_THAT(settings, HasSubstr("Character set   CP437 (IBM PC)"));
    EXPECT_THAT(settings, HasSubstr("Paging          off"));
    EXPECT_THAT(settings, HasSubstr("Screen length   12 lines"));
    alice->Line("");
    alice->Until(kMenuPrompt);
    longOutput(0);
    paged("M\x81ller?");
    change("P", {}, "", "Y", "Paging          on");
    // The length of 12 was kept while paging was off, so turning paging on again stops after 11
    // lines without setting it anew.
    longOutput(11);
}

TEST_F(Board, WhatAScheduledRoutineWritesOrQueuesReachesACallerWhoTypesNothing) {
    auto alice = LogOn("Alice", "Alice-pass");
    alice->Line("termtest");
    alice->Until("TermTest ready.");
    alice->Line("later");
    alice->Until("Later, then.");
    // Nothing more is typed: the loop itself must write the routine's text
    // and deliver the status it queued, whose answer must be written too.
    EXPECT_THAT(alice->Collect(0.1), Not(HasSubstr("reminder")));
    EXPECT_THAT(board_->MoveClock(1000ms), HasSubstr("moved on"));
    // The text returned ends at the status answer, so finding the reminder in it also proves that
    // the reminder came first.
    std::string later = alice->Until("status 77 answered");
    EXPECT_THAT(later, HasSubstr("reminder from the schedule"));
    alice->Line("after");
    EXPECT_THAT(alice->Until("heard [after]"), Not(""));
}

TEST_F(Board, CallerDroppingMidDialogueGetsHisHangupAndNothingHalfDoneIsStored) {
    auto alice = LogOn("Alice", "Alice-pass");
    alice->Line("TermTest");
    alice->Until("TermTest ready.");
    alice->Line("ask");
    alice->Until("Name? ");
    alice->SendRaw("half an ans");  // no line end
    // Gives the host time to take in the unfinished line before the connection closes, so that the
    // drop really falls in the middle of an answer.
    alice->Collect(0.2);
    alice->Close();

    // The host notices the drop in its own time, so the trace is polled for up to 100 times 20 ms,
    // about 2 s, before the checks are made.
    for (int i = 0; i < 100 && board_->Read("TERMTEST.LOG").find("hangup") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(board_->Read("TERMTEST.LOG"), HasSubstr("hangup-asking Alice"));
    EXPECT_EQ(board_->Read("TERMTEST.DAT"), "");
    auto who = board_->Command({"who"});
    EXPECT_EQ(who.status, 0);
    EXPECT_THAT(who.out, Not(HasSubstr("Alice")));

    // He calls again: his channel and his ID are free, the dialogue is new.
    auto again = LogOn("Alice", "Alice-pass");
    again->Line("TermTest");
    again->Until("TermTest ready.");
    again->Line("ask");
    again->Until("Name? ");
    again->Line("Alice Liddell");
    again->Until("Stored.");
    // The whole file is compared, so any trace of the unfinished first answer would fail here.
    EXPECT_EQ(board_->Read("TERMTEST.DAT"), "Alice=Alice Liddell\n");
}

TEST_F(Board, MalformedTelnetAndControlBytesNeverReachTheModule) {
    auto c = LogOn("Bob", "Bob-pass");
    c->Line("TermTest");
    c->Until("TermTest ready.");
    // NUL and control bytes in the line, a cursor key, an unknown option
    // offered twice (refused once), an overlong subnegotiation, a NAWS
    // whose width byte is a doubled 255, and a lone IAC at a packet's end.
    std::string junk = "he\x00l\x01l\x1b[Do"s;
    junk += "\xff\xfb\x27\xff\xfb\x27";  // WILL NEW-ENVIRON, twice
    junk += "\xff\xfa\x18";
    // Filler between the start and end marks of a terminal-type subnegotiation, to make it far
    // longer than a real answer would be.
    junk += std::string(20000, 'A');
    junk += "\xff\xf0";
    // The width is 0x00 0xFF with the 255 doubled, as telnet requires inside a subnegotiation, and
    // the height is 0x00 0x32. That gives 255 by 50, the size checked below. A reader that does
    // not undo the doubling would take the wrong bytes for the height.
    junk += "\xff\xfa\x1f\x00\xff\xff\x00\x32\xff\xf0"s;
    junk += "\xff";
    c->SendRaw(junk);
    // Lets the host read what was sent so far, so that the two 255 bytes reach it in separate
    // reads.
    c->Collect(0.2);
    c->SendRaw("\xff");  // the IAC doubled across the packets: a data byte 255
    c->SendRaw(" world\r\n");
    std::string heard = c->Until("]\r\n");
    EXPECT_THAT(heard, HasSubstr("heard [hello"));
    EXPECT_THAT(heard, HasSubstr("world]"));
    // The cast matters: where char is signed, a byte such as 255 is negative and would count as
    // below 0x20. Only the reply is checked, from "heard [" on, and just its line end may hold
    // control bytes.
    for (char ch : heard.substr(heard.find("heard [")))
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\r' && ch != '\n') << int(ch);
    // One refusal of the option, however often it is offered.
    const std::string dont = "\xff\xfe\x27";
    size_t first = c->raw().find(dont);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(c->raw().find(dont, first + 1), std::string::npos);
    c->Line("width");
    c->Until("screen ");
    EXPECT_EQ(c->Until("\r\n"), "255x50\r\n");
    EXPECT_TRUE(board_->running());
}

TEST_F(Board, ConsoleCommandsReachTheRunningHostAndSigtermEndsItCleanly) {
    auto alice = LogOn("Alice", "Alice-pass");
    auto who = board_->Command({"who"});
    EXPECT_EQ(who.status, 0);
    EXPECT_THAT(who.out, HasSubstr("Alice"));
    EXPECT_THAT(who.out, HasSubstr("main menu"));

    auto cleanup = board_->Command({"cleanup"});
    EXPECT_EQ(cleanup.status, 0) << cleanup.out;
    // Read as soon as the command has returned, so the module's cleanup must be done by then and
    // not merely asked for.
    EXPECT_THAT(board_->Read("TERMTEST.LOG"), HasSubstr("cleanup"));

    // The account commands tell the running host: a new key is seen at once.
    EXPECT_EQ(board_->Command({"key", "add", "Alice", "NEWS"}).status, 0);
    EXPECT_THAT(board_->Command({"key", "list", "Alice"}).out, HasSubstr("NEWS"));

    EXPECT_EQ(board_->Signal(SIGTERM), 0);
    EXPECT_THAT(alice->Until("Goodbye."), HasSubstr("The board is shutting down"));
    EXPECT_TRUE(alice->ClosedByHost());
    std::string trace = board_->Read("TERMTEST.LOG");
    EXPECT_THAT(trace, HasSubstr("hangup Alice"));
    // This check has to stand beside the order check below: if "shutdown" were missing, find would
    // give npos, the largest value, and the comparison would still pass.
    EXPECT_THAT(trace, HasSubstr("shutdown"));
    EXPECT_LT(trace.find("hangup Alice"), trace.find("shutdown"));
    // The control socket goes with the host, and a command that needs a running host then fails.
    EXPECT_FALSE(std::filesystem::exists(board_->dir() / "TSSCTL.SOK"));
    EXPECT_NE(board_->Command({"who"}).status, 0);
}

class LimitedBoard : public Board {
protected:
    // Limits small enough to reach with two connections and 3.5 s of moved clock. The logons
    // themselves also have to fit within LoginTimeout=1.
    void SetUp() override { SetUpBoard("MaxPerAddress=2\nLoginTimeout=1\nIdleSeconds=3\nIdleWarningSeconds=2\n"); }
};

TEST_F(LimitedBoard, ConnectionsPerAddressLoginTimeoutAndIdleLogoff) {
    auto alice = LogOn("Alice", "Alice-pass");
    TelnetClient second, third;
    ASSERT_TRUE(second.Connect(board_->port()));
    // Waiting for the prompt makes sure the second connection is counted before the third is
    // tried. Alice and the second then fill the limit of 2.
    second.Until("User-ID: ");
    ASSERT_TRUE(third.Connect(board_->port()));
    EXPECT_THAT(third.Until("later."), HasSubstr("Every line of the board is busy"));
    EXPECT_TRUE(third.ClosedByHost());

    // The second sits at the login prompt and is dropped; Alice says
    // nothing and is warned first.
    EXPECT_THAT(board_->MoveClock(1500ms), HasSubstr("moved on"));
    EXPECT_THAT(second.Until("Goodbye."), HasSubstr("Logon timed out"));
    EXPECT_TRUE(second.ClosedByHost());
    EXPECT_THAT(alice->Until("unless you type something"), HasSubstr("You have been idle"));
    EXPECT_THAT(alice->Collect(0.1), Not(HasSubstr("logged off")));

    // Then logged off.
    EXPECT_THAT(board_->MoveClock(2000ms), HasSubstr("moved on"));
    EXPECT_THAT(alice->Until("logged off."), HasSubstr("Idle too long"));
    EXPECT_TRUE(alice->ClosedByHost());
}

class SignUpBoard : public Board {
protected:
    void SetUp() override { SetUpBoard("SignUp=Yes\nSignUpKeys=NEWS\n"); }
};

TEST_F(SignUpBoard, NewCallerIsToldWhyAnIdOrPasswordCannotBeUsed) {
    TelnetClient c;
    ASSERT_TRUE(c.Connect(board_->port()));
    EXPECT_THAT(c.Until("User-ID: "), HasSubstr("type NEW"));
    c.Line("new");
    c.Until("characters): ");
    // Each refusal asks for the ID again, so one dialogue runs through the whole table. The order
    // of the checks shows too: the long name also holds blanks, yet is refused for its length.
    // "alice" is taken because SetUpBoard added Alice and case does not count.
    const std::pair<const char*, const char*> refusedIds[] = {
        {"&FRIENDS", "That User-ID cannot be used: it begins with &"},
        {"alice", "That User-ID cannot be used: it is taken"},
        {"NEW", "That User-ID cannot be used: it is taken"},
        {"A name far longer than twenty-nine", "That User-ID cannot be used: it is longer than 29 characters"},
        {"Carol Smith", "That User-ID cannot be used: it holds a blank"},
        {"J\xc3\xbcrgen", "That User-ID cannot be used: only letters, digits and punctuation are allowed"},
        // The code page lacks it; the "?" it would be stored as is no ID he chose.
        {"Li\xe4\xb8\xad", "That User-ID cannot be used: only letters, digits and punctuation are allowed"},
    };
    for (auto& [id, why] : refusedIds) {
        c.Line(id);
        EXPECT_THAT(c.Until("characters): "), HasSubstr(why)) << id;
    }
    c.Line("Carol");
    c.Until("or more): ");
    c.Line("short");
    EXPECT_THAT(c.Until("or more): "), HasSubstr("That password cannot be used: it is shorter than 6 characters"));
    c.Line("Carol-pass");
    c.Until("again: ");
    c.Line("Carol-pass");
    // Signing up leads straight to the menu, with no second logon, and the account holds the key
    // named in SignUpKeys.
    EXPECT_THAT(c.Until(kMenuPrompt), HasSubstr("Your account Carol is ready."));
    EXPECT_THAT(board_->Command({"key", "list", "Carol"}).out, HasSubstr("NEWS"));
}

TEST(BoardAccounts, SysopPasswordIsGeneratedOnceAndShownOnce) {
    BoardProcess board("");
    ASSERT_TRUE(board.Start(""));  // no TIDINGS_SYSOP_PASSWORD
    std::smatch m;
    std::string log = board.log();
    // The password is random, so the test takes it from the log, as an operator would, and then
    // logs on with it to prove that it is the real one.
    ASSERT_TRUE(std::regex_search(log, m, std::regex("shown this once: ([A-Za-z0-9]{16})"))) << log;
    std::string password = m[1];
    EXPECT_THAT(log, HasSubstr("tessera -d " + board.dir().string() + " user set Sysop --password"));
    TelnetClient c;
    ASSERT_TRUE(c.Connect(board.port()));
    c.Until("User-ID: ");
    c.Line("Sysop");
    c.Until("Password: ");
    c.Line(password);
    EXPECT_THAT(c.Until(kMenuPrompt), HasSubstr("Welcome, Sysop"));
    c.Close();
    EXPECT_EQ(board.Signal(SIGTERM), 0);

    // The same directory is started again, so the sysop's account is already in the store and no
    // new password may be made.
    ASSERT_TRUE(board.Start(""));
    // Checks run() rather than log(), because the first start did print the password.
    EXPECT_THAT(board.run(), Not(HasSubstr("shown this once")));
    EXPECT_THAT(board.run(), Not(HasSubstr(password)));
    auto sysop = board.Command({"user", "show", "Sysop"});
    EXPECT_THAT(sysop.out, HasSubstr("class SYSOP"));
    EXPECT_THAT(sysop.out, HasSubstr("keys SYSOP NEWSEDIT"));
}

TEST(BoardAccounts, AccountCommandsRefuseBadInputAndKeepPasswordsOffTheCommandLine) {
    BoardProcess board("Class=SYSOP, 0, SYSOP\nClass=HIDDEN, 0x14\n");
    // The cases run from top to bottom on one board that is not started, and later ones build on
    // earlier ones: Carol is added, changed, listed and deleted. Moving or removing a row can
    // break those after it. Status 0 means done, 1 refused and 2 wrong usage.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    } cases[] = {
        {{"user"}, "", 2, "usage: tessera [-d HOSTDIR] user add ID"},
        {{"key"}, "", 2, "usage: tessera"},
        {{"user", "add", "Carol", "--password-stdin"}, "carol-pass\n", 0, "User Carol added: class NORMAL, keys (none), flags 0."},
        {{"user", "add", "carol", "--password-stdin"}, "other-pass\n", 1, "exists already"},
        {{"user", "add", "Dave", "--password-stdin"}, "short\n", 1, "at least 6"},
        {{"user", "add", std::string(30, 'x'), "--password-stdin"}, "long-enough\n", 1, "at most 29"},
        {{"user", "add", "&Eve", "--password-stdin"}, "long-enough\n", 1, "'&'"},
        {{"user", "add", "Eve Smith", "--password-stdin"}, "long-enough\n", 1, "holds no blanks"},
        {{"user", "add", "Eve\tSmith", "--password-stdin"}, "long-enough\n", 1, "printable"},
        {{"user", "add", "Eve\x1b[2J", "--password-stdin"}, "long-enough\n", 1, "printable"},
        {{"user", "add", "Frank"}, "", 1, "--password-stdin"},
        {{"user", "set", "Carol", "--keys", "NEWS, MAIL"}, "", 0, "User Carol changed: class NORMAL, keys NEWS MAIL, flags 0."},
        {{"user", "set", "Carol", "--keys", "BAD\x01KEY"}, "", 1, "control character"},
        // A screen length of 3 lines (3 << 16), which the S dialogue refuses too.
        {{"user", "set", "Carol", "--flags", "196608"}, "", 1, "it is 0 (24 lines) or 5 to 127"},
        {{"user", "set", "Carol", "--flags", "327680"}, "", 0, "flags 327680."},
        {{"key", "add", "&SYSOP", "EDITOR"}, "", 0, "Keys of class SYSOP now: SYSOP EDITOR."},
        {{"key", "list", "&SYSOP"}, "", 0, "SYSOP EDITOR"},
        {{"key", "del", "Carol", "NOPE"}, "", 1, "holds no key"},
        {{"class", "list"}, "", 0, "HIDDEN\t20"},
        {{"class", "add", "NEWBIE", "--keys", "READ"}, "", 0, "Class NEWBIE added: flags 0, keys READ."},
        {{"class", "set", "NOSUCH"}, "", 1, "no class"},
        {{"user", "show", "carol"}, "", 0, "keys NEWS MAIL"},
        {{"user", "set", "Carol", "--flags", "0"}, "", 0, "flags 0."},
        {{"user", "list"}, "", 0, "ID\tCLASS\tKEYS\tLANGUAGE\tFLAGS\nCarol\tNORMAL\tNEWS MAIL\t"},
        {{"user", "del", "Carol"}, "", 0, "User Carol deleted."},
        {{"user", "del", "Carol"}, "", 1, "no user"},
    };
    for (auto& c : cases) {
        auto r = board.Command(c.args, c.input);
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out;
        if (!c.says.empty()) {
            EXPECT_THAT(r.out, HasSubstr(c.says)) << shown;
        }
    }
    // The class added in the table is still there for a later command, with its flags and keys.
    EXPECT_THAT(board.Command({"class", "list"}).out, HasSubstr("NEWBIE\t0\tREAD"));
}

// A directory without VAVIVA.CFG is not a board: every command refuses,
// says where it looked and how to name the board, and leaves nothing behind.
TEST(BoardAccounts, CommandsOutsideABoardRefuseAndCreateNothing) {
    // mkdtemp writes the generated name over the X's, so this must be an array that can be changed
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tessera-nowhere-XXXXXX";
    std::filesystem::path empty = mkdtemp(pattern);
    const std::vector<std::vector<std::string>> commands = {
        {}, {"run"}, {"who"}, {"user"}, {"user", "list"}, {"user", "add", "Carol", "--password-stdin"}};
    // Each command runs twice, once finding the directory as its working directory and once
    // through -d. Both must give the same refusal.
    for (bool named : {false, true}) {
        for (auto& command : commands) {
            std::vector<std::string> args = {TESSERA_BIN};
            if (named) args.insert(args.end(), {"-d", empty.string()});
            args.insert(args.end(), command.begin(), command.end());
            // Kept outside the directory under test, which must stay empty. The process ID in the
            // name keeps test programs running at the same time apart.
            std::filesystem::path out = std::filesystem::temp_directory_path() / ("tessera-nowhere-" + std::to_string(getpid()));
            pid_t pid = fork();
            if (pid == 0) {
                // In the child, _exit skips the exit handlers and buffered output inherited from
                // the test program. The codes 126 and 127 differ from the expected 2, so a failed
                // setup cannot pass for a refusal.
                if (chdir(empty.c_str()) != 0) _exit(126);
                int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), i = open("/dev/null", O_RDONLY);
                // With no input to read, "user add --password-stdin" cannot sit waiting for a
                // password.
                dup2(i, 0);
                dup2(o, 1);
                dup2(o, 2);
                // The pointers refer to the strings in args, which stay in place until execv takes
                // over. The list must end with a null pointer.
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                execv(TESSERA_BIN, argv.data());
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            std::string said = tessera::test::ReadFile(out);
            std::filesystem::remove(out);
            std::string shown = named ? "-d DIR " : "";
            for (auto& a : command) shown += a + " ";
            // WEXITSTATUS means something only after a normal exit, so that is tested first and a
            // crash counts as a failure.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << shown << said;
            EXPECT_THAT(said, HasSubstr(empty.string() + " is not a board: it has no VAVIVA.CFG")) << shown;
            EXPECT_THAT(said, HasSubstr("tessera -d DIR")) << shown;
            // Looked at after every command rather than once at the end, so the failure names the
            // command that left something behind.
            EXPECT_TRUE(std::filesystem::is_empty(empty)) << shown;
            // The command word alone asks how it goes: the usage comes too.
            if (command == std::vector<std::string>{"user"}) {
                EXPECT_THAT(said, HasSubstr("usage: tessera")) << shown;
            }
        }
    }
    std::filesystem::remove_all(empty);
}

}  // namespace
