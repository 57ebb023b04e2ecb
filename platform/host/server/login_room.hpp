// The room at the login prompt, shared by the telnet and the client/server
// ports.  A socket that never speaks, or a password guesser, costs a caller
// nothing here: one address holds only a few places, and when the whole
// room is taken a newcomer gets the place of the guest that has shown least
// sign of being a caller.
#pragma once

#include "board_clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tessera {

class LoginRoom {
public:
    using Clock = BoardClock;
    using Ticket = uint64_t;  // 0 is no place
    enum class Refusal { None, AddressFull, RoomFull };

    // perAddress: places one address may hold; size: places in all.  The
    // clock must outlive the room.
    LoginRoom(int perAddress, int size, const BoardClock& clock = BoardClock::System())
        : perAddress_(perAddress), size_(size), clock_(clock) {}

    // A place for a connection from `address`, or 0 with the reason.
    // `suspect`: his address has failed logins of late; he sends nobody away
    // and is the first to go.  When the room is full, the least promising
    // guest goes: his `leave` runs before Enter returns (his own Leave is
    // then a no-op).  `waiting` tells whether bytes of the guest are there
    // unread: he has spoken, only the loop has not got to it yet.
    Ticket Enter(const std::string& address, std::function<void()> leave, Refusal* why = nullptr, bool suspect = false,
                 std::function<bool()> waiting = {});
    // He sent something (telnet negotiation counts: silent sockets send none).
    void Heard(Ticket ticket);
    // His password is being checked.
    void Checking(Ticket ticket, bool busy);
    // A password of his was wrong.
    void Failed(Ticket ticket);
    // He logged on or went away.
    void Leave(Ticket ticket);

    int count() const { return static_cast<int>(guests_.size()); }
    int from(const std::string& address) const;

private:
    struct Guest {
        std::string address;
        std::function<void()> leave;
        std::function<bool()> waiting;
        Clock::time_point heard;
        bool suspect = false;  // failed here, or came from an address that did
        bool spoke = false;    // a byte came
        bool checking = false;
    };
    Ticket Victim();

    int perAddress_;
    int size_;
    const BoardClock& clock_;
    Ticket next_ = 1;
    std::map<Ticket, Guest> guests_;
    std::map<std::string, int> perAddressCount_;
};

}  // namespace tessera
