// One telnet caller over the front door: the telnet codec, the login
// dialogue and, once he is logged on, his channel's input and output.  The
// socket, its queue, the limits of the login and the end of the line are
// the door's (front_door.hpp).
#pragma once

#include "board.hpp"
#include "front_door.hpp"

#include <tessera/services.hpp>
#include <tessera/telnet.hpp>
#include <tessera/terminal.hpp>

#include <array>
#include <atomic>
#include <filesystem>

namespace tessera::server {

class ChildProcess;

// How many of the bytes in front are what a caller's transfer program may
// still send once the transfer is over (a receiver's last or repeated
// headers, the sender's closing "OO", cancels, flow control), not his
// typing.  afterTail: the bytes before these were such an end too, so a
// line end in front belongs to it.
size_t TransferTailLength(std::string_view bytes, bool afterTail);

class Connection : public Line {
public:
    Connection(Board& board, asio::ip::tcp::socket socket, std::string address, int channel);
    ~Connection();

    // The greeting and the first prompt; the door reads for him after.
    void Greet();
    // Writes the text (module output conventions: "\n" ends a line).
    void Output(std::string_view text);
    // Ends the connection after the queued output; `text` goes out first.
    // A caller on line gets his hang-up and logoff rounds.
    void End(std::string_view text);
    // The door's per-second check: idle callers and transfers.
    void Tick(Clock::time_point now) override;
    // After an event round: notices a finished logon or logoff round.
    bool CheckRounds() override;
    void LoginTimedOut() override;
    void Evict() override;
    void ShutdownSession() override;
    void LineGone() override;
    std::string WhoLine() const override;
    void BeginLogoff();
    // His terminal settings changed (account flags, see kTerminalFlags): his
    // pager and line editor follow them at once.
    void ApplyTerminal(uint32_t accountFlags);
    int reportedLines() const { return nawsHeight_; }  // 0: his terminal reports none

    // A file transfer for this caller (the board's transport): the caller
    // picks the protocol (a system operator may name a board file for an
    // upload), then sz/sx or rz/rx runs on the telnet channel in binary
    // mode.  done runs exactly once: at the end, on a cancel, a timeout, or
    // when the caller drops.
    // A download sends `file`, which stays open until the transfer ends.
    void BeginTransfer(bool upload, std::shared_ptr<const OpenedFile> file, std::string name, bool mayNameBoardFile,
                       TransferDone done);
    bool transferring() const { return transfer_ != nullptr; }

    int channel() const override { return channel_; }
    bool online() const { return phase_ == Phase::Online || phase_ == Phase::LoggingOff; }
    bool atLogin() const override { return phase_ < Phase::Online; }
    bool holdsId() const override { return online() && !released(); }
    const std::string& userId() const override { return userId_; }
    using Line::released;

protected:
    // ---- what carries his bytes: telnet here; a line of another transport
    // overrides these and hands his decoded bytes to OnData ----
    virtual void StartTerminal();                     // before the greeting
    virtual void SendToCaller(std::string_view bytes);  // his terminal's bytes, out
    virtual void SetBinary(bool on);                  // for a transfer
    virtual bool BinaryReady() const;
    virtual int TerminalWidth() const;
    virtual int TerminalHeight() const;
    virtual void EndTerminal() {}                     // the session ends; the socket follows
    virtual const char* DoorName() const { return "telnet"; }
    // His terminal's size changed; heightKnown: it reports a height.
    void TerminalResized(int width, int height, bool heightKnown);
    // He proved who he is before the session began: on as after a right
    // password (unless that ID is on line already).
    void LogOnProven(const std::string& id);
    void OnData(std::string_view bytes);
    void Write(std::string_view bytes);  // raw bytes to the socket queue
    void Dropped() override;  // the socket failed or the peer closed
    void Overflowed() override;
    void BeforeClose() override;

private:
    enum class Phase { UserId, Password, Checking, Delay, NewId, NewPassword, NewPasswordAgain, Online, LoggingOff, Leaving };

