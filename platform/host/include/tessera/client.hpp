// Client/server callers: logon with the modules' client logon hooks,
// requests and packets dispatched by application name to the registered
// ClientAppDescriptor routines, host-driven packet streams, downloads named
// by a request's text reply, and uploads announced by a packet.  No I/O of
// its own: the server's client/server port and the harness drive it.
//
// Every call runs module code on the host's thread, with the caller's
// channel made current; none of them may be called from inside a module
// routine.
#pragma once

#include <host/host.h>
#include <tessera/channel.hpp>
#include <tessera/downloads.hpp>

#include <cslink/layout.hpp>
#include <cslink/wire.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::client {

// Items, replies and layouts are the wire's own (cslink): a record in them
// holds this machine's byte order on this side of the port, which turns
// its fields into the wire's.  A reply's kind None is a routine that did
// not answer.  An item's kind File is no request's: uploads are announced.

// ---- logon and logoff ------------------------------------------------------
// Runs the logon round for a caller already Connect()ed to the channel, with
// HOST_USER_CLIENT set in his flags, then every module's client logon hook.
void Logon(int channel, std::string_view userId);
// The notices given at the channel's last logon (none: empty).
const std::vector<Notice>& Notices(int channel);
// The caller left: hang-up, logoff round, hang-up; the channel is free.
void Leave(int channel);

// ---- requests and packets ------------------------------------------------------
cslink::ReplyBody Request(int channel, std::string_view application, std::string_view text, const cslink::Item& item = {});
cslink::ReplyBody Packet(int channel, std::string_view application, std::string_view name, const cslink::Item& item);

// Whether a module registered the application (HostRegisterClientApp).
bool ApplicationRegistered(std::string_view application);

// The layout registered for a packet (HostRegisterClientPacket); empty
// when none is.
cslink::Layout RegisteredPacketLayout(std::string_view application, std::string_view name);

// A stream driven by the host: each record reply's name is the next
// request, until the default answer, a reply that names no next request,
// or `limit` packets (1 to 999).  onPacket gets the request each packet
// answers.
enum class StreamEnd { DefaultAnswer, Limit, NoContinuation };
StreamEnd Stream(int channel, std::string_view application, std::string_view text, int limit,
                 const std::function<void(const std::string& request, const cslink::ReplyBody& packet)>& onPacket);

// ---- downloads -----------------------------------------------------------------
struct DownloadSource {
    cslink::ReplyBody reply;               // the module's answer
    std::shared_ptr<const OpenedFile> file;  // the board's file, when there is one to send
    std::string problem;                   // why there is none
};
// Requests that move a file begin "sauf:" (in any case); only they are
// downloads.
bool IsFileTransfer(std::string_view request);
// Dispatches a file-transfer request; a text reply naming a file the host
// may send (downloads.hpp) is the file to send.  Any other request is
// refused without being dispatched.
DownloadSource ResolveDownload(int channel, std::string_view application, std::string_view request);

// ---- uploads -------------------------------------------------------------------
struct UploadStart;

// An upload in progress: what arrives goes to a temporary file beside the
// destination; only a complete upload is renamed over it.  Destroying an
// unfinished upload discards what arrived.
class Upload {
public:
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    // False (and the upload is failed) on a write error or more bytes than
    // were announced.
    bool Write(std::string_view bytes);
    struct Result {
        cslink::Outcome outcome;
        cslink::ReplyBody reply;  // the application's third routine, called with the outcome
    };
    // complete: the sender says everything was sent.  Renames into place
    // when every announced byte arrived, then calls the third routine.
    Result Finish(bool complete);
    const std::filesystem::path& destination() const { return destination_; }
    uint64_t received() const { return received_; }

private:
    friend UploadStart Announce(int, std::string_view, std::string_view, const cslink::Item&, uint64_t);
    Upload() = default;
    int channel_ = 0;
    std::string application_;
    std::filesystem::path destination_, temporary_;
    std::FILE* file_ = nullptr;
    uint64_t expected_ = 0, received_ = 0;
    bool failed_ = false, finished_ = false;
    cslink::Outcome failure_ = cslink::Outcome::WriteDeniedIoError;
};

struct UploadStart {
    cslink::ReplyBody reply;          // the announcement packet's own answer
    std::unique_ptr<Upload> upload;   // null: nothing is received
    cslink::Outcome refusal = cslink::Outcome::WriteDenied;  // when null
    std::string problem;
};
// Dispatches the announcement packet; when its routine named a destination
// with HostReceiveFileAs (inside the host directory), the upload is ready.
// expectedSize: the bytes the sender announced; over `limit` it is refused.
UploadStart Announce(int channel, std::string_view application, std::string_view name, const cslink::Item& item,
                     uint64_t expectedSize);
inline constexpr uint64_t kUploadLimit = 256ull << 20;

// Removes, anywhere in the host directory, the temporary files of uploads
// that never ended (the host stopped while they ran); the files they were
// meant to replace stay as they were.  Only while no upload can run, that
// is before the board takes callers.  Each removal is logged; the count.
int RemoveStaleUploads();

// Forgets per-channel state (the harness between tests).
void ResetClients();
// A fatal stop unwound a routine: the call in progress is forgotten.
void AbandonCall();

}  // namespace tessera::client
