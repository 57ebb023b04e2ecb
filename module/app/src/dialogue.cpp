// The pieces every terminal dialogue shares.
#include <app/dialogue.hpp>

#include <host/host.h>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace msg = talvo_msg;

// Gives the terminal commands their common tools: reading a typed line, finding and showing
// articles, pacing output, asking questions and sending an attached file. They work on the shared
// current record of ArticleFile, so a function that waits for input must put the position back or
// read the article again by number afterwards. OfferAttachment shows the whole pattern: it keeps
// the number, asks, reads the article again, then leaves the position in the send descriptor for
// DownloadEvent to use.
char* ChannelScratch() { return static_cast<char*>(HostChannelArea); }

// A reference into the channel area just past the first kMailSpaceSize bytes, not a copy. Writing
// more than that through ChannelScratch would overwrite this article.
Article& WorkingArticle() {
    return *reinterpret_cast<Article*>(static_cast<char*>(HostChannelArea) + kMailSpaceSize);
}

bool IsEditor() { return HostUserHasKey(EditorKey) || HostUserHasKey("SYSOP"); }

bool Flag2() { return (HostCurrentUser->flags & HOST_USER_INJECTED) != 0; }

// The first character must be a digit, so "-5" and " 7" give 0, while "12abc" gives 12. Larger
// values are capped, 40000 becoming 32767, so that callers can cast the result to int16_t.
int InputNumber() {
    if (!isdigit(static_cast<unsigned char>(HostInputLine[0]))) return 0;
    long value = strtol(HostInputLine, nullptr, 10);
    return value > 32767 ? 32767 : static_cast<int>(value);
}

char InputCommand() { return static_cast<char>(toupper(static_cast<unsigned char>(HostInputLine[0]))); }

bool ReadArticle(int16_t number) { return ArticleFile.GetEqual(nullptr, &number, 0) != 0; }

// Walks down from the highest number to the first article the user may see and leaves the file on
// it. 0 means there is none.
int16_t LatestVisible() {
    if (!ArticleFile.QueryLast(0) || !ArticleFile.GetCurrent(nullptr, 0)) return 0;
    for (;;) {
        if (UserMaySee()) return CurrentArticle().Number;
        if (!ArticleFile.QueryPrevious() || !ArticleFile.GetCurrent(nullptr, 0)) return 0;
    }
}

// What other users wrote (topics, authors, restrictions, texts, file
// names) reaches a terminal only through HostShownText: a client/server
// editor can put any byte there.
void ShowHeader(const Article& a) {
    if (IsEditor())
        Messages.Print(msg::EDHEADER, a.Number, HostDateText(a.DateCreated), HostTimeText(a.TimeCreated),
                       LifetimeText(a), (a.Flags & ClassAccess) ? "Class" : "Key", HostShownText(a.ClassKey),
                       HostShownText(a.From), HostShownText(a.Topic));
    else
        Messages.Print(msg::HEADER, a.Number, HostDateText(a.DateCreated), HostTimeText(a.TimeCreated),
                       HostShownText(a.From), HostShownText(a.Topic));
    HostFlushOutput(HostCurrentChannel);
}

void ShowBody(const Article& a) {
    HostPrint("\n%s\n", HostShownText(a.Text));
    HostFlushOutput(HostCurrentChannel);
}

void WaitForLine() {
    // The wait can also end with another status, which is not a typed line.
    do {
        STWaitInput();
    } while (HostStatus != HOST_STATUS_INPUT);
}

// Other work can move the shared file while this channel waits, so the position is saved and
// sought again. False means the old record could not be restored and the caller must choose
// another.
bool WaitKeepingPosition() {
    uint32_t position = 0;
    if (ArticleFile.Count() > 0) position = ArticleFile.Position();
    WaitForLine();
    if (ArticleFile.Count() == 0) return false;
    return ArticleFile.SeekPosition(nullptr, position, 0) != 0;
}

Pace KeepPace() {
    // The room a piece of a listing may need: a header or a line of them.
    constexpr int kRoom = 2048;
    auto stopped = [] { return (HostCurrentUser->flags & HOST_USER_DISCARD) != 0; };
    if (stopped()) return Pace::Stopped;
    if (ChannelOutputRoom(HostCurrentChannel) >= kRoom) return Pace::Going;
    // Waited tells the caller that the file position may no longer be its own; List then goes on
    // by article number.
    if (PaceOutput(ArticleFile.Handle(), 0)) return Pace::Stopped;
    return stopped() ? Pace::Stopped : Pace::Waited;
}

// Returns 1 for yes, 0 for no and 2 for X. Callers that test for 1 treat X as a refusal.
int AskYesNo(int prompt, int defaultAnswer, int help, bool keepPosition) {
    for (;;) {
        Messages.Print(prompt);
        if (keepPosition) WaitKeepingPosition();
        else WaitForLine();
        switch (InputCommand()) {
        case '\0':
            // An empty line does not count as the default answer while this flag is set; continue
            // goes back to the loop and asks again.
            if (Flag2()) continue;
            return defaultAnswer == 1 ? 1 : 0;
        case '?':
            Messages.Print(help > 0 ? help : msg::YESNO);
            continue;
        case 'N':
            return 0;
        case 'X':
            return 2;
        case 'Y':
            return 1;
        default:
            Messages.Print(msg::YESNO);
        }
    }
}

void OfferAttachment(bool ask) {
    const Article& a = CurrentArticle();
    if (!a.AttachName[0]) return;
    Messages.Print(msg::HASATT, HostShownText(a.AttachName));
    if (!ask) return;
    // Copied before the question because a refers to the shared record, which may change during
    // the wait.
    int16_t number = a.Number;
    if (AskYesNo(msg::ASKDL, 0, 0, true) != 1) return;
    // The article may have been deleted while he answered, and the shared
    // record then holds another one: only the offered article's file is sent.
    if (!ReadArticle(number)) {
        Messages.Print(msg::NOSUCH);
        return;
    }
    HostSendDescriptor* send = HostDownloadBegin();
    if (!send) return;
    const Article& offered = CurrentArticle();
    HostCopyBounded(send->fileName, offered.AttachName, sizeof send->fileName);
    // DownloadEvent runs later, when another article may be current, and uses this position to
    // load the right one.
    send->savedPosition = ArticleFile.Position();
    send->flags |= 0x02;
    send->event = DownloadEvent;
    HostFlushOutput(HostCurrentChannel);
    if (HostDownloadStart("?") == 1) STWaitInput();
}

int DownloadEvent(int event) {
    HostSendDescriptor* send = HostCurrentSend;
    if (send) ArticleFile.GetAtPosition(nullptr, send->savedPosition, 0);
    HostSelectMessageFile(MessageHandle);
    const Article& a = CurrentArticle();
    switch (event) {
    case 1:
        // Returns at once, without the HostTransferEventDone call that the other events end with.
        snprintf(HostTransferText, sizeof HostTransferText, "File attached to Tidings article #%d", a.Number);
        return 0;
    case 5:
        HostCopyBounded(HostTransferText, AttachmentPath(a), sizeof HostTransferText);
        if (send) HostCopyBounded(HostSendAsName, send->fileName, sizeof HostSendAsName);
        break;
    case 6:
        HostPrintMessage(msg::DLOK);
        break;
    case 8:
        HostCurrentUser->moduleState = static_cast<uint8_t>(ModuleNumber);
        ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_CYCLE);
        break;
    default:
        break;
    }
    HostTransferEventDone();
    return 1;
}
