// One caller's whole state in the host: a Channel, and the table of them.
//
// Who owns what: the host owns one Channel for each line the board has (the
// table, made by SetChannelCount); a Channel owns everything its caller
// has started: the menu's dialogue and a mail draft, the line editor's
// session, the file transfer waiting or running, the host's own download,
// what the client/server logon gave him.  Nobody else keeps a table by
// channel number: a part belongs here, or it is no caller's.
//
// What outlives what: Hangup ends the call, and with it every part above;
// it is the only place that does (Connect starts from nothing as well, for
// a channel whose last call was never hung up).  The account, the module
// areas and the channel number outlive the hang-up, because the logoff
// round that follows it still runs for him; the areas go back when the line
// itself is released (FreeChannel), the account with the next Connect.  A
// server line (telnet, SSH, the client port) holds a channel number
// (HoldChannel), never the Channel itself, and frees the number after the
// hang-up.  A routine running for the caller never ends his call itself: it
// asks for the logoff, and the line ends the call once that routine has
// returned.
//
// His terminal (its codec, the pager, the character set his lines come in,
// the line being typed) is the line's, not the Channel's: it is there
// before the call, at the login prompt, and the last text after the hang-up
// still goes out through it.
#pragma once

#include <host/host.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

struct Account {
    HostAccount record{};
    std::vector<std::string> keys;
};

// Where a channel's output goes: the telnet connection, the client link or
// the harness's capture.
using OutputSink = std::function<void(std::string_view text)>;

enum class MenuStep {
    Main, PageWhom, PageText, Mailbox, MailTransfer, MailTo, MailSubject, MailText,
    Settings, SetCharset, SetPaging, SetLines
};

// Where he is in the host's own menu.
struct MenuState {
    MenuStep step = MenuStep::Main;
    std::string pageTarget;
    std::vector<int64_t> mail;  // the mailbox as listed: number n is mail[n - 1]
    std::string mailTo, mailSubject;
};

// A text the line editor is filling for a module (or the menu's mail).
struct EditorSession {
    char* text = nullptr;
    unsigned maximum = 0;
    HostEditorCompletion completion = nullptr;
    int module = 0;  // the module whose dialogue started the edit
    std::vector<std::string> lines;
    size_t at = 0;   // index the next typed line goes to
};

// A terminal file transfer a module's dialogue asked for.
struct TransferJob {
    bool upload = false;
    bool started = false;
    int module = 0;  // 1-based module of the dialogue
    HostSendDescriptor send{};
    HostUploadInfo info{};
    std::string name;
    HostTransferEvent event = nullptr;
};

namespace client {
// What a module's client logon hook gave the caller to read.
struct Notice {
    std::string text, application, extra;
};
}  // namespace client

struct Channel {
    int number = 0;
    HostUser user{};
    Account account;
    bool held = false;                     // a line (telnet, the client port) has the channel
    bool online = false;
    std::vector<std::vector<char>> areas;  // one per module, its declared size; none until the channel is used
    std::vector<int> injected;             // statuses queued for delivery
    std::string rawInput;                  // characters not yet read as a line
    int inputLimit = 0;
    OutputSink sink;
    size_t outputPending = 0;              // bytes the sink has not sent yet
    int roundModule = -1;                  // module holding the caller in a logon/logoff round
    int roundKind = 0;                     // 0 none, SUPLON or SUPLOF

    std::optional<MenuState> menu;         // none: not in the host's menu
    // The text of a mail being written, which the line editor fills; kept
    // apart from the menu's state, which a reset may drop while he edits.
    std::unique_ptr<char[]> mailDraft;
    std::optional<EditorSession> editor;
    std::optional<HostSendDescriptor> downloadBegun;  // filled by his module before it starts the download
    std::optional<TransferJob> transfer;
    uint64_t hostSend = 0;                 // serial of the host's own download running, 0 for none
    std::vector<client::Notice> notices;   // given at his last client/server logon

    // The call is over: everything he started goes, nothing is told.
    void EndCall();
};

}  // namespace tessera
