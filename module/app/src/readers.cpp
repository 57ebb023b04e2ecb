// S: the editors' view of who has seen an article.
#include <app/terminal.hpp>

#include <host/host.h>
#include <talvo_msg.hpp>

namespace msg = talvo_msg;

void ShowReaders() {
    if (!AskArticleNumber(msg::ASKSEEN, msg::SEENLEAV)) return;
    int16_t number = CurrentArticle().Number;
    int count = CountSeen(number);
    if (count == 0) {
        Messages.Print(msg::SEENNONE, static_cast<int>(number));
        return;
    }
    Messages.Print(msg::SEENHD, static_cast<int>(number), count);
    // The walk goes on from the last reader shown, by key: a wait for the
    // caller's pace may let others move the seen file's position.
    char after[30] = "";
    while (ReadSeen(number, after)) {
        const SeenRecord& s = CurrentSeen();
        HostCopyBounded(after, s.UserId, sizeof after);
        Messages.Print(msg::SEENLN, HostShownText(s.UserId), HostDateText(s.DateSeen), HostTimeText(s.TimeSeen),
                       SeenHowText(s.How));
        HostFlushOutput(HostCurrentChannel);
        if (KeepPace() == Pace::Stopped) break;
    }
    ReadArticle(number);
}
