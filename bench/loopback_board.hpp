// A harness board behind the server's front door and client/server port on
// loopback, the door's loop on a thread of its own, and a wire client logged
// on: for the benchmarks that measure the client/server path over a real
// socket.
//
// The benchmark installs its modules on `h`, starts it, adds its accounts
// to `store` (OpenAccounts), sets what it needs in `settings` and then
// calls Serve and LogOn.  The destructor says goodbye, shuts the door on
// its loop and joins the loop.
#pragma once

#include <tessera/accounts.hpp>
#include <tessera/harness.hpp>
#include "client_listener.hpp"

#include <cslink/client.hpp>

#include <asio.hpp>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace loopback_board {

struct Board {
    tessera::test::Harness h;
    std::unique_ptr<tessera::AccountStore> store;
    tessera::BoardSettings settings;
    asio::io_context io;
    std::unique_ptr<tessera::server::FrontDoor> door;
    std::unique_ptr<tessera::server::ClientListener> listener;
    std::thread loop;
    std::unique_ptr<cslink::Client> client;

    Board() = default;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The started board's account store.
    void OpenAccounts() {
        auto opened = tessera::AccountStore::Open(h.dir() / tessera::kAccountStoreName);
        if (!opened) throw std::runtime_error(opened.status().message());
        store = std::move(*opened);
    }
    // The client/server port on 127.0.0.1 at a free port, and its loop.
    void Serve() {
        settings.clientPort = 0;
        settings.clientAddress = "127.0.0.1";
        door = std::make_unique<tessera::server::FrontDoor>(io, settings, *store);
        listener = std::make_unique<tessera::server::ClientListener>(*door);
        if (base::Status started = listener->Start(); !started.ok()) throw std::runtime_error(started.message());
        loop = std::thread([this] {
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    // `client`, connected and logged on.
    void LogOn(const std::string& user, std::string password) {
        auto connected = cslink::Client::Connect("127.0.0.1", listener->port());
        if (!connected) throw std::runtime_error(connected.status().message());
        client = std::move(*connected);
        if (base::Status in = client->Login(user, password); !in.ok()) throw std::runtime_error(in.message());
    }

    ~Board() {
        if (client) {
            client->Bye();
            client.reset();
        }
        if (loop.joinable()) {
            std::promise<void> done;
            asio::post(io, [&] {
                door->Shutdown();
                done.set_value();
            });
            done.get_future().wait();
            io.stop();
            loop.join();
        }
        listener.reset();
        door.reset();
    }
};

}  // namespace loopback_board
