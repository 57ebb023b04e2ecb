#include "connection.hpp"

#include "child_process.hpp"

#include <host/host.h>
#include <tessera/text.hpp>
#include <tessera/core.hpp>
#include <tessera/menu.hpp>
#include <tessera/messages.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>
#include <tessera/text_edge.hpp>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>

#include <poll.h>
#include <sys/ioctl.h>

namespace tessera::server {
namespace {

// What a module still has on its way to the caller: the queue and what the
// pager holds for his next screen.  While the pager waits at its prompt
// that is a full buffer: paced output stops at his screen, and a long list
// costs a screen's work until he goes on.
size_t PendingOutput(size_t queued, const Pager& pager) {
    size_t pending = queued + pager.held();
    return pager.waiting() ? std::max(pending, static_cast<size_t>(HostOutputSize)) : pending;
}

// The caller's text for a fault of the User-ID or password he chose; 0 for none.
int UserIdFaultText(UserIdFault fault) {
    switch (fault) {
    case UserIdFault::None: return 0;
    case UserIdFault::Empty: return prime::IDEMPTY;
    case UserIdFault::TooLong: return prime::IDLONG;
    case UserIdFault::Blank: return prime::IDBLANK;
    case UserIdFault::Ampersand: return prime::IDAMP;
    case UserIdFault::NotPrintable: return prime::IDCHARS;
    }
    return 0;
}

int PasswordFaultText(PasswordFault fault) {
    switch (fault) {
    case PasswordFault::None: return 0;
    case PasswordFault::TooShort: return prime::PWSHORT;
    case PasswordFault::TooLong: return prime::PWLONG;
    case PasswordFault::Control: return prime::PWCTRL;
    }
    return 0;
}

// A caller who does not read his output is not allowed to make the host
// hold it without end.
constexpr size_t kOutputLimit = 1u << 20;
constexpr size_t kLowWater = 64u << 10;
constexpr size_t kHeldOutputLimit = 64u << 10;  // a paused transfer program goes on below this

void Wipe(std::string& secret) {
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

Connection::Connection(Board& board, asio::ip::tcp::socket socket, std::string address, int channel)
    : Line(board.door(), std::move(socket), std::move(address), kOutputLimit),
      board_(board),
      channel_(channel),
      codec_(TelnetCodec::Events{
          .data = [this](std::string_view bytes) { OnData(bytes); },
          .send = [this](std::string_view bytes) { Write(bytes); },
          .windowSize = [this](int w, int h) { TerminalResized(w, h, codec_.heightReported()); },
          .terminalType = nullptr,
          .command = nullptr,
      }),
      editor_(HOST_INPUT_SIZE - 1) {
    lastInput_ = door_.clock().Now();
}

Connection::~Connection() {
    if (transfer_ && transfer_->child) transfer_->child->Kill();
    Wipe(newPassword_);
}

void Connection::Greet() {
    StartTerminal();
    Output(TermText(kTextGreeting));
    if (board_.settings().signUp) Output(TermText(kTextSignUpHint));
    Prompt(kTextUserIdPrompt, false);
}

void Connection::StartTerminal() { codec_.Start(); }
void Connection::SendToCaller(std::string_view bytes) { codec_.Send(bytes); }
void Connection::SetBinary(bool on) { codec_.RequestBinary(on); }
bool Connection::BinaryReady() const { return codec_.BinaryIn() && codec_.BinaryOut(); }
int Connection::TerminalWidth() const { return codec_.width(); }
int Connection::TerminalHeight() const { return codec_.height(); }

void Connection::TerminalResized(int width, int height, bool heightKnown) {
    nawsHeight_ = heightKnown ? height : 0;
    if (online()) {
        ConfigurePager();
        ChannelAt(channel_).user.screenWidth = static_cast<uint16_t>(width);
        ChannelAt(channel_).user.screenHeight = static_cast<uint16_t>(height);
    }
}

void Connection::LogOnProven(const std::string& id) {
    userId_ = id.substr(0, 64);
    phase_ = Phase::Checking;
    OnChecked(Checked::Right);
}

void Connection::Prompt(int text, bool hidden) {
    editor_.Clear();
    editor_.SetHidden(hidden);
    Output(TermText(text));
}

void Connection::Received(std::string_view bytes) { codec_.Receive(bytes); }

// What a module still has on its way to him counts what the pager holds
// for his next screen too: paced output then stops at his screen.
void Connection::Write(std::string_view bytes) {
    if (!Queue(bytes)) return;
    if (!released() && ValidChannel(channel_)) ChannelAt(channel_).outputPending = PendingOutput(queued(), pager_);
}

void Connection::Overflowed() {
    Log("channel " + std::to_string(channel_) + " (" + address() + "): output not read, disconnected");
    DropQueuedOutput();
    MarkClosing();
    AbortTransfer();
    if (online()) EndRounds();
    CloseSocket();
}

void Connection::Wrote() {
    if (!released() && ValidChannel(channel_)) ChannelAt(channel_).outputPending = PendingOutput(queued(), pager_);
    if (transfer_ && transfer_->child && queued() < kLowWater) transfer_->child->Pause(false);
}

void Connection::Output(std::string_view text) {
    if (closed() || closing()) return;
    if (transfer_ && (transfer_->step == Transfer::Step::Binary || transfer_->step == Transfer::Step::Running)) {
        // Pages and notices would break the protocol: they wait for its end.
        if (heldOutput_.size() + text.size() <= kHeldOutputLimit) heldOutput_.append(text);
        return;
    }
    std::string out;
    translate_(ToTerminal(text, charset_), out);
    std::string paged;
    pager_.Write(out, paged);
    SendToCaller(paged);
    Advance(paged);
    if (!released() && ValidChannel(channel_)) ChannelAt(channel_).outputPending = PendingOutput(queued(), pager_);
    if (pager_.held() > kOutputLimit) {
        Log("channel " + std::to_string(channel_) + " (" + address() + "): does not answer the more prompt, disconnected");
        End({});
    }
}

void Connection::Advance(std::string_view shown) {
    for (size_t i = 0; i < shown.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c == '\r' || c == '\n') column_ = 0;
        else if (c == '\b') column_ = column_ > 0 ? column_ - 1 : 0;
        else if (c == 0x1b && i + 1 < shown.size() && shown[i + 1] == '[') {
            i += 2;  // a colour: no column
            while (i < shown.size() && (shown[i] < 0x40 || shown[i] > 0x7e)) ++i;
        } else if (c >= 0x20 && (charset_ == Charset::Cp437 || (c & 0xC0) != 0x80)) ++column_;
    }
}

void Connection::ConfigurePager() {
    uint32_t flags = accountFlags_;
    int lines = static_cast<int>((flags & HOST_USER_LINES_MASK) >> HOST_USER_LINES_SHIFT);
    if (nawsHeight_ > 0) lines = nawsHeight_;
    if (lines == 0) lines = 24;
    if (flags & HOST_USER_NO_PAGING) lines = 0;
    pager_.Configure(lines, TermText(prime::MOREPRMT));
}

void Connection::ApplyTerminal(uint32_t accountFlags) {
    accountFlags_ = accountFlags;
    charset_ = (accountFlags & HOST_USER_CP437) ? Charset::Cp437 : Charset::Utf8;
    editor_.SetCharset(charset_);
    ConfigurePager();
}

void Connection::OnData(std::string_view raw) {
    if (closed() || closing()) return;
    lastInput_ = door_.clock().Now();
    idleWarned_ = false;
    if (transfer_ && transfer_->step != Transfer::Step::BoardFile && transfer_->step != Transfer::Step::Protocol) {
        OnTransferData(raw);
        return;
    }
    if (lastInput_ < settleUntil_) {
        size_t tail = TransferTailLength(raw, settleStripped_);
        raw.remove_prefix(tail);
        if (raw.empty()) {
            settleStripped_ = true;
            return;
        }
        settleUntil_ = {};
    }
    std::string bytes = normalize_(raw);
    if (online()) {
        if (pager_.waiting() && !bytes.empty()) {
            // His key answers the more prompt; it is not input.
            std::string out;
            // S, Q or X stops what is being listed, not only this screen of it.
            char key = static_cast<char>(toupper(static_cast<unsigned char>(bytes[0])));
            if (key == 'S' || key == 'Q' || key == 'X') ChannelAt(channel_).user.flags |= HOST_USER_DISCARD;
            pager_.Answer(bytes[0], out);
            SendToCaller(out);
            Advance(out);
            bytes.erase(0, 1);
        }
        OnOnlineInput(bytes);
        return;
    }
    std::string_view rest = bytes;
    while (!rest.empty() && !closing()) {
        // While a password is checked or a failure is being paid for, what
        // the caller types is dropped, not kept for the next prompt.
        if (phase_ == Phase::Checking || phase_ == Phase::Delay) return;
        std::string echo;
        auto line = editor_.Feed(rest, echo);
        SendToCaller(echo);
        if (!line) break;
        OnLoginLine(std::move(*line));
        if (online()) {
            // The rest of the packet is the caller's first input.
            OnOnlineInput(std::string(rest));
            return;
        }
    }
}

void Connection::OnLoginLine(std::string line) {
    switch (phase_) {
    case Phase::UserId: {
        // IDs are stored text; passwords stay the bytes he typed, since
        // that is what their hashes were made from.
        std::string id = Trim(FromTerminal(line, charset_, nullptr));
        if (id.empty()) {
            Prompt(kTextUserIdPrompt, false);
            return;
        }
        if (HostSameText(id.c_str(), "NEW")) {
            if (!board_.settings().signUp) {
                Output(TermText(kTextSignUpClosed));
                Prompt(kTextUserIdPrompt, false);
                return;
            }
            phase_ = Phase::NewId;
            Prompt(kTextNewIdPrompt, false);
            return;
        }
        userId_ = id.substr(0, 64);
        phase_ = Phase::Password;
        Prompt(kTextPasswordPrompt, true);
        return;
    }
    case Phase::Password:
        CheckPassword(std::move(line));
        Wipe(line);
        return;
    case Phase::NewId: {
        size_t replaced = 0;
        std::string id = Trim(FromTerminal(line, charset_, &replaced));
        // A "?" put in for a letter he typed is not his ID: what he typed
        // is judged, and it is no ASCII.
        int why = UserIdFaultText(UserIdFaultOf(replaced ? Trim(line) : id));
        if (!why && (HostSameText(id.c_str(), "NEW") || board_.store().FindUser(id))) why = prime::IDTAKEN;
        if (why) {
            Output(Format(TermText(kTextNewIdRefused), TermText(why)));
            Prompt(kTextNewIdPrompt, false);
            return;
        }
        userId_ = id;
        phase_ = Phase::NewPassword;
        Prompt(kTextNewPasswordPrompt, true);
        return;
    }
    case Phase::NewPassword: {
        if (int why = PasswordFaultText(PasswordFaultOf(line))) {
            Wipe(line);
            Output(Format(TermText(kTextNewPasswordRefused), TermText(why)));
            Prompt(kTextNewPasswordPrompt, true);
            return;
        }
        newPassword_ = std::move(line);
        phase_ = Phase::NewPasswordAgain;
        Prompt(kTextNewPasswordAgain, true);
        return;
    }
    case Phase::NewPasswordAgain: {
        bool same = line == newPassword_;
        Wipe(line);
        if (!same) {
            Wipe(newPassword_);
            Output(TermText(kTextNewPasswordMismatch));
            phase_ = Phase::NewPassword;
            Prompt(kTextNewPasswordPrompt, true);
            return;
        }
        std::string password;
        password.swap(newPassword_);
        SignUp(std::move(password));
        return;
    }
    default:
        return;
    }
}

void Connection::CheckPassword(std::string password) {
    phase_ = Phase::Checking;
    editor_.SetHidden(false);
    Line::CheckPassword(userId_, std::move(password), [this](Checked checked) {
        if (phase_ != Phase::Checking) return false;
        OnChecked(checked);
        return true;
    });
}

void Connection::OnChecked(Checked checked) {
    if (checked == Checked::Unavailable) {
        Output(TermText(board_.store().shared() ? prime::STORGONE : prime::ACCTFAIL));
        phase_ = Phase::UserId;
        userId_.clear();
        Prompt(kTextUserIdPrompt, false);
        return;
    }
    if (checked == Checked::Wrong) {
        FailedLogin();
        return;
    }
    // Pages and who-lists name a caller by his ID: one channel per ID.  A
    // session whose line is already gone does not keep him out; the right
    // password of one who is on line is no failed login either.
    door_.FreeStaleSessions(userId_);
    if (door_.UserOnline(userId_)) {
        Log("logon of " + userId_.substr(0, 29) + " from " + address() + " refused: on line already");
        Output(Format(TermText(prime::ONLINE), userId_.c_str()));
        phase_ = Phase::UserId;
        userId_.clear();
        Prompt(kTextUserIdPrompt, false);
        return;
    }
    LogOn();
}

void Connection::FailedLogin() {
    Log("failed login for \"" + userId_.substr(0, 29) + "\" from " + address());
    phase_ = Phase::Delay;
    Line::FailedLogin([this](bool tooMany, bool locked) {
        if (phase_ != Phase::Delay) return;
        Output(TermText(kTextBadLogin));
        if (tooMany) {
            End(TermText(kTextTooManyAttempts));
            return;
        }
        if (locked) {
            End(TermText(kTextAddressLocked));
            return;
        }
        phase_ = Phase::UserId;
        userId_.clear();
        Prompt(kTextUserIdPrompt, false);
    });
}

void Connection::SignUp(std::string password) {
    StoredUser user;
    user.id = userId_;
    user.className = board_.settings().signUpClass;
    user.keys = board_.settings().signUpKeys;
    base::Status r = board_.store().AddUser(user, password);
    Wipe(password);
    if (!r.ok()) {
        // Taken meanwhile by another caller, or a fault of the board (logged).
        bool taken = r.code() == base::StatusCode::kExists;
        if (!taken) Log("sign-up of " + userId_ + " failed: " + r.message());
        Output(Format(TermText(kTextNewIdRefused), TermText(taken ? prime::IDTAKEN : prime::IDFAIL)));
        phase_ = Phase::NewId;
        Prompt(kTextNewIdPrompt, false);
        return;
    }
    Log("new account " + userId_ + " from " + address());
    Output(Format(TermText(kTextAccountCreated), userId_.c_str()));
    LogOn();
}

void Connection::LogOn() {
    auto user = board_.store().FindUser(userId_);
    if (!user) {  // deleted while the password was checked
        if (!user.status().IsNotFound()) Log("logon of " + userId_ + ": " + user.status().message());
        FailedLogin();
        return;
    }
    userId_ = user->id;  // as stored, whatever case he typed
    // Among the board's hosts one logon of an ID wins; on one host the
    // check above has decided already.
    if (base::Status claimed = door_.ClaimId(userId_, channel_); !claimed.ok()) {
        bool elsewhere = claimed.code() == base::StatusCode::kExists;
        Log("logon of " + userId_ + " from " + address() + " refused: " + claimed.message());
        Output(elsewhere ? Format(TermText(prime::ONLINE), userId_.c_str()) : TermText(prime::STORGONE));
        phase_ = Phase::UserId;
        userId_.clear();
        Prompt(kTextUserIdPrompt, false);
        return;
    }
    board_.store().NoteLogon(userId_);
    PublishAccount(board_.settings(), *user);
    phase_ = Phase::Online;
    editor_.Clear();
    editor_.SetHidden(false);
    accountFlags_ = user->flags;
    charset_ = (user->flags & HOST_USER_CP437) ? Charset::Cp437 : Charset::Utf8;
    editor_.SetCharset(charset_);
    LeftLogin();
    Log("logon of " + userId_ + " on channel " + std::to_string(channel_) + " from " + address());

    std::weak_ptr<Connection> weak = Self();
    Connect(channel_, [weak](std::string_view text) {
        if (auto c = weak.lock()) c->Output(text);
    });
    Channel& ch = ChannelAt(channel_);
    ch.user.screenWidth = static_cast<uint16_t>(TerminalWidth());
    ch.user.screenHeight = static_cast<uint16_t>(TerminalHeight());
    ch.user.baud = 115200;
    // The welcome comes before the logon round sets it again from the account.
    ch.user.language = static_cast<uint16_t>(messages::CallerLanguage(user->language));
    ch.outputPending = queued();
    ConfigurePager();
    Output(Format(TermText(kTextWelcome), userId_.c_str()));
    inLogonRound_ = true;
    WatchRounds();
    LogonRound(channel_, userId_);
    board_.AfterEvents();
}

bool Connection::CheckRounds() {
    if (!online() || closing() || closed() || !ValidChannel(channel_)) return false;
    Channel& ch = ChannelAt(channel_);
    if (phase_ == Phase::Online && inLogonRound_ && ch.roundModule < 0) {
        inLogonRound_ = false;
        AnnounceMail(channel_);
        ShowHostMenu(channel_);
    }
    if (phase_ == Phase::LoggingOff && !ch.online) {
        phase_ = Phase::Leaving;
        Hangup(channel_);
        Log("logoff of " + userId_ + " on channel " + std::to_string(channel_));
        End(Format(TermText(kTextGoodbye), userId_.c_str()));
    }
    return (phase_ == Phase::Online && inLogonRound_) || phase_ == Phase::LoggingOff;
}

void Connection::Evict() {
    if (!atLogin() || closing() || closed()) return;
    Log(std::string(DoorName()) + " " + address() + ": its place at the login prompt went to a newcomer");
    // A password check already queued still runs: a guesser pushed out
    // mid-check is counted against his address all the same.
    KeepQueuedCheck();
    End(TermText(prime::BUMPED));
}

void Connection::LoginTimedOut() {
    Log("login timeout for " + address());
    End(TermText(kTextLoginTimeout));
}

void Connection::ShutdownSession() { End(TermText(kTextShutdown)); }

void Connection::LineGone() {
    Log("channel " + std::to_string(channel_) + ": the line of " + userId_ + " is gone");
    Dropped();
}

std::string Connection::WhoLine() const {
    if (!atLogin() || closed()) return {};
    return "      (at the login prompt from " + address() + ")\n";
}

void Connection::BeginLogoff() {
    if (phase_ != Phase::Online) return;
    phase_ = Phase::LoggingOff;
    WatchRounds();
    // The menu asked from inside an event round: the logoff round runs after it.
    auto self = Self();
    asio::post(board_.io(), [this, self] {
        if (phase_ != Phase::LoggingOff) return;
        LogoffRound(channel_);
        board_.AfterEvents();
    });
}

void Connection::OnOnlineInput(const std::string& bytes) {
    if (bytes.empty()) return;
    // A module waiting for a character takes it from the channel's raw input
    // first; what nobody took is edited into lines.
    TypeCharacters(channel_, bytes);
    board_.AfterEvents();
    while (online() && !closing()) {
        Channel& ch = ChannelAt(channel_);
        if (ch.rawInput.empty() || !ch.online) break;
        std::string pending;
        pending.swap(ch.rawInput);
        std::string_view rest = pending;
        std::string echo;
        // In the line editor he types a text for others to read: his lines
        // wrap where his screen ends, the prompt before them counted.
        if (editor_.partial().empty()) promptColumn_ = column_;
        unsigned width = ch.user.screenWidth ? ch.user.screenWidth : 80;
        editor_.SetWrap(Editing(channel_) ? std::max<int>(10, static_cast<int>(width) - 1 - promptColumn_) : 0);
        auto line = editor_.Feed(rest, echo);
        SendToCaller(echo);
        Advance(echo);
        ch.rawInput.insert(0, rest);
        if (!line) break;
        if (transfer_) {
            OnTransferLine(*line);
            if (transfer_ && transfer_->step != Transfer::Step::BoardFile && transfer_->step != Transfer::Step::Protocol)
                break;
            continue;
        }
        // Paging counts from his line; once the answer is out and he sits
        // at the next prompt, what reaches him meanwhile is not held back.
        pager_.Rest();
        ChannelAt(channel_).user.flags &= ~HOST_USER_DISCARD;
        size_t replaced = 0;
        std::string stored = FromTerminal(*line, charset_, &replaced);
        if (replaced) Output(TermText(prime::CHARREPL));
        InputLine(channel_, stored);
        board_.AfterEvents();
        if (editor_.wrapped() && online() && !closed()) {
            // The word he was typing goes on after the next line's prompt.
            promptColumn_ = column_;
            std::string again = editor_.Redraw();
            codec_.Send(again);
            Advance(again);
        }
        pager_.Rest();
        if (!online() || closed()) break;
        if (!ChannelAt(channel_).rawInput.empty()) {
            DeliverQueued();
            board_.AfterEvents();
        }
    }
}

void Connection::Tick(Clock::time_point now) {
    if (closing() || !online()) return;
    const BoardSettings& s = board_.settings();
    if (transfer_ && transfer_->step == Transfer::Step::Running) {
        // A transfer has its own limits; the caller is not idle meanwhile.
        lastInput_ = now;
        CheckTransfer(now);
        return;
    }
    if (s.idleSeconds <= 0) return;
    auto idle = now - lastInput_;
    auto limit = std::chrono::seconds(s.idleSeconds);
    if (idle >= limit) {
        Log("idle logoff of " + userId_ + " on channel " + std::to_string(channel_));
        End(TermText(kTextIdleLogoff));
        return;
    }
    if (!idleWarned_ && s.idleWarningSeconds > 0 && idle >= limit - std::chrono::seconds(s.idleWarningSeconds)) {
        idleWarned_ = true;
        Output(Format(TermText(kTextIdleWarning), (s.idleWarningSeconds + 59) / 60));
    }
}

void Connection::EndRounds() {
    if (!ValidChannel(channel_)) return;
    EndCall(channel_);
    Log("channel " + std::to_string(channel_) + ": " + userId_ + " left");
}

void Connection::End(std::string_view text) {
    if (closed() || closing()) return;
    AbortTransfer();
    if (!text.empty()) Output(text);
    if (online()) EndRounds();
    ReleaseLine();
    EndTerminal();
    CloseAfterFlush();
}

void Connection::ReleaseLine() {
    if (released()) return;
    Release();
    door_.ReleaseChannel(channel_);
}

void Connection::Dropped() {
    if (closed()) return;
    AbortTransfer();
    if (online() && !closing()) EndRounds();
    CloseSocket();
}

void Connection::BeforeClose() {
    AbortTransfer();
    ReleaseLine();
}

void Connection::AfterClose() {
    Wipe(newPassword_);
    board_.AfterEvents();
}

}  // namespace tessera::server
