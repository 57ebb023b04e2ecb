/*
 * Holds one TCP connection to the host and runs one exchange at a time over it. Connect trades
 * Hello for Welcome, and Login trades the credentials for LoginOk and the notice that follows it.
 * Messages leave through Send, which encodes a frame and writes it out whole, and arrive through
 * Receive, which feeds socket bytes to reader_ until a frame is complete. Expect sits above
 * Receive and turns a Shutdown or Error message into a refused status. Requests, streams and
 * transfers take their ids from nextId_ and match the answers against them, so an answer must be
 * read to its end before the next exchange begins.
 */
#include <cslink/client.hpp>
#include <cslink/download_form.hpp>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace cslink {
namespace {

// The writes go through a volatile pointer because a compiler may drop plain stores to memory that
// is not read again.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Null means either a failed result or a message of another type, so callers test m itself first
// when they need its status. The pointer leads into m and lasts no longer than m does.
template <typename T>
T* As(base::Result<Message>& m) {
    return m ? std::get_if<T>(&*m) : nullptr;
}

// A host that never answers the call (a full backlog, a dropped packet)
// would keep a blocking connect for minutes: the call waits no longer
// than the other waits of the client.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int seconds, std::string* why) {
    // The flags are kept so that success can hand back the socket as it was; SendRaw and Receive
    // have no handling for EAGAIN.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, address, length);
    // EINPROGRESS is the normal answer of a non-blocking connect; another error goes straight to
    // the failure below with its errno intact.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        // A signal restarts the wait with the full time.
        do ready = ::poll(&p, 1, seconds * 1000);
        while (ready < 0 && errno == EINTR);
        // Writable means just that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t n = sizeof error;
        // A poll that runs out of time sets no errno, so one is supplied for the message.
        if (ready == 0) error = ETIMEDOUT;
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0) error = errno;
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    // The descriptor stays non-blocking and open here; the caller closes it.
    if (rc != 0) {
        *why = strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFL, flags);
    return true;
}

base::Status Unexpected(const Message& m) {
    return base::Status::Corruption(std::string("unexpected ") + FrameTypeName(TypeOf(m)) + " frame");
}

}  // namespace

