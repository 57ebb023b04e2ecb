// Who gives up his place at the login prompt when the room is full.
#include "login_room.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessera::LoginRoom;
using namespace std::chrono_literals;

namespace {

// A room of three places, at most two for one address, that runs on a clock moved by hand. Each
// guest's callback writes his name to sentAway, so a test sees who was pushed out and in what
// order. The callback holds this, so a Room must stay where it was built.
struct Room {
    // Declared before the room, because members are built in order and the room is given the
    // clock.
    tessera::ManualClock clock;
    LoginRoom room{2, 3, clock};
    std::vector<std::string> sentAway;
    LoginRoom::Ticket Enter(const std::string& name, const std::string& address, bool suspect = false,
                            LoginRoom::Refusal* why = nullptr) {
        return room.Enter(address, [this, name] { sentAway.push_back(name); }, why, suspect);
    }
};

// Each fill takes all three places, so the newcomer can enter only if one guest is sent away.
TEST(LoginRoom, TheLeastPromisingGuestGivesWayToANewcomer) {
    struct Case {
        const char* what;
        void (*fill)(Room&, std::vector<LoginRoom::Ticket>&);
        const char* expected;
    } cases[] = {
        {"a guest whose password was wrong goes first",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2"), r.Enter("c", "10.0.0.3")};
             r.room.Failed(t[2]);
         },
         "c"},
        {"then one from an address holding two places",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             // b and c share an address, and the earlier of the two goes, although a came before
             // both.
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2"), r.Enter("c", "10.0.0.2")};
         },
         "b"},
        {"one whose password is being checked is kept",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2"), r.Enter("c", "10.0.0.3")};
             // With a kept, b is the earlier of the two that remain.
             r.room.Checking(t[0], true);
         },
         "b"},
        {"a crowd's place goes even while its password is checked",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2"), r.Enter("c", "10.0.0.2")};
             // Both guests of the shared address are being checked and a is not, yet a stays.
             r.room.Checking(t[1], true);
             r.room.Checking(t[2], true);
         },
         "b"},
        {"a suspect goes even while his password is checked",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2", true), r.Enter("c", "10.0.0.3")};
             r.room.Checking(t[1], true);
         },
         "b"},
        {"then the one that never sent a byte, before one that did",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2"), r.Enter("c", "10.0.0.3")};
             // b has been silent for 120 ms here and goes; in the next case c has been silent for
             // only 60 ms and is kept.
             r.clock.Advance(120ms);
             r.room.Heard(t[0]);
             r.room.Heard(t[2]);
         },
         "b"},
        {"but not one too new to have answered yet",
         [](Room& r, std::vector<LoginRoom::Ticket>& t) {
             t = {r.Enter("a", "10.0.0.1"), r.Enter("b", "10.0.0.2")};
             r.room.Heard(t[0]);
             r.room.Heard(t[1]);
             r.clock.Advance(50ms);
             t.push_back(r.Enter("c", "10.0.0.3"));
             // a and b are now 110 ms old but were heard, and c is 60 ms old, so the choice falls
             // on the earliest, a.
             r.clock.Advance(60ms);
         },
         "a"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Room r;
        std::vector<LoginRoom::Ticket> tickets;
        c.fill(r, tickets);
        // A fresh address that is not suspect, so neither the address share nor suspicion can
        // refuse it.
        LoginRoom::Ticket newcomer = r.Enter("new", "10.0.0.9");
        EXPECT_NE(newcomer, 0u);
        ASSERT_EQ(r.sentAway.size(), 1u);
        EXPECT_EQ(r.sentAway[0], c.expected);
        EXPECT_EQ(r.room.count(), 3);
        // The one sent away leaving again changes nothing.
        for (auto t : tickets) r.room.Leave(t);
        // Three places less the two guests still inside leaves the newcomer; counting the departed
        // guest again would give 0.
        EXPECT_EQ(r.room.count(), 1);
    }
}

TEST(LoginRoom, AnAddressHoldsItsShareAndASuspectPushesNobodyOut) {
    Room r;
    LoginRoom::Refusal why;
    EXPECT_NE(r.Enter("a", "10.0.0.1"), 0u);
    auto second = r.Enter("b", "10.0.0.1");
    EXPECT_NE(second, 0u);
    // One of the three places is still free, so the refusal can come only from the address share.
    EXPECT_EQ(r.Enter("c", "10.0.0.1", false, &why), 0u);
    EXPECT_EQ(why, LoginRoom::Refusal::AddressFull);
    r.room.Leave(second);
    EXPECT_NE(r.Enter("c", "10.0.0.1"), 0u);

    // Takes the third place, so the suspect that follows meets a full room from an address that
    // holds nothing.
    EXPECT_NE(r.Enter("d", "10.0.0.2"), 0u);
    EXPECT_EQ(r.Enter("e", "10.0.0.3", true, &why), 0u);
    EXPECT_EQ(why, LoginRoom::Refusal::RoomFull);
    EXPECT_TRUE(r.sentAway.empty());
}

}  // namespace
