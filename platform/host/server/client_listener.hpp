// The client/server port of the front door: TCP callers speaking the wire
// of platform/cslink, logged in against the board's accounts with the same
// delays and limits as telnet callers (the door's), each on a channel of
// his own, on the server's Asio loop (the host's only thread).
#pragma once

#include "front_door.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tessera::server {

// VAVIVA.CFG lines for client/server callers:
//   ClientPort=2324   ClientAddress=0.0.0.0   ClientUploadIdle=60 (s)
// ClientPort=0 takes any free port (tests read port()).
struct ClientSettings {
    int port = 2324;
    std::string address = "0.0.0.0";
    int uploadIdleSeconds = 60;
};
ClientSettings ReadClientSettings(const std::filesystem::path& file, std::vector<std::string>* problems);
const std::vector<std::string>& ClientSettingKeys();

class ClientListener {
public:
    // The door must outlive the listener.
    explicit ClientListener(FrontDoor& door) : door_(door) {}

    // Binds and starts accepting; false with the reason when it cannot.
    bool Start(const ClientSettings& settings, std::string* error);
    int port() const { return port_; }

private:
    FrontDoor& door_;
    ClientSettings settings_;
    int port_ = 0;
};

}  // namespace tessera::server
