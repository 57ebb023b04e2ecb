// A caller's file transfer on his telnet connection: the protocol question,
// binary mode, the transfer program as a child joined to the channel, and
// the end of it (success, failure, cancel, timeout or a dropped line).
#include "child_process.hpp"
#include "connection.hpp"

#include <host/host.h>
#include <tessera/text.hpp>
#include <tessera/core.hpp>
#include <tessera/downloads.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace tessera::server {
namespace {

namespace fs = std::filesystem;

// The child's output waits while this much is queued for the caller; his
// input waits while the child has this much unread.
constexpr size_t kHighWater = 256u << 10;
constexpr size_t kHeldOutputLimit = 64u << 10;
constexpr auto kBinaryWait = std::chrono::seconds(5);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kRepeatStart = std::chrono::milliseconds(500);

// The name the file is announced under: what a DOS name may hold, nothing
// a shell or a path could read more into.
std::string SafeName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') out += c;
        else if (c != '\0') out += '_';
    }
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    return out.empty() ? std::string("FILE") : out.substr(0, 64);
}

constexpr unsigned char kZdle = 0x18, kXon = 0x11, kXoff = 0x13;
constexpr size_t kScanKept = 32;  // longer than a hex header

bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
int HexValue(char c) {
    auto u = static_cast<unsigned char>(c);
    return isdigit(u) ? u - '0' : tolower(u) - 'a' + 10;
}

// The length of the whole ZMODEM hex header at `at` ("*", ZDLE, "B", type,
// position and check as hex digits, CR, LF, perhaps XON); 0 when there is
// none there or it has not all come.  type: its frame type.
size_t HexHeaderAt(std::string_view s, size_t at, int* type = nullptr) {
    size_t i = at;
    if (i < s.size() && s[i] == '*') ++i;
    if (i < s.size() && s[i] == '*') ++i;
    if (i == at || i + 2 + 14 > s.size() || static_cast<unsigned char>(s[i]) != kZdle || s[i + 1] != 'B') return 0;
    i += 2;
    for (size_t k = 0; k < 14; ++k)
        if (!IsHex(s[i + k])) return 0;
    // The check: CRC-16 over the type and the four position bytes.
    unsigned char bytes[7];
    for (size_t k = 0; k < 7; ++k)
        bytes[k] = static_cast<unsigned char>(HexValue(s[i + 2 * k]) << 4 | HexValue(s[i + 2 * k + 1]));
    unsigned crc = 0;
    for (size_t k = 0; k < 5; ++k) {
        crc ^= unsigned{bytes[k]} << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xffff;
    }
    if (crc != (unsigned{bytes[5]} << 8 | bytes[6])) return 0;
    i += 14;
    bool lineEnd = i + 2 <= s.size() && s[i] == '\r' && (s[i + 1] == '\n' || static_cast<unsigned char>(s[i + 1]) == 0x8a);
    if (!lineEnd) return 0;
    if (type) *type = bytes[0];
    i += 2;
    if (i < s.size() && static_cast<unsigned char>(s[i]) == kXon) ++i;
    return i - at;
}

constexpr int kZfin = 8;

}  // namespace

size_t TransferTailLength(std::string_view s, bool afterTail) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0 || c == kXon || c == kXoff || c == (kXon | 0x80) || c == (kXoff | 0x80) || c == 0x8a ||
            c == 0x06 || c == 0x15 || c == 0x04) {
            ++i;
        } else if (c == kZdle) {
            // A cancel: CANs, then as many backspaces to clear them away.
            while (i < s.size() && static_cast<unsigned char>(s[i]) == kZdle) ++i;
            while (i < s.size() && s[i] == '\b') ++i;
        } else if (c == 'O' && i + 1 < s.size() && s[i + 1] == 'O') {
            i += 2;
        } else if (size_t header = c == '*' ? HexHeaderAt(s, i) : 0) {
            i += header;
        } else if ((c == '\r' || c == '\n') && (i > 0 || afterTail)) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

const char* Connection::Text(int number) {
    // Texts come in the caller's language.
    if (online() && !released() && ValidChannel(channel_)) MakeCurrent(channel_);
    return TermText(number);
}