// Tries the resolved addresses in turn until one connects. The timeout applies to each address, so
// three silent ones at 10 seconds take about 30.
base::Result<std::unique_ptr<Client>> Client::Connect(const std::string& host, int port, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return base::Status::IOError(host + ": " + gai_strerror(rc));
    int fd = -1;
    // Holds the reason of the latest failed connect; the first text survives if no socket could
    // even be created.
    std::string last = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        if (ConnectWithin(fd, a->ai_addr, a->ai_addrlen, timeoutSeconds, &last)) break;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return base::Status::IOError(host + " port " + service + ": " + last);
    int one = 1;
    // Small frames leave at once instead of waiting for the acknowledgement of earlier ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::unique_ptr<Client> c(new Client);
    // From here the destructor closes the socket, so the early returns below need no cleanup.
    c->fd_ = fd;
    c->timeoutSeconds_ = timeoutSeconds;
    if (base::Status sent = c->Send(HelloMsg{}); !sent.ok()) return sent;
    auto m = c->Expect();
    if (!m) return m.status();
    auto* w = As<WelcomeMsg>(m);
    if (!w) return Unexpected(*m);
    // OnDeck consults this before it sends a frame that version 1 lacks.
    c->version_ = w->version;
    return c;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// send may take just part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would end the
// process.
base::Status Client::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return base::Status::IOError(std::string("connection lost: ") + strerror(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return base::Status::Ok();
}

base::Status Client::Send(const Message& m) {
    std::string bytes = Encode(m);
    // Nothing has reached the wire yet, so the connection stays usable after this refusal.
    if (bytes.empty())
        return base::Status::InvalidArgument(std::string("a ") + FrameTypeName(TypeOf(m)) + " frame over the bound");
    return SendRaw(bytes);
}

// Frames already buffered are handed out before the socket is touched, since one recv can bring
// several. The timeout bounds the silence between arrivals, not the whole message: a frame that
// trickles in restarts the wait with each piece.
base::Result<Message> Client::Receive() {
    for (;;) {
        if (auto f = reader_.Next()) {
            Decoded d = Decode(*f);
            if (!d.message) return base::Status::Corruption(d.error);
            return std::move(*d.message);
        }
        if (reader_.failed()) return base::Status::Corruption(reader_.error());
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutSeconds_ * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return base::Status::IOError("no answer from the host");
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the stream has ended, either by the host or through Interrupt.
        if (n <= 0) return base::Status::IOError("Connection down");
        reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

base::Result<Message> Client::Expect() {
    auto m = Receive();
    if (!m) return m;
    if (auto* s = As<ShutdownMsg>(m)) return base::Status::Refused(s->text);
    if (auto* e = As<ErrorMsg>(m)) return base::Status::Refused("host: " + e->text);
    return m;
}

// Both the caller's string and the copy in the message are overwritten before the answer is
// awaited, whether or not the send succeeded; a caller who wants another try must ask for the
// password again.
base::Status Client::Login(const std::string& userId, std::string& password) {
    LoginMsg login{userId, password};
    Wipe(password);
    base::Status sent = Send(login);
    Wipe(login.password);
    if (!sent.ok()) return sent;
    auto m = Expect();
    if (!m) return m.status();
    if (auto* f = As<LoginFailedMsg>(m)) return base::Status::Refused(f->reason);
    auto* ok = As<LoginOkMsg>(m);
    if (!ok) return Unexpected(*m);
    userId_ = ok->userId;
    // The notice is a second frame after LoginOk. Left unread, it would be taken for the answer to
    // the first request.
    auto n = Expect();
    if (!n) return n.status();
    auto* notice = As<NoticeMsg>(n);
    if (!notice) return Unexpected(*n);
    notice_ = *notice;
    return base::Status::Ok();
}

namespace {

// The reply to request `id`, the next message that comes.
base::Result<ReplyBody> ReplyTo(uint32_t id, base::Result<Message> m, const char* what) {
    if (!m) return m.status();
    auto* reply = As<ReplyMsg>(m);
    if (!reply) return Unexpected(*m);
    // Exchanges do not overlap, so another id means the two ends are out of step.
    if (reply->id != id) return base::Status::Corruption(std::string("reply to another ") + what);
    return std::move(reply->reply);
}

}  // namespace

base::Result<ReplyBody> Client::Request(const std::string& application, const std::string& text, const Item& item) {
    uint32_t id = nextId_++;
    if (base::Status sent = Send(RequestMsg{id, application, text, item}); !sent.ok()) return sent;
    return ReplyTo(id, Expect(), "request");
}

base::Result<ReplyBody> Client::Packet(const std::string& application, const std::string& name, const Item& item) {
    uint32_t id = nextId_++;
    if (base::Status sent = Send(PacketMsg{id, application, name, item}); !sent.ok()) return sent;
    return ReplyTo(id, Expect(), "packet");
}

base::Result<ReplyBody> Client::OnDeck(const std::string& application) {
    // Checked before anything is sent: OnDeck came with version 2, and a reader that meets an
    // unknown frame type fails for good.
    if (version_ < 2)
        return base::Status::Refused("the host speaks version " + std::to_string(version_) +
                                     " of the link and cannot say what it runs");
    uint32_t id = nextId_++;
    if (base::Status sent = Send(OnDeckMsg{id, application}); !sent.ok()) return sent;
    return ReplyTo(id, Expect(), "request");
}

// Shuts the socket down without closing it: a Receive waiting in another thread wakes and reports
// the connection down, while the descriptor number stays taken until the destructor.
void Client::Interrupt() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

base::Result<Client::Streamed> Client::Stream(const std::string& application, const std::string& request,
                                              const std::string& streamName, int limit,
                                              const std::function<void(const StreamPacketMsg&)>& each, bool keep) {
    Streamed r;
    uint32_t id = nextId_++;
    // Tested before the cast to 16 bits below, which would turn 65537 into 1.
    if (limit < 1 || limit > kMaxStreamPackets)
        return base::Status::InvalidArgument("a stream carries 1 to " + std::to_string(kMaxStreamPackets) + " packets");
    base::Status sent = Send(StreamStartMsg{id, application, request, streamName, static_cast<uint16_t>(limit)});
    if (!sent.ok()) return sent;
    for (;;) {
        auto m = Expect();
        if (!m) return m.status();
        if (auto* p = As<StreamPacketMsg>(m); p && p->id == id) {
            // The callback runs before the packet is moved into the result, so it sees the
            // contents whole.
            if (each) each(*p);
            if (keep) r.packets.push_back(std::move(*p));
            continue;
        }
        if (auto* e = As<StreamEndMsg>(m); e && e->id == id) {
            r.end = *e;
            return r;
        }
        return Unexpected(*m);
    }
}

// The host sends a begin, chunks, a transfer end and then the reply, and the reply ends the loop.
// A reply alone is accepted too, when no file comes. Local write errors do not stop the reading:
// the remaining messages are still consumed so that the link stays in step.
base::Result<Client::Transferred> Client::Download(const std::string& application, const std::string& request,
                                                   const std::string& localPath) {
    Transferred r;
    uint32_t id = nextId_++;
    std::optional<std::string> text = EncodeDownload(localPath, request);
    if (!text) return base::Status::InvalidArgument("\"" + localPath + "\" cannot be named in a download request");
    if (base::Status sent = Send(RequestMsg{id, application, *text, {}}); !sent.ok()) return sent;
    // A name of its own beside the target, so that neither the target nor
    // another file is touched before the whole file is there.
    std::string temporary;
    std::FILE* out = nullptr;
    bool writeFailed = false;
    uint64_t size = 0;
    // Closes the temporary file, then renames it over the target or removes it. Clearing the name
    // makes a second call harmless. fclose is checked because buffered bytes may fail to reach the
    // disk only then.
    auto finish = [&](bool keep) {
        if (out && std::fclose(out) != 0) writeFailed = true;
        out = nullptr;
        std::error_code ec;
        if (temporary.empty()) return;
        if (keep && !writeFailed) {
            std::filesystem::rename(temporary, localPath, ec);
            if (ec) writeFailed = true;
        }
        if (!keep || writeFailed) std::filesystem::remove(temporary, ec);
        temporary.clear();
    };
    for (;;) {
        auto m = Expect();
        if (!m) {
            finish(false);
            return m.status();
        }
        if (auto* b = As<DownloadBeginMsg>(m); b && b->id == id) {
            size = b->size;
            std::string pattern = localPath + ".XXXXXX";
            int fd = ::mkstemp(pattern.data());
            if (fd >= 0) {
                // Set as soon as the file exists, so finish removes it even if fdopen fails.
                temporary = pattern;
                out = ::fdopen(fd, "wb");
                if (!out) ::close(fd);
            }
            if (!out) writeFailed = true;
            continue;
        }
        if (auto* c = As<DownloadChunkMsg>(m); c && c->id == id) {
            // With 100 bytes announced and 90 received, a chunk of 20 is refused. Before a begin
            // the size is 0, so a chunk with any bytes is refused as well.
            if (r.bytes + c->bytes.size() > size) {
                finish(false);
                return base::Status::Corruption("the host sent more than the " + std::to_string(size) +
                                                " bytes it announced");
            }
            if (out && std::fwrite(c->bytes.data(), 1, c->bytes.size(), out) != c->bytes.size()) writeFailed = true;
            // Counts what the host sent, even if writing failed, so the comparison with the
            // announced size judges the transfer and not the disk.
            r.bytes += c->bytes.size();
            continue;
        }
        if (auto* e = As<TransferEndMsg>(m); e && e->id == id) {
            r.outcome = e->outcome;
            bool whole = e->outcome == Outcome::WriteOk && r.bytes == size;
            finish(whole);
            // A denial from the host stands as it is; its success is revised by what happened on
            // this side.
            if (e->outcome == Outcome::WriteOk) {
                if (writeFailed) {
                    std::error_code ec;
                    // A bare file name has an empty parent path, which stands for the current
                    // directory.
                    bool folder = std::filesystem::is_directory(std::filesystem::path(localPath).parent_path().empty()
                                                                    ? std::filesystem::path(".")
                                                                    : std::filesystem::path(localPath).parent_path(),
                                                                ec);
                    r.outcome = folder ? Outcome::WriteDeniedIoError : Outcome::WriteDeniedNotFound;
                } else if (r.bytes != size) {
                    r.outcome = Outcome::WriteMayBeIncomplete;
                }
            }
            continue;  // the reply follows
        }
        if (auto* reply = As<ReplyMsg>(m); reply && reply->id == id) {
            finish(false);  // nothing is left half written
            r.reply = std::move(reply->reply);
            return r;
        }
        finish(false);
        return Unexpected(*m);
    }
}

// Announces the file in a packet and sends its bytes once the host says UploadReady. A host that
// declines answers with the transfer end at once, which the code after the loop reads in the same
// way.
base::Result<Client::Transferred> Client::Upload(const std::string& application, const std::string& name,
                                                 const std::string& localPath) {
    Transferred r;
    std::FILE* in = std::fopen(localPath.c_str(), "rb");
    if (!in) {
        // The link is fine: the transfer's outcome says what went wrong.
        r.outcome = errno == ENOENT ? Outcome::WriteDeniedNotFound : Outcome::WriteDenied;
        r.reply.kind = ReplyKind::None;
        return r;
    }
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(localPath, ec);
    uint32_t id = nextId_++;
    Item item;
    item.kind = ItemKind::File;
    item.fileSize = size;
    item.fileName = std::filesystem::path(localPath).filename().string();
    base::Status sent = Send(PacketMsg{id, application, name, item});
    // A failed send is carried in m, so the file is closed in one place before the error is
    // returned.
    base::Result<Message> m = sent.ok() ? Expect() : base::Result<Message>(sent);
    if (m && As<UploadReadyMsg>(m) && As<UploadReadyMsg>(m)->id == id) {
        std::string chunk(kChunkSize, '\0');
        bool readOk = true;
        for (;;) {
            // A file of 150000 bytes goes out as chunks of 65536, 65536 and 18928.
            size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
            if (n == 0) {
                // fread gives 0 at the end and on an error alike; after an error the upload is
                // marked abandoned, and the host's outcome is still awaited.
                readOk = !std::ferror(in);
                break;
            }
            if (base::Status s = Send(UploadChunkMsg{id, chunk.substr(0, n)}); !s.ok()) {
                std::fclose(in);
                return s;
            }
            r.bytes += n;
        }
        if (base::Status s = Send(UploadEndMsg{id, readOk}); !s.ok()) {
            std::fclose(in);
            return s;
        }
        m = Expect();
    }
    std::fclose(in);
    if (!m) return m.status();
    // The outcome, then the module's answer.
    auto* e = As<TransferEndMsg>(m);
    if (!e || e->id != id) return Unexpected(*m);
    r.outcome = e->outcome;
    auto reply = ReplyTo(id, Expect(), "packet");
    if (!reply) return reply.status();
    r.reply = std::move(*reply);
    return r;
}

// The result is dropped because the session is ending anyway; the socket stays open until the
// destructor.
void Client::Bye() { (void)Send(ByeMsg{}); }

}  // namespace cslink
