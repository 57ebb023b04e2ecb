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
}

namespace {

// The current article is new to the caller: above his LastSeen, visible to
// him, and inside the notice window.
bool IsNew(int window) {
    const Article& a = CurrentArticle();
    EnsureUserRecord();
    return CurrentUserRecord().LastSeen < a.Number && UserMaySee() &&
           (window == 0 || ArticleAge(a.DateCreated) <= window);
}

}  // namespace

void ClientLogonNotice() {
    int window = Messages.NumericOption(msg::WINDOW, 0, 365);
    if (!HostUserHasKey(EditorKey)) {
        HostClientNoNotice("");
        return;
    }
    int mails = 0, others = 0;
    for (bool found = ReadFirst(); found; found = ReadAfter(CurrentArticle().Number)) {
        if (!IsNew(window)) continue;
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
    for (bool found = mails && ReadFirst(); found; found = ReadAfter(CurrentArticle().Number)) {
        if (!(CurrentArticle().Flags & Email) || !IsNew(window)) continue;
        SendArticleMailCS();
        MarkSeen(CurrentArticle().Number);
    }
    HostClientNoNotice("");
}
