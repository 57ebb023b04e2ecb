#include "wire_thread.hpp"

#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace hostlink {
namespace {
// One turn of a short spin: stays on the processor (a yield would queue
// the thread behind every other one and come back late on a busy machine).
inline void Relax() { __builtin_ia32_pause(); }

constexpr auto kLinger = std::chrono::microseconds(200);
}

WireThread::WireThread(QObject& receiver, std::function<void(unsigned, bool)> lost)
    : receiver_(receiver), lost_(std::move(lost)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Loop(); });
}

WireThread::~WireThread() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
}

void WireThread::Wake() {
    uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WireThread::Submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            jobs_.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        job(*this);  // no worker any more: client() is null, the job fails at once
        return;
    }
    // Pairs with the worker's store of lingering_ and exchange of submitted_
    // (both sequentially consistent): either it sees this job while it
    // lingers, or this sees that it stopped lingering and wakes it.
    submitted_.store(true);
    if (!lingering_.load()) Wake();
}

void WireThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        jobs_.push_back([](WireThread& w) {
            if (!w.client_) return;
            w.client_->Bye();
            std::lock_guard lock(w.mutex_);
            w.client_.reset();
            w.alive_ = false;
        });
        stopping_ = true;
        stopped_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
}

void WireThread::Interrupt() {
    std::lock_guard lock(mutex_);
    if (client_) client_->Interrupt();
}

void WireThread::Adopt(std::unique_ptr<cslink::Client> client, unsigned generation) {
    if (client_) client_->Bye();
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
    generation_ = generation;
    alive_ = client_ != nullptr;
}

void WireThread::Drop(const std::string& error) {
    if (!client_) return;
    {
        std::lock_guard lock(mutex_);
        client_.reset();
        alive_ = false;
    }
    bool shutdown = error == cslink::kSessionShutdown;
    Post([lost = lost_, generation = generation_, shutdown] { lost(generation, shutdown); });
}

void WireThread::Schedule(bool schedule) {
    if (schedule) QMetaObject::invokeMethod(&receiver_, [box = outbox_] { box->Drain(); }, Qt::QueuedConnection);
}

void WireThread::Post(std::function<void()> f) {
    Publish();
    bool schedule;
    {
        std::lock_guard lock(outbox_->mutex);
        outbox_->posts.push_back({std::move(f), nullptr});
        schedule = !std::exchange(outbox_->scheduled, true);
    }
    Schedule(schedule);
}

void WireThread::Publish() {
    if (!held_) return;
    bool schedule;
    {
        std::lock_guard lock(outbox_->mutex);
        outbox_->posts.push_back({{}, held_});
        schedule = !std::exchange(outbox_->scheduled, true);
    }
    held_ = nullptr;
    Schedule(schedule);
}

void WireThread::PostPacket(const PacketSink& sink, std::string_view record, std::string_view request, bool more) {
    // Enough for a burst to cross in few hand-overs, few enough that the
    // window thread starts on the first packets while the rest are read.
    constexpr size_t kHeldAtMost = 64;
    if (held_ && held_->sink != &sink) Publish();
    if (!held_) {
        Outbox& box = *outbox_;
        std::lock_guard lock(box.mutex);
        if (box.spare.empty()) {
            box.runs.push_back(std::make_unique<Outbox::Run>());
            box.spare.push_back(box.runs.back().get());
        }
        held_ = box.spare.back();
        box.spare.pop_back();
        held_->sink = &sink;
        held_->count = held_->next = 0;
    }
    // Held by this thread alone until published.
    if (held_->count == held_->items.size()) held_->items.emplace_back();
    Packet& p = held_->items[held_->count++];
    p.record.assign(record);
    p.request.assign(request);
    if (!more || held_->count >= kHeldAtMost) Publish();
}

// Takes what has arrived in one go and runs it.  The flag drops as the
// batch is taken: a post that runs a nested event loop (a wait from inside
// an event) must still see what comes after it, and the drain queued
// meanwhile goes on with the rest of the batch first, so the order holds.
// A run of packets stays at the front until its last one is delivered, so
// a nested drain goes on with its next packet.
void WireThread::Outbox::Drain() {
    for (;;) {
        if (taken.empty()) {
            std::lock_guard lock(mutex);
            scheduled = false;
            taken.swap(posts);
            if (taken.empty()) return;
        }
        Entry& e = taken.front();
        if (Run* run = e.run) {
            if (run->next < run->count) {
                const Packet& p = run->items[run->next++];
                (*run->sink)(p);
                continue;
            }
            taken.pop_front();
            std::lock_guard lock(mutex);
            spare.push_back(run);
            continue;
        }
        std::function<void()> f = std::move(e.call);
        taken.pop_front();
        f();
    }
}

void WireThread::Loop() {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (stopping_) {
                return;
            }
        }
        if (job) {
            job(*this);
            Publish();  // a job that ended with packets held back
            // A window that asks one thing after another sends the next
            // request within microseconds: looking for it a moment spares
            // the wake-up of a thread gone to sleep.
            lingering_.store(true);
            auto until = std::chrono::steady_clock::now() + kLinger;
            while (!submitted_.load() && std::chrono::steady_clock::now() < until) Relax();
            lingering_.store(false);
            submitted_.exchange(false);
        } else {
            Idle();
        }
    }
}

// Waits for a job or for the host to say something unasked.
void WireThread::Idle() {
    pollfd p[2] = {{wake_, POLLIN, 0}, {client_ ? client_->socketHandle() : -1, POLLIN, 0}};
    int ready = ::poll(p, 2, -1);
    if (ready < 0) return;  // EINTR: look again
    if (p[0].revents & POLLIN) {
        uint64_t count;
        while (::read(wake_, &count, sizeof count) > 0) {
        }
    }
    if (client_ && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        auto m = client_->Receive();
        if (!m) return Drop(m.status().message());
        if (std::holds_alternative<cslink::ShutdownMsg>(*m)) return Drop(cslink::kSessionShutdown);
        if (auto* e = std::get_if<cslink::ErrorMsg>(&*m)) return Drop("host: " + e->text);
        // Anything else unasked belongs to no call: it is dropped.
    }
}

}  // namespace hostlink
