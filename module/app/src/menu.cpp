// The terminal main menu, reading, and the pieces every dialogue shares.
#include <app/news.hpp>
#include <app/terminal.hpp>

#include <host/host.h>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace msg = talvo_msg;

bool IsEditor() { return HostUserHasKey(EditorKey) || HostUserHasKey("SYSOP"); }

bool Flag2() { return (HostCurrentUser->flags & HOST_USER_INJECTED) != 0; }

int InputNumber() {
    if (!isdigit(static_cast<unsigned char>(HostInputLine[0]))) return 0;
    long value = strtol(HostInputLine, nullptr, 10);
    return value > 32767 ? 32767 : static_cast<int>(value);
}

char InputCommand() { return static_cast<char>(toupper(static_cast<unsigned char>(HostInputLine[0]))); }

bool ReadArticle(int16_t number) { return ArticleFile.GetEqual(nullptr, &number, 0) != 0; }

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
    do {
        STWaitInput();
    } while (HostStatus != HOST_STATUS_INPUT);
}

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
    if (PaceOutput(ArticleFile.Handle(), 0)) return Pace::Stopped;
    return stopped() ? Pace::Stopped : Pace::Waited;
}

int AskYesNo(int prompt, int defaultAnswer, int help, bool keepPosition) {
    for (;;) {
        Messages.Print(prompt);
        if (keepPosition) WaitKeepingPosition();
        else WaitForLine();
        switch (InputCommand()) {
        case '\0':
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

namespace {

// Steps from the article under the position to the next (or previous) one
// the caller may see.
void Step(bool forwards, int16_t& current) {
    bool found = false;
    if (ArticleFile.Count() > 0) {
        while (forwards ? ArticleFile.QueryNext() : ArticleFile.QueryPrevious()) {
            if (!ArticleFile.GetCurrent(nullptr, 0)) break;
            if (UserMaySee()) {
                found = true;
                break;
            }
        }
    }
    if (found) {
        current = CurrentArticle().Number;
        Messages.Print(forwards ? msg::NEXT : msg::PREV);
    } else {
        Messages.Print(forwards ? msg::NONEXT : msg::NOPREV);
        ReadArticle(current);
    }
}

void List(int16_t current) {
    Messages.Print(msg::LISTHD);
    bool shown = false;
    bool found = ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(nullptr, 0);
    while (found) {
        int16_t number = CurrentArticle().Number;
        if (UserMaySee()) {
            ShowHeader(CurrentArticle());
            shown = true;
        }
        Pace pace = KeepPace();
        if (pace == Pace::Stopped) break;
        found = pace == Pace::Going ? ArticleFile.QueryNext() && ArticleFile.GetCurrent(nullptr, 0)
                                    : ArticleFile.GetGreater(nullptr, &number, 0) != 0;
    }
    ReadArticle(current);
    if (!shown) Messages.Print(msg::NOART);
}

}  // namespace

void MainMenu() {
    int16_t current = LatestVisible();
    ReadArticle(current);
    bool showMenu = true;
    for (;;) {
        bool editor = IsEditor();
        if (showMenu && !Flag2()) Messages.Print(editor ? msg::EDMENU : msg::MENU, kVersion);
        showMenu = false;
        Messages.Print(editor ? msg::EDPROMPT : msg::PROMPT, current,
                       current ? HostShownText(CurrentArticle().Topic) : "(No Article)");
        if (!WaitKeepingPosition()) current = LatestVisible();
        int number = InputNumber();
        char command = InputCommand();
        bool editorCommand = editor && strchr("DWAMST", command) && command;
        if (editorCommand) {
            switch (command) {
            case 'D':
                DeleteArticle();
                break;
            case 'W':
                RenumberArticle();
                break;
            case 'A':
                if (!CreateArticle()) Messages.Print(msg::NOTMADE);
                // Saved, the upload became the article's; given up, it is nobody's.
                DropPendingFile(HostCurrentChannel);
                break;
            case 'M':
                ModifyArticle();
                DropPendingFile(HostCurrentChannel);
                break;
            case 'S':
                ShowReaders();
                break;
            case 'T':
                ShowTrail();
                break;
            }
            current = LatestVisible();
            ReadArticle(current);
            showMenu = true;
            continue;
        }
        switch (command) {
        case '?':
            Messages.Print(msg::HELP, kVersion);
            if (editor) Messages.Print(msg::EDHELP);
            Messages.Print(msg::MORE);
            if (!WaitKeepingPosition()) current = LatestVisible();
            break;
        case 'N':
            Step(true, current);
            break;
        case 'P':
            Step(false, current);
            break;
        case 'L':
            List(current);
            break;
        case 'R':
            if (current && ReadArticle(current)) {
                ShowHeader(CurrentArticle());
                ShowBody(CurrentArticle());
                RecordSeen(current, SeenAtTerminal);
                OfferAttachment(true);
            } else {
                Messages.Print(msg::NOART);
            }
            break;
        case 'U':
            ReadNewArticles(false);
            ReadArticle(current);
            showMenu = true;
            break;
        case 'X':
            return;
        default:
            if (HostInputLine[0] == '\0') {
                showMenu = true;
            } else if (number > 0) {
                if (ReadArticle(static_cast<int16_t>(number)) && UserMaySee()) {
                    current = static_cast<int16_t>(number);
                    Messages.Print(msg::SELECTED, number);
                } else {
                    ReadArticle(current);
                    Messages.Print(msg::NOSUCH);
                }
            } else {
                Messages.Print(msg::NOCMD);
            }
        }
    }
}
