// A blocking client of the link over TCP: one request at a time, each call
// waiting for its answer.  tslink, the tests and the benchmarks use it; it
// is not thread-safe (one thread per Client).
#pragma once

#include <cslink/wire.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cslink {

class Client {
public:
    // Connects and exchanges hellos.  Null with the reason on failure.
    static std::unique_ptr<Client> Connect(const std::string& host, int port, std::string* error, int timeoutSeconds = 60);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Logs in and receives the logon notice.  password is wiped.
    bool Login(const std::string& userId, std::string& password, std::string* error);
    const NoticeMsg& notice() const { return notice_; }
    const std::string& userId() const { return userId_; }

    struct Result {
        bool ok = false;      // false: the link failed (error says why)
        std::string error;
        ReplyBody reply;
    };
    Result Request(const std::string& application, const std::string& text, const Item& item = {});
    Result Packet(const std::string& application, const std::string& name, const Item& item);
    // Whether the host runs the application: a status reply, code 1 when it
    // does.  Needs version 2 of the wire (version() says what was agreed).
    Result OnDeck(const std::string& application);
    uint16_t version() const { return version_; }

    struct StreamResult {
        bool ok = false;
        std::string error;
        std::vector<StreamPacketMsg> packets;
        StreamEndMsg end;
    };
    // each: called per packet as it arrives (the packets are kept too
    // unless keep is false).
    StreamResult Stream(const std::string& application, const std::string& request, const std::string& streamName,
                        int limit, const std::function<void(const StreamPacketMsg&)>& each = {}, bool keep = true);

    struct TransferResult {
        bool ok = false;         // the link did not fail (the outcome may still be a failure)
        std::string error;
        Outcome outcome = Outcome::RequestAborted;
        ReplyBody reply;         // the module's answer (a download: its text, empty on failure)
        uint64_t bytes = 0;
    };
    // Sends "(f=\"localPath\")request" and stores the file the host sends.
    // The file is written beside localPath first and renamed when whole.
    TransferResult Download(const std::string& application, const std::string& request, const std::string& localPath);
    // Announces the file with the packet `name` and sends it.
    TransferResult Upload(const std::string& application, const std::string& name, const std::string& localPath);

    void Bye();

    // For a caller that waits on the socket beside other work (poll for
    // reading); it must not read or write it.
    int socketHandle() const { return fd_; }
    // The one call another thread may make: the call in progress (and every
    // later one) fails at once; the connection is lost.
    void Interrupt();

    // For tests: raw bytes out, the next message in.
    bool SendRaw(std::string_view bytes, std::string* error);
    std::optional<Message> Receive(std::string* error);

private:
    Client() = default;
    bool Send(const Message& m, std::string* error);
    // The next message; a Shutdown or Error from the host ends the wait with
    // its text as the error.
    std::optional<Message> Expect(std::string* error);

    int fd_ = -1;
    int timeoutSeconds_ = 60;
    FrameReader reader_;
    uint32_t nextId_ = 1;
    uint16_t version_ = kVersion;
    NoticeMsg notice_;
    std::string userId_;
};

}  // namespace cslink
