#include "board_clock.hpp"

#include <algorithm>
#include <vector>

namespace tessera {

// One armed or idle timer.  The clock holds it while a handler waits, so
// that a move of the clock can reach it; the loop's wake-up holds it only
// weakly, so that a timer that is gone is never woken.
struct BoardClock::Wait : std::enable_shared_from_this<Wait> {
    Wait(asio::io_context& io, BoardClock& clock) : io(io), clock(clock), wake(io) {}

    // The waiting handler gets its answer on the loop; the timer is idle.
    void End(std::error_code ec) {
        ++generation;  // a wake-up already queued is stale now
        wake.cancel();
        if (!handler) return;
        clock.waits_.erase(shared_from_this());
        asio::post(io, [h = std::move(handler), ec] { h(ec); });
        handler = nullptr;
    }

    void Arm() {
        uint64_t mine = ++generation;
        auto at = clock.WakeAt(due);
        if (!at) {
            wake.cancel();
            return;
        }
        wake.expires_at(*at);
        std::weak_ptr<Wait> weak = shared_from_this();
        wake.async_wait([weak, mine](std::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->generation != mine) return;
            // The clock may have been moved since: the deadline is in its time.
            if (self->clock.Now() < self->due) {
                self->Arm();
                return;
            }
            self->End({});
        });
    }

    asio::io_context& io;
    BoardClock& clock;
    asio::steady_timer wake;
    time_point due{};
    BoardTimer::Handler handler;
    uint64_t generation = 0;
};

BoardClock::~BoardClock() = default;

SystemClock& BoardClock::System() {
    static SystemClock clock;
    return clock;
}

void BoardClock::Moved() {
    // Firing ends a wait and takes it out of the set: walk a copy, earliest
    // deadline first, so that handlers run in the order they fell due.
    std::vector<std::shared_ptr<Wait>> armed(waits_.begin(), waits_.end());
    std::stable_sort(armed.begin(), armed.end(), [](auto& a, auto& b) { return a->due < b->due; });
    auto now = Now();
    for (auto& w : armed) {
        if (w->due <= now) w->End({});
        else w->Arm();
    }
}

void SystemClock::Advance(duration by) {
    skew_.fetch_add(by.count(), std::memory_order_relaxed);
    Moved();
}

void ManualClock::Advance(duration by) {
    now_ += by;
    Moved();
}

BoardTimer::BoardTimer(asio::io_context& io, BoardClock& clock)
    : wait_(std::make_shared<BoardClock::Wait>(io, clock)) {}

BoardTimer::~BoardTimer() { wait_->End(asio::error::operation_aborted); }

void BoardTimer::expires_at(BoardClock::time_point when) {
    wait_->End(asio::error::operation_aborted);
    wait_->due = when;
}

void BoardTimer::expires_after(BoardClock::duration after) { expires_at(wait_->clock.Now() + after); }

BoardClock::time_point BoardTimer::expiry() const { return wait_->due; }

void BoardTimer::async_wait(Handler handler) {
    wait_->End(asio::error::operation_aborted);
    wait_->handler = std::move(handler);
    wait_->clock.waits_.insert(wait_);
    wait_->Arm();
}

void BoardTimer::cancel() { wait_->End(asio::error::operation_aborted); }

}  // namespace tessera
