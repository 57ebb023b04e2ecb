// The client's read-only requests: the list walks, an article's header and
// text, the downloads and the small queries.
#include "routines.hpp"

#include <store/store.hpp>
#include <cs/tables.hpp>

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace msg = talvo_msg;

namespace {

// Replies are built in module storage: the host may read them after the
// routine has returned to it.
ArticleTopic g_topic;
ArticleHeader g_header;
char g_name[32];
char g_path[256];
char g_text[2 * kMaximumText + 1];
std::string g_list;

// "COMMAND %08d" into g_name.  A walk names every entry it sends, so the
// usual case is written by hand rather than through the format parser.
void EntryName(const char* command, int16_t number) {
    size_t length = strlen(command);
    if (number < 0 || length + 10 > sizeof g_name) {
        snprintf(g_name, sizeof g_name, "%s %08d", command, number);
        return;
    }
    memcpy(g_name, command, length);
    char* digits = g_name + length;
    *digits++ = ' ';
    int value = number;
    for (int i = 7; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    digits[8] = '\0';
}

// One list entry, named with the request that continues the walk.
int ReplyTopic(const char* command, int16_t number, int16_t shownNumber, const char* topic, int16_t isNew) {
    g_topic.Number = shownNumber;
    PadField(g_topic.Topic, topic, sizeof g_topic.Topic);
    g_topic.IsNew = isNew;
    EntryName(command, number);
    return HostClientReply(g_name, &g_topic, sizeof g_topic, ArticleTopicLayout);
}

int16_t Flag(const Article& a, uint8_t bit) { return (a.Flags & bit) ? -1 : 0; }

int ReplyPath(const char* path) {
    HostCopyBounded(g_path, path, sizeof g_path);
    return ReplyText(g_path);
}

bool IsSysopId() { return HostSameText(HostCurrentAccount->userId, "Sysop") != 0; }

}  // namespace

int StartupRequest(int, void*, const char*) { return ReplyText(kVersion); }

int AttachmentDownload(int, void*, const char* text) {
    if (!ReadNumber(ArgumentOf(text)) || !UserMaySee()) return HostClientDefault;
    return ReplyPath(AttachmentPath(CurrentArticle()));
}

int RichTextDownload(int, void*, const char* text) {
    if (!ReadNumber(ArgumentOf(text)) || !UserMaySee()) return HostClientDefault;
    const char* path = ArticleFilePath(CurrentArticle().Number, "RTF");
    if (!HostFileExists(path)) return HostClientDefault;
    RecordSeen(CurrentArticle().Number, SeenInClient);
    return ReplyPath(path);
}

int ArticleList(int, void*, const char* text) {
    if (!ReadAfter(ArgumentOf(text))) return HostClientDefault;
    DebugArticle("ArticleTopic", CurrentArticle());
    // His record is looked up once for the request; only an e-mail copy,
    // which runs the host's mail service, makes it read again.
    bool known = false;
    for (;;) {
        const Article& a = CurrentArticle();
        int16_t number = a.Number;
        if (!UserMaySee()) return ReplyTopic("sau:article", number, 0, "Access Denied", 0);
        if (!known) {
            EnsureUserRecord();
            known = true;
        }
        bool isNew = number > CurrentUserRecord().LastSeen;
        if (!(a.Flags & Email)) {
            int result = ReplyTopic("sau:article", number, number, a.Topic, isNew ? 1 : 0);
            if (isNew) RaiseLastSeen(number);
            return result;
        }
        // An e-mail article is no entry of the list: the caller receives it
        // as mail the first time a walk passes it while it is new to him.
        if (isNew) {
            SendArticleMailCS();
            MarkSeen(number);
        }
        if (!ReadAfter(number)) return HostClientDefault;
    }
}

int DeleteModifyList(int, void*, const char* text) {
    if (!ReadAfter(ArgumentOf(text))) return HostClientDefault;
    const Article& a = CurrentArticle();
    if (!UserMaySee()) return ReplyTopic("sau:dmarticle", a.Number, 0, "Access Denied", 0);
    return ReplyTopic("sau:dmarticle", a.Number, a.Number, a.Topic, 0);
}

int ArticleHeadRequest(int, void*, const char* text) {
    DebugLog("Article header: [%s]", ArgumentText(text));
    if (!ReadNumber(ArgumentOf(text))) {
        DebugLog("- No such articlke");
        return HostClientDefault;
    }
    const Article& a = CurrentArticle();
    DebugArticle("ArticleHeader", a);
    if (!UserMaySee()) {
        DebugLog("- Rejected, no access");
        return ReplyText("Er:No access!");
    }
    ArticleHeader& h = g_header;
    h.Number = a.Number;
    h.Created = HostDateTimeSerial(a.DateCreated, a.TimeCreated);
    h.Direct = Flag(a, Direct);
    h.ClassAccess = Flag(a, ClassAccess);
    h.Permanent = Flag(a, Permanent);
    h.Email = Flag(a, Email);
    h.ShowCS = Flag(a, ShowCS);
    h.ShowAA = Flag(a, ShowAA);
    h.RTFAvailable = Flag(a, RTFAvailable);
    h.Lifetime = a.Lifetime;
    h.BackgroundColor = a.BackgroundColor;
    PadField(h.ClassKey, a.ClassKey, sizeof h.ClassKey);
    PadField(h.Topic, a.Topic, sizeof h.Topic);
    PadField(h.From, a.From, sizeof h.From);
    PadField(h.AttachName, a.AttachName, sizeof h.AttachName);
    MarkSeen(a.Number);
    return HostClientReply(nullptr, &h, sizeof h, ArticleHeaderLayout);
}

int ArticleTextRequest(int, void*, const char* text) {
    if (!ReadNumber(ArgumentOf(text))) return HostClientDefault;
    if (!UserMaySee()) return ReplyText("Er:Dont have access!");
    // The client wants CR LF where the terminal's lines end in a CR.
    char* out = g_text;
    for (const char* p = CurrentArticle().Text; *p; ++p) {
        *out++ = *p;
        if (*p == '\r') *out++ = '\n';
    }
    *out = '\0';
    RecordSeen(CurrentArticle().Number, SeenInClient);
    return ReplyText(g_text);
}

int ClassList(int, void*, const char*) {
    g_list.clear();
    HostClass* saved = HostCurrentClass;
    for (HostCurrentClass = HostClassTable; HostCurrentClass; HostCurrentClass = HostCurrentClass->next) {
        if ((HostCurrentClass->classFlags & 0x14) == 0x14) continue;
        g_list += HostFormat("%s\t", HostCurrentClass->name);
    }
    HostCurrentClass = saved;
    return ReplyText(g_list.c_str());
}

int KeyList(int, void*, const char*) {
    g_list = HostUserKeys(HostCurrentAccount->userId);
    if (!g_list.empty()) g_list += ' ';
    if (HostCurrentClass) g_list += HostUserKeys(HostFormat("&%s", HostCurrentClass->name));
    for (char& c : g_list)
        if (c == ' ') c = '\t';
    return ReplyText(g_list.c_str());
}

int HasSysop(int, void*, const char*) {
    return ReplyText(HostUserHasKey("SYSOP") || IsSysopId() ? "Sysop" : "Not Sysop");
}

int IsEditorRequest(int, void*, const char*) {
    return ReplyText(IsSysopId() || HostUserHasKey(EditorKey) ? "Yes" : "No");
}

// A stream: each reply names the request for the next reader, so the
// host walks the readers without the client asking for each.
int SeenByRequest(int, void*, const char* text) {
    long number = ArgumentOf(text);
    if (number <= 0 || number > 32767 || !ReadNumber(number) || !UserMaySee()) return HostClientDefault;
    const char* rest = ArgumentText(text);
    while (*rest == ' ') ++rest;
    while (*rest && *rest != ' ') ++rest;  // past the number
    while (*rest == ' ') ++rest;
    char after[30];
    HostCopyBounded(after, rest, sizeof after);
    if (!ReadSeen(static_cast<int16_t>(number), after)) return HostClientDefault;
    static ArticleReader reader;
    const SeenRecord& s = CurrentSeen();
    reader.Number = s.Number;
    PadField(reader.UserId, s.UserId, sizeof reader.UserId);
    reader.Seen = HostDateTimeSerial(s.DateSeen, s.TimeSeen);
    reader.How = s.How;
    static char name[64];
    snprintf(name, sizeof name, "sau:seenby %08d %s", static_cast<int>(s.Number), s.UserId);
    return HostClientReply(name, &reader, sizeof reader, ArticleReaderLayout);
}

// The trail is the operator's: only a holder of SYSOP reads it.
int AuditRequest(int, void*, const char* text) {
    if (!HostUserHasKey("SYSOP") && !IsSysopId()) return HostClientDefault;
    long number = ArgumentOf(text);
    if (number < 0 || number > 32767) return HostClientDefault;
    const char* rest = ArgumentText(text);
    while (*rest == ' ') ++rest;
    while (*rest && *rest != ' ') ++rest;
    unsigned long after = strtoul(rest, nullptr, 10);
    if (!ReadAudit(static_cast<uint32_t>(after), static_cast<int16_t>(number))) return HostClientDefault;
    static AuditEntry entry;
    const AuditRecord& a = CurrentAudit();
    entry.Sequence = static_cast<int32_t>(a.Sequence);
    entry.When = HostDateTimeSerial(a.Date, a.Time);
    entry.Action = a.Action;
    entry.Door = a.Door;
    entry.Number = a.Number;
    entry.OtherNumber = a.OtherNumber;
    PadField(entry.Actor, a.Actor, sizeof entry.Actor);
    PadField(entry.Detail, a.Detail, sizeof entry.Detail);
    static char name[48];
    snprintf(name, sizeof name, "sau:audit %d %u", static_cast<int>(number), a.Sequence);
    return HostClientReply(name, &entry, sizeof entry, AuditEntryLayout);
}

int DefaultDays(int, void*, const char*) {
    snprintf(g_name, sizeof g_name, "%d", Messages.NumericOption(msg::LIFETIME, 1, 365));
    return ReplyText(g_name);
}
