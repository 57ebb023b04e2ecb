// A blocking client of the link over TCP: one request at a time, each call
// waiting for its answer.  tslink, the tests and the benchmarks use it; it
// is not thread-safe (one thread per Client).
#pragma once

#include <base/status.hpp>
#include <cslink/wire.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cslink {

// Every call fails with a base::Status whose message says why: IOError for
// a link that is lost, cannot be made or stays silent; Refused for a login
// the host turns down, an error or a shutdown it sends, or a question the
// host's version cannot answer; Corruption for a frame that makes no sense
// where it came; InvalidArgument for a request the client will not send.
class Client {
public:
    // Connects and exchanges hellos.
    static base::Result<std::unique_ptr<Client>> Connect(const std::string& host, int port, int timeoutSeconds = 60);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Logs in and receives the logon notice.  password is wiped.
    base::Status Login(const std::string& userId, std::string& password);
    const NoticeMsg& notice() const { return notice_; }
    const std::string& userId() const { return userId_; }

    // The module's reply; a failure is the link's, not the module's.
    base::Result<ReplyBody> Request(const std::string& application, const std::string& text, const Item& item = {});
    base::Result<ReplyBody> Packet(const std::string& application, const std::string& name, const Item& item);
    // Whether the host runs the application: a status reply, code 1 when it
    // does.  Needs version 2 of the wire (version() says what was agreed).
    base::Result<ReplyBody> OnDeck(const std::string& application);
    uint16_t version() const { return version_; }

    struct Streamed {
        std::vector<StreamPacketMsg> packets;
        StreamEndMsg end;
    };
    // each: called per packet as it arrives (the packets are kept too
    // unless keep is false).
    base::Result<Streamed> Stream(const std::string& application, const std::string& request,
                                  const std::string& streamName, int limit,
                                  const std::function<void(const StreamPacketMsg&)>& each = {}, bool keep = true);

    // A transfer that the link carried to its end; its outcome may still be
    // a failure.
    struct Transferred {
        Outcome outcome = Outcome::RequestAborted;
        ReplyBody reply;         // the module's answer (a download: its text, empty on failure)
        uint64_t bytes = 0;
    };
    // Sends "(f=\"localPath\")request" and stores the file the host sends.
    // The file is written beside localPath first and renamed when whole.
    base::Result<Transferred> Download(const std::string& application, const std::string& request,
                                       const std::string& localPath);
    // Announces the file with the packet `name` and sends it.
    base::Result<Transferred> Upload(const std::string& application, const std::string& name,
                                     const std::string& localPath);

    void Bye();

    // For a caller that waits on the socket beside other work (poll for
    // reading); it must not read or write it.
    int socketHandle() const { return fd_; }
    // The next message has arrived whole: reading it waits for nothing.
    bool messageWaiting() const { return reader_.ready(); }
    // The one call another thread may make: the call in progress (and every
    // later one) fails at once; the connection is lost.
    void Interrupt();

    // For tests: raw bytes out, the next message in.
    base::Status SendRaw(std::string_view bytes);
    base::Result<Message> Receive();

private:
    Client() = default;
    base::Status Send(const Message& m);
    // The next message; a Shutdown or Error from the host ends the wait with
    // its text as the failure.
    base::Result<Message> Expect();

    int fd_ = -1;
    int timeoutSeconds_ = 60;
    FrameReader reader_;
    uint32_t nextId_ = 1;
    uint16_t version_ = kVersion;
    NoticeMsg notice_;
    std::string userId_;
};

}  // namespace cslink
