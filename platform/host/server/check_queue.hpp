// Password checks beside the loop.  argon2id is the board's slowest work,
// so the order of the queue decides who waits during a guessing flood: a
// check from an address with fewer recent failed logins runs first, so
// that callers from quiet addresses never queue behind the guessers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessera {

class CheckQueue {
public:
    explicit CheckQueue(int threads);
    ~CheckQueue();  // finishes what is queued
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    // Runs `job` on a worker: lower ranks first, in order within a rank.
    void Post(int rank, std::function<void()> job);
    // Runs what is queued and stops the workers.  The jobs that start after
    // it was called see closing() and should only let go of what they hold:
    // nobody is left to hear their answers, and a flood of guesses would
    // otherwise keep the board from ending for as long as their hashes take.
    void Join();
    bool closing() const { return closing_.load(std::memory_order_acquire); }

private:
    void Work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::pair<int, uint64_t>, std::function<void()>> jobs_;
    uint64_t next_ = 0;
    bool stopping_ = false;
    std::atomic<bool> closing_{false};
    std::vector<std::thread> workers_;
};

}  // namespace tessera
