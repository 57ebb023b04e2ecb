// The room at the login prompt, shared by the telnet and the client/server
// ports.  A socket that never speaks costs a caller nothing here: one
// address holds only a few places, and when the whole room is taken a
// newcomer gets the place of a connection from the address that holds the
// most, the one that has shown least sign of being a caller (a failed
// password first, then the one silent longest).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tessera {

class LoginRoom {
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = uint64_t;  // 0 is no place
    enum class Refusal { None, AddressFull, RoomFull };

    // perAddress: places one address may hold; size: places in all.
    LoginRoom(int perAddress, int size) : perAddress_(perAddress), size_(size) {}

    // A place for a connection from `address`, or 0 with the reason.  When
    // the room is full, the least promising guest is sent away first: his
    // `leave` runs before Enter returns (and his own Leave is then a no-op).
    // `mayEvict` false (an address with failed logins): no one is sent away
    // for him.  `waiting` tells whether the guest's bytes are there unread:
    // he has spoken, only the loop has not got to it.
    Ticket Enter(const std::string& address, std::function<void()> leave, Refusal* why = nullptr, bool mayEvict = true,
                 std::function<bool()> waiting = {});
    // He sent something (telnet negotiation counts: silent sockets send none).
    void Heard(Ticket ticket);
    // His password is being checked: he is the last to lose his place.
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
        bool spoke = false;   // a byte came
        bool failed = false;
        bool checking = false;
    };
    Ticket Victim();

    int perAddress_;
    int size_;
    Ticket next_ = 1;
    std::map<Ticket, Guest> guests_;
    std::map<std::string, int> perAddressCount_;
};

}  // namespace tessera
