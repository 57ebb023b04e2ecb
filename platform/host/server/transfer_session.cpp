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

}  // namespace

const char* Connection::Text(int number) {
    // Texts come in the caller's language.
    if (online() && !released() && ValidChannel(channel_)) MakeCurrent(channel_);
    return TermText(number);
}

void Connection::BeginTransfer(bool upload, std::string path, std::string name, bool mayNameBoardFile,
                               TransferDone done) {
    if (transfer_ || !online() || closing()) {
        asio::post(board_.io(), [done = std::move(done)] {
            if (done) done({});
        });
        return;
    }
    transfer_ = std::make_unique<Transfer>();
    transfer_->upload = upload;
    transfer_->path = std::move(path);
    transfer_->name = std::move(name);
    transfer_->mayNameBoardFile = mayNameBoardFile;
    transfer_->done = std::move(done);
    transfer_->timer = std::make_unique<asio::steady_timer>(board_.io());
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
        if (file.path) {
            Log("channel " + std::to_string(channel_) + ": " + userId_ + " named the board's file " + line);
            FinishTransfer({true, {}, line}, 0);
            return;
        }
        // A store would only be refused to every reader later on.
        std::error_code ec;
        auto named = file.path || line.find(' ') != std::string::npos ? std::nullopt : ResolveHostPath(line);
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
    transfer_->binaryAsked = Clock::now();
    codec_.RequestBinary(true);
    AwaitBinary();
}

void Connection::AwaitBinary() {
    if (!transfer_ || transfer_->step != Transfer::Step::Binary || closed()) return;
    if (codec_.BinaryIn() && codec_.BinaryOut()) {
        RunTransferChild();
        return;
    }
    if (Clock::now() - transfer_->binaryAsked > kBinaryWait) {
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
        // directory carries the name the caller is to see.
        std::string name = SafeName(t.name);
        std::error_code ec;
        fs::create_symlink(t.path, t.directory / name, ec);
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
        if (!t.upload) t.lastActivity = Clock::now();
        t.bytesOut += bytes.size();
        if (t.upload && t.xmodem && t.bytesIn == 0 && bytes.size() <= 4) t.startRequest = bytes;
        c->codec_.Send(bytes);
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
    if (base::Status started = t.child->Start(argv, t.directory); !started.ok()) {
        Log("transfer on channel " + std::to_string(channel_) + ": " + started.message());
        FinishTransfer({}, prime::XFERFAIL);
        return;
    }
    Log("channel " + std::to_string(channel_) + ": " + argv[0] + (t.upload ? " receiving " : " sending ") + t.name +
        " for " + userId_);
    t.step = Transfer::Step::Running;
    t.started = t.lastActivity = Clock::now();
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
        if (!transfer_->startRequest.empty()) codec_.Send(transfer_->startRequest);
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
    transfer_->lastActivity = Clock::now();
    transfer_->bytesIn += raw.size();
    transfer_->child->Write(raw);
    if (transfer_->child->queued() > kHighWater) PauseReading();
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
        codec_.RequestBinary(false);
        settleUntil_ = Clock::now() + kSettle;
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
    if (outcome.ok) size = fs::file_size(t.upload ? outcome.receivedFile : t.path, ec);
    std::string amount = outcome.ok && !ec ? std::to_string(size) + " bytes"
                                           : std::to_string(t.upload ? t.bytesIn : t.bytesOut) + " protocol bytes";
    std::string line = "channel " + std::to_string(channel_) + ": ";
    if (t.step == Transfer::Step::Running || outcome.ok) line += t.xmodem ? "XMODEM-1K " : "ZMODEM ";
    line += std::string(t.upload ? "upload" : "download") + " of " + t.name + " for " + userId_ + " ended: " + how;
    if (t.step == Transfer::Step::Running || outcome.ok) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(Clock::now() - t.started).count());
        line += ", " + amount + " in " + seconds + " s";
    }
    Log(line);
}

void Connection::AbortTransfer() {
    if (!transfer_) return;
    Log("channel " + std::to_string(channel_) + ": " + userId_ + " left during the transfer of " + transfer_->name);
    FinishTransfer({}, 0);
}

}  // namespace tessera::server
