// Channel threads as the host's event rounds drive them, through the
// scripted module in strtest/.  The engine's debug lines land in the host's
// log with the prefix "debug: ".
#include <tessera/harness.hpp>
#include <tessera/session.hpp>

#include <host/host.h>

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;

namespace {

// Drives the scripted module through the harness and judges the thread engine from outside by
// three things: the text a channel was sent, the lines added to the host's log, and the module's
// own count of live contexts. A test usually brings a caller into the menu with enter(), feeds a
// line whose word selects a branch of the module's script, then reads the results. Order is proved
// by handing the index of one log line to the search for the next. Stops of the host are read back
// as a message from the harness.
class Scheduling : public ::testing::Test {
protected:
    explicit Scheduling(int channels = 8) : h(channels) {}

    void SetUp() override {
        // Module and accounts are set up before start(). A failed assertion here keeps the test
        // body from running at all, so the tests may take the loaded module for granted.
        h.installModule(STRTEST_MDF, STRTEST_SO);
        h.addUser({.id = "Sysop"});
        h.addUser({.id = "Waiter"});
        h.addUser({.id = "Second"});
        h.addUser({.id = "Remote", .flags = HOST_USER_CLIENT});
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(h.logged("loaded STRTEST.DLL (Strtest)"));
    }

    // The module's own count of contexts that exist.
    int live() {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so the
        // counter read is that of the copy the host runs. The handle still adds a reference, which
        // dlclose gives back. A result of -1 means no module or no symbol, which keeps it apart
        // from zero threads.
        void* module = dlopen((h.dir() / "STRTEST.DLL").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) return -1;
        auto count = reinterpret_cast<int (*)()>(dlsym(module, "StrtestLiveContexts"));
        int n = count ? count() : -1;
        dlclose(module);
        return n;
    }

