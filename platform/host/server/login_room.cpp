#include "login_room.hpp"

#include <tuple>

namespace tessera {
namespace {

// A caller's program answers the greeting at once; a connection this young
// has not had the time to.
constexpr auto kAnswerTime = std::chrono::milliseconds(100);

}  // namespace

int LoginRoom::from(const std::string& address) const {
    auto it = perAddressCount_.find(address);
    return it == perAddressCount_.end() ? 0 : it->second;
}

LoginRoom::Ticket LoginRoom::Victim() {
    // In this order: a suspect; one from the address that holds the most
    // places, so that a crowd never pushes out a caller from another address
    // (not even while the crowd's passwords are checked: on a slow board a
    // flood keeps every check busy); one whose password is not being checked
    // (an answer that is near is not thrown away); one that never sent a
    // byte and had the time to; last, the one silent longest.
    auto now = clock_.Now();
    Ticket victim = 0;
    std::tuple<bool, int, bool, bool, Clock::time_point> worst{};
    for (auto& [ticket, g] : guests_) {
        if (!g.spoke && g.waiting && g.waiting()) {
            g.heard = now;
            g.spoke = true;
        }
        bool silent = !g.spoke && now - g.heard >= kAnswerTime;
        std::tuple<bool, int, bool, bool, Clock::time_point> rank{!g.suspect, -from(g.address), g.checking, !silent,
                                                                  g.heard};
        if (!victim || rank < worst) {
            victim = ticket;
            worst = rank;
        }
    }
    return victim;
}

LoginRoom::Ticket LoginRoom::Enter(const std::string& address, std::function<void()> leave, Refusal* why, bool suspect,
                                   std::function<bool()> waiting) {
    if (why) *why = Refusal::None;
    if (from(address) >= perAddress_) {
        if (why) *why = Refusal::AddressFull;
        return 0;
    }
    while (count() >= size_) {
        Ticket victim = suspect ? 0 : Victim();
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
    Guest& g = guests_[ticket];
    g.address = address;
    g.leave = std::move(leave);
    g.waiting = std::move(waiting);
    g.heard = clock_.Now();
    g.suspect = suspect;
    ++perAddressCount_[address];
    return ticket;
}

void LoginRoom::Heard(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it == guests_.end()) return;
    it->second.heard = clock_.Now();
    it->second.spoke = true;
}

void LoginRoom::Checking(Ticket ticket, bool busy) {
    auto it = guests_.find(ticket);
    if (it != guests_.end()) it->second.checking = busy;
}

void LoginRoom::Failed(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it != guests_.end()) it->second.suspect = true;
}

void LoginRoom::Leave(Ticket ticket) {
    auto it = guests_.find(ticket);
    if (it == guests_.end()) return;
    auto a = perAddressCount_.find(it->second.address);
    if (a != perAddressCount_.end() && --a->second <= 0) perAddressCount_.erase(a);
    guests_.erase(it);
}

}  // namespace tessera