void Connection::BeginTransfer(bool upload, std::shared_ptr<const OpenedFile> file, std::string name,
                               bool mayNameBoardFile, TransferDone done) {
    if (transfer_ || !online() || closing()) {
        asio::post(board_.io(), [done = std::move(done)] {
            if (done) done({});
        });
        return;
    }
    transfer_ = std::make_unique<Transfer>();
    transfer_->upload = upload;
    transfer_->file = std::move(file);
    transfer_->name = std::move(name);
    transfer_->mayNameBoardFile = mayNameBoardFile;
    transfer_->done = std::move(done);
    transfer_->timer = std::make_unique<BoardTimer>(board_.io(), door_.clock());
    std::string proto = messages::PrimeText(prime::PROTOCOL);
    transfer_->xmodem = HostSameText(Trim(proto).c_str(), "XMODEM");
    editor_.Clear();
    if (upload && mayNameBoardFile) {
        transfer_->step = Transfer::Step::BoardFile;
        Output(Text(prime::XFERBRD));
        return;
    }
    AskProtocol();
}

void Connection::AskProtocol() {
    transfer_->step = Transfer::Step::Protocol;
    Output(Format(Text(prime::XFERPRMT), transfer_->xmodem ? "XMODEM-1K" : "ZMODEM"));
}

void Connection::OnTransferLine(const std::string& raw) {
    if (!transfer_) return;
    std::string line = Trim(raw);
    if (transfer_->step == Transfer::Step::BoardFile) {
        if (line.empty()) {
            AskProtocol();
            return;
        }
        // The reference form keeps the path as its first word: a path with
        // a blank could not be read back.
        SendableFile file = line.find(' ') == std::string::npos ? ResolveSendable(line) : SendableFile{};
        if (file.file) {
            Log("channel " + std::to_string(channel_) + ": " + userId_ + " named the board's file " + line);
            FinishTransfer({true, {}, line}, 0);
            return;
        }
        // A store would only be refused to every reader later on.
        std::error_code ec;
        auto named = line.find(' ') != std::string::npos ? std::nullopt : ResolveHostPath(line);
        bool store = named && fs::is_regular_file(*named, ec) && IsHostStore(*named);
        Output(Format(Text(store ? prime::XFERSTOR : prime::XFERNOFL), line.c_str()));
        Output(Text(prime::XFERBRD));
        return;
    }
    if (transfer_->step != Transfer::Step::Protocol) return;
    char choice = line.empty() ? (transfer_->xmodem ? 'X' : 'Z') : static_cast<char>(toupper(line[0]));
    if (choice == 'C') {
        FinishTransfer({}, prime::XFERCANC);
        return;
    }
    if (choice != 'Z' && choice != 'X') {
        AskProtocol();
        return;
    }
    transfer_->xmodem = choice == 'X';
    Output(Format(Text(prime::XFERSTRT), transfer_->xmodem ? "XMODEM-1K" : "ZMODEM",
                  transfer_->upload ? "upload" : "download", ShownFor(channel_, transfer_->name).c_str()));
    transfer_->step = Transfer::Step::Binary;
    transfer_->binaryAsked = door_.clock().Now();
    SetBinary(true);
    AwaitBinary();
}

void Connection::AwaitBinary() {
    if (!transfer_ || transfer_->step != Transfer::Step::Binary || closed()) return;
    if (BinaryReady()) {
        RunTransferChild();
        return;
    }
    if (door_.clock().Now() - transfer_->binaryAsked > kBinaryWait) {
        FinishTransfer({}, prime::XFERBIN);
        return;
    }
    auto self = Self();
    transfer_->timer->expires_after(std::chrono::milliseconds(20));
    transfer_->timer->async_wait([this, self](std::error_code ec) {
        if (!ec) AwaitBinary();
    });
}

