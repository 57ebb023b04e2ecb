// The host services a module's dialogue hands a caller to: the text editor,
// terminal file transfers and the mail store.  The session routes a
// caller's lines to the editor while he edits; transfers run through a
// transport (telnet's child processes on the server, the harness's staged
// files in tests), always after the host call that started them returns.
#pragma once

#include <base/status.hpp>
#include <tessera/downloads.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

// ---- editor --------------------------------------------------------------
bool Editing(int channel);
// Takes a caller's line while he edits; false when he does not.
bool EditorLine(int channel, std::string_view line);

// ---- transfers --------------------------------------------------------------
struct TransferOutcome {
    bool ok = false;
    std::string receivedFile;  // uploads: a temporary file holding what arrived
    std::string boardPath;     // uploads: the caller named a file the board holds
};
using TransferDone = std::function<void(const TransferOutcome&)>;
struct Transport {
    // Sends the opened file offered as name.
    std::function<void(int channel, std::shared_ptr<const OpenedFile> file, const std::string& name, TransferDone done)> send;
    // Receives one file offered as name.  mayNameBoardFile: the caller may
    // name a file already on the board instead.
    std::function<void(int channel, const std::string& name, bool mayNameBoardFile, TransferDone done)> receive;
};
void SetTransport(Transport transport);
// Starts the transfers that host calls asked for; the session calls this
// between deliveries.
void RunPendingTransfers();
bool TransfersToStart();
bool Transferring(int channel);
// A download the host itself offers (a mail's attachment), through the same
// transport; Busy when the channel has a transfer already, InvalidArgument
// for a channel without a caller, Refused when there is no transport.  done
// runs once, unless the caller leaves first.
base::Status HostSendFile(int channel, const std::string& path, const std::string& name, TransferDone done);
// A new directory only the board's user may enter (mode 0700), under the
// host directory's TEMP folder; an IOError naming it when it cannot be made.
base::Result<std::filesystem::path> MakePrivateDirectory();

// ---- mail ---------------------------------------------------------------------
struct StoredMail {
    int64_t id = 0;
    std::string from, to, subject, text, attachmentName, attachment;
    std::string created;
};
// A store that cannot be opened or read fails with IOError, never as an
// empty mailbox; MailById and DeleteMail say NotFound for a mail that is
// not there.
base::Result<std::vector<StoredMail>> MailFor(std::string_view userId);
base::Result<StoredMail> MailById(int64_t id);
base::Status DeleteMail(int64_t id);
base::Status MarkMailRead(int64_t id);
base::Result<bool> HasUnreadMail(std::string_view userId);
void CloseMail();
// From now on the mail is the shared store's (a board of several hosts),
// not TSSMAIL.DAT's; its tables are made when missing.
base::Status UseSharedMail(const std::string& address, const std::string& password);
// The statements that make an empty mail store (TSSMAIL.DAT).
const char* MailSchema();

void ResetEditor();
void ResetServices();

}  // namespace tessera
