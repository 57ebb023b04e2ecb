// Client/server callers on the host's side: the calls into a module's
// ClientAppDescriptor routines and the host operations those routines
// answer with.  A routine's answer is captured while it runs and returned
// to whoever delivered the request (the listener or the harness).
#include <tessera/client.hpp>

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/downloads.hpp>
#include <tessera/files.hpp>
#include <tessera/records.hpp>
#include <tessera/session.hpp>

#include <cslink/layout.hpp>
#include <cslink/wire.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tessera::client {
namespace {

namespace fs = std::filesystem;

// Names, request texts and file names are C strings for the module; longer
// ones than this are no request any client sends.
constexpr size_t kMaxName = 1024;
// A reply must fit one frame with its envelope.
constexpr size_t kMaxReply = cslink::kMaxPayload - 4096;
// Zero bytes after an item's data: a routine that reads it as a text finds
// a terminator even when the sender gave none.
constexpr size_t kPadding = 16;

// What the routine that runs now has answered.
struct Call {
    // One answer per routine: once this or refused is set, HostClientReply and HostClientStatus
    // ignore further answers. If neither is set when the routine returns, RunRoutineInto records
    // an answer of kind None.
    bool replied = false;
    // Where the answer is written: the storage of whoever ran the routine,
    // which a stream keeps from packet to packet.
    cslink::ReplyBody* reply = nullptr;
    bool refused = false;       // an answer the host refused (bad layout, too long)
    std::string receivePath;    // HostReceiveFileAs
    // -1 means that no upload is being reported; Upload::Finish sets 1 or 0 before it runs
    // transferEnd. HostUploadSucceeded reports 1 only for a value above zero, so -1 reads as no
    // success.
    int uploadSucceeded = -1;   // during the third routine
    bool logonHook = false;
    // Set by HostClientNoNotice as well, so true with an empty notice means that the hook declined
    // to give one.
    bool noticeAnswered = false;
    std::optional<Notice> notice;
    // For the next routine of a stream.
    void Reset() {
        // The reply pointer is left alone because RunRoutineInto sets it at the start of every
        // run.
        replied = refused = logonHook = noticeAnswered = false;
        receivePath.clear();
        uploadSucceeded = -1;
        notice.reset();
    }
};
// The innermost routine now running, or null between routines. The extern "C" functions below have
// no other way to find the Call they answer into, so it must never outlive the Call it points to.
Call* g_call = nullptr;

// An answer without content, in storage that may be used again.
void Answer(cslink::ReplyBody& r, cslink::ReplyKind kind) {
    // Clearing, unlike assigning a new ReplyBody, lets the strings and rows keep their capacity
    // for the next packet. Every field has to be reset here, or a stream's packet would carry over
    // the name or data of the one before.
    r.kind = kind;
    r.name.clear();
    r.data.clear();
    r.layout.clear();
    r.code = 0;
}

unsigned g_uploadCounter = 0;

// The last record layout that passed, with the length it passed for.  A
// walk answers every packet with the same rows and length: rows compared
// cost less than rows checked again, and the check depends on nothing else.
struct PassedLayout {
    cslink::Layout rows;
    size_t length = 0;
};
PassedLayout g_passed;

// Returns an empty string when the layout fits the length. Only a pass is remembered; a failing
// layout is checked each time, so its message is always made afresh. An empty layout skips the
// shortcut because g_passed itself starts with no rows and length 0, and would otherwise pass it
// unchecked.
std::string ReplyLayoutProblem(const cslink::Layout& layout, size_t length) {
    if (!layout.empty() && length == g_passed.length && layout == g_passed.rows) return {};
    std::string p = cslink::LayoutProblem(layout, length);
    if (p.empty()) g_passed = {layout, length};
    return p;
}

void Note(int channel, const std::string& line) { Log("client channel " + std::to_string(channel) + ": " + line); }

// Compares without regard to case. The registered name is read for at most `size` bytes, so a
// fixed field filled to its last byte needs no terminator. Lengths must agree first, which also
// keeps name[i] in range.
bool SameName(const char* registered, size_t size, std::string_view name) {
    size_t n = strnlen(registered, size);
    if (n != name.size()) return false;
    for (size_t i = 0; i < n; ++i) {
        // Names almost always come as registered: the fold only for a byte
        // that differs.
        if (registered[i] == name[i]) continue;
        if (toupper(static_cast<unsigned char>(registered[i])) != toupper(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// Gives the index into Modules(), which MakeCurrent also uses to choose the module's area on a
// channel, or -1 when no module matches. If two modules register the same name, the first one
// answers.
int FindApplication(std::string_view application) {
    auto& modules = Modules();
    for (size_t i = 0; i < modules.size(); ++i) {
        ClientAppDescriptor* d = modules[i].clientApp;
        if (d && SameName(d->name, sizeof d->name, application)) return static_cast<int>(i);
    }
    return -1;
}

// Finds the rows a module registered for a packet, or null when there are none. The first match in
// module order wins, so an earlier prefix entry hides a later exact one.
const PacketLayout* RegisteredLayout(std::string_view application, std::string_view name) {
    for (auto& m : Modules())
        for (auto& p : m.packets) {
            if (!SameName(p.application.c_str(), p.application.size() + 1, application)) continue;
            // A registered name that ends in a space stands for every name that begins with it.
            // With "GET " registered, "GET 17" is cut to its first four bytes and matches; "GET"
            // is shorter than the prefix, stays whole and fails on length.
            bool prefix = !p.name.empty() && p.name.back() == ' ';
            std::string_view head = prefix && name.size() >= p.name.size() ? name.substr(0, p.name.size()) : name;
            if (SameName(p.name.c_str(), p.name.size() + 1, head)) return p.layout;
        }
    return nullptr;
}

// The module's rows, ended by a row of zeros, are the wire's rows in
// memory: one row type on both sides.
static_assert(sizeof(PacketLayout) == sizeof(cslink::LayoutRow));
// No row count is passed, so the row of zeros at the end is what stops the reading; a table
// without it would be read past its end.
cslink::Layout RowsOf(const PacketLayout* rows) {
    return cslink::LayoutFromRows(reinterpret_cast<const cslink::LayoutRow*>(rows));
}

// The order of the rows counts too: the same fields listed in another order make a different
// layout.
bool SameLayout(const cslink::Layout& a, const cslink::Layout& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const cslink::LayoutRow& x, const cslink::LayoutRow& y) {
               return x.type == y.type && x.count == y.count && x.offset == y.offset;
           });
}

// The reason goes to the host's log only; the caller gets a plain Default answer.
cslink::ReplyBody Refusal(int channel, std::string why) {
    Note(channel, why);
    cslink::ReplyBody r;
    r.kind = cslink::ReplyKind::Default;
    return r;
}

// Runs one routine of a module with the caller's channel current; what it
// answered is written into `out` as it answers, so that a stream's packets
// use the same storage over and over.
template <typename F>
void RunRoutineInto(int channel, int module, Call& call, cslink::ReplyBody& out, F&& routine) {
    // Routines can nest, so the outer Call is put back afterwards rather than null; answers the
    // outer routine gives later then still reach its own reply.
    Call* outer = g_call;
    g_call = &call;
    call.reply = &out;
    // Must come before the routine runs: the module reads the current user and area from the
    // globals set here, and the reply functions take the channel for their log lines from
    // HostCurrentChannel.
    MakeCurrent(channel, module);
    records::EventScope scope;
    int result = routine();
    g_call = outer;
    // Nobody reads a client caller's terminal output.
    HostClearOutput();
    // A Default result or a refused reply overrides whatever was already written into `out`, even
    // a complete answer. This is why the reply functions may write in place before they have
    // finished checking.
    if (result == HostClientDefault || call.refused) return Answer(out, cslink::ReplyKind::Default);
    // `out` may still hold the previous packet of a stream. Without this, a routine that answers
    // nothing would seem to repeat that packet, and Stream would go on from its name.
    if (!call.replied) Answer(out, cslink::ReplyKind::None);
}

// The same, returning what it answered.
template <typename F>
cslink::ReplyBody RunRoutine(int channel, int module, Call& call, F&& routine) {
    cslink::ReplyBody r;
    RunRoutineInto(channel, module, call, r, std::forward<F>(routine));
    return r;
}

// The data handed to a routine, padded with zeros.
struct Incoming {
    std::string text;
    std::string data;
    // Points into `text` and `data` of this same object. An Incoming must therefore stay where it
    // is until the routine has returned; a copy's item would still point at the strings of the
    // original.
    HostClientItem item{};
    Incoming() = default;
    Incoming(std::string_view t, const cslink::Item& it) { Set(t, it); }
    // Keeps the storage of what it held before.
    void Set(std::string_view t, const cslink::Item& it) {
        text.assign(t);
        // An item of kind None leaves this cleared value in place, so the routine does not see the
        // data of the packet before, although the string still holds it.
        item = HostClientItem{};
        if (it.kind != cslink::ItemKind::None) {
            data.assign(it.data);
            data.append(kPadding, '\0');
            item.data = data.data();
            // The length leaves out the padding: an item of 10 bytes is stored as 26 but announced
            // to the module as 10.
            item.length = static_cast<int32_t>(it.data.size());
        }
        item.text = text.c_str();
    }
};

// A zero byte would end the C string early, and the module would act on a shorter name than the
// one checked and logged here. A name of exactly kMaxName bytes still passes. An empty result
// means no problem.
std::string NameProblem(std::string_view what, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::string(what) + " contains a zero byte";
    if (text.size() > kMaxName) return std::string(what) + " of " + std::to_string(text.size()) + " bytes is too long";
    return {};
}

// Only a record needs a layout, and its rows must fit the data. Items of other kinds are checked
// for length alone. The length comes first, so that no layout is checked against an oversized
// item.
std::string ItemProblem(const cslink::Item& item) {
    if (item.data.size() > cslink::kMaxPayload) return "item of " + std::to_string(item.data.size()) + " bytes is too long";
    if (item.kind == cslink::ItemKind::Record) {
        if (item.layout.empty()) return "record without a layout";
        std::string p = cslink::LayoutProblem(item.layout, item.data.size());
        if (!p.empty()) return "record of " + std::to_string(item.data.size()) + " bytes refused: " + p;
    }
    return {};
}

// The packet routine with the registered layout checked first.
cslink::ReplyBody DispatchPacket(int channel, std::string_view application, std::string_view name, const cslink::Item& item, Call& call) {
    // The caller supplies `call` because the answer is not all it wants: Announce and Packet read
    // receivePath from it after the routine has run. It has to be a fresh one, since nothing
    // resets it here.
    int module = FindApplication(application);
    if (module < 0) return Refusal(channel, "packet for unknown application \"" + std::string(application.substr(0, 40)) + "\"");
    if (auto p = NameProblem("packet name", name); !p.empty()) return Refusal(channel, p);
    if (auto p = ItemProblem(item); !p.empty()) return Refusal(channel, "packet \"" + std::string(name) + "\": " + p);
    if (const PacketLayout* rows = RegisteredLayout(application, name)) {
        cslink::Layout registered = RowsOf(rows);
        if (item.kind == cslink::ItemKind::Record && !SameLayout(item.layout, registered))
            return Refusal(channel, "packet \"" + std::string(name) + "\": its layout is not the one registered for it");
        // This applies to items that are not records as well: a routine with a registered layout
        // reads its data by those rows, whatever kind the sender declared, so the length must fit
        // them.
        std::string p = cslink::LayoutProblem(registered, item.data.size());
        if (!p.empty())
            return Refusal(channel, "packet \"" + std::string(name) + "\" of " + std::to_string(item.data.size()) +
                                        " bytes refused: " + p);
    }
    ClientAppDescriptor* d = Modules()[static_cast<size_t>(module)].clientApp;
    if (!d->packet) return Refusal(channel, "application " + std::string(application) + " takes no packets");
    Incoming in(name, item);
    return RunRoutine(channel, module, call, [&] { return d->packet(&in.item, in.item.length, 0, 0); });
}

// An upload's temporary file: "." NAME ".upload-" CHANNEL "-" SERIAL.
constexpr std::string_view kUploadMark = ".upload-";

// Must accept exactly the names that Announce builds. For ".a.upload-3-7" the mark is at 2, the
// tail is "3-7" and both parts are digits. The search runs from the right, so a destination whose
// own name contains the mark is still split at the last one. A mark before position 2 would leave
// no file name between the dot and the mark.
bool IsUploadLeftover(std::string_view name) {
    size_t mark = name.rfind(kUploadMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
    std::string_view tail = name.substr(mark + kUploadMark.size());
    size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return false;
    auto digits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

}  // namespace

bool ApplicationRegistered(std::string_view application) { return FindApplication(application) >= 0; }

cslink::Layout RegisteredPacketLayout(std::string_view application, std::string_view name) {
    const PacketLayout* rows = RegisteredLayout(application, name);
    return rows ? RowsOf(rows) : cslink::Layout{};
}

// ---- logon and logoff -------------------------------------------------------------
void Logon(int channel, std::string_view userId) {
    Channel& c = ChannelAt(channel);
    c.notices.clear();
    // The logon round's routines see the caller as a client/server caller;
    // the account itself keeps its flags for his terminal logons.
    if (const Account* a = FindAccount(userId); a && !(a->record.accountFlags & HOST_USER_CLIENT)) {
        Account saved = *a;
        Account flagged = *a;
        flagged.record.accountFlags |= HOST_USER_CLIENT;
        DefineAccount(flagged);
        LogonRound(channel, userId);
        DefineAccount(saved);
    } else {
        // No stored account exists to carry the flag, so it is put on the channel's own copy.
        if (!a) c.account.record.accountFlags |= HOST_USER_CLIENT;
        LogonRound(channel, userId);
    }
    // Set after the round, so that the hooks below find the flag whatever the round left in
    // user.flags.
    c.user.flags |= HOST_USER_CLIENT;
    auto& modules = Modules();
    for (size_t i = 0; i < modules.size(); ++i) {
        // online is looked at again before each hook, because the logon round or an earlier hook
        // may have ended the call.
        if (!modules[i].clientLogonHook || !c.online) continue;
        Call call;
        // Only this flag lets HostClientNotice and HostClientNoNotice take effect. Each hook has
        // its own Call, so one module's notice does not block another's, and the notices are kept
        // in module order.
        call.logonHook = true;
        RunRoutine(channel, static_cast<int>(i), call, [&] {
            modules[i].clientLogonHook();
            return 0;
        });
        if (call.notice) c.notices.push_back(*call.notice);
    }
    DeliverQueued();
}

const std::vector<Notice>& Notices(int channel) {
    // Gives the function something lasting to refer to when the channel number is out of range,
    // where ChannelAt would stop the host.
    static const std::vector<Notice> none;
    return ValidChannel(channel) ? ChannelAt(channel).notices : none;
}

void Leave(int channel) {
    EndCall(channel);
}

// ---- requests and packets ---------------------------------------------------------
namespace {

// A request to the module found for `application`, answered into `out`.
// `in` and `call` are scratch whose storage a stream keeps from packet to
// packet.
void RequestInto(int channel, int module, std::string_view application, std::string_view text,
                 const cslink::Item& item, Incoming& in, Call& call, cslink::ReplyBody& out) {
    if (auto p = NameProblem("request text", text); !p.empty()) {
        out = Refusal(channel, p);
        return;
    }
    if (auto p = ItemProblem(item); !p.empty()) {
        out = Refusal(channel, "request \"" + std::string(text) + "\": " + p);
        return;
    }
    // The caller must already have found the module with FindApplication, which guarantees that
    // clientApp is not null; only the routine itself may be missing.
    ClientAppDescriptor* d = Modules()[static_cast<size_t>(module)].clientApp;
    if (!d->request) {
        out = Refusal(channel, "application " + std::string(application) + " takes no requests");
        return;
    }
    in.Set(text, item);
    // Clears what the previous packet's routine left. A stale `replied` would make the new
    // routine's answer count as a second reply, which is ignored.
    call.Reset();
    RunRoutineInto(channel, module, call, out, [&] { return d->request(0, &in.item); });
    DeliverQueued();
}

}  // namespace

cslink::ReplyBody Request(int channel, std::string_view application, std::string_view text, const cslink::Item& item) {
    int module = FindApplication(application);
    if (module < 0) return Refusal(channel, "request for unknown application \"" + std::string(application.substr(0, 40)) + "\"");
    Incoming in;
    Call call;
    cslink::ReplyBody r;
    RequestInto(channel, module, application, text, item, in, call, r);
    return r;
}

cslink::ReplyBody Packet(int channel, std::string_view application, std::string_view name, const cslink::Item& item) {
    Call call;
    cslink::ReplyBody r = DispatchPacket(channel, application, name, item, call);
    // Only Announce opens an upload. A destination named in answer to a plain packet is logged and
    // then dropped together with the Call.
    if (!call.receivePath.empty())
        Note(channel, "packet \"" + std::string(name) + "\" named an upload destination, but no file was announced");
    DeliverQueued();
    return r;
}

StreamEnd Stream(int channel, std::string_view application, std::string_view text, int limit,
                 const std::function<void(const std::string& request, const cslink::ReplyBody& packet)>& onPacket) {
    // A limit of zero or less becomes 1, so at least one request is always made.
    limit = std::clamp(limit, 1, cslink::kMaxStreamPackets);
    records::EventScope scope;  // the whole stream reads in one transaction
    // The application is looked for once: no routine adds or removes one.
    int module = FindApplication(application);
    if (module < 0) {
        Request(channel, application, text);  // refused, and said so
        return StreamEnd::DefaultAnswer;
    }
    std::string next(text);
    Incoming in;
    Call call;
    cslink::ReplyBody r;
    const cslink::Item none;
    for (int sent = 0;;) {
        // Each record's name is the next request. If "A" answers a record named "B", and "B" a
        // record without a name, onPacket sees ("A", first) and ("B", second) and the stream ends
        // with NoContinuation. Text and Status answers are passed on too, but end the stream.
        RequestInto(channel, module, application, next, none, in, call, r);
        if (r.kind == cslink::ReplyKind::Default) return StreamEnd::DefaultAnswer;
        if (r.kind == cslink::ReplyKind::None) return StreamEnd::NoContinuation;
        // The packet is on loan for the duration of the callback: the next round writes over the
        // same storage, so a receiver that wants to keep it must copy it.
        if (onPacket) onPacket(next, r);
        // The limit is tested before the continuation. With a limit of 2, a second packet gives
        // Limit even when it has no name and the walk was over anyway.
        if (++sent >= limit) return StreamEnd::Limit;
        if (r.kind != cslink::ReplyKind::Record || r.name.empty()) return StreamEnd::NoContinuation;
        // Copied out, because `r` is overwritten while the next request is being answered.
        next.assign(r.name);
    }
}

// ---- downloads ------------------------------------------------------------------------
bool IsFileTransfer(std::string_view request) {
    // Only the request's letters are raised to upper case, so the mark itself has to be written in
    // capitals. "sauf:x" counts as a transfer.
    constexpr std::string_view kMark = "SAUF:";
    if (request.size() < kMark.size()) return false;
    for (size_t i = 0; i < kMark.size(); ++i)
        if (toupper(static_cast<unsigned char>(request[i])) != kMark[i]) return false;
    return true;
}

DownloadSource ResolveDownload(int channel, std::string_view application, std::string_view request) {
    DownloadSource s;
    // Any other request's text answer is what the caller asked to read, an
    // article's text for one; taken as a path it would hand out whatever
    // file that text names.  The request is not even run: its answer would
    // go nowhere.
    if (!IsFileTransfer(request)) {
        s.problem = "download refused: \"" + std::string(request.substr(0, 80)) + "\" is not a file-transfer request";
        s.reply = Refusal(channel, s.problem);
        return s;
    }
    // The module's answer stays in s.reply whether or not a file is found; an empty s.file
    // together with a problem text marks the failure.
    s.reply = Request(channel, application, request);
    if (s.reply.kind != cslink::ReplyKind::Text || s.reply.data.empty()) {
        s.problem = "the module named no file to send";
        return s;
    }
    SendableFile file = ResolveSendable(s.reply.data);
    if (!file.file) {
        s.problem = file.problem;
        Note(channel, "download refused: " + s.problem);
        return s;
    }
    s.file = std::move(file.file);
    return s;
}

// ---- uploads -----------------------------------------------------------------------------
Upload::~Upload() {
    // An upload dropped before Finish, for instance because the line was lost, takes its temporary
    // file with it. The destination has not been touched by then.
    if (file_) std::fclose(file_);
    if (!finished_ && !temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

// A failure is final: each later call returns false without writing, and Finish reports the first
// cause.
bool Upload::Write(std::string_view bytes) {
    if (failed_ || finished_) return false;
    // Checked before anything is written. With 100 bytes announced and 90 received, a piece of 10
    // is accepted, while a piece of 11 is refused whole and not cut to fit.
    if (received_ + bytes.size() > expected_) {
        failed_ = true;
        failure_ = cslink::Outcome::WriteMayBeIncomplete;
        Note(channel_, "upload to " + destination_.filename().string() + ": more bytes than the " +
                           std::to_string(expected_) + " announced");
        return false;
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        failed_ = true;
        failure_ = cslink::Outcome::WriteDeniedIoError;
        Note(channel_, "upload to " + destination_.filename().string() + ": write error");
        return false;
    }
    received_ += bytes.size();
    return true;
}

Upload::Result Upload::Finish(bool complete) {
    Result result{cslink::Outcome::WriteOk, {}};
    // Only the first call does any work. A second one must not touch the closed file or tell the
    // module again that its upload ended.
    if (finished_) {
        result.outcome = cslink::Outcome::RequestAborted;
        return result;
    }
    finished_ = true;
    std::error_code ec;
    // The order decides which cause is reported: a failed write comes before an aborted transfer,
    // and that before a byte count that falls short.
    if (failed_) result.outcome = failure_;
    else if (!complete) result.outcome = cslink::Outcome::RequestAborted;
    else if (received_ != expected_) result.outcome = cslink::Outcome::WriteMayBeIncomplete;
    if (result.outcome == cslink::Outcome::WriteOk) {
        // The data must be on disk before the rename: after a crash, the destination could
        // otherwise be the new name with incomplete contents.
        bool written = std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
        // fclose stands on the left so that it runs even when flushing failed. Its own error
        // counts too, since it can report a write that did not succeed.
        written = std::fclose(file_) == 0 && written;
        file_ = nullptr;
        // The temporary file lies in the destination's own folder, so the rename stays within one
        // directory and replaces an existing file in one step.
        if (written) fs::rename(temporary_, destination_, ec);
        if (!written || ec) {
            result.outcome = cslink::Outcome::WriteDeniedIoError;
            Note(channel_, "upload to " + destination_.filename().string() + ": cannot store it");
        }
    }
    if (result.outcome != cslink::Outcome::WriteOk) {
        // The file it was meant to replace stays as it was.
        if (file_) std::fclose(file_);
        file_ = nullptr;
        fs::remove(temporary_, ec);
        Note(channel_, "upload to " + destination_.filename().string() + " failed after " + std::to_string(received_) +
                           " of " + std::to_string(expected_) + " bytes");
    }
    // The module is told of success and failure alike, but only while the caller is still online.
    // It is looked up again by name because the upload holds no index.
    int module = FindApplication(application_);
    if (module >= 0 && ValidChannel(channel_) && ChannelAt(channel_).online) {
        ClientAppDescriptor* d = Modules()[static_cast<size_t>(module)].clientApp;
        if (d->transferEnd) {
            Call call;
            call.uploadSucceeded = result.outcome == cslink::Outcome::WriteOk ? 1 : 0;
            result.reply = RunRoutine(channel_, module, call, [&] { return d->transferEnd(); });
            DeliverQueued();
        }
    }
    return result;
}

UploadStart Announce(int channel, std::string_view application, std::string_view name, const cslink::Item& item,
                     uint64_t expectedSize) {
    UploadStart s;
    Call call;
    // The module's packet routine runs first, because it is what names the destination, through
    // HostReceiveFileAs. The checks below come after it, so a refusal here does not undo anything
    // the routine did.
    s.reply = DispatchPacket(channel, application, name, item, call);
    DeliverQueued();
    if (call.receivePath.empty()) {
        s.problem = "the module named no destination for \"" + std::string(name) + "\"";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    if (expectedSize > kUploadLimit) {
        s.problem = "an upload of " + std::to_string(expectedSize) + " bytes is over the limit";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    auto path = ResolveHostPath(call.receivePath);
    std::error_code ec;
    if (!path) {  // ResolveHostPath keeps it inside the host directory
        s.problem = "the destination \"" + call.receivePath.substr(0, 80) + "\" is outside the host directory";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    // Missing folders are not created; the sender gets the outcome for a destination that was not
    // found.
    if (!fs::is_directory(path->parent_path(), ec)) {
        s.refusal = cslink::Outcome::WriteDeniedNotFound;
        s.problem = "no folder for \"" + call.receivePath.substr(0, 80) + "\"";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    if (fs::is_directory(*path, ec)) {
        s.problem = "the destination \"" + call.receivePath.substr(0, 80) + "\" is a folder";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    std::unique_ptr<Upload> u(new Upload);
    u->channel_ = channel;
    u->application_ = std::string(application);
    u->destination_ = *path;
    u->expected_ = expectedSize;
    // REPORT.TXT on channel 3 with serial 7 becomes ".REPORT.TXT.upload-3-7". The serial keeps two
    // uploads to the same destination apart within one run. IsUploadLeftover reads this form, so
    // the two must change together.
    u->temporary_ = path->parent_path() / (std::string(".") + path->filename().string() + std::string(kUploadMark) +
                                           std::to_string(channel) + "-" + std::to_string(++g_uploadCounter));
    u->file_ = std::fopen(u->temporary_.c_str(), "wb");
    if (!u->file_) {
        // Nothing was created, so the destructor must find no name to remove.
        u->temporary_.clear();
        s.refusal = cslink::Outcome::WriteDeniedIoError;
        s.problem = "cannot write beside \"" + call.receivePath.substr(0, 80) + "\"";
        Note(channel, "upload refused: " + s.problem);
        return s;
    }
    s.upload = std::move(u);
    return s;
}

// An upload in progress has a name of the same form, so this may run only while none is open.
// Returns how many files were removed.
int RemoveStaleUploads() {
    int removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(HostDirectory(), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Separate error codes for each file: a failure on one of them must not end the walk,
        // which stops when `ec` is set.
        std::error_code kind;
        // is_regular_file follows links, so links are sorted out first and neither they nor their
        // targets are removed.
        if (it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
        if (!IsUploadLeftover(it->path().filename().string())) continue;
        std::error_code gone;
        if (fs::remove(it->path(), gone)) {
            ++removed;
            Log("removed " + fs::relative(it->path(), HostDirectory(), gone).string() +
                ", what an upload that never ended had received");
        }
    }
    return removed;
}

void ResetClients() {
    for (int i = 0; i < HostChannelCount; ++i) ChannelAt(i).notices.clear();
    g_call = nullptr;
}

// RunRoutineInto restores g_call only when the routine returns to it. Where control leaves a
// routine any other way, the pointer would go on naming a Call whose stack frame is gone.
void AbandonCall() { g_call = nullptr; }

}  // namespace tessera::client

using tessera::client::g_call;

extern "C" {

const char* HostPacketText(const void* item) {
    const auto* i = static_cast<const HostClientItem*>(item);
    return i && i->text ? i->text : "";
}

int HostClientReply(const char* name, const void* data, int length, const PacketLayout* layout) {
    if (!g_call) {
        tessera::Log("HostClientReply outside a client routine: ignored");
        return HostClientDefault;
    }
    int channel = HostCurrentChannel;
    if (g_call->replied || g_call->refused) {
        tessera::client::Note(channel, "a second reply from one routine was ignored");
        // Not HostClientDefault: a routine that hands this value back as its own result would then
        // throw away the first answer, which is meant to stand.
        return 1;
    }
    // Written in place: a refused reply is answered by default, whatever
    // the reply holds by then.
    cslink::ReplyBody& r = *g_call->reply;
    const char* bytes = static_cast<const char*>(data);
    // A negative length or a missing layout makes the reply a text, otherwise it is a record. A
    // text ends at its first zero byte even when a length is given: "abc", a zero and six more
    // bytes with length 10 are sent as 3 bytes.
    if (length < 0 || !layout) {
        // One byte beyond the bound is enough to tell that a text is too long, without running
        // through the rest of it.
        size_t n = !bytes ? 0 : length < 0 ? strnlen(bytes, tessera::client::kMaxReply + 1) : strnlen(bytes, static_cast<size_t>(length));
        if (n > tessera::client::kMaxReply) {
            tessera::client::Note(channel, "a text reply over " + std::to_string(tessera::client::kMaxReply) + " bytes was refused");
            g_call->refused = true;
            return HostClientDefault;
        }
        tessera::client::Answer(r, cslink::ReplyKind::Text);
        r.data.assign(bytes ? bytes : "", n);
    } else {
        tessera::client::Answer(r, cslink::ReplyKind::Record);
        if (name) r.name.assign(name, strnlen(name, tessera::client::kMaxName));
        cslink::LayoutFromRows(reinterpret_cast<const cslink::LayoutRow*>(layout), r.layout);
        // The size is tested first, so an oversized record is refused without its rows being
        // checked. A record keeps all its `length` bytes, zeros included.
        std::string problem = static_cast<size_t>(length) > tessera::client::kMaxReply
                                  ? "it is too long"
                                  : tessera::client::ReplyLayoutProblem(r.layout, static_cast<size_t>(length));
        if (!problem.empty() || (length > 0 && !bytes)) {
            tessera::client::Note(channel, "a record reply of " + std::to_string(length) + " bytes was refused: " +
                                               (problem.empty() ? "no data" : problem));
            g_call->refused = true;
            return HostClientDefault;
        }
        r.data.assign(bytes ? bytes : "", static_cast<size_t>(length));
    }
    g_call->replied = true;
    return 1;
}

int HostClientStatus(int code, int length, const char* text, int reserved1, int reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (!g_call) {
        tessera::Log("HostClientStatus outside a client routine: ignored");
        return HostClientDefault;
    }
    if (g_call->replied || g_call->refused) {
        tessera::client::Note(HostCurrentChannel, "a second reply from one routine was ignored");
        return 1;
    }
    // Built apart and moved in as a whole, so the name and layout of an earlier packet in the same
    // storage do not remain beside the status.
    cslink::ReplyBody r;
    r.kind = cslink::ReplyKind::Status;
    r.code = code;
    size_t bound = length < 0 ? tessera::client::kMaxReply + 1 : static_cast<size_t>(length);
    size_t n = text ? strnlen(text, bound) : 0;
    if (n > tessera::client::kMaxReply) {
        tessera::client::Note(HostCurrentChannel, "a status reply over the bound was refused");
        g_call->refused = true;
        return HostClientDefault;
    }
    r.data.assign(text ? text : "", n);
    *g_call->reply = std::move(r);
    g_call->replied = true;
    return 1;
}

void HostClientNotice(const char* text, const char* application, const char* extra) {
    if (!g_call || !g_call->logonHook) {
        tessera::Log("HostClientNotice outside a client logon hook: ignored");
        return;
    }
    // The first answer of a hook counts, and a HostClientNoNotice before it also closes the
    // matter.
    if (g_call->noticeAnswered) return;
    g_call->noticeAnswered = true;
    // Each text is copied, up to 4096 bytes, so the module may reuse its buffers; null becomes an
    // empty string.
    auto bounded = [](const char* s) { return s ? std::string(s, strnlen(s, 4096)) : std::string(); };
    g_call->notice = tessera::client::Notice{bounded(text), bounded(application), bounded(extra)};
}

void HostClientNoNotice(const char* text) {
    (void)text;
    if (!g_call || !g_call->logonHook) {
        tessera::Log("HostClientNoNotice outside a client logon hook: ignored");
        return;
    }
    // This stops later notices from the same hook but does not withdraw one already given.
    g_call->noticeAnswered = true;
}

void HostReceiveFileAs(const char* dosPath) {
    if (!g_call) {
        tessera::Log("HostReceiveFileAs outside a client routine: ignored");
        return;
    }
    // Only noted here; Announce checks the path and opens the file once the routine has returned.
    // The last call wins, and null or an empty name takes the destination back. Names are cut at
    // 255 bytes.
    g_call->receivePath = dosPath ? std::string(dosPath, strnlen(dosPath, 255)) : std::string();
}

int HostUploadSucceeded(void) { return g_call && g_call->uploadSucceeded > 0 ? 1 : 0; }

}  // extern "C"
