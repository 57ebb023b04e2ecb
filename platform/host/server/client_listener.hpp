// The client/server port of the front door: TCP callers speaking the wire
// of platform/cslink, logged in against the board's accounts with the same
// delays and limits as telnet callers (the door's), each on a channel of
// his own, on the server's Asio loop (the host's only thread).
#pragma once

#include "front_door.hpp"

#include <string>

namespace tessera::server {

class ClientListener {
public:
    // The door must outlive the listener.
    explicit ClientListener(FrontDoor& door) : door_(door) {}

    // Binds ClientAddress= and ClientPort= of the door's settings and starts
    // accepting; the reason when it cannot (as FrontDoor::Listen).
    base::Status Start();
    int port() const { return port_; }

private:
    FrontDoor& door_;
    int port_ = 0;
};

}  // namespace tessera::server