void Connection::RunTransferChild() {
    Transfer& t = *transfer_;
    auto directory = MakePrivateDirectory();
    if (!directory) {
        Log("transfer on channel " + std::to_string(channel_) + ": " + directory.status().message());
        FinishTransfer({}, prime::XFERFAIL);
        return;
    }
    t.directory = *directory;
    std::vector<std::string> argv;
    if (!t.upload) {
        // sz announces the file under its own name: a link in the private
        // directory carries the name the caller is to see.  It leads to the
        // descriptor the child inherits, the file that was checked, and not
        // to the name it was found under, which may lead elsewhere by now.
        std::string name = SafeName(t.name);
        std::error_code ec;
        if (!t.file) ec = std::make_error_code(std::errc::bad_file_descriptor);
        else fs::create_symlink("/proc/self/fd/" + std::to_string(ChildProcess::kPassedFd), t.directory / name, ec);
        if (ec) {
            Log("transfer on channel " + std::to_string(channel_) + ": " + ec.message());
            FinishTransfer({}, prime::XFERFAIL);
            return;
        }
        if (t.xmodem) argv = {"sx", "-k", "-b", "-q", name};
        else argv = {"sz", "-b", "-q", name};
    } else {
        if (t.xmodem) argv = {"rx", "-b", "-c", "-q", "upload.bin"};
        else argv = {"rz", "-b", "-q", "-R"};
    }
    std::weak_ptr<Connection> weak = Self();
    ChildProcess::Events events;
    events.output = [weak](std::string_view bytes) {
        auto c = weak.lock();
        if (!c || !c->transfer_) return;
        Transfer& t = *c->transfer_;
        // Only the caller's bytes show that an upload moves: the receiver's
        // retries go on whether or not anything arrives.
        if (!t.upload) t.lastActivity = c->door_.clock().Now();
        t.bytesOut += bytes.size();
        if (t.upload && t.xmodem && t.bytesIn == 0 && bytes.size() <= 4) t.startRequest = bytes;
        c->SendToCaller(bytes);
        if (c->transfer_ && c->transfer_->child && c->queued() > kHighWater) c->transfer_->child->Pause(true);
    };
    events.drained = [weak] {
        auto c = weak.lock();
        if (c) c->ResumeReading();
    };
    events.ended = [weak](bool ok) {
        auto c = weak.lock();
        if (!c || !c->transfer_) return;
        Transfer& t = *c->transfer_;
        TransferOutcome outcome;
        outcome.ok = ok;
        if (ok && t.upload) {
            // What arrived: the one regular file in the private directory.
            outcome.ok = false;
            std::error_code ec;
            for (fs::directory_iterator it(t.directory, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                    outcome.receivedFile = it->path().string();
                    outcome.ok = true;
                    break;
                }
        }
        c->FinishTransfer(outcome, outcome.ok ? prime::XFEROK : prime::XFERFAIL);
    };
    t.child = std::make_shared<ChildProcess>(board_.io(), std::move(events));
    if (base::Status started = t.child->Start(argv, t.directory, t.upload || !t.file ? -1 : t.file->fd());
        !started.ok()) {
        Log("transfer on channel " + std::to_string(channel_) + ": " + started.message());
        FinishTransfer({}, prime::XFERFAIL);
        return;
    }
    Log("channel " + std::to_string(channel_) + ": " + argv[0] + (t.upload ? " receiving " : " sending ") + t.name +
        " for " + userId_);
    t.step = Transfer::Step::Running;
    t.started = t.lastActivity = door_.clock().Now();
    ChannelAt(channel_).rawInput.clear();
    if (!t.early.empty()) {
        t.bytesIn += t.early.size();
        t.child->Write(t.early);
        t.early.clear();
    }
    if (t.upload && t.xmodem) RepeatStartRequest();
}

// An XMODEM receiver asks for the file once and again only after some
// fourteen seconds; a caller who starts his sending program by hand has
// mostly let that first request go to his screen.  Until his first byte
// arrives, the board says the receiver's request again twice a second.
void Connection::RepeatStartRequest() {
    auto self = Self();
    transfer_->timer->expires_after(kRepeatStart);
    transfer_->timer->async_wait([this, self](std::error_code ec) {
        if (ec || !transfer_ || transfer_->step != Transfer::Step::Running || transfer_->bytesIn) return;
        if (!transfer_->startRequest.empty()) SendToCaller(transfer_->startRequest);
        RepeatStartRequest();
    });
}

void Connection::OnTransferData(std::string_view raw) {
    if (!transfer_) return;
    if (transfer_->step == Transfer::Step::Binary) {
        // His program may start before ours (an XMODEM receiver calls
        // first): kept for ours.
        if (transfer_->early.size() + raw.size() <= kHeldOutputLimit) transfer_->early.append(raw);
        return;
    }
    if (transfer_->step != Transfer::Step::Running) return;
    Transfer& t = *transfer_;
    t.lastActivity = door_.clock().Now();
    std::string_view typed;
    if (t.callerDone) {
        typed = raw;
        raw = {};
    } else if (size_t end = t.xmodem ? std::string_view::npos : CallerProtocolEnd(raw); end != std::string_view::npos) {
        typed = raw.substr(end);
        raw = raw.substr(0, end);
    }
    // His program is done with ours: what he types now would only be read
    // (or not) by ours as it ends, and lost.
    if (t.typeAhead.size() + typed.size() <= kHeldOutputLimit) t.typeAhead.append(typed);
    t.bytesIn += raw.size();
    t.child->Write(raw);
    if (t.child->queued() > kHighWater) PauseReading();
}

size_t Connection::CallerProtocolEnd(std::string_view raw) {
    Transfer& t = *transfer_;
    std::string seen = t.scanned;
    seen.append(raw);
    const size_t before = t.scanned.size();
    size_t from = 0, end = std::string_view::npos;
    if (!t.finSeen) {
        // A receiver ends with his ZFIN; a sender sends one before his "OO".
        for (size_t at = seen.find('*'); at != std::string::npos; at = seen.find('*', at + 1)) {
            int type = -1;
            size_t length = HexHeaderAt(seen, at, &type);
            if (length == 0 || type != kZfin || at + length <= before) continue;
            t.finSeen = true;
            from = at + length;
            if (!t.upload) end = from;
            break;
        }
    }
    if (t.finSeen && t.upload) {
        for (size_t i = std::max(from, before); i < seen.size() && end == std::string_view::npos; ++i)
            if (seen[i] == 'O' && ++t.closingOs == 2) end = i + 1;
    }
    t.scanned = seen.size() > kScanKept ? seen.substr(seen.size() - kScanKept) : seen;
    if (end == std::string_view::npos) return end;
    t.callerDone = true;
    return end - before;
}

void Connection::CheckTransfer(Clock::time_point now) {
    if (!transfer_ || transfer_->step != Transfer::Step::Running) return;
    const BoardSettings& s = board_.settings();
    bool idle = now - transfer_->lastActivity > std::chrono::seconds(s.transferIdleSeconds);
    bool tooLong = now - transfer_->started > std::chrono::minutes(s.transferMinutes);
    if (!idle && !tooLong) return;
    Log("channel " + std::to_string(channel_) + ": transfer of " + transfer_->name + " for " + userId_ +
        (idle ? " stalled" : " took too long") + ", ended");
    transfer_->stalled = idle;
    FinishTransfer({}, idle ? prime::XFERIDLE : prime::XFERFAIL);
}

void Connection::FinishTransfer(const TransferOutcome& outcome, int text) {
    if (!transfer_) return;
    std::unique_ptr<Transfer> t = std::move(transfer_);
    if (outcome.boardPath.empty()) LogTransferEnd(*t, outcome, text);
    if (t->child) t->child->Kill();
    t->timer->cancel();
    if (t->step == Transfer::Step::Running || t->step == Transfer::Step::Binary) {
        SetBinary(false);
        settleUntil_ = door_.clock().Now() + kSettle;
        settleStripped_ = false;
    }
    if (readPaused()) {
        ResumeReading();
    }
    editor_.Clear();
    if (!heldOutput_.empty()) {
        std::string held;
        held.swap(heldOutput_);
        Output(held);
    }
    // The name may come from another caller (an attachment's name).
    if (text == prime::XFERIDLE)
        Output(Format(Text(text), ShownFor(channel_, t->name).c_str(), board_.settings().transferIdleSeconds));
    else if (text)
        Output(Format(Text(text), ShownFor(channel_, t->name).c_str()));
    if (t->done) t->done(outcome);
    if (!t->directory.empty()) {
        std::error_code ec;
        fs::remove_all(t->directory, ec);
    }
    board_.AfterEvents();
    // What he typed as it ended comes now, after the transfer's own texts,
    // as any other input straight after a transfer.
    if (!t->typeAhead.empty()) OnData(t->typeAhead);
}

// One line for the operator per transfer: what moved, how much, how it ended.
void Connection::LogTransferEnd(const Transfer& t, const TransferOutcome& outcome, int text) {
    std::string how = outcome.ok              ? "done"
                      : text == prime::XFERCANC ? "cancelled at the protocol question"
                      : text == prime::XFERBIN  ? "failed: the caller's program did not take binary mode"
                      : t.stalled               ? "stalled"
                      : text == 0               ? "the caller left"
                                                : "failed";
    std::error_code ec;
    uintmax_t size = 0;
    if (outcome.ok && t.upload) size = fs::file_size(outcome.receivedFile, ec);
    else if (outcome.ok && t.file) size = t.file->size();
    std::string amount = outcome.ok && !ec ? std::to_string(size) + " bytes"
                                           : std::to_string(t.upload ? t.bytesIn : t.bytesOut) + " protocol bytes";
    std::string line = "channel " + std::to_string(channel_) + ": ";
    if (t.step == Transfer::Step::Running || outcome.ok) line += t.xmodem ? "XMODEM-1K " : "ZMODEM ";
    line += std::string(t.upload ? "upload" : "download") + " of " + t.name + " for " + userId_ + " ended: " + how;
    if (t.step == Transfer::Step::Running || outcome.ok) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(door_.clock().Now() - t.started).count());
        line += ", " + amount + " in " + seconds + " s";
    }
    Log(line);
}

void Connection::AbortTransfer() {
    if (!transfer_) return;
    Log("channel " + std::to_string(channel_) + ": " + userId_ + " left during the transfer of " + transfer_->name);
    transfer_->typeAhead.clear();  // nobody is there to have typed it
    FinishTransfer({}, 0);
}

}  // namespace tessera::server