    size_t count(const std::string& fragment, size_t from = 0) const {
        const auto& log = h.log();
        // Clamping keeps the start iterator within the log when from lies past its end. Lines are
        // counted, not occurrences, so a line holding the fragment twice adds one.
        return static_cast<size_t>(std::count_if(log.begin() + static_cast<long>(std::min(from, log.size())), log.end(),
                                                 [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
    }

    // Index of the first log line at or after `from` containing fragment.
    size_t find(const std::string& fragment, size_t from = 0) const {
        // The index returned counts from the start of the log, so it can be passed as the next
        // from. The search includes from itself, and a from of npos simply finds nothing.
        const auto& log = h.log();
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].find(fragment) != std::string::npos) return i;
        return std::string::npos;
    }

    // Logs the user on and brings him into the module's menu.
    void enter(int channel, const std::string& user) {
        // The logon body runs first and must finish before the menu can be entered, so this suits
        // users who are only greeted. The greeting stays in the output ahead of the menu, which is
        // why tests look for substrings or call take() first. A failed assertion leaves only this
        // helper, not the calling test.
        h.logon(channel, user);
        h.enter(channel, "Strtest");
        ASSERT_TRUE(h.inModule(channel));
    }

    Harness h;
};

TEST_F(Scheduling, InputVisitWaitsInItsThreadAndEndsInsideAnInputCallWithZero) {
    enter(1, "Sysop");
    EXPECT_THAT(h.take(1), HasSubstr("Strtest menu for Sysop (0)"));
    EXPECT_EQ(live(), 1);
    EXPECT_TRUE(h.logged("debug: # New context on channel: 01 -> "));

    h.input(1, "hello there");
    EXPECT_THAT(h.take(1), HasSubstr("Sysop heard: hello there (1)"));
    EXPECT_TRUE(h.logged("debug: # Re-using existing context on channel: 01 -> "));
    EXPECT_TRUE(h.inModule(1));

    // The mark is needed because the logon thread, which ends without waiting for input, has
    // already logged a "Non status-3" line that the count below must not see.
    size_t before = h.log().size();
    h.input(1, "x");
    EXPECT_THAT(h.take(1), HasSubstr("Strtest: leaving"));
    // The host took the 0 result: the caller is back at its menu.
    EXPECT_FALSE(h.inModule(1));
    EXPECT_EQ(live(), 0);
    size_t gone = find("debug: # Context is gone, NULLing handle!", before);
    ASSERT_NE(gone, std::string::npos);
    EXPECT_NE(find("debug: # Context went away strangely", gone), std::string::npos);
    EXPECT_EQ(count("Non status-3", before), 0u) << "an input event ends the thread at once";
}

TEST_F(Scheduling, LogonThreadThatFinishesDuringThePollFinishesAtOnce) {
    h.logon(1, "Sysop");
    EXPECT_THAT(h.take(1), HasSubstr("Strtest greets Sysop"));
    EXPECT_FALSE(h.inModule(1));
    EXPECT_EQ(live(), 0);
    // No mark is needed here, since this logon is the first thread activity in a fresh log.
    size_t waitLine = find("debug: - Non status-3, waiting for status-3");
    ASSERT_NE(waitLine, std::string::npos);
    EXPECT_NE(find("debug: - Skipping wait for POLSTS/SUPLON/SUPLOF shortcut", waitLine), std::string::npos);
    EXPECT_EQ(count("H-processing"), 0u);
    EXPECT_TRUE(h.logged("debug: # Context went away strangely"));

    h.logoff(1);
    EXPECT_THAT(h.take(1), HasSubstr("Strtest bye Sysop"));
    EXPECT_EQ(live(), 0);
}

TEST_F(Scheduling, LogonThreadThatWaitsKeepsTheCallerUntilItsLine) {
    h.logon(2, "Waiter");
    EXPECT_THAT(h.take(2), HasSubstr("Strtest logon question?"));
    EXPECT_TRUE(h.inModule(2));
    // The logon body is suspended in STWaitInput, so its context has to outlive the logon event.
    EXPECT_EQ(live(), 1);
    h.input(2, "yes");
    EXPECT_THAT(h.take(2), HasSubstr("Strtest logon answer: yes"));
    EXPECT_FALSE(h.inModule(2));
    EXPECT_EQ(live(), 0);
}

TEST_F(Scheduling, ThreadThatFinishesDuringACycleAsksForAnInputEventFirst) {
    enter(1, "Sysop");
    size_t before = h.log().size();
    h.input(1, "sleep-leave");
    // The script returns straight after Sleep(0), so the body ends while the status is 240 and not
    // 3. The chained searches then require cycle, wait and release in that order.
    size_t cycle = find("debug: # H-processing status: 240", before);
    ASSERT_NE(cycle, std::string::npos);
    size_t waiting = find("debug: - Non status-3, waiting for status-3", cycle);
    ASSERT_NE(waiting, std::string::npos);
    EXPECT_NE(find("debug: # Context is gone, NULLing handle!", waiting), std::string::npos);
    EXPECT_EQ(count("Skipping wait", before), 0u);
    EXPECT_FALSE(h.inModule(1));
    EXPECT_EQ(live(), 0);
}

TEST_F(Scheduling, SleepWakesOnTheCycleAndASecondSleepAsksForNoSecondCycle) {
    enter(1, "Sysop");
    h.input(1, "sleep");
    EXPECT_THAT(h.take(1), HasSubstr("slept, woken by 240"));

    size_t before = h.log().size();
    // The script injects an input status before its first Sleep(0), so that sleep ends with 3
    // while its cycle is still outstanding. The second sleep finds that cycle pending, logs the
    // refusal instead of injecting another, and is woken by the first one's 240.
    h.input(1, "sleep2");
    std::string out = h.take(1);
    EXPECT_THAT(out, HasSubstr("first sleep woken by 3"));
    EXPECT_THAT(out, HasSubstr("second sleep woken by 240"));
    EXPECT_EQ(count("debug: Sleep() attempted to inject extra cycle", before), 1u);
    EXPECT_EQ(count("debug: # H-processing status: 240", before), 1u) << "one cycle was injected";
    EXPECT_TRUE(h.inModule(1));
}

TEST_F(Scheduling, GetCharKeepsTheCycleGoingWithoutResumingUntilACharacterIsThere) {
    enter(1, "Sysop");
    h.take(1);
    size_t before = h.log().size();
    h.input(1, "getchar");
    EXPECT_THAT(h.take(1), Not(HasSubstr("got")));
    EXPECT_EQ(count("debug: # H-processing status", before), 0u);
    EXPECT_EQ(count("debug: FastChars() attempted to inject extra cycle", before), 0u);
    // Counting resumptions shows that the waiting thread was not switched to merely to find that
    // no character had come.
    EXPECT_EQ(count("debug: - Strand2Process: ", before), 1u) << "only the line resumed the thread";

    h.type(1, "k");
    EXPECT_EQ(count("debug: # H-processing status: 240", before), 1u);
    std::string out = h.take(1);
    EXPECT_THAT(out, HasSubstr("got k"));
    // The menu number is the loop counter on the thread's stack, so 1 shows that the same thread
    // went round its loop after the character.
    EXPECT_THAT(out, HasSubstr("Strtest menu for Sysop (1)"));
}

TEST_F(Scheduling, ResumptionWithDiscardPendingEmptiesTheLineAndTheTypeAhead) {
    enter(1, "Sysop");
    h.take(1);
    h.type(1, "abc");
    HostChannelRecord(1)->flags |= HOST_USER_DISCARD;
    h.input(1, "stale words");
    // With the line discarded no words are left, so no command matches and the empty text is
    // echoed: one space before it and one after give the double space.
    EXPECT_THAT(h.take(1), HasSubstr("Sysop heard:  (1)"));
    EXPECT_EQ(ChannelInputCount(1), 0);
}

TEST_F(Scheduling, TypeAheadCheckWaitsForTheNextLineOnlyWhenCharactersArePending) {
    enter(1, "Sysop");
    h.input(1, "typeahead");
    EXPECT_THAT(h.take(1), HasSubstr("checked type-ahead, line now: typeahead"));

    h.type(1, "q");
    // The pending q makes STCheckTypeAhead suspend, so the script prints nothing until another
    // line arrives, and then shows that line instead of "typeahead".
    h.input(1, "typeahead");
    EXPECT_THAT(h.take(1), Not(HasSubstr("checked")));
    h.input(1, "next line");
    EXPECT_THAT(h.take(1), HasSubstr("checked type-ahead, line now: next line"));
}

TEST_F(Scheduling, CallsWhileAThreadRunsAreRefused) {
    enter(1, "Sysop");
    h.input(1, "reenter");
    // The script calls the module's input handler and FastChars from inside its own thread, and
    // the 0 printed is what the handler returned.
    EXPECT_THAT(h.take(1), HasSubstr("re-entry gave 0"));
    EXPECT_EQ(count("debug: *** Attempted status-3 Strand2 re-entry! UserID: Sysop"), 2u)
        << "one line for STLineInput, one for FastChars";
    h.input(1, "still here");
    EXPECT_THAT(h.take(1), HasSubstr("Sysop heard: still here"));
    EXPECT_EQ(live(), 1);
}

TEST_F(Scheduling, CycleForAChannelWithoutAThreadIsIgnored) {
    enter(1, "Sysop");
    // The logon body for this user finishes at once, which leaves channel 3 logged on but with no
    // context.
    h.logon(3, "Sysop");
    h.take(1);
    h.take(3);
    size_t before = h.log().size();
    // A cycle routed to the module for channel 3, which has no thread.
    HostCurrentChannel = 3;
    // The current channel, user and status are set by hand because the handler is called directly,
    // outside an event round. The module passes on to FastChars only the cycle status; another
    // status would print a line and spoil the empty output expected below.
    HostCurrentUser = HostChannelRecord(3);
    HostStatus = HOST_STATUS_CYCLE;
    tessera::Modules().front().descriptor->status();
    EXPECT_EQ(count("debug: ", before), 0u);
    EXPECT_EQ(h.take(3), "");
    EXPECT_EQ(h.take(1), "");
    // Channel 1's thread was not touched and carries on.
    h.input(1, "after");
    EXPECT_THAT(h.take(1), HasSubstr("Sysop heard: after (1)"));
}

TEST_F(Scheduling, HangupFreesTheChannelsContext) {
    enter(1, "Sysop");
    h.input(1, "getchar");  // suspended, with both of its flags set
    EXPECT_EQ(live(), 1);
    h.hangup(1);
    EXPECT_EQ(live(), 0);

    // The mark makes the search find the context made after the hang-up and not the one from the
    // first visit.
    size_t before = h.log().size();
    enter(1, "Sysop");
    EXPECT_NE(find("debug: # New context on channel: 01", before), std::string::npos);
    EXPECT_THAT(h.take(1), HasSubstr("Strtest menu for Sysop (0)"));
    // No cycle of the dead thread is still owed: a Sleep asks for one.
    h.input(1, "sleep");
    // A flag left over from the dead thread would make this sleep believe a cycle was already on
    // its way, and no 240 would come to wake it.
    EXPECT_THAT(h.take(1), HasSubstr("slept, woken by 240"));
}

TEST_F(Scheduling, StackOverflowIsAFatalStopNamingTheChannel) {
    enter(2, "Sysop");
    enter(4, "Second");
    // The script recurses with a 1024-byte frame at each level and a stop value of -1 that a depth
    // counted up from 0 does not meet. Channel 2 also holds a suspended thread, so the 4 in the
    // message must come from the running one.
    h.input(4, "overflow");
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_EQ(*h.fatal(), "STACK OVERFLOW ON CHANNEL 4");
}

TEST_F(Scheduling, UnknownUserClassIsAFatalStop) {
    h.logon(1, "Sysop");
    HostUser* user = HostChannelRecord(1);
    user->moduleState = 1;  // held by the module, in a class no thread is made for
    user->userClass = 9;
    h.input(1, "hello");
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_EQ(*h.fatal(), "UNKNOWN USRCLS: 9");
}

TEST_F(Scheduling, SleepOfAClientServerCallerIsAFatalStop) {
    enter(1, "Remote");
    // Waiting for a line works for this caller, since the menu was reached; it is the Sleep that
    // stops the host.
    h.input(1, "sleep");
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_EQ(*h.fatal(), "ATTEMPT TO SLEEP FROM C/S USER!");
}

TEST_F(Scheduling, BackgroundThreadSleepsBySecondsBesideTheChannelThreads) {
    enter(1, "Sysop");
    h.input(1, "backbone");
    // Starting with 1 makes the first pass due after one second. Each pass then sleeps two, so
    // passes fall at seconds 1, 3 and 5, and the last sleep ends at second 7, which is the sum of
    // the advances below.
    h.advance(1);
    EXPECT_EQ(count("backbone pass"), 1u);
    EXPECT_TRUE(h.logged("debug: ^ rt-Backbone in"));
    EXPECT_TRUE(h.logged("debug: ^ rt-Backbone out, Mark: 12345678"));
    EXPECT_EQ(live(), 2);

    h.input(1, "meanwhile");  // the channel's thread is still its own
    EXPECT_THAT(h.take(1), HasSubstr("Sysop heard: meanwhile"));

    h.advance(1);
    EXPECT_EQ(count("backbone pass"), 1u) << "slept two seconds";
    h.advance(1);
    EXPECT_EQ(count("backbone pass 2"), 1u);
    h.advance(4);
    EXPECT_EQ(count("backbone pass 3"), 1u);
    EXPECT_EQ(live(), 1) << "the background thread finished";
    // Four entries make four exits: one for each of the three sleeps and one when the body
    // returns.
    EXPECT_EQ(count("Mark: 12345678"), 4u);
    EXPECT_EQ(count("rt-Backbone out"), 4u);
}

TEST_F(Scheduling, BackgroundThreadMayNotWaitForALine) {
    enter(1, "Sysop");
    h.input(1, "backbone-wait");
    // The line only starts the background thread; the forbidden wait is reached when that thread
    // first runs, a second later.
    h.advance(1);
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_EQ(*h.fatal(), "ST: UNABLE TO GET LINE INPUT IN BACKGROUND THREAD!");
}

class ManyChannels : public Scheduling {
protected:
    // One channel more than the sixteen the test occupies.
    ManyChannels() : Scheduling(17) {}
};

TEST_F(ManyChannels, SuspendedTogetherAndResumedInShuffledOrder) {
    constexpr int kChannels = 16;
    for (int c = 1; c <= kChannels; ++c) {
        std::string user = "User" + std::to_string(c);
        h.addUser({.id = user});
        enter(c, user);
        EXPECT_THAT(h.take(c), HasSubstr("Strtest menu for " + user + " (0)"));
    }
    EXPECT_EQ(live(), kChannels);

    // A fixed seed repeats the same orders from run to run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<int> order;
    for (int c = 1; c <= kChannels; ++c) order.push_back(c);
    for (int round = 1; round <= 3; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (int c : order) {
            std::string line = "line-" + std::to_string(c) + "-" + std::to_string(round);
            h.input(c, line);
            std::string out = h.take(c);
            // The number is the thread's own line count, so it must equal the round: channel 5 in
            // round 2 answers "User5 heard: line-5-2 (2)". A mixed-up stack would show a wrong
            // name or count.
            EXPECT_THAT(out, HasSubstr("User" + std::to_string(c) + " heard: " + line + " (" + std::to_string(round) + ")"));
            // The script compares the channel saved on its stack with the host's current one after
            // each command and prints this text if they differ.
            EXPECT_THAT(out, Not(HasSubstr("wrong channel")));
        }
    }
    // Leaving in yet another order frees each thread with its own visit.
    std::shuffle(order.begin(), order.end(), random);
    for (int c : order) {
        h.input(c, "x");
        EXPECT_FALSE(h.inModule(c));
    }
    EXPECT_EQ(live(), 0);
}

}  // namespace
