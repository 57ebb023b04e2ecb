// The terminal main menu and reading.
#include <app/dialogue.hpp>
#include <app/terminal.hpp>

#include <host/host.h>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

#include <cstring>

namespace msg = talvo_msg;

namespace {

// Steps from the article under the position to the next (or previous) one
// the caller may see.
void Step(bool forwards, int16_t& current) {
    bool found = false;
    if (ArticleFile.Count() > 0) {
        // Hidden articles are passed over, so one step may skip several numbers.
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
        // The search has moved the file off the selected article. Reading it again makes the next
        // step start from there.
        ReadArticle(current);
    }
}

void List(int16_t current) {
    Messages.Print(msg::LISTHD);
    bool shown = false;
    bool found = ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(nullptr, 0);
    while (found) {
        // Kept before KeepPace, since the record may change while output drains.
        int16_t number = CurrentArticle().Number;
        if (UserMaySee()) {
            ShowHeader(CurrentArticle());
            shown = true;
        }
        Pace pace = KeepPace();
        if (pace == Pace::Stopped) break;
        // After a wait the old position cannot be relied on, so the listing resumes at the next
        // higher number. If 12 was shown last and then deleted, it still goes on with 13 or
        // whatever follows.
        found = pace == Pace::Going ? ArticleFile.QueryNext() && ArticleFile.GetCurrent(nullptr, 0)
                                    : ArticleFile.GetGreater(nullptr, &number, 0) != 0;
    }
    ReadArticle(current);
    if (!shown) Messages.Print(msg::NOART);
}

}  // namespace

// current holds the selected number, or 0 when nothing is visible. The commands put the file back
// on that article because the prompt takes its topic from the shared record and Step moves from
// the file's position.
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
        // strchr also matches the terminating zero, so without the last test an empty line would
        // pass as an editor command.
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
            // These commands may have added, removed or renumbered articles, so the old selection
            // is dropped and the newest visible article taken instead.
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
            // The line typed here only ends the pause and is not run as a command.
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
            // Read again by number, because the article may have gone since it was selected.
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
            // Reading the new articles moves the file, while the selection stays as it was.
            ReadArticle(current);
            showMenu = true;
            break;
        case 'X':
            return;
        // Editor letters typed by other users also end up here and, not being numbers, get NOCMD.
        // So does "0".
        default:
            if (HostInputLine[0] == '\0') {
                showMenu = true;
            } else if (number > 0) {
                // A hidden article gets the same answer as a missing one, so the reply does not
                // reveal that it exists.
                if (ReadArticle(static_cast<int16_t>(number)) && UserMaySee()) {
                    current = static_cast<int16_t>(number);
                    Messages.Print(msg::SELECTED, number);
                } else {
                    // The lookup may have left a hidden article current, and the next prompt would
                    // show its topic.
                    ReadArticle(current);
                    Messages.Print(msg::NOSUCH);
                }
            } else {
                Messages.Print(msg::NOCMD);
            }
        }
    }
}
