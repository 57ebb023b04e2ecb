// The logon, logoff and hang-up rounds over several modules: the order the
// modules are called in, what each call sees, and who holds a kept caller.
#include <tessera/harness.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>

#include <host/host.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One call a line: "<module> <routine> @<channel> <user class> <status>",
// an input routine adding "[<line>]".
using Trace = std::vector<std::string>;

class RoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Modules register in the order of their definition files; the
        // descriptive names run in another order, so a round that followed
        // them would show.
        h_.writeFile("ROUNDA.MDF", "Module name: Zulu\nModule file: ROUNDS.DLL\n");
        h_.writeFile("ROUNDB.MDF", "Module name: Alpha\nModule file: ROUNDS.DLL\n");
        h_.writeFile("ROUNDC.MDF", "Module name: Mike\nModule file: ROUNDS.DLL\n");
        h_.copyIn(ROUNDS_SO, "ROUNDS.DLL");
        for (const char* id : {"Plain", "Kept-B", "Kept-AC"}) h_.addUser({.id = id});
        ASSERT_TRUE(h_.start());
        ASSERT_EQ(tessera::ModuleNumber("Zulu"), 1);
        ASSERT_EQ(tessera::ModuleNumber("Alpha"), 2);
        ASSERT_EQ(tessera::ModuleNumber("Mike"), 3);
        module_ = dlopen((h_.dir() / "ROUNDS.DLL").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module_, nullptr) << dlerror();
        trace_ = reinterpret_cast<const char* (*)()>(dlsym(module_, "RoundsTrace"));
        ASSERT_NE(trace_, nullptr);
    }
    void TearDown() override {
        if (module_) dlclose(module_);
    }

    // The calls since the last take.
    Trace take() {
        Trace lines;
        std::istringstream in(trace_());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    tessera::test::Harness h_;
    void* module_ = nullptr;
    const char* (*trace_)() = nullptr;
};

TEST_F(RoundsTest, LogonCallsEveryModuleInRegistrationOrder) {
    h_.logon(1, "Plain");
    EXPECT_EQ(take(), (Trace{"A logon @1 4 192", "B logon @1 4 192", "C logon @1 4 192"}));
    EXPECT_FALSE(h_.inModule(1));
    EXPECT_EQ(HostChannelRecord(1)->userClass, USRACTIVE);
    h_.input(1, "hello");  // the round is over: no module takes the line
    EXPECT_EQ(take(), Trace{});
}

TEST_F(RoundsTest, AKeptLogonTakesLinesAndStatusesUntilItsInputReturnsZero) {
    h_.logon(1, "Kept-B");
    EXPECT_EQ(take(), (Trace{"A logon @1 4 192", "B logon @1 4 192"}));
    EXPECT_TRUE(h_.inModule(1));

    // Another caller's round is his own.
    h_.logon(2, "Plain");
    EXPECT_EQ(take(), (Trace{"A logon @2 4 192", "B logon @2 4 192", "C logon @2 4 192"}));

    h_.input(1, "one");
    EXPECT_EQ(take(), Trace{"B input @1 4 3 [one]"});
    h_.status(1, 7);
    EXPECT_EQ(take(), Trace{"B status @1 4 7"});
    // Queued statuses follow the call that queued them, in order; 3 is a line.
    h_.input(1, "inject");
    EXPECT_EQ(take(), (Trace{"B input @1 4 3 [inject]", "B status @1 4 9", "B input @1 4 3 []"}));

    h_.input(1, "done");
    EXPECT_EQ(take(), (Trace{"B input @1 4 3 [done]", "C logon @1 4 192"}));
    EXPECT_FALSE(h_.inModule(1));
    EXPECT_EQ(HostChannelRecord(1)->userClass, USRACTIVE);
    h_.input(1, "after");
    EXPECT_EQ(take(), Trace{});
}

TEST_F(RoundsTest, EachKeepingModuleHoldsTheCallerInTurn) {
    h_.logon(1, "Kept-AC");
    EXPECT_EQ(take(), Trace{"A logon @1 4 192"});
    h_.input(1, "done");
    EXPECT_EQ(take(), (Trace{"A input @1 4 3 [done]", "B logon @1 4 192", "C logon @1 4 192"}));
    EXPECT_TRUE(h_.inModule(1));
    h_.input(1, "done");
    EXPECT_EQ(take(), Trace{"C input @1 4 3 [done]"});
    EXPECT_FALSE(h_.inModule(1));
}

