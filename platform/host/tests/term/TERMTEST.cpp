// A test module for the terminal host: an inject routine that behaves as
// the framework's base one (send the buffer to HostOtherUser, after-inject,
// set his flag 2), a small two-step dialogue kept in the channel area, the
// host's services as a module's dialogue uses them (the editor, downloads,
// uploads, an e-mail copy sent at once or step by step), and routines that
// leave a trace in TERMTEST.LOG so that a test can see them run.
#include <host/host.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Area {
    // The mail library's work space leads the area, as a module's does.
    unsigned char mailWork[MAIL_WORKSPACE_SIZE];
    char mailHeader[MAIL_HEADER_SIZE];
    char mailAttachment[64];
    int mailSteps;   // steps of the stepwise send so far; 0 when none runs
    int asking;      // 1 while the dialogue waits for the name
    char text[121];  // what the editor works on
    char file[64];   // the file of the transfer under way
};

int g_module = 0;
// Lines of other callers handled while a stepwise send was under way.
int g_sendingChannel = -1;
// The caller a "later" reminder is for, once its routine runs; -1 for none.
int g_laterChannel = -1;
constexpr int kLaterStatus = 77;
int g_othersServed = 0;

void Trace(const char* what);

// The editor's result, one line: "|" where the text has its line breaks.
int EditDone(int abandoned) {
    Area* area = static_cast<Area*>(HostChannelArea);
    HostCurrentUser->moduleState = static_cast<uint8_t>(g_module);
    std::string shown = area->text;
    for (auto& c : shown)
        if (c == '\r') c = '|';
    HostPrint("edit %s: [%s]\n", abandoned ? "abandoned" : "saved", shown.c_str());
    Trace(abandoned ? "edit-abandoned" : "edit-saved");
    return 1;
}

int DownloadEvent(int event) {
    Area* area = static_cast<Area*>(HostChannelArea);
    switch (event) {
    case 1:
        snprintf(HostTransferText, sizeof HostTransferText, "test file %s", area->file);
        return 0;
    case 5:
        HostCopyBounded(HostTransferText, area->file, sizeof HostTransferText);
        HostCopyBounded(HostSendAsName, HostCurrentSend->fileName, sizeof HostSendAsName);
        break;
    case 6: HostPrint("TermTest: sent.\n"); break;
    case 7: HostPrint("TermTest: not sent.\n"); break;
    case 8:
        HostCurrentUser->moduleState = static_cast<uint8_t>(g_module);
        HostPrint("TermTest: download over.\n");
        Trace("download-over");
        break;
    }
    HostTransferEventDone();
    return 1;
}

int UploadEvent(int event) {
    Area* area = static_cast<Area*>(HostChannelArea);
    switch (event) {
    case 5:
        snprintf(HostReceivedFilePath, sizeof HostReceivedFilePath, "RCVD\\%s", area->file);
        return 1;
    case 6: HostPrint("TermTest: received %s.\n", HostReceivedFilePath); break;
    case 7: HostPrint("TermTest: upload failed.\n"); break;
    case 10: HostPrint("TermTest: board file [%s].\n", HostReceivedFilePath); break;
    case 8:
        HostCurrentUser->moduleState = static_cast<uint8_t>(g_module);
        HostPrint("TermTest: upload over.\n");
        Trace("upload-over");
        return 1;
    }
    HostTransferEventDone();
    return 0;
}

// The header of "mail TO SUBJECT [ATTACHMENT]" (and of "smail"); false
// after telling the caller how the command goes.
bool MailHeader(char* header, std::string& attachment) {
    HostParseInput();
    if (HostInputWordCount < 3) {
        HostPrint("mail TO SUBJECT [FILE]\n");
        return false;
    }
    memset(header, 0, MAIL_HEADER_SIZE);
    HostCopyBounded(header + 18, HostCurrentAccount->userId, 256);
    HostCopyBounded(header + 274, HostInputWords[1], 256);
    HostCopyBounded(header + 530, HostInputWords[2], 51);
    attachment.clear();
    if (HostInputWordCount > 3) {
        attachment = HostInputWords[3];
        HostCopyBounded(header + 638, attachment.c_str(), 27);
        uint16_t flags = 0x00E0;
        memcpy(header + 665, &flags, 2);
    }
    return true;
}