    std::shared_ptr<Connection> Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    void Received(std::string_view bytes) override;
    void Wrote() override;
    void AfterClose() override;
    void OnLoginLine(std::string line);
    void OnOnlineInput(const std::string& bytes);
    void CheckPassword(std::string password);
    void OnChecked(Checked checked);
    void FailedLogin();
    void SignUp(std::string password);
    void LogOn();
    void Prompt(int text, bool hidden);
    // The screen length his output is paged by: his terminal's, else his
    // account's, else 24; none when his account turns paging off.
    void ConfigurePager();
    // Follows the column his cursor is at after what went out to him.
    void Advance(std::string_view shown);
    void EndRounds();   // hang-up and logoff rounds for a caller who leaves without logging off
    void ReleaseLine();  // the channel and the door's counts go back

    struct Transfer;
    void OnTransferLine(const std::string& line);
    void AskProtocol();
    void AwaitBinary();
    void RunTransferChild();
    void OnTransferData(std::string_view raw);
    // Where his side of the protocol ends in what came (npos: not here).
    size_t CallerProtocolEnd(std::string_view raw);
    void CheckTransfer(Clock::time_point now);
    void RepeatStartRequest();
    // Ends the transfer: text (0 none) after the held output, then done.
    void FinishTransfer(const TransferOutcome& outcome, int text);
    void AbortTransfer();  // the caller is gone: kill the child, report failure
    void LogTransferEnd(const Transfer& t, const TransferOutcome& outcome, int text);
    const char* Text(int number);

    Board& board_;
    int channel_;
    Phase phase_ = Phase::UserId;
    TelnetCodec codec_;
    InputNormalizer normalize_;
    LineEditor editor_;
    OutputTranslator translate_;
    Pager pager_;
    int column_ = 0;        // where his cursor is
    int promptColumn_ = 0;  // where the line he types began
    Charset charset_ = Charset::Utf8;  // his terminal's: output is converted to it, his lines from it
    int nawsHeight_ = 0;  // 0: his terminal has not told its size
    uint32_t accountFlags_ = 0;
    Clock::time_point lastInput_;
    bool idleWarned_ = false;
    bool inLogonRound_ = false;
    std::string userId_;
    std::string newPassword_;
    std::unique_ptr<Transfer> transfer_;
    std::string heldOutput_;           // what reached him while a transfer ran
    Clock::time_point settleUntil_{};  // the tail of a transfer is not input
    bool settleStripped_ = false;      // part of that tail has come
    friend class Board;
};

struct Connection::Transfer {
    enum class Step { BoardFile, Protocol, Binary, Running };
    Step step = Step::Protocol;
    bool upload = false;
    bool xmodem = false;
    std::shared_ptr<const OpenedFile> file;  // downloads: what is sent
    std::string name;  // the name it is offered or asked for as
    bool mayNameBoardFile = false;
    TransferDone done;
    std::filesystem::path directory;  // private: the link to send, or what arrived
    std::shared_ptr<ChildProcess> child;
    Clock::time_point started{};
    Clock::time_point lastActivity{};
    Clock::time_point binaryAsked{};
    std::unique_ptr<BoardTimer> timer;
    std::string early;  // his bytes before our program ran
    uint64_t bytesIn = 0, bytesOut = 0;  // protocol bytes from and to the caller
    std::string startRequest;  // XMODEM uploads: what the receiver sent before the caller's first byte
    bool stalled = false;
    // ZMODEM: his program's last header has come (an upload's sender
    // still closes with "OO"); what he sends after it is his typing, kept
    // for the board's prompt.
    bool finSeen = false;
    bool callerDone = false;
    int closingOs = 0;
    std::string scanned;    // the last bytes before this read, for a header split between reads
    std::string typeAhead;
};

}  // namespace tessera::server