TEST_F(RoundsTest, AKeptLogoffMovesOnTheSameWay) {
    h_.logon(1, "Kept-B");
    h_.input(1, "done");
    h_.enter(1, "Mike");  // the caller is inside the last module when he leaves
    EXPECT_EQ(take().back(), "C input @1 6 3 []");

    h_.logoff(1);
    EXPECT_EQ(take(), (Trace{"A logoff @1 5 192", "B logoff @1 5 192"}));
    EXPECT_TRUE(h_.inModule(1));
    h_.input(1, "goodbye");
    EXPECT_EQ(take(), Trace{"B input @1 5 3 [goodbye]"});
    h_.status(1, 7);
    EXPECT_EQ(take(), Trace{"B status @1 5 7"});
    h_.input(1, "done");
    EXPECT_EQ(take(), (Trace{"B input @1 5 3 [done]", "C logoff @1 5 192"}));
    EXPECT_FALSE(h_.inModule(1));
}

TEST_F(RoundsTest, HangupReachesEveryModule) {
    h_.logon(1, "Plain");
    h_.logon(2, "Kept-B");  // held by B when the line drops
    take();

    h_.hangup(2);
    EXPECT_EQ(take(), (Trace{"A hangup @2", "B hangup @2", "C hangup @2"}));
    EXPECT_FALSE(h_.inModule(2));
    // Nothing of the held round is left: the next caller starts afresh.
    h_.logon(2, "Plain");
    EXPECT_EQ(take(), (Trace{"A logon @2 4 192", "B logon @2 4 192", "C logon @2 4 192"}));

    h_.hangup(1);
    EXPECT_EQ(take(), (Trace{"A hangup @1", "B hangup @1", "C hangup @1"}));
}

// Everything a caller started is his Channel's: a hang-up ends all of it,
// and so does a new call on a channel whose last one was never hung up.
// His account and module areas stay for the logoff round that follows.
TEST_F(RoundsTest, AHangupOrANewCallEndsEverythingTheLastCallStarted) {
    for (bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "hang-up" : "new call");
        h_.logon(1, "Plain");
        take();
        tessera::Channel& c = tessera::ChannelAt(1);
        c.menu = tessera::MenuState{.step = tessera::MenuStep::Mailbox};
        c.mailDraft = std::make_unique<char[]>(8);
        c.editor = tessera::EditorSession{.text = c.mailDraft.get(), .maximum = 7};
        c.downloadBegun = HostSendDescriptor{};
        c.transfer = tessera::TransferJob{.upload = true};
        c.hostSend = 4;
        c.notices.push_back({"read me", "APP", ""});
        ChannelInjectStatus(1, 9);
        ASSERT_FALSE(c.areas.empty());

        if (hangUp) h_.hangup(1);
        else h_.logon(1, "Kept-B");
        EXPECT_FALSE(c.menu);
        EXPECT_EQ(c.mailDraft, nullptr);
        EXPECT_FALSE(c.editor);
        EXPECT_FALSE(c.downloadBegun);
        EXPECT_FALSE(c.transfer);
        EXPECT_EQ(c.hostSend, 0u);
        EXPECT_TRUE(c.notices.empty());
        EXPECT_FALSE(tessera::Editing(1));
        EXPECT_FALSE(tessera::Transferring(1));
        EXPECT_FALSE(c.areas.empty());
        if (hangUp) {
            EXPECT_FALSE(c.online);
            EXPECT_STREQ(c.account.record.userId, "Plain");
        } else {
            EXPECT_TRUE(c.online);
            EXPECT_STREQ(c.account.record.userId, "Kept-B");
        }
        h_.hangup(1);
        take();
    }
}

TEST_F(RoundsTest, QueuedStatusesGoOutInChannelOrderAndAHungUpChannelLeavesNothingQueued) {
    for (int channel : {2, 3, 5}) h_.logon(channel, "Kept-B");
    take();

    // Queued out of order, as other callers' events queue them: one pass
    // serves them by channel, and each channel's in the order queued.
    ChannelInjectStatus(5, 11);
    ChannelInjectStatus(3, 12);
    ChannelInjectStatus(2, 13);
    ChannelInjectStatus(5, 14);
    EXPECT_TRUE(tessera::AnythingQueued());
    tessera::DeliverQueued(1);
    EXPECT_EQ(take(), (Trace{"B status @2 4 13", "B status @3 4 12", "B status @5 4 11", "B status @5 4 14"}));
    EXPECT_FALSE(tessera::AnythingQueued());

    // Statuses of a caller who hangs up go with him: nothing is left for the
    // loop to come back for, and the next caller on his channel gets none.
    ChannelInjectStatus(3, 15);
    h_.hangup(3);
    take();
    EXPECT_FALSE(tessera::AnythingQueued());
    h_.logon(3, "Kept-B");
    take();
    tessera::DeliverQueued(1);
    EXPECT_EQ(take(), Trace{});

    // One for a channel nobody is on is dropped by the pass that meets it.
    ChannelInjectStatus(7, 16);
    EXPECT_TRUE(tessera::AnythingQueued());
    tessera::DeliverQueued(1);
    EXPECT_EQ(take(), Trace{});
    EXPECT_FALSE(tessera::AnythingQueued());
}

}  // namespace