// The text in the output buffer, where a module keeps it while it sends.
void PrintMailText() {
    HostClearOutput();
    HostPrint("\r%s", "First line of the mail.\rSecond line.");
}

// An e-mail copy with a two-line text, stored at once.
void Mail() {
    char header[MAIL_HEADER_SIZE];
    std::string path;
    if (!MailHeader(header, path)) return;
    PrintMailText();
    std::string text = HostOutputBuffer;
    HostClearOutput();
    HostPrint("mailed=%d\n", MailSendNow(header, text.c_str(), path.c_str()));
}

// One step of the stepwise send; between steps the module gives the host a
// cycle, with the output buffer emptied and the text printed again after it.
void MailStep() {
    Area* area = static_cast<Area*>(HostChannelArea);
    PrintMailText();
    ++area->mailSteps;
    int done = MailSendStep(area->mailWork, area->mailHeader, HostOutputBuffer, area->mailAttachment);
    HostClearOutput();
    if (!done) {
        ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_CYCLE);
        return;
    }
    HostPrint("mailed stepwise: %d steps, %d lines of others between\n", area->mailSteps, g_othersServed);
    area->mailSteps = 0;
    g_sendingChannel = -1;
}

// "smail TO SUBJECT [ATTACHMENT]": the same mail, sent step by step.
void MailStepwise() {
    Area* area = static_cast<Area*>(HostChannelArea);
    std::string path;
    if (!MailHeader(area->mailHeader, path)) return;
    HostCopyBounded(area->mailAttachment, path.c_str(), sizeof area->mailAttachment);
    MailBegin(area->mailWork);
    area->mailSteps = 0;
    g_sendingChannel = HostCurrentChannel;
    g_othersServed = 0;
    MailStep();
}

void Trace(const char* what) {
    FILE* f = HostFileOpen("TERMTEST.LOG", "a");
    if (!f) return;
    fprintf(f, "%s %s %d\n", what, HostCurrentAccount ? HostCurrentAccount->userId : "-", HostCurrentChannel);
    HostFileClose(f);
}

// "later": a second on, with nobody typing, a scheduled routine writes to
// the caller and queues a status for him that his module answers.
void Later() {
    if (g_laterChannel < 0) return;
    ChannelSendText(g_laterChannel, "reminder from the schedule\n");
    ChannelInjectStatus(g_laterChannel, kLaterStatus);
    g_laterChannel = -1;
}

int Logon() { return 0; }

