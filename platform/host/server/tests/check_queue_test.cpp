// The password-check queue: who goes first, and what is left when it closes.
#include "check_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using tessera::CheckQueue;

namespace {

// One worker, held on a check under way until release() while the test
// queues the others behind it.
struct HeldQueue {
    CheckQueue queue{1};
    std::promise<void> released, busy;
    std::vector<std::string> ran;  // written by the one worker only
    HeldQueue() {
        queue.Post(0, [this] {
            busy.set_value();
            released.get_future().wait();
            ran.push_back("under way");
        });
        busy.get_future().wait();
    }
    void Queue(int rank, std::string name) {
        queue.Post(rank, [this, name] { ran.push_back(name + (queue.closing() ? " dropped" : " checked")); });
    }
};

TEST(CheckQueue, LowerRanksGoFirstInTheOrderTheyCame) {
    HeldQueue q;
    q.Queue(5, "guesser");
    q.Queue(0, "caller");
    q.Queue(5, "second guesser");
    q.Queue(1, "caller from a busier address");
    std::promise<void> done;
    q.queue.Post(9, [&] { done.set_value(); });
    q.released.set_value();
    done.get_future().wait();
    EXPECT_EQ(q.ran, (std::vector<std::string>{"under way", "caller checked", "caller from a busier address checked",
                                               "guesser checked", "second guesser checked"}));
    q.queue.Join();
}

// At the board's end the checks still queued are not worked through: the
// end waits only for the one under way.
TEST(CheckQueue, TheChecksQueuedAtTheCloseAreDroppedAndTheOneUnderWayFinishes) {
    HeldQueue q;
    for (int i = 0; i < 3; ++i) q.Queue(i, "guesser " + std::to_string(i));
    std::thread closer([&] { q.queue.Join(); });
    // A bound only for a queue that never says it closes.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!q.queue.closing() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_TRUE(q.queue.closing());
    q.released.set_value();
    closer.join();
    EXPECT_EQ(q.ran, (std::vector<std::string>{"under way", "guesser 0 dropped", "guesser 1 dropped", "guesser 2 dropped"}));
}

}  // namespace
