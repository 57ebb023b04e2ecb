// Terminal file transfers.  A module's dialogue asks for one and waits; the
// host runs it after the call returns, through the transport, and tells the
// module's event routine how it goes.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/downloads.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>
#include <tessera/text.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

extern "C" {
char HostTransferText[256];
char HostSendAsName[13];
// Carries a path both ways: the host fills it before event 10, and empties it before event 5 of an
// upload to read the routine's answer from it.
char HostReceivedFilePath[256];
HostUploadInfo* HostUploadDescriptor = nullptr;
HostSendDescriptor* HostCurrentSend = nullptr;
}

namespace tessera {
namespace {

using Job = TransferJob;

Transport g_transport;
// Raised before use, so the first serial is 1 and 0 can mean that the channel has no host send.
uint64_t g_hostSendSerial = 0;
// Channels whose module asked for a transfer that has not started yet.
// Asked after every event: a board of thousands of callers would otherwise
// look at every channel each time.  An entry whose call ended is dropped
// when it is next met.
std::set<int> g_toStart;

Job* JobOf(int channel) {
    if (!ValidChannel(channel)) return nullptr;
    auto& job = ChannelAt(channel).transfer;
    return job ? &*job : nullptr;
}

// Makes the channel and its module current and points the shared descriptors at this job, so that
// the routine finds its own transfer there. A job without a routine answers 0.
int Event(int channel, Job& job, int event) {
    MakeCurrent(channel, job.module - 1);
    HostUploadDescriptor = &job.info;
    HostCurrentSend = job.upload ? nullptr : &job.send;
    int r = job.event ? job.event(event) : 0;
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
    return r;
}

// Takes the job out of the channel before event 8, so that the routine may already ask for its
// next transfer there. The copy keeps the job alive for that last event.
void Finish(int channel) {
    if (!JobOf(channel)) return;
    auto& running = ChannelAt(channel).transfer;
    Job job = *running;
    running.reset();
    Event(channel, job, 8);
}

// The name a module offers, as the caller's screen may show it.
std::string SafeShown(const std::string& name) {
    std::string out;
    for (char c : name) out += isprint(static_cast<unsigned char>(c)) ? c : '?';
    return out;
}

std::string Trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// `job` lives in the channel, so Finish ends it: nothing may use the reference after that call.
// Unless the download is refused here, its outcome comes through the transport's callback.
void StartDownload(int channel, Job& job) {
    Event(channel, job, 1);
    Event(channel, job, 5);
    // Read only after events 1 and 5, since the routine can write the path there while handling
    // them.
    SendableFile file = ResolveSendable(Trimmed(HostTransferText));
    std::string name = HostSendAsName[0] ? HostSendAsName : job.send.fileName;
    if (!file.file || !g_transport.send) {
        Log("download on channel " + std::to_string(channel) + " refused: " +
            (file.file ? std::string("no transfer service") : file.problem));
        // Told in his words; the reason stays in the log.
        MakeCurrent(channel, job.module - 1);
        HostPrint("%s", Format(TermText(prime::XFERFAIL), SafeShown(name).c_str()).c_str());
        Event(channel, job, 7);
        Finish(channel);
        return;
    }
    // Captures the channel number and not the job, which may be gone when the outcome arrives; it
    // is looked up again then.
    g_transport.send(channel, file.file, name, [channel](const TransferOutcome& outcome) {
        Job* job = JobOf(channel);
        if (!job) return;
        Event(channel, *job, outcome.ok ? 6 : 7);
        Finish(channel);
    });
}

void StartUpload(int channel, Job& job) {
    bool mayNameBoardFile = false;
    // The key look-up answers for the current user, so the channel must be made current first.
    MakeCurrent(channel, job.module - 1);
    mayNameBoardFile = HostUserHasKey("SYSOP");
    if (!g_transport.receive) {
        Event(channel, job, 7);
        Finish(channel);
        return;
    }
    g_transport.receive(channel, job.name, mayNameBoardFile, [channel](const TransferOutcome& outcome) {
        if (!JobOf(channel)) return;
        Job& job = *JobOf(channel);
        std::error_code ec;
        if (outcome.ok && !outcome.boardPath.empty()) {
            HostCopyBounded(HostReceivedFilePath, outcome.boardPath.c_str(), sizeof HostReceivedFilePath);
            Event(channel, job, 10);
        } else if (outcome.ok) {
            // Emptied first, so that a path left by an earlier upload is not taken for this
            // routine's answer.
            HostReceivedFilePath[0] = '\0';
            Event(channel, job, 5);
            auto target = ResolveHostPath(HostReceivedFilePath);
            bool stored = target && !std::filesystem::is_directory(*target, ec);
            if (stored) {
                std::filesystem::create_directories(target->parent_path(), ec);
                std::filesystem::rename(outcome.receivedFile, *target, ec);
                // A rename cannot cross file systems, so its failure leads to a copy, and the
                // copy's result in `ec` then decides between events 6 and 7.
                if (ec) {
                    std::filesystem::copy_file(outcome.receivedFile, *target,
                                               std::filesystem::copy_options::overwrite_existing, ec);
                    std::filesystem::remove(outcome.receivedFile);
                }
                stored = !ec;
            }
            Event(channel, job, stored ? 6 : 7);
        } else {
            Event(channel, job, 7);
        }
        // Clears up after a refused or failed store; after a successful rename the file is gone
        // and this does nothing.
        if (!outcome.receivedFile.empty()) std::filesystem::remove(outcome.receivedFile, ec);
        Finish(channel);
    });
}

}  // namespace

void SetTransport(Transport transport) { g_transport = std::move(transport); }

bool Transferring(int channel) {
    return ValidChannel(channel) && (ChannelAt(channel).transfer || ChannelAt(channel).hostSend != 0);
}

// Ok means only that the send was handed to the transport; how it ended comes through `done`. That
// is not called when the channel's serial has changed, as after ResetServices.
base::Status HostSendFile(int channel, const std::string& path, const std::string& name, TransferDone done) {
    if (!ValidChannel(channel)) return base::Status::InvalidArgument("no channel " + std::to_string(channel));
    if (Transferring(channel)) return base::Status::Busy("channel " + std::to_string(channel) + " has a transfer running");
    if (!g_transport.send) return base::Status::Refused("this host sends no files");
    auto file = OpenOwnFile(path);
    if (!file) return base::Status::IOError(path + ": " + strerror(errno));
    uint64_t serial = ++g_hostSendSerial;
    // Set before the transport is called, so that an outcome reported before that call returns
    // still matches.
    ChannelAt(channel).hostSend = serial;
    g_transport.send(channel, file, name, [channel, serial, done = std::move(done)](const TransferOutcome& outcome) {
        if (!ValidChannel(channel) || ChannelAt(channel).hostSend != serial) return;  // he left meanwhile
        // Cleared first, so that `done` may start another send on this channel.
        ChannelAt(channel).hostSend = 0;
        if (done) done(outcome);
    });
    return base::Status::Ok();
}

base::Result<std::filesystem::path> MakePrivateDirectory() {
    namespace fs = std::filesystem;
    fs::path temp = HostDirectory() / "TEMP";
    if (mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) return base::Status::IOError(temp.string() + ": " + strerror(errno));
    // mkdtemp writes the final name over the X's, so the string must be writable and is the result
    // afterwards.
    std::string pattern = (temp / "xfer-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return base::Status::IOError(pattern + ": " + strerror(errno));  // mkdtemp makes it 0700
    return fs::path(pattern);
}

// Drops transfers without event 8. The serial counter goes on, so a late outcome of an old host
// send cannot match a new one.
void ResetServices() {
    for (int i = 0; i < HostChannelCount; ++i) {
        ChannelAt(i).downloadBegun.reset();
        ChannelAt(i).transfer.reset();
        ChannelAt(i).hostSend = 0;
    }
    g_toStart.clear();
    g_transport = {};
    ResetEditor();
    CloseMail();
}

bool TransfersToStart() {
    for (auto it = g_toStart.begin(); it != g_toStart.end();) {
        if (Job* job = JobOf(*it); job && !job->started) return true;
        it = g_toStart.erase(it);
    }
    return false;
}

void RunPendingTransfers() {
    // The lowest channel first; one a pass, as jobs may have started or
    // ended meanwhile.
    while (!g_toStart.empty()) {
        int ch = *g_toStart.begin();
        // Taken out before the start, because event 8 may run inside it and put the channel in
        // again for a new transfer.
        g_toStart.erase(g_toStart.begin());
        Job* job = JobOf(ch);
        if (!job || job->started) continue;
        job->started = true;
        if (job->upload) StartUpload(ch, *job);
        else StartDownload(ch, *job);
        break;
    }
}

}  // namespace tessera

extern "C" {

// Gives the module a blank descriptor to fill in before HostDownloadStart; the channel owns it,
// and another call clears it. Null when a transfer is running or the host cannot send.
HostSendDescriptor* HostDownloadBegin(void) {
    int channel = HostCurrentChannel;
    if (!tessera::ValidChannel(channel) || tessera::Transferring(channel) || !tessera::g_transport.send) return nullptr;
    auto& begun = tessera::ChannelAt(channel).downloadBegun;
    begun = HostSendDescriptor{};
    return &*begun;
}

// Queues the download and returns 1, or 0 without a begun descriptor or with a transfer running.
// No event runs here; they start with RunPendingTransfers.
int HostDownloadStart(const char* text) {
    (void)text;  // "?": offer the caller the protocols the board has
    int channel = HostCurrentChannel;
    if (!tessera::ValidChannel(channel) || !tessera::ChannelAt(channel).downloadBegun || tessera::Transferring(channel)) return 0;
    tessera::Job job;
    job.send = *tessera::ChannelAt(channel).downloadBegun;
    job.event = job.send.event;
    job.module = tessera::ChannelAt(channel).user.moduleState;
    tessera::ChannelAt(channel).downloadBegun.reset();
    tessera::ChannelAt(channel).user.moduleState = 0;  // with the transfer now
    tessera::ChannelAt(channel).transfer = job;
    tessera::g_toStart.insert(channel);
    return 1;
}

int HostStartUpload(const char* fileName, const char* text, HostTransferEvent event) {
    (void)text;
    int channel = HostCurrentChannel;
    if (!tessera::ValidChannel(channel) || tessera::Transferring(channel) || !event) return 0;
    tessera::Job job;
    job.upload = true;
    job.event = event;
    job.name = fileName ? fileName : "";
    job.module = tessera::ChannelAt(channel).user.moduleState;
    tessera::ChannelAt(channel).user.moduleState = 0;
    auto& stored = tessera::ChannelAt(channel).transfer;
    stored = job;
    tessera::g_toStart.insert(channel);
    // Points at the channel's stored copy, because the local job ends with this call.
    HostUploadDescriptor = &stored->info;
    return 1;
}

void HostTransferEventDone(void) {}

}  // extern "C"
