#include <store/store.hpp>
#include <store/seen.hpp>

#include <debuglog/debuglog.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>

namespace msg = talvo_msg;

#include <cstdio>
#include <cstring>

BtrieveFile ArticleFile;
BtrieveFile UserFile;
MessageFile Messages;

char DataDirectory[80];
char RemovalLogName[80];
char EditorKey[16];
char ClientKey[16];
int16_t ModuleNumber;
HostMessageFile* MessageHandle;
int16_t LastNumber;

namespace {

constexpr const char* kCounterFile = "TALVOLST.NUM";
constexpr const char* kCounterTemporary = "TALVOLST.TMP";
constexpr int16_t kHighestNumber = 32767;

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

Article& CurrentArticle() { return *static_cast<Article*>(ArticleFile.Buffer()); }
UserRecord& CurrentUserRecord() { return *static_cast<UserRecord*>(UserFile.Buffer()); }

unsigned StoredLength(const Article& article) {
    return kArticleFixedPart + static_cast<unsigned>(strnlen(article.Text, kMaximumText)) + 1;
}

bool UserMaySee() {
    const Article& a = CurrentArticle();
    bool allowed;
    if (a.Flags & ClassAccess)
        allowed = HostSameText(HostCurrentAccount->className, a.ClassKey);
    else
        allowed = HostUserHasKey(a.ClassKey);
    if (!allowed) allowed = HostSameText(a.ClassKey, "(NONE)");
    bool shown = (HostCurrentUser->flags & HOST_USER_CLIENT) ? (a.Flags & ShowCS) : (a.Flags & ShowAA);
    // A walk asks this of every article: the editor's look-ups only when
    // they can change the answer.
    if (allowed && shown) return true;
    return HostSameText(HostCurrentAccount->className, "SYSOP") || HostUserHasKey(EditorKey);
}

uint16_t ArticleAge(uint16_t dateCreated) {
    uint16_t today = HostToday();
    uint16_t created = dateCreated;
    if (today / 512 > created / 512) created = static_cast<uint16_t>(created + 130);
    // A creation date after today (the clock was set back) is no reason to
    // expire the article: it counts as new.
    if (created > today) return 0;
    return static_cast<uint16_t>(today - created);
}

const char* DaysLeftText(uint16_t dateCreated, int16_t lifetime) {
    if (lifetime == 0) return "***";
    return HostFormat("%d", lifetime - static_cast<int>(ArticleAge(dateCreated)));
}

const char* LifetimeText(const Article& article) {
    if (article.Flags & Permanent) return "Forever";
    return HostFormat("%d days (%s left)", article.Lifetime, DaysLeftText(article.DateCreated, article.Lifetime));
}

bool Expired(const Article& article) {
    return !(article.Flags & Permanent) && ArticleAge(article.DateCreated) >= static_cast<uint16_t>(article.Lifetime);
}

int16_t ReadLastNumber() {
    int number = 0;
    if (FILE* f = HostFileOpen(kCounterFile, "rb")) {
        if (fscanf(f, "%d", &number) != 1) number = 0;
        HostFileClose(f);
    }
    return static_cast<int16_t>(number);
}

void WriteLastNumber(int16_t number) {
    // Written beside the counter and moved over it, so that a crash leaves
    // the old number or the new one, never an empty file.
    FILE* f = HostFileOpen(kCounterTemporary, "wb");
    if (!f) return;
    bool written = fprintf(f, "%d", number) > 0 && HostFileCommit(f) == 0;
    HostFileClose(f);
    if (written) HostFileReplace(kCounterTemporary, kCounterFile);
    else HostFileRemove(kCounterTemporary);
}

int16_t AllocateNumber() {
    // The counter alone may lag behind the file (a lost or reset
    // TALVOLST.NUM): a number is handed out only when no article has it.
    // The first free number from the counter on is found by walking the key
    // upwards through the run of taken numbers, wrapping to 1 once at the
    // top, so the search costs one read per taken number it passes.  The
    // probes read into a scratch record: the article file's buffer is left
    // as it is.
    static Article probe;
    int16_t start = LastNumber >= kHighestNumber ? 1 : static_cast<int16_t>(LastNumber + 1);
    if (start >= 1 && ArticleFile.Count() >= static_cast<uint32_t>(kHighestNumber)) {
        // Every number from 1 up is taken once the lowest stored is 1 or more.
        if (ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(&probe, 0) && probe.Number >= 1) return 0;
    }
    int16_t candidate = start;
    bool wrapped = false;
    bool found = ArticleFile.GetGreaterOrEqual(&probe, &candidate, 0) != 0;
    for (;;) {
        if (!found || probe.Number != candidate) break;  // a hole: nobody has it
        if (candidate >= kHighestNumber) {
            if (wrapped) return 0;
            wrapped = true;
            candidate = 1;
            if (candidate == start) return 0;
            found = ArticleFile.GetGreaterOrEqual(&probe, &candidate, 0) != 0;
            continue;
        }
        ++candidate;
        if (wrapped && candidate == start) return 0;  // back where it began: all taken
        found = ArticleFile.QueryNext() && ArticleFile.GetCurrent(&probe, 0);
    }
    LastNumber = candidate;
    WriteLastNumber(candidate);
    return candidate;
}

int16_t StoreNewArticle(Article& article, unsigned length) {
    // Bounded: each lost race means another host stored an article meanwhile.
    static Article probe;
    for (int tries = 0; tries < 16; ++tries) {
        int16_t number = AllocateNumber();
        if (number <= 0) return 0;
        article.Number = number;
        if (ArticleFile.InsertVar(&article, length)) return number;
        // Refused for another reason than a taken number: trying on helps nothing.
        int16_t key = number;
        if (!ArticleFile.GetEqual(&probe, &key, 0)) return 0;
    }
    return 0;
}

void EnsureUserRecord() {
    char key[sizeof(UserRecord::UserId)] = {};
    HostCopyBounded(key, HostCurrentAccount->userId, sizeof key);
    if (UserFile.GetEqual(nullptr, key, 0)) return;
    UserRecord& user = CurrentUserRecord();
    memset(&user, 0, sizeof user);
    memcpy(user.UserId, key, sizeof key);
    user.LastSeen = 0;
    UserFile.Insert(nullptr);
    UserFile.GetEqual(nullptr, key, 0);
}

void MarkSeen(int16_t number) {
    EnsureUserRecord();
    RaiseLastSeen(number);
}

void RaiseLastSeen(int16_t number) {
    UserRecord& user = CurrentUserRecord();
    if (user.LastSeen < number) {
        user.LastSeen = number;
        UserFile.Update(nullptr);
    }
}

const char* ArticleFilePath(int16_t number, const char* extension) {
    return HostFormat("%s\\%d.%s", DataDirectory, number, extension);
}

const char* PendingFilePath(int channel) { return HostFormat("%s\\%d.NEW", DataDirectory, channel); }

void DropPendingFile(int channel) {
    char path[260];
    HostCopyBounded(path, PendingFilePath(channel), sizeof path);
    if (HostFileExists(path)) HostFileRemove(path);
}

const char* AttachmentPath(const Article& article) {
    const char* direct = ArticleFilePath(article.Number, "ATT");
    if (article.Flags & Direct) return direct;
    FILE* f = HostFileOpen(direct, "rb");
    if (!f) return direct;
    static char referenced[256];
    char word[256] = {};
    int got = fscanf(f, "%255s", word);
    HostFileClose(f);
    if (got != 1) return direct;
    HostCopyBounded(referenced, word, sizeof referenced);
    return referenced;
}

void LogRemoval(const char* actor) {
    const Article& a = CurrentArticle();
    char path[sizeof DataDirectory + sizeof RemovalLogName];
    snprintf(path, sizeof path, "%s%s", DataDirectory, RemovalLogName);
    FILE* log = HostFileOpen(path, "at");
    if (!log) return;
    // The entry is formatted in the output buffer, which is empty between
    // dialogues' prints; what was there is kept and put back.
    char* start = HostOutputPointer;
    Messages.Print(msg::LOGENTRY, HostDateText(HostToday()), HostTimeText(HostTimeNow()), actor,
                   static_cast<int>(a.Number), HostDateText(a.DateCreated), HostTimeText(a.TimeCreated),
                   YesNo(a.Flags & Permanent), (a.Flags & ClassAccess) ? "Class" : "Key", a.ClassKey,
                   HostFormat("%d days", a.Lifetime), a.From, YesNo(a.Flags & Email), a.Topic, a.Text);
    // An article's lines end in bare carriage returns; in the log they end
    // as the log's own lines do, so that it reads as text.
    char* to = start;
    for (const char* from = start; *from; ++from) {
        if (*from == '\r') {
            if (from[1] != '\n') *to++ = '\n';
            continue;
        }
        *to++ = *from;
    }
    *to = '\0';
    fputs(start, log);
    HostOutputPointer = start;
    *HostOutputPointer = '\0';
    HostFileClose(log);
}

bool RemoveArticle(const char* actor) {
    // The record goes first: once the database has taken the delete (it is
    // on disk when the call returns) nothing can bring the article back
    // without its files.  Refused (a full disk), nothing else is touched.
    // The delete leaves the record buffer as it was, so the files and the
    // log entry still read the removed article from it.
    if (!ArticleFile.Delete()) return false;
    const Article& a = CurrentArticle();
    if (a.AttachName[0]) HostFileRemove(ArticleFilePath(a.Number, "ATT"));
    const char* rtf = ArticleFilePath(a.Number, "RTF");
    if (HostFileExists(rtf)) HostFileRemove(rtf);
    if (Messages.YesNoOption(msg::LOGDEL)) LogRemoval(actor);
    AuditRemoved(a, actor);
    ForgetSeen(a.Number);
    return true;
}

void DebugArticle(const char* label, const Article& article) {
    auto flag = [&](uint8_t bit) { return (article.Flags & bit) ? -1 : 0; };
    DebugLog("- DebugArticle: %s", label);
    DebugLog("- Article.Number: %d", article.Number);
    DebugLog("- Article.Direct: %d", flag(Direct));
    DebugLog("- Article.ClassAccess: %d", flag(ClassAccess));
    DebugLog("- Article.Permanent: %d", flag(Permanent));
    DebugLog("- Article.ShowCS: %d", flag(ShowCS));
    DebugLog("- Article.ShowAA: %d", flag(ShowAA));
    DebugLog("- Article.RTFAvailable: %d", flag(RTFAvailable));
    DebugLog("- Article.Email: %d", flag(Email));
    DebugLog("- Article.Lifetime: %d", article.Lifetime);
    DebugLog("- Article.ClassKey: [%s]", article.ClassKey);
    DebugLog("- Article.Topic: [%s]", article.Topic);
    DebugLog("- Article.From: [%s]", article.From);
}

void ReadStoreOptions() {
    HostCopyBounded(DataDirectory, Messages.StringOption(msg::DATADIR), sizeof DataDirectory);
    if (char* slash = strchr(DataDirectory, '\\')) *slash = '\0';
    HostCopyBounded(RemovalLogName, Messages.StringOption(msg::LOGNAME), sizeof RemovalLogName);
    HostCopyBounded(EditorKey, Messages.StringOption(msg::EDITKEY), sizeof EditorKey);
}
