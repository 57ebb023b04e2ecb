// The editors' messages: new and changed articles, their text, the upload
// announcements, detaching and deleting.
#include "routines.hpp"

#include <app/store.hpp>

#include <framework/debuglog.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>

#include <climits>
#include <cstring>

namespace msg = talvo_msg;

namespace {

Article g_new;     // the record a new article is built in
char g_status[32];

const HostClientItem& ItemOf(void* packet) { return *static_cast<const HostClientItem*>(packet); }

// The header a packet carries, or null (logged) when it is too short.
const ArticleHeader* HeaderOf(void* packet, const char* name) {
    const HostClientItem& item = ItemOf(packet);
    if (!item.data || item.length < static_cast<int32_t>(sizeof(ArticleHeader))) {
        DebugLog("- %s: %d bytes, no ArticleHeader", name, static_cast<int>(item.length));
        return nullptr;
    }
    return static_cast<const ArticleHeader*>(item.data);
}

bool On(int16_t flag) { return (flag & 1) != 0; }

// The flags, restriction, topic and attachment name the client chose, and
// the caller as the author.
void TakeHeader(Article& a, const ArticleHeader& h, uint8_t keep) {
    uint8_t flags = keep;
    if (On(h.ClassAccess)) flags |= ClassAccess;
    if (On(h.Email)) flags |= Email;
    if (On(h.Permanent)) flags |= Permanent;
    if (On(h.ShowCS)) flags |= ShowCS;
    if (On(h.ShowAA)) flags |= ShowAA;
    if (On(h.RTFAvailable)) flags |= RTFAvailable;
    a.Flags = flags;
    a.BackgroundColor = h.BackgroundColor;
    ReceivedField(a.ClassKey, h.ClassKey, sizeof h.ClassKey);
    if (!a.ClassKey[0]) strcpy(a.ClassKey, "(NONE)");
    ReceivedField(a.Topic, h.Topic, sizeof h.Topic);
    ReceivedField(a.AttachName, h.AttachName, sizeof h.AttachName);
    memset(a.From, 0, sizeof a.From);
    HostCopyBounded(a.From, HostCurrentAccount->userId, sizeof a.From);
}

// The file an attachment number names: the caller's pending file for 0.
const char* AttachmentFile(long number) {
    return number == 0 ? PendingFilePath(HostCurrentChannel) : ArticleFilePath(static_cast<int16_t>(number), "ATT");
}

bool IsArticleNumber(long number) { return number >= INT16_MIN && number <= INT16_MAX; }

}  // namespace

int NewArticlePacket(void* packet, int, int, int, const char* name) {
    const ArticleHeader* h = HeaderOf(packet, name);
    if (!h) return HostClientDefault;
    // A number no stored article has, written to the counter file first.
    int16_t number = AllocateNumber();
    if (number == 0) {
        DebugLog("- No free article number");
        return HostClientDefault;
    }
    Article& a = g_new;
    memset(&a, 0, sizeof a);
    a.Number = number;
    a.DateCreated = HostToday();
    a.TimeCreated = HostTimeNow();
    TakeHeader(a, *h, Direct);
    a.Lifetime = h->Lifetime >= 1 ? h->Lifetime : static_cast<int16_t>(Messages.NumericOption(msg::LIFETIME, 1, 365));
    a.Text[0] = ' ';
    DebugArticle("NewArticleReq", a);
    if (!ArticleFile.InsertVar(&a, kArticleFixedPart + 2)) {
        DebugLog("- Article %d not stored", number);
        return HostClientDefault;
    }
    if (a.AttachName[0]) {
        const char* pending = PendingFilePath(HostCurrentChannel);
        if (HostFileExists(pending)) HostFileReplace(pending, ArticleFilePath(number, "ATT"));
    }
    MarkSeen(number);
    snprintf(g_status, sizeof g_status, "Article added %08d", number);
    return ReplyStatus(g_status);
}

int ModifyArticlePacket(void* packet, int, int, int, const char* name) {
    const ArticleHeader* h = HeaderOf(packet, name);
    if (!h || !ReadNumber(h->Number)) return HostClientDefault;
    Article& a = CurrentArticle();
    TakeHeader(a, *h, static_cast<uint8_t>((a.Flags & 0x80) | (On(h->Direct) ? Direct : 0)));
    a.Lifetime = h->Lifetime;
    if (!ArticleFile.UpdateVar(nullptr, StoredLength(a))) return HostClientDefault;
    return ReplyStatus("Article updated");
}

int NewArticleText(void* packet, int, int, int, const char* name) {
    const HostClientItem& item = ItemOf(packet);
    const char* data = static_cast<const char*>(item.data);
    size_t length = data && item.length > 0 ? static_cast<size_t>(item.length) : 0;
    // The client ends its text with a blank and the byte 0xEC.
    size_t end = 0;
    while (end < length && data[end] != '\0' && data[end] != '\xEC') ++end;
    if (!ReadNumber(ArgumentOf(name))) return HostClientDefault;
    if (end > kMaximumText) end = kMaximumText;
    Article& a = CurrentArticle();
    memset(a.Text, 0, sizeof a.Text);
    if (end) memcpy(a.Text, data, end);
    if (!ArticleFile.UpdateVar(nullptr, StoredLength(a))) return HostClientDefault;
    return ReplyStatus("Text received");
}

// The announcements only name the file; the host receives it and the end
// of the transfer is answered by the agent.
int AttachmentUpload(void*, int, int, int, const char* name) {
    long number = ArgumentOf(name);
    if (!IsArticleNumber(number)) return HostClientDefault;
    HostReceiveFileAs(AttachmentFile(number));
    return 0;
}

int RichTextUpload(void*, int, int, int, const char* name) {
    long number = ArgumentOf(name);
    if (!IsArticleNumber(number)) return HostClientDefault;
    HostReceiveFileAs(ArticleFilePath(static_cast<int16_t>(number), "RTF"));
    return 0;
}

int DetachFile(int, void*, const char* text) {
    long number = ArgumentOf(text);
    if (!IsArticleNumber(number)) return HostClientDefault;
    const char* path = AttachmentFile(number);
    if (!HostFileExists(path) || HostFileRemove(path) != 0) return HostClientDefault;
    return ReplyText("File detached");
}

int DeleteArticleRequest(int, void*, const char* text) {
    if (!ReadNumber(ArgumentOf(text))) return HostClientDefault;
    if (!UserMaySee()) return ReplyText("Access Denied");
    // Refused by the record file (a full disk): the article stays whole and
    // the client is told it was not deleted.
    if (!RemoveArticle(HostCurrentAccount->userId)) return HostClientDefault;
    return ReplyText("Article deleted!");
}
