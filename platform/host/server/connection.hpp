// One telnet caller: the socket, the telnet codec, the login dialogue and,
// once he is logged on, his channel's input and output.
//
// A connection is owned by the board (shared, so that a pending read, write
// or password check keeps it alive until it completes).  Nothing frees a
// connection from inside its own handler: Close() marks it and the socket
// goes once the queued output is written.
#pragma once

#include "board.hpp"

#include <tessera/services.hpp>
#include <tessera/telnet.hpp>
#include <tessera/terminal.hpp>

#include <array>
#include <atomic>
#include <filesystem>

namespace tessera::server {

class ChildProcess;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Board& board, asio::ip::tcp::socket socket, std::string address, int channel);
    ~Connection();

    void Start();
    // Writes the text (module output conventions: "\n" ends a line).
    void Output(std::string_view text);
    // Ends the connection after the queued output; `text` goes out first.
    // A caller on line gets his hang-up and logoff rounds.
    void End(std::string_view text);
    // The board's per-second check: login timeout and idle callers.
    void Tick(Clock::time_point now);
    // After an event round: notices a finished logon or logoff round.
    void CheckRounds();
    void BeginLogoff();
    // His place at the login prompt went to a newcomer.
    void Evict();
    // True when the caller's end of the socket is closed (whether or not
    // the loop has read that yet).
    bool PeerGone();
    bool InputWaiting();  // bytes of his the loop has not read yet

    // A file transfer for this caller (the board's transport): the caller
    // picks the protocol (a system operator may name a board file for an
    // upload), then sz/sx or rz/rx runs on the telnet channel in binary
    // mode.  done runs exactly once: at the end, on a cancel, a timeout, or
    // when the caller drops.
    void BeginTransfer(bool upload, std::string path, std::string name, bool mayNameBoardFile, TransferDone done);
    bool transferring() const { return transfer_ != nullptr; }

    const std::string& address() const { return address_; }
    int channel() const { return channel_; }
    bool online() const { return phase_ == Phase::Online || phase_ == Phase::LoggingOff; }
    bool closed() const { return phase_ == Phase::Closed; }
    bool atLogin() const { return phase_ < Phase::Online; }
    const std::string& userId() const { return userId_; }

private:
    enum class Phase { UserId, Password, Checking, Delay, NewId, NewPassword, NewPasswordAgain, Online, LoggingOff, Leaving, Closed };

    void Read();
    void Write(std::string_view bytes);  // raw bytes to the socket queue
    void Flush();
    void OnData(std::string_view bytes);
    void OnLoginLine(std::string line);
    void OnOnlineInput(const std::string& bytes);
    void CheckPassword(std::string password);
    void OnChecked(bool ok);
    void FailedLogin();
    void SignUp(std::string password);
    void LogOn();
    void Prompt(int text, bool hidden);
    // The screen length his output is paged by: his terminal's, else his
    // account's, else 24; none when his account turns paging off.
    void ConfigurePager();
    void EndRounds();   // hang-up and logoff rounds for a caller who leaves without logging off
    void Dropped();     // the socket failed or the peer closed
    void CloseSocket();

    struct Transfer;
    void OnTransferLine(const std::string& line);
    void AskProtocol();
    void AwaitBinary();
    void RunTransferChild();
    void OnTransferData(std::string_view raw);
    void CheckTransfer(Clock::time_point now);
    void RepeatStartRequest();
    // Ends the transfer: text (0 none) after the held output, then done.
    void FinishTransfer(const TransferOutcome& outcome, int text);
    void AbortTransfer();  // the caller is gone: kill the child, report failure
    void LogTransferEnd(const Transfer& t, const TransferOutcome& outcome, int text);
    const char* Text(int number);

    Board& board_;
    asio::ip::tcp::socket socket_;
    std::string address_;
    int channel_;
    Phase phase_ = Phase::UserId;
    TelnetCodec codec_;
    InputNormalizer normalize_;
    LineEditor editor_;
    OutputTranslator translate_;
    Pager pager_;
    int nawsHeight_ = 0;  // 0: his terminal has not told its size
    uint32_t accountFlags_ = 0;
    std::array<char, 4096> readBuffer_{};
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    bool writing_ = false;
    bool closeWhenFlushed_ = false;
    asio::steady_timer delay_;
    Clock::time_point connectedAt_;
    Clock::time_point lastInput_;
    bool idleWarned_ = false;
    bool inLogonRound_ = false;
    int attempts_ = 0;
    std::string userId_;
    std::string newPassword_;
    bool released_ = false;     // the board has given the channel back
    LoginRoom::Ticket loginTicket_ = 0;  // his place at the login prompt
    std::shared_ptr<std::atomic<bool>> checkGone_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Transfer> transfer_;
    std::string heldOutput_;           // what reached him while a transfer ran
    Clock::time_point settleUntil_{};  // the tail of a transfer is not input
    bool readPaused_ = false;
    friend class Board;
};

struct Connection::Transfer {
    enum class Step { BoardFile, Protocol, Binary, Running };
    Step step = Step::Protocol;
    bool upload = false;
    bool xmodem = false;
    std::string path;  // downloads: the Linux path of the file
    std::string name;  // the name it is offered or asked for as
    bool mayNameBoardFile = false;
    TransferDone done;
    std::filesystem::path directory;  // private: the link to send, or what arrived
    std::shared_ptr<ChildProcess> child;
    Clock::time_point started{};
    Clock::time_point lastActivity{};
    Clock::time_point binaryAsked{};
    std::unique_ptr<asio::steady_timer> timer;
    std::string early;  // his bytes before our program ran
    uint64_t bytesIn = 0, bytesOut = 0;  // protocol bytes from and to the caller
    std::string startRequest;  // XMODEM uploads: what the receiver sent before the caller's first byte
    bool stalled = false;
};

}  // namespace tessera::server
