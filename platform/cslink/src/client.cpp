#include <cslink/client.hpp>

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

void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

template <typename T>
T* As(std::optional<Message>& m) {
    return m ? std::get_if<T>(&*m) : nullptr;
}

// A host that never answers the call (a full backlog, a dropped packet)
// would keep a blocking connect for minutes: the call waits no longer
// than the other waits of the client.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int seconds, std::string* why) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, address, length);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do ready = ::poll(&p, 1, seconds * 1000);
        while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t n = sizeof error;
        if (ready == 0) error = ETIMEDOUT;
        else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0) error = errno;
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    if (rc != 0) {
        *why = strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFL, flags);
    return true;
}

std::string Unexpected(const Message& m) { return std::string("unexpected ") + FrameTypeName(TypeOf(m)) + " frame"; }

}  // namespace

std::unique_ptr<Client> Client::Connect(const std::string& host, int port, std::string* error, int timeoutSeconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        if (error) *error = host + ": " + gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    std::string last = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        if (ConnectWithin(fd, a->ai_addr, a->ai_addrlen, timeoutSeconds, &last)) break;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (error) *error = host + " port " + service + ": " + last;
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::unique_ptr<Client> c(new Client);
    c->fd_ = fd;
    c->timeoutSeconds_ = timeoutSeconds;
    if (!c->Send(HelloMsg{}, error)) return nullptr;
    auto m = c->Expect(error);
    if (!m) return nullptr;
    auto* w = As<WelcomeMsg>(m);
    if (!w) {
        if (error) *error = Unexpected(*m);
        return nullptr;
    }
    c->version_ = w->version;
    return c;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

bool Client::SendRaw(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = std::string("connection lost: ") + strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Client::Send(const Message& m, std::string* error) {
    std::string bytes = Encode(m);
    if (bytes.empty()) {
        if (error) *error = std::string("a ") + FrameTypeName(TypeOf(m)) + " frame over the bound";
        return false;
    }
    return SendRaw(bytes, error);
}

std::optional<Message> Client::Receive(std::string* error) {
    for (;;) {
        if (auto f = reader_.Next()) {
            Decoded d = Decode(*f);
            if (!d.message && error) *error = d.error;
            return d.message;
        }
        if (reader_.failed()) {
            if (error) *error = reader_.error();
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutSeconds_ * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (error) *error = "no answer from the host";
            return std::nullopt;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = "Connection down";
            return std::nullopt;
        }
        reader_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

std::optional<Message> Client::Expect(std::string* error) {
    auto m = Receive(error);
    if (!m) return m;
    if (auto* s = As<ShutdownMsg>(m)) {
        if (error) *error = s->text;
        return std::nullopt;
    }
    if (auto* e = As<ErrorMsg>(m)) {
        if (error) *error = "host: " + e->text;
        return std::nullopt;
    }
    return m;
}

bool Client::Login(const std::string& userId, std::string& password, std::string* error) {
    LoginMsg login{userId, password};
    Wipe(password);
    bool sent = Send(login, error);
    Wipe(login.password);
    if (!sent) return false;
    auto m = Expect(error);
    if (!m) return false;
    if (auto* f = As<LoginFailedMsg>(m)) {
        if (error) *error = f->reason;
        return false;
    }
    auto* ok = As<LoginOkMsg>(m);
    if (!ok) {
        if (error) *error = Unexpected(*m);
        return false;
    }
    userId_ = ok->userId;
    auto n = Expect(error);
    if (!n) return false;
    auto* notice = As<NoticeMsg>(n);
    if (!notice) {
        if (error) *error = Unexpected(*n);
        return false;
    }
    notice_ = *notice;
    return true;
}

Client::Result Client::Request(const std::string& application, const std::string& text, const Item& item) {
    Result r;
    uint32_t id = nextId_++;
    if (!Send(RequestMsg{id, application, text, item}, &r.error)) return r;
    auto m = Expect(&r.error);
    if (!m) return r;
    auto* reply = As<ReplyMsg>(m);
    if (!reply || reply->id != id) {
        r.error = reply ? "reply to another request" : Unexpected(*m);
        return r;
    }
    r.ok = true;
    r.reply = std::move(reply->reply);
    return r;
}

Client::Result Client::Packet(const std::string& application, const std::string& name, const Item& item) {
    Result r;
    uint32_t id = nextId_++;
    if (!Send(PacketMsg{id, application, name, item}, &r.error)) return r;
    auto m = Expect(&r.error);
    if (!m) return r;
    auto* reply = As<ReplyMsg>(m);
    if (!reply || reply->id != id) {
        r.error = reply ? "reply to another packet" : Unexpected(*m);
        return r;
    }
    r.ok = true;
    r.reply = std::move(reply->reply);
    return r;
}

Client::Result Client::OnDeck(const std::string& application) {
    Result r;
    if (version_ < 2) {
        r.error = "the host speaks version " + std::to_string(version_) + " of the link and cannot say what it runs";
        return r;
    }
    uint32_t id = nextId_++;
    if (!Send(OnDeckMsg{id, application}, &r.error)) return r;
    auto m = Expect(&r.error);
    if (!m) return r;
    auto* reply = As<ReplyMsg>(m);
    if (!reply || reply->id != id) {
        r.error = reply ? "reply to another request" : Unexpected(*m);
        return r;
    }
    r.ok = true;
    r.reply = std::move(reply->reply);
    return r;
}

void Client::Interrupt() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Client::StreamResult Client::Stream(const std::string& application, const std::string& request,
                                    const std::string& streamName, int limit,
                                    const std::function<void(const StreamPacketMsg&)>& each, bool keep) {
    StreamResult r;
    uint32_t id = nextId_++;
    if (limit < 1 || limit > kMaxStreamPackets) {
        r.error = "a stream carries 1 to " + std::to_string(kMaxStreamPackets) + " packets";
        return r;
    }
    if (!Send(StreamStartMsg{id, application, request, streamName, static_cast<uint16_t>(limit)}, &r.error)) return r;
    for (;;) {
        auto m = Expect(&r.error);
        if (!m) return r;
        if (auto* p = As<StreamPacketMsg>(m); p && p->id == id) {
            if (each) each(*p);
            if (keep) r.packets.push_back(std::move(*p));
            continue;
        }
        if (auto* e = As<StreamEndMsg>(m); e && e->id == id) {
            r.end = *e;
            r.ok = true;
            return r;
        }
        r.error = Unexpected(*m);
        return r;
    }
}

Client::TransferResult Client::Download(const std::string& application, const std::string& request,
                                        const std::string& localPath) {
    TransferResult r;
    uint32_t id = nextId_++;
    std::string text = "(f=\"" + localPath + "\")" + request;
    if (!Send(RequestMsg{id, application, text, {}}, &r.error)) return r;
    // A name of its own beside the target, so that neither the target nor
    // another file is touched before the whole file is there.
    std::string temporary;
    std::FILE* out = nullptr;
    bool writeFailed = false;
    uint64_t size = 0;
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
        auto m = Expect(&r.error);
        if (!m) {
            finish(false);
            return r;
        }
        if (auto* b = As<DownloadBeginMsg>(m); b && b->id == id) {
            size = b->size;
            std::string pattern = localPath + ".XXXXXX";
            int fd = ::mkstemp(pattern.data());
            if (fd >= 0) {
                temporary = pattern;
                out = ::fdopen(fd, "wb");
                if (!out) ::close(fd);
            }
            if (!out) writeFailed = true;
            continue;
        }
        if (auto* c = As<DownloadChunkMsg>(m); c && c->id == id) {
            if (r.bytes + c->bytes.size() > size) {
                finish(false);
                r.error = "the host sent more than the " + std::to_string(size) + " bytes it announced";
                return r;
            }
            if (out && std::fwrite(c->bytes.data(), 1, c->bytes.size(), out) != c->bytes.size()) writeFailed = true;
            r.bytes += c->bytes.size();
            continue;
        }
        if (auto* e = As<TransferEndMsg>(m); e && e->id == id) {
            r.outcome = e->outcome;
            bool whole = e->outcome == Outcome::WriteOk && r.bytes == size;
            finish(whole);
            if (e->outcome == Outcome::WriteOk) {
                if (writeFailed) {
                    std::error_code ec;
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
            r.ok = true;
            return r;
        }
        finish(false);
        r.error = Unexpected(*m);
        return r;
    }
}

Client::TransferResult Client::Upload(const std::string& application, const std::string& name,
                                      const std::string& localPath) {
    TransferResult r;
    std::FILE* in = std::fopen(localPath.c_str(), "rb");
    if (!in) {
        r.ok = true;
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
    bool sent = Send(PacketMsg{id, application, name, item}, &r.error);
    auto m = sent ? Expect(&r.error) : std::nullopt;
    if (m && As<UploadReadyMsg>(m) && As<UploadReadyMsg>(m)->id == id) {
        std::string chunk(kChunkSize, '\0');
        bool readOk = true;
        for (;;) {
            size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
            if (n == 0) {
                readOk = !std::ferror(in);
                break;
            }
            if (!Send(UploadChunkMsg{id, chunk.substr(0, n)}, &r.error)) {
                std::fclose(in);
                return r;
            }
            r.bytes += n;
        }
        if (!Send(UploadEndMsg{id, readOk}, &r.error)) {
            std::fclose(in);
            return r;
        }
        m = Expect(&r.error);
    }
    std::fclose(in);
    if (!m) return r;
    // The outcome, then the module's answer.
    auto* e = As<TransferEndMsg>(m);
    if (!e || e->id != id) {
        r.error = Unexpected(*m);
        return r;
    }
    r.outcome = e->outcome;
    auto reply = Expect(&r.error);
    if (!reply) return r;
    auto* rm = As<ReplyMsg>(reply);
    if (!rm || rm->id != id) {
        r.error = Unexpected(*reply);
        return r;
    }
    r.reply = std::move(rm->reply);
    r.ok = true;
    return r;
}

void Client::Bye() {
    std::string ignored;
    Send(ByeMsg{}, &ignored);
}

}  // namespace cslink
