// S: the editors' view of who has seen an article.
#include <app/dialogue.hpp>
#include <app/terminal.hpp>

#include <host/host.h>
#include <talvo_msg.hpp>

#include <cstdio>
#include <string>

namespace msg = talvo_msg;

// Prints two reports at the terminal, record by record: who has seen one article, and the audit
// trail of one article or of the whole board. ShowReaders and ShowTrail share a pattern: read the
// record after the last key printed, show it, flush, then let KeepPace pause or stop. What must
// survive that pause is held in locals. Wrapped shapes the detail column of the trail.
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
        // This is the key the next ReadSeen continues from; left unchanged, the loop would find
        // the same reader again.
        HostCopyBounded(after, s.UserId, sizeof after);
        Messages.Print(msg::SEENLN, HostShownText(s.UserId), HostDateText(s.DateSeen), HostTimeText(s.TimeSeen),
                       SeenHowText(s.How));
        HostFlushOutput(HostCurrentChannel);
        if (KeepPace() == Pace::Stopped) break;
    }
    // A finished and a stopped walk both end here, with the article read again by its saved
    // number.
    ReadArticle(number);
}

namespace {

// An entry's words, broken at its "; " into lines that fit a terminal
// beside the entry's indent.
std::string Wrapped(const char* detail) {
    constexpr size_t kWidth = 72;
    std::string text = detail, out, line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("; ", start);
        // The + 1 keeps the semicolon and drops the blank: "ab; cd" gives "ab;" and "cd".
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        // A piece longer than the width stays whole on its own line.
        if (!line.empty() && line.size() + 1 + piece.size() > kWidth) {
            out += line + "\n      ";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + piece;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out + line;
}

}  // namespace

void ShowTrail() {
    if (!HostUserHasKey("SYSOP") && !HostSameText(HostCurrentAccount->className, "SYSOP")) {
        Messages.Print(msg::NOTRAIL);
        return;
    }
    int16_t number = 0;
    for (;;) {
        Messages.Print(msg::ASKTRAIL);
        WaitForLine();
        // An empty answer leaves number at 0, which asks for the trail of all articles.
        if (HostInputLine[0] == '\0') break;
        if (InputCommand() == 'X') return;
        int n = InputNumber();
        // The bound keeps the cast to int16_t from wrapping.
        if (n > 0 && n <= 32767) {
            number = static_cast<int16_t>(n);
            break;
        }
    }
    bool any = false;
    uint32_t after = 0;
    while (ReadAudit(after, number)) {
        const AuditRecord& a = CurrentAudit();
        after = a.Sequence;
        char renumbered[16] = "";
        if (a.Action == Renumbered) snprintf(renumbered, sizeof renumbered, " -> #%d", a.OtherNumber);
        Messages.Print(msg::TRAILLN, a.Sequence, HostDateText(a.Date), HostTimeText(a.Time), static_cast<int>(a.Number),
                       AuditActionText(a.Action), renumbered, HostShownText(a.Actor), AuditDoorText(a.Door),
                       HostShownText(Wrapped(a.Detail).c_str()));
        HostFlushOutput(HostCurrentChannel);
        any = true;
        if (KeepPace() == Pace::Stopped) break;
    }
    if (!any) Messages.Print(msg::TRAILNO);
}
