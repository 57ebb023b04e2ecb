// The editors' messages: new and changed articles, their text, the upload
// announcements, detaching and deleting.
#include "routines.hpp"

#include <store/store.hpp>

#include <debuglog/debuglog.hpp>
#include <dos/names.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>

#include <climits>
#include <cstring>
#include <map>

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

// A direct attachment's name is the one readers' programs save the file
// under: the client is held to the DOS names the terminal takes.  A
// reference names a board file and a description, which only a holder of
// SYSOP may write.
bool StorableAttachName(const ArticleHeader& h, bool direct) {
    char name[sizeof h.AttachName];
    ReceivedField(name, h.AttachName, sizeof name);
    if (!direct || !name[0] || dos::IsShortFileName(name)) return true;
    DebugLog("- Attachment name [%s] is no DOS file name", name);
    return false;
}

// The file an attachment number names: the caller's pending file for 0.
const char* AttachmentFile(long number) {
    return number == 0 ? PendingFilePath(HostCurrentChannel) : ArticleFilePath(static_cast<int16_t>(number), "ATT");
}

bool IsArticleNumber(long number) { return number >= INT16_MIN && number <= INT16_MAX; }

// A key-only look-up: the article file's buffer stays as it is.
bool IsStoredArticle(long number) {
    if (!IsArticleNumber(number)) return false;
    int16_t key = static_cast<int16_t>(number);
    return ArticleFile.QueryEqual(&key, 0) != 0;
}

// A reference attachment hands out whatever board file its first word
// names, so only a holder of the key SYSOP may make one, here as at the
// terminal, where only he is offered to name a board file.
bool MayMakeReference() { return HostUserHasKey("SYSOP") != 0; }

// The article whose attachment file each channel's announced upload
// replaces (0: none, or the pending file).
std::map<int, int16_t> g_attachmentUploads;
// The article whose rich text each channel's announced upload replaces.
std::map<int, int16_t> g_richTextUploads;

}  // namespace

int NewArticlePacket(void* packet, int, int, int, const char* name) {
    const ArticleHeader* h = HeaderOf(packet, name);
    if (!h || !StorableAttachName(*h, true)) return HostClientDefault;
    Article& a = g_new;
    memset(&a, 0, sizeof a);
    a.DateCreated = HostToday();
    a.TimeCreated = HostTimeNow();
    TakeHeader(a, *h, Direct);
    a.Lifetime = h->Lifetime >= 1 ? h->Lifetime : static_cast<int16_t>(Messages.NumericOption(msg::LIFETIME, 1, 365));
    a.Text[0] = ' ';
    // A number no stored article has, written to the counter file first.
    int16_t number = StoreNewArticle(a, kArticleFixedPart + 2);
    DebugArticle("NewArticleReq", a);
    if (number == 0) {
        DebugLog("- No free article number, or the article was not stored");
        return HostClientDefault;
    }
    if (a.AttachName[0]) {
        const char* pending = PendingFilePath(HostCurrentChannel);
        if (HostFileExists(pending)) HostFileReplace(pending, ArticleFilePath(number, "ATT"));
    }
    AuditCreated(a);
    MarkSeen(number);
    snprintf(g_status, sizeof g_status, "Article added %08d", number);
    return ReplyStatus(g_status);
}

int ModifyArticlePacket(void* packet, int, int, int, const char* name) {
    const ArticleHeader* h = HeaderOf(packet, name);
    if (!h || !ReadNumber(h->Number)) return HostClientDefault;
    Article& a = CurrentArticle();
    bool direct = On(h->Direct) || ((a.Flags & Direct) && !MayMakeReference());
    if (direct && !On(h->Direct)) DebugLog("- Article %d stays Direct: no SYSOP key", a.Number);
    if (!StorableAttachName(*h, direct)) return HostClientDefault;
    AuditKeepBefore(CurrentArticle());
    TakeHeader(a, *h, static_cast<uint8_t>((a.Flags & 0x80) | (direct ? Direct : 0)));
    a.Lifetime = h->Lifetime;
    if (!ArticleFile.UpdateVar(nullptr, StoredLength(a))) return HostClientDefault;
    AuditChanged(a);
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
    AuditKeepBefore(CurrentArticle());
    memset(a.Text, 0, sizeof a.Text);
    if (end) memcpy(a.Text, data, end);
    if (!ArticleFile.UpdateVar(nullptr, StoredLength(a))) return HostClientDefault;
    AuditChanged(a);
    return ReplyStatus("Text received");
}

// The announcements only name the file; the host receives it and the end
// of the transfer is answered by the agent.  A number no article has is
// refused: its file would belong to none, and would become the file of
// whatever article is given that number later.
int AttachmentUpload(void*, int, int, int, const char* name) {
    long number = ArgumentOf(name);
    g_attachmentUploads.erase(HostCurrentChannel);
    g_richTextUploads.erase(HostCurrentChannel);
    if (number != 0 && !IsStoredArticle(number)) {
        DebugLog("- %s: no such article", name);
        return HostClientDefault;
    }
    HostReceiveFileAs(AttachmentFile(number));
    if (number != 0) g_attachmentUploads[HostCurrentChannel] = static_cast<int16_t>(number);
    return 0;
}

int RichTextUpload(void*, int, int, int, const char* name) {
    long number = ArgumentOf(name);
    g_attachmentUploads.erase(HostCurrentChannel);
    if (!IsStoredArticle(number)) {
        DebugLog("- %s: no such article", name);
        return HostClientDefault;
    }
    HostReceiveFileAs(ArticleFilePath(static_cast<int16_t>(number), "RTF"));
    g_richTextUploads[HostCurrentChannel] = static_cast<int16_t>(number);
    return 0;
}

void UploadEnded(bool succeeded) {
    if (auto rich = g_richTextUploads.find(HostCurrentChannel); rich != g_richTextUploads.end()) {
        int16_t number = rich->second;
        g_richTextUploads.erase(rich);
        if (succeeded) AuditRichText(number);
    }
    auto it = g_attachmentUploads.find(HostCurrentChannel);
    if (it == g_attachmentUploads.end()) return;
    int16_t number = it->second;
    g_attachmentUploads.erase(it);
    if (!succeeded || !ReadNumber(number)) return;
    AuditAttachment(number, true, CurrentArticle().AttachName);
    // The received file is the attachment itself: read as a reference, its
    // first word would be taken for a path.
    if (CurrentArticle().Flags & Direct) return;
    Article& a = CurrentArticle();
    a.Flags |= Direct;
    if (!ArticleFile.UpdateVar(nullptr, StoredLength(a))) DebugLog("- Article %d: Direct not stored", number);
}

int DetachFile(int, void*, const char* text) {
    long number = ArgumentOf(text);
    if (!IsArticleNumber(number)) return HostClientDefault;
    const char* path = AttachmentFile(number);
    if (!HostFileExists(path) || HostFileRemove(path) != 0) return HostClientDefault;
    if (number != 0) AuditAttachment(static_cast<int16_t>(number), false, nullptr);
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