int Input() {
    Area* area = static_cast<Area*>(HostChannelArea);
    HostRestoreInput();
    if (g_sendingChannel >= 0 && g_sendingChannel != HostCurrentChannel) ++g_othersServed;
    if (area->asking) {
        area->asking = 0;
        // Only a finished dialogue is stored.
        FILE* f = HostFileOpen("TERMTEST.DAT", "a");
        if (f) {
            fprintf(f, "%s=%s\n", HostCurrentAccount->userId, HostInputLine);
            HostFileClose(f);
        }
        HostPrint("Stored.\n");
        return 1;
    }
    if (HostInputLine[0] == '\0') {
        HostPrint("TermTest ready.\n");
        return 1;
    }
    if (HostSameText(HostInputLine, "x")) {
        HostPrint("TermTest: bye.\n");
        return 0;
    }
    if (HostSameText(HostInputLine, "flag")) {
        HostPrint("flag2=%u\n", (HostCurrentUser->flags & HOST_USER_INJECTED) ? 1u : 0u);
        HostCurrentUser->flags &= ~HOST_USER_INJECTED;
        return 1;
    }
    if (HostSameText(HostInputLine, "ask")) {
        area->asking = 1;
        HostPrint("Name? ");
        return 1;
    }
    if (HostSameText(HostInputLine, "edit") || HostSameText(HostInputLine, "editnew")) {
        bool fresh = HostSameText(HostInputLine, "editnew");
        if (fresh) area->text[0] = '\0';
        else if (!area->text[0]) HostCopyBounded(area->text, "first line\rsecond line", sizeof area->text);
        HostEditorHook(area->text, sizeof area->text - 1, EditDone, fresh ? 8 : 0);
        return 1;
    }
    if (HostStartsWith(HostInputLine, "get ") || HostStartsWith(HostInputLine, "put ")) {
        bool upload = HostInputLine[0] == 'p' || HostInputLine[0] == 'P';
        HostCopyBounded(area->file, HostInputLine + 4, sizeof area->file);
        int started = 0;
        if (upload) {
            started = HostStartUpload(area->file, "?", UploadEvent);
        } else if (HostSendDescriptor* send = HostDownloadBegin()) {
            HostCopyBounded(send->fileName, area->file, sizeof send->fileName);
            send->event = DownloadEvent;
            started = HostDownloadStart("?");
        }
        if (!started) HostPrint("TermTest: no transfer.\n");
        return 1;
    }
    if (HostStartsWith(HostInputLine, "mail ")) {
        Mail();
        return 1;
    }
    if (HostStartsWith(HostInputLine, "smail ")) {
        MailStepwise();
        return 1;
    }
    if (HostSameText(HostInputLine, "later")) {
        g_laterChannel = HostCurrentChannel;
        HostScheduleRoutine(1, Later);
        HostPrint("Later, then.\n");
        return 1;
    }
    if (HostStartsWith(HostInputLine, "lines ")) {
        // Long output, one numbered line after another, for the pager.
        int count = atoi(HostInputLine + 6);
        for (int i = 1; i <= count && i <= 500; ++i) HostPrint("line %03d\n", i);
        HostPrint("end of lines\n");
        return 1;
    }
    if (HostSameText(HostInputLine, "width")) {
        HostPrint("screen %ux%u\n", HostCurrentUser->screenWidth, HostCurrentUser->screenHeight);
        return 1;
    }
    HostPrint("heard [%s]\n", HostInputLine);
    return 1;
}

void Status() {
    Area* area = static_cast<Area*>(HostChannelArea);
    if (HostStatus == HOST_STATUS_CYCLE && area && area->mailSteps) MailStep();
    if (HostStatus == kLaterStatus) HostPrint("status %d answered\n", kLaterStatus);
}

int Inject() {
    ChannelSendText(HostOtherUser, HostOutputBuffer);
    ChannelAfterInject(HostOtherUser, 1);
    HostChannelRecord(HostOtherUser)->flags |= HOST_USER_INJECTED;
    return 1;
}

int Logoff() { return 0; }
void Hangup() {
    Area* area = static_cast<Area*>(HostChannelArea);
    Trace(area && area->asking ? "hangup-asking" : "hangup");
    if (area) area->asking = area->mailSteps = 0;
    if (g_sendingChannel == HostCurrentChannel) g_sendingChannel = -1;
    if (g_laterChannel == HostCurrentChannel) g_laterChannel = -1;
}
void Cleanup() { Trace("cleanup"); }
void Shutdown() { Trace("shutdown"); }

ModuleDescriptor g_descriptor = {"", Logon, Input, Status, Inject, Logoff, Hangup, Cleanup, nullptr, Shutdown};

}  // namespace

extern "C" __attribute__((visibility("default"))) int _INIT__TERMTEST() {
    HostCopyBounded(g_descriptor.name, HostModuleName("TERMTEST.MDF"), sizeof g_descriptor.name);
    HostDeclareChannelArea(sizeof(Area));
    g_module = HostRegisterModule(&g_descriptor);
    return 0;
}
