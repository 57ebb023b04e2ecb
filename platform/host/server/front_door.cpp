#include "front_door.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/session.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace tessera::server {
namespace {

// Statuses a thread queues for itself (a cycle while it waits for a
// character or sleeps) are delivered at this pace, not in a busy loop.
constexpr auto kCyclePace = std::chrono::milliseconds(10);

// An accept that failed for a moment's want of kernel resources is tried
// again after this, not at once in a busy loop.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr int kAcceptBatch = 16;

// The longest queue the system gives a listening socket: a crowd that
// comes faster than the loop takes it waits there instead of being dropped
// half-connected.
int ListenBacklog() {
    int most = SOMAXCONN;
    std::ifstream in("/proc/sys/net/core/somaxconn");
    if (int configured = 0; in >> configured && configured > most) most = configured;
    return most;
}

bool OutOfDescriptors(const std::error_code& ec) {
    return ec.category() == asio::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

// The caller left, or his connection failed, before it was taken: the next
// one is taken all the same.
bool CallerGoneBeforeAccept(const std::error_code& ec) {
    if (ec == asio::error::connection_aborted) return true;
    if (ec.category() != asio::system_category()) return false;
    switch (ec.value()) {
    case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case ECONNRESET: case EPERM:
        return true;
    default:
        return false;
    }
}

// clear() alone would leave the characters in the buffer, and sodium_memzero is a wipe the
// compiler may not optimise away.
void Wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

// ---- Line ---------------------------------------------------------------------------------

Line::Line(FrontDoor& door, asio::ip::tcp::socket socket, std::string address, size_t outputLimit)
    : door_(door),
      socket_(std::move(socket)),
      address_(std::move(address)),
      outputLimit_(outputLimit),
      delay_(door.io(), door.clock()),
      connectedAt_(door.clock().Now()) {}

Line::~Line() = default;

// The zero timeout makes this a look, not a wait. POLLRDHUP shows that the peer has shut down his
// sending side even while bytes of his are still unread.
bool Line::PeerGone() {
    if (!socket_.is_open()) return true;
    pollfd p{socket_.native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool Line::InputWaiting() {
    if (!socket_.is_open()) return false;
    int n = 0;
    return ::ioctl(socket_.native_handle(), FIONREAD, &n) == 0 && n > 0;
}

void Line::StartReading() { Read(); }

void Line::Heard() {
    if (ticket_) door_.room_.Heard(ticket_);
}

void Line::ResumeReading() {
    if (!readPaused_) return;
    readPaused_ = false;
    if (!closed_ && !closing_) Read();
}

void Line::Read() {
    if (reading_) return;
    reading_ = true;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [this, self](std::error_code ec, size_t n) {
        reading_ = false;
        if (closed_) return;
        if (ec) {
            Dropped();
            return;
        }
        if (hearOnRead_) Heard();
        Received(std::string_view(buffer_.data(), n));
        if (closed_ || (closing_ && !Lingers()) || readPaused_) return;
        Read();
    });
}

// The bound covers waiting bytes and those in the current write together. With a limit of 1000 and
// 900 queued, 100 more fit, but 101 call Overflowed and none of them is kept.
bool Line::Queue(std::string_view bytes) {
    if (closed_ || bytes.empty()) return false;
    if (queued_ + bytes.size() > outputLimit_) {
        Overflowed();
        return false;
    }
    pending_.append(bytes);
    queued_ += bytes.size();
    FlushSoon();
    return true;
}

void Line::DropQueuedOutput() {
    // A write under way still owns its buffer; only what waits is dropped.
    pending_.clear();
    // The write under way subtracts its bytes when it completes, so they have to stay in the count
    // until then.
    queued_ = writing_ ? inflight_.size() : 0;
}

namespace {
// An output buffer goes back to the heap once it is out: a caller who is
// not being written to holds none.
void Recycle(std::string& buffer) { std::string().swap(buffer); }
}  // namespace

// flushPosted_ lets one posted flush serve any number of Queue calls. While a write runs none is
// needed, because its completion calls Flush again.
void Line::FlushSoon() {
    if (flushPosted_ || writing_ || closed_) return;
    flushPosted_ = true;
    // Everything the running handler prints goes out in one write after it,
    // not one write for each piece.
    asio::post(door_.io_, [this, self = shared_from_this()] {
        flushPosted_ = false;
        Flush();
    });
}

void Line::Flush() {
    if (writing_ || closed_) return;
    if (pending_.empty()) {
        if (closing_ && !Lingers()) CloseSocket();
        return;
    }
    writing_ = true;
    inflight_.swap(pending_);
    Recycle(pending_);
    auto self = shared_from_this();
    // inflight_ is not touched until the handler runs; self keeps it alive.
    asio::async_write(socket_, asio::buffer(inflight_), [this, self](std::error_code ec, size_t n) {
        writing_ = false;
        Recycle(inflight_);
        if (closed_) return;
        if (ec) {
            Dropped();
            return;
        }
        queued_ = queued_ >= n ? queued_ - n : 0;
        Wrote();
        Flush();
    });
}

// Raises the shared flag that makes a queued password check skip its work, and cancels the delay
// after a failed login so that its continuation does not run.
void Line::MarkClosing() {
    if (closed_ || closing_) return;
    *checkGone_ = true;
    closing_ = true;
    delay_.cancel();
}

// With no output waiting and no write under way, Flush closes the socket before this returns.
// Otherwise the completion of the last write does.
void Line::CloseAfterFlush() {
    if (closed_ || closing_) return;
    MarkClosing();
    Flush();
}

// BeforeClose and Release run while closed_ is still false and the socket is open. Once closed_ is
// set, handlers still pending return without touching the socket. The line itself stays in lines_,
// so a caller further up the stack may go on using it.
void Line::CloseSocket() {
    if (closed_) return;
    *checkGone_ = true;
    BeforeClose();
    Release();
    closed_ = true;
    pending_.clear();
    queued_ = 0;
    delay_.cancel();
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    AfterClose();
}

// watched_ keeps a line from standing on the watch list twice.
void Line::WatchRounds() {
    if (watched_ || closed_) return;
    watched_ = true;
    door_.roundWatch_.push_back(shared_from_this());
}

void Line::LeftLogin() {
    door_.room_.Leave(ticket_);
    ticket_ = 0;
}

// Gives back the login place and the count made in OnAccepted. An address with two lines drops to
// one and keeps its entry; at zero the entry is erased, so the map holds no addresses without
// lines.
void Line::Release() {
    if (released_) return;
    released_ = true;
    LeftLogin();
    auto it = door_.perAddress_.find(address_);
    if (it != door_.perAddress_.end() && --it->second <= 0) door_.perAddress_.erase(it);
}

// The stored hash is read on the loop, the costly comparison runs on a worker, and the result is
// posted back before any line state is touched. The rank adds recent failures to extra places at
// the prompt: two failures and three places give 2 + 2 = 4.
void Line::CheckPassword(const std::string& userId, std::string password, std::function<bool(Checked)> done) {
    base::Result<std::string> hash = UserIdProblem(userId).empty() ? door_.store_.PasswordHash(userId)
                                                                    : base::Status::NotFound("no such user ID");
    bool known = hash.ok();
    if (!known && !hash.status().IsNotFound()) {
        Log("login of " + userId + ": " + hash.status().message());
        Wipe(password);
        // Answered on the loop, as a check is, so the caller's dialogue
        // goes on the same way.
        auto self = shared_from_this();
        asio::post(door_.io_, [this, self, done = std::move(done)] {
            if (!closing_ && !closed_) done(Checked::Unavailable);
        });
        return;
    }
    door_.room_.Checking(ticket_, true);
    // An unknown user ID is checked against a decoy hash, so the answer does not come back faster
    // and give away that the ID does not exist.
    std::string encoded = known ? *hash : DecoyHash();
    // The place of the check in the queue: failed logins of late, and each
    // further place his address holds at the prompt, put it further back.
    int rank = door_.RecentFailures(address_) + std::max(0, door_.room_.from(address_) - 1);
    auto self = shared_from_this();
    // argon2id costs tens of milliseconds: it runs beside the loop, which
    // goes on serving the other callers meanwhile.  A check for a caller
    // who has gone is not made; a wrong password counts against his address
    // even when he hung up before the answer.
    auto gone = checkGone_;
    // The worker holds its own pointer to the flag. KeepQueuedCheck gives the line a new flag, so
    // closing the line later no longer cancels this check.
    door_.hashers_.Post(rank, [this, self, gone, encoded = std::move(encoded), password = std::move(password), known,
                               done = std::move(done)]() mutable {
        if (*gone) {
            Wipe(password);
            return;
        }
        // The comparison stands first so that it runs for unknown IDs too; known then keeps a
        // match with the decoy from counting as a login.
        bool ok = VerifyPassword(encoded, password) && known;
        Wipe(password);
        asio::post(door_.io_, [this, self, ok, done = std::move(done)] {
            bool waited = !closing_ && !closed_;
            if (waited) door_.room_.Checking(ticket_, false);
            // done is not called for a line that is closing or closed. When it returns true, the
            // dialogue takes over the wrong password and pays through FailedLogin, so counting it
            // here as well would charge the address twice.
            if (!waited || !done(ok ? Checked::Right : Checked::Wrong)) {
                if (!ok) door_.NoteFailedLogin(address_);
            }
        });
    });
}

// The attempt is counted at once, but the verdict is worked out after the delay. With
// loginAttempts at 3, the third wrong password reports tooMany.
void Line::FailedLogin(std::function<void(bool tooMany, bool locked)> then) {
    ++attempts_;
    door_.room_.Failed(ticket_);
    door_.NoteFailedLogin(address_);
    auto self = shared_from_this();
    delay_.expires_after(std::chrono::seconds(door_.settings_.loginDelaySeconds));
    delay_.async_wait([this, self, then = std::move(then)](std::error_code ec) {
        if (ec || closing_ || closed_) return;
        then(attempts_ >= door_.settings_.loginAttempts, door_.AddressLocked(address_));
    });
}

// ---- FrontDoor ----------------------------------------------------------------------------

FrontDoor::FrontDoor(asio::io_context& io, const BoardSettings& settings, AccountStore& store, BoardClock& clock)
    : io_(io),
      settings_(settings),
      store_(store),
      clock_(clock),
      room_(settings.maxAtLoginPerAddress, settings.maxAtLogin, clock),
      sweepTimer_(io, clock),
      pumpTimer_(io, clock) {
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

FrontDoor::~FrontDoor() {
    std::error_code ec;
    for (auto& p : ports_) {
        p->acceptor.close(ec);
        p->retry->cancel();
    }
    if (spareFd_ >= 0) close(spareFd_);
    sweepTimer_.cancel();
    pumpTimer_.cancel();
    roundWatch_.clear();
    lines_.clear();
    hashers_.Join();
}

base::Result<int> FrontDoor::Listen(const std::string& address, int port, Adapter adapter, const std::string& label) {
    std::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return base::Status::InvalidArgument(label + "Address=" + address + ": " + ec.message());
    asio::ip::tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    auto p = std::make_unique<Port>(
        Port{asio::ip::tcp::acceptor(io_), std::move(adapter), std::make_unique<BoardTimer>(io_, clock_)});
    auto& a = p->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(ListenBacklog(), ec);
    if (!ec) a.non_blocking(true, ec);
    if (ec) {
        std::string lower = label;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string why = lower + " port " + std::to_string(port) + ": " + ec.message();
        bool held = ec == asio::error::address_in_use;
        a.close(ec);
        return held ? base::Status::Busy(why) : base::Status::IOError(why);
    }
    int bound = a.local_endpoint().port();
    ports_.push_back(std::move(p));
    Accept(*ports_.back());
    return bound;
}

void FrontDoor::Accept(Port& port) {
    port.acceptor.async_wait(asio::socket_base::wait_read, [this, &port](std::error_code ec) {
        if (ec == asio::error::operation_aborted || shuttingDown_) return;
        if (ec) {
            Log(port.adapter.name + " accept: " + ec.message());
            RetryAccept(port);
            return;
        }
        TakeQueued(port);
    });
}

void FrontDoor::RetryAccept(Port& port) {
    port.retry->expires_after(kAcceptRetry);
    port.retry->async_wait([this, &port](std::error_code ec) {
        if (!ec && !shuttingDown_) TakeQueued(port);
    });
}

// A wake-up takes what the queue holds, a batch at a time: one caller a
// turn let a crowd fill the queue while the loop served others, and the
// whole of a flood at once would hand every place at the login prompt to
// newcomers before the loop read the answers of those who had them.
void FrontDoor::TakeQueued(Port& port) {
    int toldFull = 0, taken = 0;
    auto noteFull = [&] {
        if (toldFull)
            Log(port.adapter.name + ": out of file descriptors; " + std::to_string(toldFull) +
                " caller(s) told the board is full");
    };
    for (;;) {
        if (shuttingDown_) return;
        if (taken == kAcceptBatch) break;  // the rest after the events that wait
        std::error_code ec;
        asio::ip::tcp::socket socket(io_);
        port.acceptor.accept(socket, ec);
        if (!ec) {
            ++taken;
            OnAccepted(port, std::move(socket));
            continue;
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (CallerGoneBeforeAccept(ec)) continue;
        if (OutOfDescriptors(ec)) {
            std::error_code refused = RefuseForWantOfDescriptors(port);
            if (!refused) {
                ++toldFull;
                ++taken;
                continue;
            }
            if (refused == asio::error::would_block || refused == asio::error::try_again) break;
            if (CallerGoneBeforeAccept(refused)) continue;
            ec = refused;
        }
        noteFull();
        Log(port.adapter.name + " accept: " + ec.message() + "; trying again shortly");
        RetryAccept(port);
        return;
    }
    noteFull();
    Accept(port);
}

std::error_code FrontDoor::RefuseForWantOfDescriptors(Port& port) {
    if (spareFd_ < 0) spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spareFd_ < 0) return std::error_code(EMFILE, asio::system_category());
    close(spareFd_);
    spareFd_ = -1;
    std::error_code ec;
    asio::ip::tcp::socket socket(io_);
    port.acceptor.accept(socket, ec);
    if (!ec) {
        std::error_code ignored;
        auto remote = socket.remote_endpoint(ignored);
        Refuse(port, socket, Refusal::Full, ignored ? std::string("?") : remote.address().to_string());
    }
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return ec;
}

void FrontDoor::Refuse(Port& port, asio::ip::tcp::socket& socket, Refusal why, const std::string& address) {
    if (perAddress_.count(address) && perAddress_[address] == 0) perAddress_.erase(address);
    // A short answer written without waiting: whoever is refused costs the
    // loop nothing more.
    std::string bytes = port.adapter.refusal(why, address);
    std::error_code ec;
    socket.non_blocking(true, ec);
    [[maybe_unused]] auto n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    socket.close(ec);
}

void FrontDoor::OnAccepted(Port& port, asio::ip::tcp::socket socket) {
    std::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? std::string("?") : remote.address().to_string();
    socket.set_option(asio::ip::tcp::no_delay(true), ec);

    auto refuse = [&](Refusal why) { Refuse(port, socket, why, address); };
    if (shuttingDown_) return refuse(Refusal::ShuttingDown);
    if (AddressLocked(address)) return refuse(Refusal::AddressLocked);
    auto counted = perAddress_.find(address);
    if ((counted == perAddress_.end() ? 0 : counted->second) >= settings_.maxPerAddress)
        return refuse(Refusal::TooManyFromAddress);
    // The place at the prompt first: a newcomer may send a silent one away,
    // which gives its channel back too.
    auto self = std::make_shared<std::weak_ptr<Line>>();
    LoginRoom::Refusal why = LoginRoom::Refusal::None;
    LoginRoom::Ticket ticket = room_.Enter(
        address, [self] { if (auto l = self->lock()) l->Evict(); }, &why, RecentFailures(address) > 0,
        [self] {
            auto l = self->lock();
            return l && l->InputWaiting();
        });
    if (!ticket) return refuse(why == LoginRoom::Refusal::AddressFull ? Refusal::AddressBusyAtLogin : Refusal::Full);
    std::shared_ptr<Line> line = port.adapter.admit(socket, address);
    if (!line) {
        room_.Leave(ticket);
        return refuse(Refusal::Full);
    }
    line->ticket_ = ticket;
    ++perAddress_[address];
    *self = line;
    lines_.push_back(line);
    line->StartReading();
}

void FrontDoor::StartSweep() { Sweep(); }

void FrontDoor::Sweep() {
    auto now = clock_.Now();
    auto timeout = std::chrono::seconds(settings_.loginTimeoutSeconds);
    // Index loop: a check may end a line, never remove it here.
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto line = lines_[i];
        if (line->closed() || line->closing()) continue;
        if (line->atLogin()) {
            if (now - line->connectedAt() > timeout) line->LoginTimedOut();
        } else {
            line->Tick(now);
        }
    }
    std::erase_if(lines_, [](const std::shared_ptr<Line>& l) { return l->closed(); });
    AfterEvents();
    sweepTimer_.expires_after(std::chrono::seconds(1));
    sweepTimer_.async_wait([this](std::error_code ec) {
        if (!ec && !shuttingDown_) Sweep();
    });
}

void FrontDoor::Shutdown() {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    std::error_code ec;
    for (auto& p : ports_) {
        p->acceptor.close(ec);
        p->retry->cancel();
    }
    sweepTimer_.cancel();
    pumpTimer_.cancel();
    for (size_t i = 0; i < lines_.size(); ++i) lines_[i]->ShutdownSession();
}

bool FrontDoor::Idle() const {
    for (auto& l : lines_)
        if (!l->closed()) return false;
    return true;
}

void FrontDoor::AfterEvents() {
    // Only the lines with a round under way; a check may end a line or put
    // another on the watch meanwhile.
    if (!roundWatch_.empty()) {
        std::vector<std::shared_ptr<Line>> watch;
        watch.swap(roundWatch_);
        for (auto& line : watch) {
            // Cleared before CheckRounds, so that the line can be put on the new list again, by
            // adapter code or by the call below. The swap keeps such additions out of the list
            // being walked.
            line->watched_ = false;
            if (line->closed() || !line->CheckRounds()) continue;
            line->WatchRounds();
        }
    }
    ArmPump();
}

void FrontDoor::ArmPump() {
    if (shuttingDown_) return;
    Clock::time_point due;
    if (AnythingQueued()) {
        due = clock_.Now() + kCyclePace;
    } else {
        int64_t in = NextRoutineDueIn();
        if (in < 0) return;
        due = clock_.Now() + std::chrono::milliseconds(in);
    }
    if (pumpArmed_ && pumpDue_ <= due) return;
    pumpArmed_ = true;
    pumpDue_ = due;
    pumpTimer_.expires_at(due);
    pumpTimer_.async_wait([this](std::error_code ec) {
        if (ec) return;  // re-armed or stopped
        pumpArmed_ = false;
        RunDueRoutines();
        DeliverQueued(4);
        AfterEvents();
    });
}

int FrontDoor::AcquireChannel() {
    // Channel 0 is the host's own (clean-up, schedule): no line gets it.
    return HoldChannel(std::max(0, settings_.maxCallers) + 1);
}

void FrontDoor::ReleaseChannel(int channel) {
    FreeChannel(channel);
}

bool FrontDoor::UserOnline(std::string_view userId) const {
    // A string_view need not end in a null character, which the comparison through c_str() relies
    // on.
    std::string id(userId);
    for (auto& l : lines_)
        if (l->holdsId() && HostSameText(l->userId().c_str(), id.c_str())) return true;
    return false;
}

void FrontDoor::FreeStaleSessions(std::string_view userId) {
    std::string id(userId);
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto l = lines_[i];
        // PeerGone comes last, so the socket is polled only for lines that hold this ID.
        if (l->holdsId() && HostSameText(l->userId().c_str(), id.c_str()) && l->PeerGone()) l->LineGone();
    }
}

std::string FrontDoor::Who() const {
    std::string out;
    for (auto& l : lines_) out += l->WhoLine();
    return out;
}

void FrontDoor::NoteFailedLogin(const std::string& address) {
    auto& times = failures_[address];
    times.push_back(clock_.Now());
    while (times.size() > static_cast<size_t>(settings_.addressFailures)) times.pop_front();
}

int FrontDoor::RecentFailures(const std::string& address) {
    if (AddressLocked(address)) return settings_.addressFailures;  // drops the old ones first
    auto it = failures_.find(address);
    return it == failures_.end() ? 0 : static_cast<int>(it->second.size());
}

bool FrontDoor::AddressLocked(const std::string& address) {
    auto it = failures_.find(address);
    if (it == failures_.end()) return false;
    auto window = std::chrono::minutes(settings_.addressLockoutMinutes);
    auto& times = it->second;
    while (!times.empty() && clock_.Now() - times.front() > window) times.pop_front();
    if (times.empty()) {
        failures_.erase(it);
        return false;
    }
    return times.size() >= static_cast<size_t>(settings_.addressFailures);
}

}  // namespace tessera::server
