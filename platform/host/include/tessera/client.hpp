// Client/server callers: logon with the modules' client logon hooks,
// requests and packets dispatched by application name to the registered
// ClientAppDescriptor routines, host-driven packet streams, downloads named
// by a request's text reply, and uploads announced by a packet.  No I/O of
// its own: the listener (client_listener.hpp) and the harness drive it.
//
// Every call runs module code on the host's thread, with the caller's
// channel made current; none of them may be called from inside a module
// routine.
#pragma once

#include <host/host.h>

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

using Layout = std::vector<PacketLayout>;

// What a request or packet carries beside its text.
struct Item {
    enum Kind { None, Record, Text } kind = None;
    std::string data;   // records: this machine's byte order (the link converts)
    Layout layout;      // records: as the sender described them; empty: none given
};

// What a routine answered.  Records hold the module's own bytes and layout.
struct Reply {
    enum Kind { Text, Record, Status, Default, None } kind = None;
    std::string name;
    std::string data;
    Layout layout;
    int code = 0;
    std::string refusal;  // Default given by the host (bad input, unknown application): why
};

struct Notice {
    std::string text, application, extra;
};

// ---- logon and logoff ------------------------------------------------------
// Runs the logon round for a caller already Connect()ed to the channel, with
// HOST_USER_CLIENT set in his flags, then every module's client logon hook.
void Logon(int channel, std::string_view userId);
// The notices given at the channel's last logon (none: empty).
const std::vector<Notice>& Notices(int channel);
// The caller left: hang-up, logoff round, hang-up; the channel is free.
void Leave(int channel);

// ---- requests and packets ------------------------------------------------------
Reply Request(int channel, std::string_view application, std::string_view text, const Item& item = {});
Reply Packet(int channel, std::string_view application, std::string_view name, const Item& item);

// Whether a module registered the application (HostRegisterClientApp).
bool ApplicationRegistered(std::string_view application);

// The layout registered for a packet (HostRegisterClientPacket); empty
// when none is.
Layout RegisteredPacketLayout(std::string_view application, std::string_view name);

// A stream driven by the host: each record reply's name is the next
// request, until the default answer, a reply that names no next request,
// or `limit` packets (1 to 999).  onPacket gets the request each packet
// answers.
enum class StreamEnd { DefaultAnswer, Limit, NoContinuation };
StreamEnd Stream(int channel, std::string_view application, std::string_view text, int limit,
                 const std::function<void(const std::string& request, const Reply& packet)>& onPacket);

// ---- downloads -----------------------------------------------------------------
// "(f=\"LOCALPATH\")REQUEST": true with both parts when text has the form.
bool SplitDownload(std::string_view text, std::string* localPath, std::string* request);
struct DownloadSource {
    Reply reply;                           // the module's answer
    std::optional<std::filesystem::path> file;  // the board's file, when there is one to send
    std::string problem;                   // why there is none
};
// Dispatches the request; a text reply naming an existing regular file
// inside the host directory is the file to send.
DownloadSource ResolveDownload(int channel, std::string_view application, std::string_view request);

// ---- uploads -------------------------------------------------------------------
enum class UploadOutcome { Ok, Incomplete, Denied, DeniedNotFound, DeniedIoError, Aborted };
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
        UploadOutcome outcome;
        Reply reply;  // the application's third routine, called with the outcome
    };
    // complete: the sender says everything was sent.  Renames into place
    // when every announced byte arrived, then calls the third routine.
    Result Finish(bool complete);
    const std::filesystem::path& destination() const { return destination_; }
    uint64_t received() const { return received_; }

private:
    friend UploadStart Announce(int, std::string_view, std::string_view, const Item&, uint64_t);
    Upload() = default;
    int channel_ = 0;
    int module_ = -1;
    std::string application_;
    std::filesystem::path destination_, temporary_;
    std::FILE* file_ = nullptr;
    uint64_t expected_ = 0, received_ = 0;
    bool failed_ = false, finished_ = false;
    UploadOutcome failure_ = UploadOutcome::DeniedIoError;
};

struct UploadStart {
    Reply reply;                      // the announcement packet's own answer
    std::unique_ptr<Upload> upload;   // null: nothing is received
    UploadOutcome refusal = UploadOutcome::Denied;  // when null
    std::string problem;
};
// Dispatches the announcement packet; when its routine named a destination
// with HostReceiveFileAs (inside the host directory), the upload is ready.
// expectedSize: the bytes the sender announced; over `limit` it is refused.
UploadStart Announce(int channel, std::string_view application, std::string_view name, const Item& item,
                     uint64_t expectedSize);
inline constexpr uint64_t kUploadLimit = 256ull << 20;

// Forgets per-channel state (the harness between tests).
void ResetClients();
// A fatal stop unwound a routine: the call in progress is forgotten.
void AbandonCall();

}  // namespace tessera::client
