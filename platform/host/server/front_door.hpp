// The board's one front door for both kinds of caller.  Whatever a caller
// could abuse before he is known lives here once: listening, refusals, the
// per-address and at-login counts, the lock-out of guessing addresses, the
// login timeout, the password checks beside the loop and the delay after a
// wrong one, the bounded output queue and the close-then-reap of lines.
// Telnet (connection.cpp) and client/server (client_listener.cpp) are
// protocol adapters over it: each is a Line that turns bytes into its
// dialogue and its dialogue into bytes.
//
// Everything here runs on the loop's thread, except the password checks,
// which run on the check queue's workers and come back by the loop.
#pragma once

#include "board_clock.hpp"
#include "check_queue.hpp"
#include "login_room.hpp"

#include <tessera/accounts.hpp>
#include <tessera/board_settings.hpp>

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::server {

using Clock = BoardClock;

class FrontDoor;

// Why a connection is turned away before it gets a place.
enum class Refusal { ShuttingDown, AddressLocked, TooManyFromAddress, AddressBusyAtLogin, Full };

// One caller's connection through the door.  Owned by the door (shared, so
// that a pending read, write, delay or password check keeps it alive until
// it completes).  Nothing frees a line from inside its own handler: it is
// marked closed and the door's sweep drops it.
class Line : public std::enable_shared_from_this<Line> {
public:
    Line(FrontDoor& door, asio::ip::tcp::socket socket, std::string address, size_t outputLimit);
    virtual ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // ---- what the door asks of every adapter ----
    virtual bool atLogin() const = 0;
    // On line and not on his way out: his ID is taken.
    virtual bool holdsId() const = 0;
    virtual const std::string& userId() const = 0;
    virtual int channel() const = 0;
    // After an event round: an adapter notices a finished round of its
    // caller.  Asked only of lines on the door's watch (WatchRounds); true
    // while there is still a round to watch for.
    virtual bool CheckRounds() { return false; }
    // The door's per-second check of a caller past the login.
    virtual void Tick(Clock::time_point) {}
    virtual void LoginTimedOut() = 0;
    // His place at the login prompt went to a newcomer.
    virtual void Evict() = 0;
    // The host goes down: the caller is told, his session ends.
    virtual void ShutdownSession() = 0;
    // His socket is found closed before the loop read it: his session ends now.
    virtual void LineGone() = 0;
    // One line for the board's who list; empty for none.
    virtual std::string WhoLine() const { return {}; }

    bool closed() const { return closed_; }
    // The session is over; the socket goes once the queued output is out.
    bool closing() const { return closing_; }
    const std::string& address() const { return address_; }
    Clock::time_point connectedAt() const { return connectedAt_; }
    // True when the caller's end of the socket is closed (whether or not
    // the loop has read that yet).
    bool PeerGone();
    bool InputWaiting();  // bytes of his the loop has not read yet

protected:
    // ---- bytes ----
    void StartReading();
    // Whether bytes read count as a sign of a caller at the login prompt;
    // when not (an encrypted handshake is no such sign), Heard says when.
    void HearOnRead(bool on) { hearOnRead_ = on; }
    void Heard();
    // A paused line reads again only through ResumeReading.
    void PauseReading() { readPaused_ = true; }
    void ResumeReading();
    bool readPaused() const { return readPaused_; }
    // Queues bytes for the socket; over the bound the adapter's Overflowed
    // runs instead and false comes back.  What is queued in one pass of the
    // loop goes out together after it, in one write where the socket takes it.
    bool Queue(std::string_view bytes);
    void DropQueuedOutput();
    size_t queued() const { return queued_; }
    // The session ends now; the socket once the output is out.
    void CloseAfterFlush();
    // Likewise, but the socket waits for a CloseSocket or Flush.
    void MarkClosing();
    // A closing line that lingers keeps reading and keeps its socket after
    // its output is out (its protocol waits for the peer's goodbye), until
    // CloseWhenFlushed, a CloseSocket, or the peer's close.
    virtual bool Lingers() const { return false; }
    void CloseWhenFlushed() { Flush(); }
    // The socket goes now, queued output with it.  BeforeClose runs first.
    void CloseSocket();

    virtual void Received(std::string_view bytes) = 0;
    virtual void Dropped() = 0;     // the socket failed or the peer closed
    virtual void Overflowed() = 0;  // he does not read his output
    virtual void Wrote() {}         // some queued output went out
    virtual void BeforeClose() {}
    virtual void AfterClose() {}

    // A round of his is under way: the door asks CheckRounds after every
    // event until it says the round is over.
    void WatchRounds();

    // ---- the login ----
    // What a password check found.  Unavailable: the accounts could not be
    // read, so nobody's password can be told right or wrong just now; that
    // is no failed login.
    enum class Checked { Right, Wrong, Unavailable };
    // Checks his password beside the loop.  `done` runs on the loop with
    // the answer and returns whether the line still waited for it; when it
    // did not, a wrong password counts against the address all the same.
    void CheckPassword(const std::string& userId, std::string password, std::function<bool(Checked)> done);
    // Pays for a wrong password: counted against him and his address, then
    // the delay; `then` runs after it unless the line closed meanwhile.
    // tooMany: his attempts are used up; locked: his address is locked out.
    void FailedLogin(std::function<void(bool tooMany, bool locked)> then);
    // He is logged on (or gone): his place at the login prompt is free.
    void LeftLogin();
    // A check already queued still runs, though the line took on a new one.
    void KeepQueuedCheck() { checkGone_ = std::make_shared<std::atomic<bool>>(false); }
    // The door's counts of him end (idempotent); his socket may stay a while.
    void Release();
    bool released() const { return released_; }

    FrontDoor& door_;
    asio::ip::tcp::socket socket_;

private:
    friend class FrontDoor;
    void Read();
    void Flush();
    void FlushSoon();  // after the handler that runs now

    std::string address_;
    size_t outputLimit_;
    BoardTimer delay_;
    Clock::time_point connectedAt_;
    std::array<char, 16384> buffer_{};
    std::string pending_;   // queued, not yet handed to the socket
    std::string inflight_;  // the write under way
    size_t queued_ = 0;     // both
    bool writing_ = false;
    bool flushPosted_ = false;
    bool watched_ = false;  // on the door's round watch
    bool reading_ = false;
    bool readPaused_ = false;
    bool hearOnRead_ = true;
    bool closing_ = false;
    bool closed_ = false;
    bool released_ = false;
    int attempts_ = 0;
    LoginRoom::Ticket ticket_ = 0;  // his place at the login prompt
    std::shared_ptr<std::atomic<bool>> checkGone_ = std::make_shared<std::atomic<bool>>(false);
};

// How one port speaks to whoever it turns away, and how it takes in whoever
// gets a place.
struct Adapter {
    std::string name;  // for the log: "telnet", "client"
    // The bytes a refused connection gets (the adapter may log why).
    std::function<std::string(Refusal, const std::string& address)> refusal;
    // A line for an admitted connection; none when the board has no room.
    std::function<std::shared_ptr<Line>(asio::ip::tcp::socket&, const std::string& address)> admit;
};

class FrontDoor {
public:
    // io, settings, store and clock must outlive the door.
    FrontDoor(asio::io_context& io, const BoardSettings& settings, AccountStore& store,
              BoardClock& clock = BoardClock::System());
    ~FrontDoor();  // finishes the queued password checks
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    // Binds and accepts for the adapter; the port it is bound to (the one
    // chosen for port 0).  InvalidArgument for an address that is none,
    // Busy for a port another program holds, IOError else; `label` names
    // the port in the message ("telnet port 23: ...").
    base::Result<int> Listen(const std::string& address, int port, Adapter adapter, const std::string& label);
    // Starts the per-second sweep (login timeouts, idle callers, reaping).
    void StartSweep();
    // Stops accepting and tells every caller the host goes down.
    void Shutdown();
    bool shuttingDown() const { return shuttingDown_; }
    // True when every line is closed (the shutdown's goodbyes are out).
    bool Idle() const;
    // Drops every line (the loop is about to stop).
    void Clear() {
        roundWatch_.clear();
        lines_.clear();
    }

    // Checks the callers with a round under way for its end and arms the
    // timer that delivers queued statuses and scheduled routines.  Called
    // after anything that ran module code.
    void AfterEvents();

    // Channels: from 1 up (0 is the host's own); -1 when the board is full.
    int AcquireChannel();
    void ReleaseChannel(int channel);

    bool UserOnline(std::string_view userId) const;
    // Sessions of that user whose line has already dropped end now, with
    // their rounds, instead of when the loop reads the close.
    void FreeStaleSessions(std::string_view userId);
    std::string Who() const;
    const std::vector<std::shared_ptr<Line>>& lines() const { return lines_; }

    // The failure record of addresses.
    void NoteFailedLogin(const std::string& address);
    bool AddressLocked(const std::string& address);
    int RecentFailures(const std::string& address);

    asio::io_context& io() { return io_; }
    const BoardSettings& settings() const { return settings_; }
    AccountStore& store() { return store_; }
    BoardClock& clock() { return clock_; }
    LoginRoom& loginRoom() { return room_; }

private:
    struct Port {
        asio::ip::tcp::acceptor acceptor;
        Adapter adapter;
        std::unique_ptr<BoardTimer> retry;  // after an accept that failed for want of resources
    };
    void Accept(Port& port);
    // Takes every connection the kernel holds for the port.
    void TakeQueued(Port& port);
    void OnAccepted(Port& port, asio::ip::tcp::socket socket);
    // The short answer of a refused connection, and its close.
    void Refuse(Port& port, asio::ip::tcp::socket& socket, Refusal why, const std::string& address);
    // Out of descriptors: the spare one is let go for as long as it takes to
    // take the next caller and tell him the board is full.  The accept's
    // error (would_block once the queue is empty).
    std::error_code RefuseForWantOfDescriptors(Port& port);
    void RetryAccept(Port& port);
    void Sweep();
    void ArmPump();
    friend class Line;

    asio::io_context& io_;
    const BoardSettings& settings_;
    AccountStore& store_;
    BoardClock& clock_;
    LoginRoom room_;
    CheckQueue hashers_{3};
    std::vector<std::unique_ptr<Port>> ports_;
    int spareFd_ = -1;  // kept open to be given up when descriptors run out
    BoardTimer sweepTimer_;
    BoardTimer pumpTimer_;
    bool pumpArmed_ = false;
    Clock::time_point pumpDue_{};
    bool shuttingDown_ = false;
    std::vector<std::shared_ptr<Line>> lines_;
    std::vector<std::shared_ptr<Line>> roundWatch_;  // lines with a round under way
    std::map<std::string, int> perAddress_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace tessera::server
