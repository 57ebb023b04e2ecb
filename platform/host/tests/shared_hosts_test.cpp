// Two real hosts of one board on one PostgreSQL store, callers over telnet.
#include "term/board_process.hpp"
#include "term/telnet_client.hpp"

#include <pg/pg_server.hpp>
#include <presence.hpp>
#include <tessera/postgres.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::BoardProcess;
using tessera::test::TelnetClient;
using tessera::testing::PgServer;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSysopPassword = "board-secret-1";
constexpr const char* kMenuPrompt = "Your choice";

class SharedHosts : public ::testing::Test {
protected:
    // A server of the test's own when it stops the server; else the program's.
    void SetUpHosts(bool ownServer = false) {
        std::string why;
        if (ownServer) {
            own_ = PgServer::Start(&why);
            server_ = own_.get();
        } else {
            server_ = PgServer::Shared(&why);
        }
        if (!server_) GTEST_SKIP() << why;
        address_ = server_->NewDatabase();
        a_ = MakeHost("alpha");
        b_ = MakeHost("beta");
        auto init = a_->Command({"store", "init"});
        ASSERT_EQ(init.status, 0) << init.out;
        for (const char* id : {"Alice", "Bob", "Carol"}) {
            auto r = a_->Command({"user", "add", id, "--password-stdin"}, std::string(id) + "-pass\n");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        ASSERT_TRUE(a_->Start(kSysopPassword)) << a_->log();
        ASSERT_TRUE(b_->Start(kSysopPassword)) << b_->log();
    }

    std::unique_ptr<BoardProcess> MakeHost(const std::string& name) {
        return std::make_unique<BoardProcess>("RecordStore=" + address_ + "\nRecordStorePasswordFile=" +
                                              server_->PasswordFile().string() + "\nHostName=" + name +
                                              "\nHostGone=5\nLoginDelay=0\nAddressFailures=3\nMaxPerAddress=16\n");
    }

    // Connected, his ID and password sent; what came up to `until`.
    std::string Try(TelnetClient& c, BoardProcess& host, const std::string& id, const std::string& until) {
        EXPECT_TRUE(c.Connect(host.port()));
        EXPECT_THAT(c.Until("User-ID: "), Not(""));
        c.Line(id);
        EXPECT_THAT(c.Until("Password: "), Not(""));
        c.Line(id + "-pass");
        return c.Until(until);
    }
    std::unique_ptr<TelnetClient> LogOn(BoardProcess& host, const std::string& id) {
        auto c = std::make_unique<TelnetClient>();
        EXPECT_THAT(Try(*c, host, id, kMenuPrompt), HasSubstr("Welcome, " + id));
        return c;
    }

    std::unique_ptr<PgServer> own_;
    PgServer* server_ = nullptr;
    std::string address_;
    std::unique_ptr<BoardProcess> a_, b_;
};

TEST_F(SharedHosts, PagesWhoAndOneLogonPerIdReachAcrossHosts) {
    SetUpHosts();
    if (!server_ || HasFatalFailure()) return;
    auto alice = LogOn(*a_, "Alice");
    auto bob = LogOn(*b_, "Bob");

    bob->Line("P alice lunch at noon?");
    EXPECT_THAT(bob->Until(kMenuPrompt), HasSubstr("Page sent to Alice."));
    EXPECT_THAT(alice->Until("lunch at noon?"), HasSubstr("*** Page from Bob"));
    bob->Line("P Nobody hi");
    EXPECT_THAT(bob->Until(kMenuPrompt), HasSubstr("Nobody is not on line."));
    bob->Line("W");
    std::string seen = bob->Until(kMenuPrompt);
    EXPECT_THAT(seen, testing::ContainsRegex("   1  Bob +main menu"));
    EXPECT_THAT(seen, testing::ContainsRegex("   -  Alice +.*, at host alpha"));

    // Every host's callers, with the host each is on.
    auto who = a_->Command({"who"});
    EXPECT_EQ(who.status, 0) << who.out;
    EXPECT_THAT(who.out, testing::ContainsRegex("alpha +1 +Alice"));
    EXPECT_THAT(who.out, testing::ContainsRegex("beta +1 +Bob"));

    TelnetClient again;
    EXPECT_THAT(Try(again, *b_, "Alice", "User-ID: "), HasSubstr("Alice is on line already."));

    // Mail written on A waits for its reader on B.
    alice->Line("M");
    alice->Until("W writes one");
    alice->Line("W");
    alice->Until("Write to");
    alice->Line("carol");
    alice->Until("Subject");
    alice->Line("Minutes");
    alice->Line("Read them before Monday.");
    alice->Line("/S");
    EXPECT_THAT(alice->Until("is sent."), HasSubstr("Your mail to Carol is sent."));
    alice->Collect(0.1);
    alice->Line("");
    alice->Until(kMenuPrompt);
    auto carol = std::make_unique<TelnetClient>();
    EXPECT_THAT(Try(*carol, *b_, "Carol", kMenuPrompt), HasSubstr("*** You have new mail."));
    carol->Line("M");
    EXPECT_THAT(carol->Until("W writes one"), HasSubstr("Minutes"));

    // A third host may not take the name of a live one.
    auto twin = MakeHost("beta");
    EXPECT_FALSE(twin->Start(kSysopPassword));
    EXPECT_THAT(twin->log(), HasSubstr("a host named beta runs on the shared store already"));

    // Once he is gone from A, B lets him on.
    alice->Line("G");
    alice->ClosedByHost();
    for (int i = 0; i < 100 && a_->Command({"who"}).out.find("Alice") != std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    auto moved = LogOn(*b_, "Alice");

    // An account changed from one host's directory reaches every running host.
    auto added = a_->Command({"user", "add", "Dave", "--password-stdin"}, "Dave-pass\n");
    EXPECT_THAT(added.out, HasSubstr("The board's running hosts reload their accounts."));
    for (int i = 0; i < 100 && b_->log().find("accounts and classes reloaded") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_THAT(b_->log(), HasSubstr("accounts and classes reloaded"));
}

// Two logons of one ID on two hosts at the same moment: one wins.
TEST_F(SharedHosts, SimultaneousLogonsOfOneIdOnTwoHostsLetOneOn) {
    SetUpHosts();
    if (!server_ || HasFatalFailure()) return;
    for (int round = 0; round < 2; ++round) {
        TelnetClient one, two;
        ASSERT_TRUE(one.Connect(a_->port()));
        ASSERT_TRUE(two.Connect(b_->port()));
        for (auto* c : {&one, &two}) {
            c->Until("User-ID: ");
            c->Line("Carol");
            c->Until("Password: ");
        }
        one.Line("Carol-pass");
        two.Line("Carol-pass");
        // The menu for the one let on, the login prompt again for the other.
        auto answer = [](TelnetClient& c) {
            std::string got;
            for (int i = 0; i < 60 && got.find(kMenuPrompt) == std::string::npos &&
                            got.find("User-ID: ") == std::string::npos;
                 ++i)
                got += c.Collect(0.05);
            return got;
        };
        std::string first = answer(one), second = answer(two);
        int welcomed = (first.find("Welcome, Carol") != std::string::npos) + (second.find("Welcome, Carol") != std::string::npos);
        int refused = (first.find("Carol is on line already.") != std::string::npos) +
                      (second.find("Carol is on line already.") != std::string::npos);
        EXPECT_EQ(welcomed, 1) << first << "\n----\n" << second;
        EXPECT_EQ(refused, 1) << first << "\n----\n" << second;
        for (auto* c : {&one, &two}) c->Close();
        // Both hosts have let her go before the next round.
        for (int i = 0; i < 200 && a_->Command({"who"}).out.find("Carol") != std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
    }
}

TEST_F(SharedHosts, AKilledHostsCallersAreReleasedAfterTheBound) {
    SetUpHosts();
    if (!server_ || HasFatalFailure()) return;
    auto alice = LogOn(*a_, "Alice");
    ASSERT_EQ(kill(a_->pid(), SIGKILL), 0);
    TelnetClient early;
    EXPECT_THAT(Try(early, *b_, "Alice", "User-ID: "), HasSubstr("Alice is on line already."));
    // B goes on, and past the bound A's callers are free.
    EXPECT_THAT(b_->MoveClock(6s), HasSubstr("moved on"));
    EXPECT_THAT(b_->log(), HasSubstr("host alpha silent longer than 5 s: its 1 caller(s) released"));
    auto bob = LogOn(*b_, "Bob");
    auto back = LogOn(*b_, "Alice");
    EXPECT_THAT(b_->Command({"who"}).out, Not(HasSubstr("alpha")));
    // A's directory, with no host running there, still tells who is on.
    // What each is doing comes with the next beat.
    b_->MoveClock(1ms);
    auto who = a_->Command({"who"});
    EXPECT_EQ(who.status, 0) << who.out;
    EXPECT_THAT(who.out, testing::ContainsRegex("beta +[0-9]+ +Alice +[0-9:]+ +main menu"));
    EXPECT_THAT(who.out, testing::ContainsRegex("beta +[0-9]+ +Bob +[0-9:]+ +main menu"));
}

TEST_F(SharedHosts, FailedLoginsOnOneHostLockTheAddressOutOnTheOther) {
    SetUpHosts();
    if (!server_ || HasFatalFailure()) return;
    auto fail = [](BoardProcess& host, const char* until) {
        TelnetClient c;
        EXPECT_TRUE(c.Connect(host.port()));
        c.Until("User-ID: ");
        c.Line("Bob");
        c.Until("Password: ");
        c.Line("not-his-password");
        return c.Until(until, 3);
    };
    EXPECT_THAT(fail(*a_, "User-ID: "), HasSubstr("do not match"));
    EXPECT_THAT(fail(*a_, "User-ID: "), HasSubstr("do not match"));
    // B's first failure is the address's third.
    std::string third = fail(*b_, "try again later");
    EXPECT_THAT(third, HasSubstr("do not match"));
    EXPECT_THAT(third, HasSubstr("Too many failed logons from your address"));
    for (auto* host : {a_.get(), b_.get()}) {
        TelnetClient locked;
        ASSERT_TRUE(locked.Connect(host->port()));
        EXPECT_THAT(locked.Until("try again later", 3), HasSubstr("Too many failed logons from your address"));
    }
}

TEST_F(SharedHosts, AStoreThatGoesAwayRefusesCallersUntilItIsBack) {
    SetUpHosts(true);
    if (!server_ || HasFatalFailure()) return;
    auto alice = LogOn(*a_, "Alice");
    ASSERT_TRUE(server_->Stop(true));
    TelnetClient refused;
    EXPECT_THAT(Try(refused, *a_, "Bob", "User-ID: "), HasSubstr("The board cannot reach its store just now"));
    EXPECT_TRUE(a_->running());
    EXPECT_TRUE(b_->running());

    ASSERT_TRUE(server_->Restart());
    // The host connects again within its back-off.
    std::string got;
    for (int i = 0; i < 40; ++i) {
        TelnetClient c;
        got = Try(c, *a_, "Bob", "Bob");
        got += c.Until("\n", 1);
        if (got.find("Welcome, Bob") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_THAT(got, HasSubstr("Welcome, Bob"));
    // Alice, on line all along, is in the store again.
    std::string who;
    for (int i = 0; i < 40 && (who = a_->Command({"who"}).out).find("Alice") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_THAT(who, testing::ContainsRegex("alpha +1 +Alice"));
}

// While one host cleans up, another's clean-up is skipped, and says why.
TEST_F(SharedHosts, OneHostCleansUpAtATime) {
    SetUpHosts();
    if (!server_ || HasFatalFailure()) return;
    auto other = tessera::pg::Connection::Connect(address_, server_->password());
    ASSERT_TRUE(other) << other.status().message();
    auto held = other->Run("SELECT pg_try_advisory_lock($1)", {tessera::server::kCleanupLockKey});
    ASSERT_TRUE(held && held->number(0, 0));
    auto skipped = b_->Command({"cleanup"});
    EXPECT_THAT(skipped.out, HasSubstr("clean-up skipped on this host: another host of the board runs it now"));
    EXPECT_THAT(b_->log(), HasSubstr("clean-up skipped on this host"));
    ASSERT_TRUE(other->Run("SELECT pg_advisory_unlock($1)", {tessera::server::kCleanupLockKey}));
    EXPECT_THAT(b_->Command({"cleanup"}).out, HasSubstr("clean-up done"));
    // Nor does the check look for them beside the host.
    EXPECT_THAT(b_->Command({"check"}).out, testing::ContainsRegex("TSSUSERS.DAT +in the shared store"));
    // The lock is given back after the clean-up: the other host runs its own.
    EXPECT_THAT(a_->Command({"cleanup"}).out, HasSubstr("clean-up done"));
}

}  // namespace
