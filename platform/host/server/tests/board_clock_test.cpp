// Timers on a board clock behave as the loop's own timers do, and fire when
// a test moves the clock, in the order they fall due.
#include "board_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using tessera::BoardClock;
using tessera::BoardTimer;
using tessera::ManualClock;

namespace {

struct Log {
    std::vector<std::string> lines;
    BoardTimer::Handler As(std::string name) {
        return [this, name](std::error_code ec) { lines.push_back(name + (ec ? " aborted" : "")); };
    }
};

// What the loop has ready now.  A loop that ran out of work stops, and a
// timer on a clock that stands still gives it none.
void Poll(asio::io_context& io) {
    io.restart();
    io.poll();
}

// The loop runs handler by handler until `lines` have been logged, or for
// some seconds at most: a timer that waits on is no reason to wait out a bound.
void RunUntil(asio::io_context& io, const Log& log, size_t lines) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (log.lines.size() < lines && std::chrono::steady_clock::now() < end) io.run_one_for(100ms);
}

TEST(BoardClock, TimersFireWhenTheClockIsMovedPastThemInTheirOrder) {
    asio::io_context io;
    ManualClock clock;
    Log log;
    BoardTimer late(io, clock), early(io, clock), never(io, clock);
    late.expires_after(3s);
    late.async_wait(log.As("late"));
    early.expires_after(1s);
    early.async_wait(log.As("early"));
    never.expires_after(1h);
    never.async_wait(log.As("never"));

    Poll(io);
    clock.Advance(999ms);
    Poll(io);
    EXPECT_TRUE(log.lines.empty());

    clock.Advance(5s);
    Poll(io);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"early", "late"}));
}

TEST(BoardClock, ANewDeadlineCancelOrTheTimersEndAbortTheWait) {
    asio::io_context io;
    ManualClock clock;
    Log log;
    BoardTimer rearmed(io, clock), cancelled(io, clock);
    rearmed.expires_after(1s);
    rearmed.async_wait(log.As("first"));
    rearmed.expires_after(2s);
    rearmed.async_wait(log.As("second"));
    cancelled.expires_after(1s);
    cancelled.async_wait(log.As("cancelled"));
    cancelled.cancel();
    {
        BoardTimer gone(io, clock);
        gone.expires_after(1s);
        gone.async_wait(log.As("gone"));
    }
    Poll(io);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"first aborted", "cancelled aborted", "gone aborted"}));

    log.lines.clear();
    clock.Advance(1500ms);
    Poll(io);
    EXPECT_TRUE(log.lines.empty());
    clock.Advance(500ms);
    Poll(io);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"second"}));
}

// The process's clock runs in real time, and a move brings a timer an hour
// away to now: the loop's wake-up follows the move.
TEST(BoardClock, TheSystemClockRunsOnItsOwnAndAMoveBringsItsTimersForward) {
    asio::io_context io;
    auto& clock = BoardClock::System();
    Log log;
    BoardTimer soon(io, clock), far(io, clock);
    soon.expires_after(5ms);
    soon.async_wait(log.As("soon"));
    far.expires_after(1h);
    far.async_wait(log.As("far"));
    RunUntil(io, log, 1);
    ASSERT_EQ(log.lines, (std::vector<std::string>{"soon"}));

    auto before = clock.Now();
    clock.Advance(1h);
    EXPECT_GE(clock.Now() - before, 1h);
    RunUntil(io, log, 2);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"soon", "far"}));
}

}  // namespace
