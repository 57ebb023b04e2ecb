// New articles at logon and on U, and the e-mail copies of Email articles.
#include <app/dialogue.hpp>
#include <app/terminal.hpp>

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

#include <cstring>

namespace msg = talvo_msg;

namespace {

enum NoticeMode { Force = 1, Ask = 2, Notify = 3 };

// Reads the next article after `number` into the article file's buffer.
bool ReadAfter(int16_t number) {
    return ArticleFile.GetGreater(nullptr, &number, 0) != 0;
}

// The ASK question of the logon notice: true to read the articles now.
bool WantsToRead() {
    for (;;) {
        Messages.Print(msg::ASKREAD);
        WaitKeepingPosition();
        char answer = InputCommand();
        if (answer == 'Y' || (answer == '\0' && !Flag2())) return true;
        if (answer == 'N' || answer == 'X') return false;
        Messages.Print(msg::YESNO);
    }
}

// The mail header the mail library takes, filled from the current article.
void FillMailHeader(char (&header)[MAIL_HEADER_SIZE]) {
    const Article& a = CurrentArticle();
    memset(header, 0, sizeof header);
    HostCopyBounded(header + 18, a.From, 256);
    HostCopyBounded(header + 274, HostCurrentAccount->userId, 256);
    HostCopyBounded(header + 530, a.Topic, 51);
    if (a.AttachName[0]) {
        HostCopyBounded(header + 638, a.AttachName, 27);
        uint16_t flags = 0x00E0;
        memcpy(header + 665, &flags, sizeof flags);
    }
}

void MailAttachment(char (&path)[256]) {
    const Article& a = CurrentArticle();
    path[0] = '\0';
    if (a.AttachName[0]) {
        HostCopyBounded(path, AttachmentPath(a), sizeof path);
        DebugLog("Att name: [%s]", path);
    }
}

}  // namespace

void SendArticleMail() {
    char header[MAIL_HEADER_SIZE];
    char path[256];
    FillMailHeader(header);
    MailAttachment(path);
    MailBegin(HostChannelArea);
    HostClearOutput();
    HostPrint("\r%s", CurrentArticle().Text);
    uint32_t position = ArticleFile.Position();
    while (!MailSendStep(HostChannelArea, header, HostOutputBuffer, path)) {
        // Other callers run while the mail goes out; the article is read
        // again afterwards from where it was.
        HostClearOutput();
        Sleep(0);
        ArticleFile.GetAtPosition(nullptr, position, 0);
        HostClearOutput();
        HostPrint("\r%s", CurrentArticle().Text);
        MailAttachment(path);
    }
    HostClearOutput();
    RecordSeen(CurrentArticle().Number, SeenAsMail);
    DebugLog("- SendArticleMail invoked");
}

void ReadNewArticles(bool atLogon) {
    int window = Messages.NumericOption(msg::WINDOW, 0, 365);
    bool first = true;
    bool shownOrdinary = false;
    if (ArticleFile.Count() == 0) return;
    // Articles at or below LastSeen are never new to him: the walk starts
    // above it.  His record is looked up again only after a new article,
    // whose dialogue may have waited while another of his sessions raised it.
    EnsureUserRecord();
    int16_t lastSeen = CurrentUserRecord().LastSeen;
    bool found = ReadAfter(lastSeen);
    while (found) {
        int16_t number = CurrentArticle().Number;
        bool inWindow = !(atLogon && window != 0) || ArticleAge(CurrentArticle().DateCreated) <= window;
        bool isNew = lastSeen < number && UserMaySee() && inWindow;
        if (isNew) {
            bool email = (CurrentArticle().Flags & Email) != 0;
            if (email) {
                SendArticleMail();
            } else if (first) {
                first = false;
                if (atLogon) {
                    Messages.Print(msg::NEWARTS);
                    static const char* const kModes[] = {"FORCE", "ASK", "NOTIFY", nullptr};
                    Messages.Select();
                    int mode = HostChoiceOption(msg::NOTICE, kModes);
                    if (mode == Notify) {
                        Messages.Print(msg::READLATR);
                        return;
                    }
                    if (mode == Ask && !WantsToRead()) return;
                }
            }
            MarkSeen(number);
            if (!email) {
                shownOrdinary = true;
                ShowHeader(CurrentArticle());
                ShowBody(CurrentArticle());
                RecordSeen(number, SeenAtTerminal);
                OfferAttachment(true);
                if (Messages.YesNoOption(msg::PAUSE)) {
                    Messages.Print(msg::MORE);
                    WaitKeepingPosition();
                    if (InputCommand() == 'X') return;
                }
                if (KeepPace() == Pace::Stopped) return;
            }
            EnsureUserRecord();
            lastSeen = CurrentUserRecord().LastSeen;
        }
        // The dialogue may have waited: go on from the number, not from a
        // position another caller may have moved.
        found = ReadAfter(number);
    }
    if (!atLogon && !shownOrdinary) Messages.Print(msg::NONEW);
}

void LogonNotice() { ReadNewArticles(true); }
