#include <tessera/login_room.hpp>

#include <tuple>

namespace tessera {

int LoginRoom::from(const std::string& address) const {
    auto it = perAddressCount_.find(address);
    return it == perAddressCount_.end() ? 0 : it->second;
}

LoginRoom::Ticket LoginRoom::Victim() {
    // One whose password is being checked is the last to go (his answer is
    // near).  The address that holds the most places gives one up first, so that a
    // crowd from a few addresses never pushes out a caller from another;
    // within that, a guest whose password was wrong, then one that never
    // sent a byte (a caller's program answers at once), then the rest; last,
    // the one silent longest.
    auto now = Clock::now();
    Ticket victim = 0;
    std::tuple<bool, int, int, Clock::time_point> worst{};
    for (auto& [ticket, g] : guests_) {
        if (!g.spoke && g.waiting && g.waiting()) {
            g.heard = Clock::now();
            g.spoke = true;
        }
        // One who came this moment has not had the time to answer yet.
        bool fresh = now - g.heard < std::chrono::milliseconds(100);
        std::tuple<bool, int, int, Clock::time_point> rank{g.checking, -from(g.address),
                                                           g.failed ? 0 : g.spoke || fresh ? 2 : 1, g.heard};
        if (!victim || rank < worst) {
            victim = ticket;
            worst = rank;
        }
    }
    return victim;
}

LoginRoom::Ticket LoginRoom::Enter(const std::string& address, std::function<void()> leave, Refusal* why, bool mayEvict,
                                   std::function<bool()> waiting) {
    if (why) *why = Refusal::None;
    if (from(address) >= perAddress_) {
        if (why) *why = Refusal::AddressFull;
        return 0;
    }
    while (count() >= size_) {
        Ticket victim = mayEvict ? Victim() : 0;
        if (!victim) {
            if (why) *why = Refusal::RoomFull;
            return 0;
        }
        auto it = guests_.find(victim);
        std::function<void()> send = std::move(it->second.leave);
        Leave(victim);
        if (send) send();
    }
    Ticket ticket = next_++;
    guests_[ticket] = Guest{address, std::move(leave), std::move(waiting), Clock::now()};
    ++perAddressCount_[address];
    return ticket;
}

void LoginRoom::Heard(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it == guests_.end()) return;
    it->second.heard = Clock::now();
    it->second.spoke = true;
}

void LoginRoom::Checking(Ticket ticket, bool busy) {
    auto it = guests_.find(ticket);
    if (it != guests_.end()) it->second.checking = busy;
}

void LoginRoom::Failed(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it != guests_.end()) it->second.failed = true;
}

void LoginRoom::Leave(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it == guests_.end()) return;
    auto a = perAddressCount_.find(it->second.address);
    if (a != perAddressCount_.end() && --a->second <= 0) perAddressCount_.erase(a);
    guests_.erase(it);
}

}  // namespace tessera
