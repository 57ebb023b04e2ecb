// A seam's plan of failures, set by a test: calls 1..n-1 go through, calls
// n..n+times-1 fail with `code`, later calls go through again.  A seam asks
// it once per call.  Seams are reached from worker threads too (the
// password hashing), so the plan is locked.
#pragma once

#include <mutex>
#include <optional>

namespace base {

class FaultPlan {
public:
    // Counts from the next call on; n = 0 clears the plan.
    void FailNthCall(long n, int code, long times = 1) {
        std::lock_guard lock(lock_);
        failAt_ = n;
        times_ = times;
        code_ = code;
        calls_ = fired_ = 0;
    }
    void Clear() { FailNthCall(0, 0, 0); }

    // Counts this call; the code it is to fail with, or nothing.
    std::optional<int> Next() {
        std::lock_guard lock(lock_);
        ++calls_;
        if (failAt_ <= 0 || calls_ < failAt_ || calls_ >= failAt_ + times_) return std::nullopt;
        ++fired_;
        return code_;
    }

    // Calls made since the plan was last set.
    long Calls() const {
        std::lock_guard lock(lock_);
        return calls_;
    }
    // Calls that failed by the plan since it was last set.
    long Fired() const {
        std::lock_guard lock(lock_);
        return fired_;
    }
    // True when the plan still has failures to give.
    bool Pending() const {
        std::lock_guard lock(lock_);
        return failAt_ > 0 && calls_ < failAt_ + times_ - 1;
    }

private:
    mutable std::mutex lock_;
    long failAt_ = 0;
    long times_ = 0;
    int code_ = 0;
    long calls_ = 0;
    long fired_ = 0;
};

}  // namespace base
