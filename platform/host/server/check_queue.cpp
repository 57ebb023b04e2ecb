/*
 * Worker threads share one ordered map of jobs: Post files a job under its rank and a running
 * number, and a worker takes the smallest key and runs the job outside the lock.
 */
#include "check_queue.hpp"

namespace tessera {

CheckQueue::CheckQueue(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

CheckQueue::~CheckQueue() { Join(); }

void CheckQueue::Join() {
    closing_.store(true, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

void CheckQueue::Post(int rank, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace(std::make_pair(rank, next_++), std::move(job));
    }
    wake_.notify_one();
}

void CheckQueue::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping does not end a worker by itself: the queue must be empty too, so jobs
            // posted before Join still run.
            if (jobs_.empty()) return;
            auto first = jobs_.begin();
            job = std::move(first->second);
            jobs_.erase(first);
        }
        job();
    }
}

}  // namespace tessera
