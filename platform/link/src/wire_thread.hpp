// The worker thread that owns the link's socket.  Jobs run on it one after
// the other, so that the frames of two requests never mix on the wire.
// Between jobs it watches the socket, so that a host that goes away or
// shuts down is noticed while the window is idle.
//
// Everything a job hands back to the window thread goes through Post, in
// the order it was posted.
#pragma once

#include <cslink/client.hpp>

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hostlink {

class WireThread {
public:
    using Job = std::function<void(WireThread&)>;

    // Posts go to `receiver`'s thread; receiver must outlive Stop().  lost
    // runs there when a connection of that generation failed (shutdown: the
    // host said it goes down).
    WireThread(QObject& receiver, std::function<void(unsigned generation, bool shutdown)> lost);
    ~WireThread();  // Stop()s
    WireThread(const WireThread&) = delete;
    WireThread& operator=(const WireThread&) = delete;

    // Window thread.  Queues a job; after Stop() the job runs at once on
    // the caller's thread, without a connection.
    void Submit(Job job);
    // Window thread.  Runs what is queued, logs off, and joins.
    void Stop();
    // Any thread.  Breaks the call in progress on the socket.
    void Interrupt();
    // Any thread.  A connection is up on the worker.
    bool alive() const { return alive_.load(); }

    // ---- inside a job ------------------------------------------------------
    cslink::Client* client() { return client_.get(); }
    // Takes the connection of `generation` (the window thread's count), after
    // logging off the one there was.
    void Adopt(std::unique_ptr<cslink::Client> client, unsigned generation);
    // Forgets a connection that failed and tells the window thread; error is
    // what the failed call said.
    void Drop(const std::string& error);
    // Runs f on the window thread, after everything posted before it.
    void Post(std::function<void()> f);

    // A stream's packet as the window thread receives it.
    struct Packet {
        std::string record;
        std::string request;
    };
    // Runs on the window thread for each packet.  The packet is only lent:
    // it is valid until the sink turns an event loop (a handler's wait).
    // The sink must live until a Post made after its packets has run.
    using PacketSink = std::function<void(const Packet&)>;
    // Hands one packet to sink, after everything posted before it.  Packets
    // in a row travel together in storage that is used again and again, so
    // a stream costs the hand-over no allocation on one thread and release
    // on the other per packet.  more: the next packet has arrived already;
    // this one may wait for it (a few at most), so that a burst crosses to
    // the window thread in one go.
    void PostPacket(const PacketSink& sink, std::string_view record, std::string_view request, bool more);

private:
    // What the worker hands the window thread, in order.  One queued call
    // drains whatever has arrived by the time it runs, so a burst (a
    // stream's packets) costs one hand-over and one wake-up, not one each.
    // Shared with those calls: they may run after this object is gone.
    struct Outbox {
        // Packets posted one after another, for one sink.
        struct Run {
            const PacketSink* sink = nullptr;
            std::vector<Packet> items;  // the first `count` are this run's; the rest keep their storage
            size_t count = 0;
            size_t next = 0;  // window thread: the next to deliver
        };
        struct Entry {
            std::function<void()> call;
            Run* run = nullptr;  // instead of a call
        };
        std::mutex mutex;
        std::deque<Entry> posts;
        bool scheduled = false;  // a drain is queued and has not yet taken the posts
        std::vector<std::unique_ptr<Run>> runs;  // every run there is, for the outbox's life
        std::vector<Run*> spare;                 // runs delivered, to be filled again
        std::deque<Entry> taken;  // window thread only: being run
        void Drain();
    };
    void Schedule(bool schedule);
    // Hands the packets held back to the window thread.
    void Publish();

    void Loop();
    void Idle();
    void Wake();

    QObject& receiver_;
    std::function<void(unsigned, bool)> lost_;
    std::mutex mutex_;  // jobs_, stopping_, and client_ for Interrupt()
    std::deque<Job> jobs_;
    // Set by Submit after it queued a job, so that the worker, looking for
    // a next job after one ended, need not take the lock (nor wake) for it.
    std::atomic<bool> submitted_{false};
    std::atomic<bool> lingering_{false};
    bool stopping_ = false;
    bool stopped_ = false;
    std::unique_ptr<cslink::Client> client_;  // written by the worker under mutex_
    unsigned generation_ = 0;
    std::atomic<bool> alive_{false};
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    Outbox::Run* held_ = nullptr;  // worker: packets not yet handed over
    int wake_ = -1;  // eventfd
    std::thread thread_;
};

}  // namespace hostlink
