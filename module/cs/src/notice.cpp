// The client/server caller's e-mail copies and his logon notice.
#include "routines.hpp"

#include <store/store.hpp>
#include <cs/tables.hpp>

#include <host/host.h>
#include <talvo_msg.hpp>

#include <cstring>

namespace msg = talvo_msg;

void SendArticleMailCS() {
    const Article& a = CurrentArticle();
    char header[MAIL_HEADER_SIZE] = {};
    HostCopyBounded(header + 18, a.From, sizeof a.From);
    HostCopyBounded(header + 274, HostCurrentAccount->userId, HOST_USERID_SIZE);
    HostCopyBounded(header + 530, a.Topic, 51);
    char path[256] = "";
    if (a.AttachName[0]) {
        HostCopyBounded(header + 638, a.AttachName, sizeof a.AttachName);
        uint16_t flags = 0x00E0;
        memcpy(header + 665, &flags, sizeof flags);
        HostCopyBounded(path, AttachmentPath(a), sizeof path);
    }
    HostClearOutput();
    HostPrint("\r%s", a.Text);
    MailSendNow(header, HostOutputBuffer, path);
    HostClearOutput();
    RecordSeen(a.Number, SeenAsMail);
}

namespace {

// The current article is new to the caller: above `lastSeen`, visible to
// him, and inside the notice window.
bool IsNew(int16_t lastSeen, int window) {
    const Article& a = CurrentArticle();
    return lastSeen < a.Number && UserMaySee() && (window == 0 || ArticleAge(a.DateCreated) <= window);
}

}  // namespace

void ClientLogonNotice() {
    int window = Messages.NumericOption(msg::WINDOW, 0, 365);
    if (!HostUserHasKey(EditorKey)) {
        HostClientNoNotice("");
        return;
    }
    if (ArticleFile.Count() == 0) {
        HostClientNoNotice("");
        return;
    }
    // Articles at or below LastSeen are never new to him: both walks start
    // above it.  Nothing here waits, so his record read once stays his.
    EnsureUserRecord();
    int16_t lastSeen = CurrentUserRecord().LastSeen;
    int mails = 0, others = 0;
    for (bool found = ReadAfter(lastSeen); found; found = ReadAfter(CurrentArticle().Number)) {
        if (!IsNew(lastSeen, window)) continue;
        if (CurrentArticle().Flags & Email) ++mails;
        else ++others;
    }
    if (others == 1) {
        HostClientNotice("There is a new Tidings article!", "TALVO", "");
        return;
    }
    if (others > 1) {
        HostClientNotice("There are new Tidings articles!", "TALVO", "");
        return;
    }
    // Only e-mail articles are new: they go out now, as mail.
    for (bool found = mails && ReadAfter(lastSeen); found; found = ReadAfter(CurrentArticle().Number)) {
        if (!(CurrentArticle().Flags & Email) || !IsNew(lastSeen, window)) continue;
        SendArticleMailCS();
        MarkSeen(CurrentArticle().Number);
        lastSeen = CurrentUserRecord().LastSeen;
    }
    HostClientNoNotice("");
}
