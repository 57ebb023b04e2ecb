// The board's time.  Whatever in the server waits for time to pass (the
// delay after a wrong password, the login timeout, idle callers, a
// transfer's idle limit, the pace of queued statuses) reads the time from a
// BoardClock and waits on a BoardTimer of it, never on the steady clock
// itself: a test moves the clock on instead of sleeping, and every timer
// that falls due by then fires, in the order of their deadlines.
//
// A clock and its timers belong to the loop's thread; only Now() of the
// system clock may be read from another.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace tessera {

class BoardClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~BoardClock();
    virtual time_point Now() const = 0;

    // The process's clock: steady time, plus what a test moved it on by.
    static class SystemClock& System();

protected:
    BoardClock() = default;
    BoardClock(const BoardClock&) = delete;
    BoardClock& operator=(const BoardClock&) = delete;

    // When the loop's own timer should wake for a deadline in board time;
    // none when only a move of the clock brings the deadline.
    virtual std::optional<std::chrono::steady_clock::time_point> WakeAt(time_point due) const = 0;
    // After a move: what is due now fires, the rest waits afresh.
    void Moved();

private:
    friend class BoardTimer;
    struct Wait;
    std::set<std::shared_ptr<Wait>> waits_;  // armed timers
};

// Real time.  Advance is for the board's test hook alone.
class SystemClock final : public BoardClock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now() + skew(); }
    void Advance(duration by);

private:
    std::optional<std::chrono::steady_clock::time_point> WakeAt(time_point due) const override { return due - skew(); }
    duration skew() const { return duration(skew_.load(std::memory_order_relaxed)); }
    std::atomic<duration::rep> skew_{0};
};

// A clock that stands still until the test moves it.
class ManualClock final : public BoardClock {
public:
    time_point Now() const override { return now_; }
    // Timers due by the new time run from the loop (io.poll() runs them).
    void Advance(duration by);

private:
    std::optional<std::chrono::steady_clock::time_point> WakeAt(time_point) const override { return std::nullopt; }
    time_point now_ = time_point() + std::chrono::hours(1);
};

// A one-shot timer on a board clock, used as an Asio timer is: a new
// deadline or cancel() ends the pending wait with operation_aborted, and so
// does the timer's end; handlers run on the loop.  The clock and the loop
// must outlive the timer.
class BoardTimer {
public:
    using Handler = std::function<void(std::error_code)>;
    BoardTimer(asio::io_context& io, BoardClock& clock);
    ~BoardTimer();
    BoardTimer(const BoardTimer&) = delete;
    BoardTimer& operator=(const BoardTimer&) = delete;

    void expires_at(BoardClock::time_point when);
    void expires_after(BoardClock::duration after);
    BoardClock::time_point expiry() const;
    // One wait at a time: a second one ends the first as aborted.
    void async_wait(Handler handler);
    void cancel();

private:
    std::shared_ptr<BoardClock::Wait> wait_;
};

}  // namespace tessera
