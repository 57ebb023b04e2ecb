// The editors' dialogues: creating (A), modifying (M), renumbering (W) and
// deleting (D) articles from the terminal, the sub-dialogues they share, and
// the host's call-backs for the text editor and the attachment upload.
//
// Every dialogue edits the working copy in the caller's per-channel area and
// writes the article file only when the editor confirms.  The article file's
// buffer and position are shared with every other caller and with the
// client/server requests, and they may change during any wait: a dialogue
// re-reads the stored record by number right before it writes, and waits
// that hold an article on screen keep the position (WaitKeepingPosition).
//
// Nothing here that lives on the thread's stack owns memory: a hang-up frees
// the thread without unwinding it.
#include <app/dialogue.hpp>
#include <store/store.hpp>
#include <app/terminal.hpp>

#include <dos/names.hpp>
#include <host/host.h>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace msg = talvo_msg;

namespace {

constexpr const char* kNoRestriction = "(NONE)";
constexpr const char* kKeyNotDisplayed = "(Key not displayed)";
constexpr int16_t kPending = -1;        // the dialogue outcome while the editor or a transfer runs
constexpr uint8_t kAttachmentUpload = 0x10;
constexpr uint8_t kHiddenClass = 0x14;  // classes with both bits are left out of the class list
constexpr size_t kListSize = 2048;
constexpr size_t kScratchSize = 256;
constexpr int kHighestNumber = 32767;

const char* YesNo(bool value) { return value ? "Yes" : "No"; }
const char* KindText(const Article& a) { return (a.Flags & ClassAccess) ? "Class" : "Key"; }

// The per-channel area moves with the channel the host makes current, so
// the working copy is looked up again after every wait instead of being
// held in a reference across one.
Article& Working() { return WorkingArticle(); }

void Flush() { HostFlushOutput(HostCurrentChannel); }

// The dialogue state follows the working article at an odd offset of the
// channel area, so its field is copied out and in rather than referenced.
char* DialogueBytes() { return static_cast<char*>(HostChannelArea) + kMailSpaceSize + sizeof(Article); }
int16_t Outcome() {
    int16_t value;
    memcpy(&value, DialogueBytes() + offsetof(DialogueState, editorAbandoned), sizeof value);
    return value;
}
void SetOutcome(int16_t value) {
    memcpy(DialogueBytes() + offsetof(DialogueState, editorAbandoned), &value, sizeof value);
}

// Waits for the caller's next line, whole (the host splits it into words in
// place).  A cycle left over from the editor or a transfer is no answer.
void WaitLine() {
    WaitForLine();
    HostRestoreInput();
}

size_t LineLength() { return strlen(HostInputLine); }
bool LineIsX() { return LineLength() == 1 && toupper(static_cast<unsigned char>(HostInputLine[0])) == 'X'; }
// With the host's flag 2 set, an empty line is not an answer: the question is
// simply asked again.
bool EmptyLineIgnored() { return LineLength() == 0 && Flag2(); }

void CopyUpper(char* destination, const char* source, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && source[i]; ++i) destination[i] = static_cast<char>(toupper(static_cast<unsigned char>(source[i])));
    destination[i] = '\0';
}

// Word `index` (from 0) of a text of words separated by single blanks; a
// blank at the end makes an empty last word.  Cut to size - 1 characters.
void Word(const char* text, int index, char* out, size_t size) {
    const char* p = text;
    for (int i = 0; i < index && p; ++i) {
        p = strchr(p, ' ');
        if (p) ++p;
    }
    out[0] = '\0';
    if (!p) return;
    size_t n = strcspn(p, " ");
    n = std::min(n, size - 1);
    memcpy(out, p, n);
    out[n] = '\0';
}

void Append(char* text, size_t size, const char* more) {
    size_t used = strlen(text);
    if (used + 1 < size) snprintf(text + used, size - used, "%s", more);
}

// The class names a restriction may name, joined with blanks; returns their
// number plus one (the "(NONE)" line).
int BuildClassList(char* text, size_t size) {
    text[0] = '\0';
    int classes = 0;
    for (const HostClass* c = HostClassTable; c; c = c->next) {
        if ((c->classFlags & kHiddenClass) == kHiddenClass) continue;
        char name[HOST_CLASSNAME_SIZE + 1];
        HostCopyBounded(name, c->name, sizeof name);
        if (classes) Append(text, size, " ");
        Append(text, size, name);
        ++classes;
    }
    return classes + 1;
}

// The caller's own keys, a blank, and his class's keys; returns the number
// of words (0 for an empty list).  The blank goes in only between two
// non-empty parts: an empty last word would take a number that shows
// nothing, and the list would skip it.
int BuildKeyList(char* text, size_t size) {
    // HostUserKeys answers in one buffer of its own: the first answer is
    // copied before the second call.
    snprintf(text, size, "%s", HostUserKeys(HostCurrentAccount->userId));
    char className[HOST_CLASSNAME_SIZE + 1];
    HostCopyBounded(className, HostCurrentClass ? HostCurrentClass->name : HostCurrentAccount->className,
                    sizeof className);
    char classKey[HOST_CLASSNAME_SIZE + 2];
    snprintf(classKey, sizeof classKey, "&%s", className);
    const char* classKeys = HostUserKeys(classKey);
    if (text[0] && classKeys[0]) Append(text, size, " ");
    Append(text, size, classKeys);
    if (!text[0]) return 0;
    return static_cast<int>(std::count(text, text + strlen(text), ' ')) + 1;
}

// Moves the channel's pending upload onto an article's attachment name.
bool MovePendingUpload(int16_t number) {
    char pending[kScratchSize];
    HostCopyBounded(pending, PendingFilePath(HostCurrentChannel), sizeof pending);
    return HostFileReplace(pending, ArticleFilePath(number, "ATT")) == 0;
}

// ---- sub-dialogues; each returns false when the editor gave up with X -------

bool AskTopic() {
    for (;;) {
        Messages.Print(msg::ASKTOPIC);
        WaitLine();
        if (LineIsX()) return false;
        if (EmptyLineIgnored()) continue;
        size_t n = LineLength();
        if (n >= 1 && n < sizeof Article::Topic) {
            HostCopyBounded(Working().Topic, HostInputLine, sizeof Article::Topic);
            return true;
        }
        Messages.Print(msg::BADTOPIC);
    }
}

bool AskLifetime() {
    if (Working().Flags & Permanent) {
        Messages.Print(msg::PERMLIFE);
        return false;
    }
    for (;;) {
        Messages.Print(msg::ASKLIFE, Messages.NumericOption(msg::LIFETIME, 1, 365));
        WaitLine();
        if (EmptyLineIgnored()) continue;
        int days = LineLength() == 0 ? Messages.NumericOption(msg::LIFETIME, 1, 365) : InputNumber();
        if (days >= 1 && days <= 365) {
            Working().Lifetime = static_cast<int16_t>(days);
            return true;
        }
        char c = InputCommand();
        if (c == 'X') return false;
        Messages.Print(c == '?' ? msg::HLIFE : msg::BADLIFE);
    }
}

bool AskRestrictionKind() {
    for (;;) {
        Messages.Print(msg::ASKKIND);
        WaitLine();
        if (EmptyLineIgnored()) continue;
        char c = InputCommand();
        if (c == 'K' || c == '\0') {
            Working().Flags &= static_cast<uint8_t>(~ClassAccess);
            return true;
        }
        if (c == 'C') {
            Working().Flags |= ClassAccess;
            return true;
        }
        if (c == 'X') return false;
        Messages.Print(c == '?' ? msg::HKIND : msg::BADCHO);
    }
}

bool AskKeyName() {
    for (;;) {
        Messages.Print(msg::ASKKEY);
        WaitLine();
        if (LineIsX()) return false;
        if (EmptyLineIgnored()) continue;
        size_t n = LineLength();
        if (n >= 1 && n < sizeof Article::ClassKey) {
            CopyUpper(Working().ClassKey, HostInputLine, sizeof Article::ClassKey);
            return true;
        }
        Messages.Print(msg::BADKEY);
    }
}

void ShowRestrictionList(bool byClass, const char* list, int count, bool sysop) {
    char word[sizeof Article::ClassKey];
    Messages.Print(byClass ? msg::CLASSHD : msg::KEYHD);
    Messages.Print(msg::LISTLN, 1, kNoRestriction);
    if (byClass) {
        for (int i = 1; i < count; ++i) {
            Word(list, i - 1, word, sizeof word);
            Messages.Print(msg::LISTLN, i + 1, word);
        }
    } else {
        for (int i = 1; i <= count; ++i) {
            Word(list, i - 1, word, sizeof word);
            if (word[0]) Messages.Print(msg::LISTLN, i + 1, word);
        }
        if (sysop) Messages.Print(msg::LISTLN, count + 2, kKeyNotDisplayed);
    }
    Messages.PrintFormat("\n");
    Flush();
}

bool AskRestriction() {
    char list[kListSize];
    bool showList = true;
    for (;;) {
        bool byClass = Working().Flags & ClassAccess;
        bool sysop = HostUserHasKey("SYSOP");
        if (showList) {
            int count = byClass ? BuildClassList(list, sizeof list) : BuildKeyList(list, sizeof list);
            ShowRestrictionList(byClass, list, count, sysop);
            showList = false;
        }
        Messages.Print(msg::ASKNUM, byClass ? "class" : "key");
        WaitLine();
        if (LineLength() == 0) {
            if (!Flag2()) showList = true;
            continue;
        }
        char c = InputCommand();
        int number = InputNumber();
        if (c == 'X') return false;
        if (c == '?') {
            Messages.Print(msg::HNUM);
            if (!byClass && sysop) Messages.Print(msg::HSYSOP);
            continue;
        }
        if (number == 1) {
            HostCopyBounded(Working().ClassKey, kNoRestriction, sizeof Article::ClassKey);
            return true;
        }
        // The lists may have changed while the caller read them.
        int count = byClass ? BuildClassList(list, sizeof list) : BuildKeyList(list, sizeof list);
        char word[sizeof Article::ClassKey];
        bool listed = byClass ? (number >= 2 && number <= count) : (number >= 2 && number <= count + 1);
        if (listed) {
            Word(list, number - 2, word, sizeof word);
            if (word[0]) {
                HostCopyBounded(Working().ClassKey, word, sizeof Article::ClassKey);
                return true;
            }
        } else if (!byClass && sysop && number == count + 2) {
            if (AskKeyName()) return true;
            showList = true;
            continue;
        }
        Messages.Print(msg::BADCHO);
    }
}

// Pre: Working().Flags has Direct set for a file that is to be received.
bool AskAttachment() {
    int answer = AskYesNo(msg::ASKATT, 0, msg::HATT, false);
    if (answer == 2) return false;
    if (answer == 0) {
        Working().AttachName[0] = '\0';
        return true;
    }
    for (;;) {
        Messages.Print(msg::ASKFILE);
        WaitLine();
        if (LineIsX()) return false;
        if (EmptyLineIgnored()) continue;
        if (HostInputLine[0] == '?') {
            Messages.Print(msg::HFILE);
            Messages.Print(msg::MORE);
            WaitLine();
            continue;
        }
        size_t n = LineLength();
        if (n < 1 || n >= sizeof Article::AttachName) {
            Messages.Print(msg::BADFILE);
            continue;
        }
        if (!dos::IsShortFileName(HostInputLine)) {
            Messages.Print(msg::BADNAME);
            continue;
        }
        // The upload events find the pending file's path in the scratch text.
        HostCopyBounded(ChannelScratch(), PendingFilePath(HostCurrentChannel), kScratchSize);
        CopyUpper(Working().AttachName, HostInputLine, sizeof Article::AttachName);
        SetOutcome(kPending);
        if (HostStartUpload(Working().AttachName, "?", UploadEvent)) {
            if (HostUploadDescriptor) HostUploadDescriptor->options |= kAttachmentUpload;
            // Event 8 ends the wait; a failed transfer has cleared AttachName.
            do STWaitInput();
            while (Outcome() == kPending);
        } else {
            Messages.Print(msg::UPFAIL);
            Working().AttachName[0] = '\0';
        }
        return true;
    }
}

// mode: 8 for a new text, 0 for a change.
bool EditText(int mode) {
    HostClearOutput();
    SetOutcome(kPending);
    HostEditorHook(Working().Text, kMaximumText, EditorCompletion, mode);
    // The editor takes the caller out of the module until it completes; when
    // it did not take him, there is nothing to wait for.
    if (Outcome() == kPending && HostCurrentUser->moduleState == ModuleNumber) return false;
    do STWaitInput();
    while (Outcome() == kPending);
    return Outcome() == 0;
}

// ---- the number prompts of M, W and D -------------------------------------

}  // namespace

bool AskArticleNumber(int prompt, int leave) {
    for (;;) {
        Messages.Print(prompt);
        WaitLine();
        if (EmptyLineIgnored()) continue;
        char c = InputCommand();
        if (c == '?') {
            ShortList();
            continue;
        }
        if (c == 'X') {
            Messages.Print(leave);
            return false;
        }
        int number = InputNumber();
        if (number > 0 && number <= kHighestNumber && ReadArticle(static_cast<int16_t>(number)) && UserMaySee())
            return true;
        Messages.Print(msg::BADART);
    }
}

namespace {

void ShowStored() {
    ShowHeader(CurrentArticle());
    ShowBody(CurrentArticle());
    OfferAttachment(false);
}

// The current record into the working copy; only what was stored of it.
void LoadWorkingCopy() {
    Article& a = Working();
    memset(&a, 0, sizeof a);
    unsigned length = ArticleFile.Handle() ? ArticleFile.Handle()->lastLength : 0;
    if (length < kArticleFixedPart || length > sizeof a) length = sizeof a;
    memcpy(&a, &CurrentArticle(), length);
    a.Text[kMaximumText] = '\0';
}

// ---- M ---------------------------------------------------------------------

struct ModifyState {
    bool showMenu = true;
    bool changed = false;
    // The stored attachment goes when the change is saved: removed
    // (detachPending) or replaced by this channel's upload (attachPending).
    // Until then the stored article keeps its file.
    bool detachPending = false;
    bool attachPending = false;
};

void ShowModifyMenu(const ModifyState& s) {
    const Article& a = Working();
    bool permanent = a.Flags & Permanent;
    const char* plain = "\x1b[0;37m";
    char lifetime[24];
    if (permanent) snprintf(lifetime, sizeof lifetime, "Forever");
    else snprintf(lifetime, sizeof lifetime, "%d days", a.Lifetime);
    bool attached = a.AttachName[0] != '\0';
    Messages.Print(msg::MODMENU, static_cast<int>(a.Number), YesNo(a.Flags & Email), YesNo(permanent),
                   YesNo(a.Flags & ShowCS), YesNo(a.Flags & ShowAA), (a.Flags & ClassAccess) ? "Class" : "Keys",
                   HostShownText(a.ClassKey), permanent ? plain : "\x1b[1;36m", permanent ? plain : "\x1b[1;32m",
                   permanent ? plain : "\x1b[1;37m", lifetime, HostShownText(a.Topic), attached ? "Detach" : "Attach",
                   attached ? "from" : "to", s.changed ? "*" : " ");
    if (attached) Messages.Print(msg::HASATT, HostShownText(a.AttachName));
}

void SaveModified(ModifyState& s) {
    Article& a = Working();
    // The wait since the article was loaded may have let someone else remove
    // it, or move the file's position: find it again by its number.
    if (!ReadArticle(a.Number)) {
        Messages.Print(msg::GONE);
        return;
    }
    AuditKeepBefore(CurrentArticle());
    if (!ArticleFile.UpdateVar(&a, StoredLength(a))) {
        Messages.Print(msg::NOTSAVED);
        return;
    }
    const char* attachment = ArticleFilePath(a.Number, "ATT");
    char attachmentPath[kScratchSize];
    HostCopyBounded(attachmentPath, attachment, sizeof attachmentPath);
    if (s.attachPending) {
        if (!MovePendingUpload(a.Number)) {
            a.AttachName[0] = '\0';
            ArticleFile.UpdateVar(&a, StoredLength(a));
            Messages.Print(msg::UPFAIL);
            if (s.detachPending) HostFileRemove(attachmentPath);
        }
    } else if (s.detachPending) {
        HostFileRemove(attachmentPath);
    }
    AuditChanged(a);
    s.attachPending = false;
    s.detachPending = false;
    s.changed = false;
    Messages.Print(msg::SAVED, static_cast<int>(a.Number));
}

void Toggle(uint8_t flag, int message, ModifyState& s) {
    Working().Flags ^= flag;
    Messages.Print(message, YesNo(Working().Flags & flag));
    s.changed = true;
}

void ToggleAttachment(ModifyState& s) {
    if (Working().AttachName[0]) {
        Working().AttachName[0] = '\0';
        s.detachPending = true;
        s.attachPending = false;
        s.changed = true;
        Messages.Print(msg::DETACHED);
        return;
    }
    Working().Flags |= Direct;
    if (AskAttachment() && Working().AttachName[0]) {
        s.attachPending = true;
        s.changed = true;
    }
}

void ModifyMenu() {
    ModifyState s;
    for (;;) {
        if (s.showMenu && !Flag2()) ShowModifyMenu(s);
        s.showMenu = false;
        Messages.Print(msg::MODPRMPT);
        WaitLine();
        switch (InputCommand()) {
        case '\0':
            if (!Flag2()) s.showMenu = true;
            break;
        case '?':
            Messages.Print(msg::HMOD);
            Messages.Print(msg::MORE);
            WaitLine();
            break;
        case 'M': Toggle(Email, msg::MAILSET, s); break;
        case 'P': Toggle(Permanent, msg::PERMSET, s); break;
        case 'C': Toggle(ShowCS, msg::CSSET, s); break;
        case 'A': Toggle(ShowAA, msg::AASET, s); break;
        case 'K':
            Working().Flags ^= ClassAccess;
            HostCopyBounded(Working().ClassKey, kNoRestriction, sizeof Article::ClassKey);
            Messages.Print(msg::KINDSET, KindText(Working()));
            s.changed = true;
            break;
        case 'L':
            if (AskLifetime()) {
                Messages.Print(msg::LIFESET, static_cast<int>(Working().Lifetime));
                s.changed = true;
            } else {
                Messages.Print(msg::LIFENOT);
            }
            break;
        case 'T':
            Messages.Print(msg::TOPICNOW, HostShownText(Working().Topic));
            if (AskTopic()) {
                Messages.Print(msg::TOPICSET, HostShownText(Working().Topic));
                s.changed = true;
            } else {
                Messages.Print(msg::TOPICNOT);
            }
            break;
        case 'E':
            if (EditText(0)) {
                s.changed = true;
                if (Working().Flags & RTFAvailable) Messages.Print(msg::HASRTF);
                Messages.Print(msg::TEXTSET);
            } else {
                Messages.Print(msg::TEXTNOT);
            }
            break;
        case 'R': {
            bool picked = AskRestriction();
            if (picked) s.changed = true;
            Messages.Print(picked ? msg::RESTSET : msg::RESTNOT, KindText(Working()), HostShownText(Working().ClassKey));
            break;
        }
        case 'F': ToggleAttachment(s); break;
        case 'S': SaveModified(s); break;
        case 'X':
            if (!s.changed) return;
            switch (AskYesNo(msg::ASKKEEP, 1, 0, false)) {
            case 2: break;  // back to the menu, the changes still pending
            case 0: Messages.Print(msg::NOTSAVED); return;
            default: SaveModified(s); return;
            }
            break;
        default: Messages.Print(msg::NOCMD); break;
        }
    }
}

// ---- W ---------------------------------------------------------------------

bool Renumber(int16_t old) {
    // The answer was waited for: take the article as it is stored now.
    if (!ReadArticle(old)) return false;
    LoadWorkingCopy();
    Article& a = Working();
    int16_t number = AllocateNumber();
    if (number <= 0) return false;
    a.Number = number;
    a.DateCreated = HostToday();
    a.TimeCreated = HostTimeNow();
    // The number search moved the position: find the old record again.
    if (!ReadArticle(old)) return false;
    // One write moves the record to its new number, so the file holds the
    // article under the old number or the new one, never both or neither,
    // whatever the disk refuses.  The files follow only once it is done.
    if (!ArticleFile.UpdateVar(&a, StoredLength(a))) {
        Messages.Print(msg::NOWRITE);
        return false;
    }
    ReadArticle(number);
    char from[kScratchSize];
    if (a.AttachName[0]) {
        HostCopyBounded(from, ArticleFilePath(old, "ATT"), sizeof from);
        HostFileReplace(from, ArticleFilePath(number, "ATT"));
    }
    // A rich text left under the new number by an article gone long ago
    // must not become this one's.
    HostCopyBounded(from, ArticleFilePath(old, "RTF"), sizeof from);
    const char* to = ArticleFilePath(number, "RTF");
    if (HostFileExists(from)) HostFileReplace(from, to);
    else if (HostFileExists(to)) HostFileRemove(to);
    AuditRenumbered(old, number);
    MoveSeen(old, number);
    Messages.Print(msg::RENUMED, static_cast<int>(old), static_cast<int>(number));
    MarkSeen(number);
    return true;
}

}  // namespace

static_assert(kMailSpaceSize + sizeof(Article) + sizeof(DialogueState) <= kChannelAreaSize);

// Its address is odd: use the reference only once DialogueState is packed.
DialogueState& Dialogue() { return *reinterpret_cast<DialogueState*>(DialogueBytes()); }

bool CreateArticle() {
    Article& a = Working();
    memset(&a, 0, sizeof a);
    a.Flags = Direct | ShowCS | ShowAA;
    HostCopyBounded(a.From, HostCurrentAccount->userId, sizeof a.From);
    Messages.Print(msg::NEWHEAD);
    if (!AskTopic() || !EditText(8) || !AskAttachment()) return false;
    int answer = AskYesNo(msg::ASKMAIL, 0, msg::HMAIL, false);
    if (answer == 2) return false;
    if (answer == 1) Working().Flags |= Email;
    else Working().Flags &= static_cast<uint8_t>(~Email);
    answer = AskYesNo(msg::ASKPERM, 0, msg::HPERM, false);
    if (answer == 2) return false;
    if (answer == 1) Working().Flags |= Permanent;
    else Working().Flags &= static_cast<uint8_t>(~Permanent);
    if (!(Working().Flags & Permanent) && !AskLifetime()) return false;
    if (!AskRestrictionKind() || !AskRestriction()) return false;

    Article& w = Working();
    w.TimeCreated = HostTimeNow();
    w.DateCreated = HostToday();
    char lifetime[24];
    if (w.Flags & Permanent) snprintf(lifetime, sizeof lifetime, "Forever");
    else snprintf(lifetime, sizeof lifetime, "%d days", w.Lifetime);
    Messages.Print(msg::SUMMARY, YesNo(w.Flags & Permanent), HostDateText(w.DateCreated), HostTimeText(w.TimeCreated),
                   lifetime, KindText(w), HostShownText(w.ClassKey), YesNo(w.Flags & Email), HostShownText(w.From),
                   HostShownText(w.Topic));
    Flush();
    ShowBody(w);
    if (w.AttachName[0]) Messages.Print(msg::HASATT, HostShownText(w.AttachName));
    if (AskYesNo(msg::ASKSAVE, 1, 0, false) != 1) return false;

    // No wait from here to the insert: the number cannot be taken meanwhile.
    Article& n = Working();
    int16_t number = StoreNewArticle(n, StoredLength(n));
    if (number <= 0) {
        Messages.Print(msg::NOTSAVED);
        return false;
    }
    Messages.Print(msg::STORED, static_cast<int>(number));
    if (n.AttachName[0] && !MovePendingUpload(number)) {
        n.AttachName[0] = '\0';
        if (ReadArticle(number)) ArticleFile.UpdateVar(&n, StoredLength(n));
        Messages.Print(msg::UPFAIL);
    }
    AuditCreated(n);
    Sleep(0);
    // Only raised: a number below his LastSeen (a reset counter) must not
    // bring older articles back to him as new.
    MarkSeen(number);
    return true;
}

void ModifyArticle() {
    if (!AskArticleNumber(msg::ASKMOD, msg::MODLEAVE)) return;
    LoadWorkingCopy();
    ModifyMenu();
}

void RenumberArticle() {
    for (;;) {
        if (!AskArticleNumber(msg::ASKREN, msg::RENLEAVE)) return;
        int16_t old = CurrentArticle().Number;
        ShowStored();
        if (AskYesNo(msg::RENSURE, 0, msg::HREN, true) == 1 && Renumber(old)) return;
        Messages.Print(msg::NOTRENUM);
    }
}

void DeleteArticle() {
    for (;;) {
        if (!AskArticleNumber(msg::ASKDEL, msg::DELLEAVE)) return;
        int16_t number = CurrentArticle().Number;
        ShowStored();
        if (AskYesNo(msg::DELSURE, 0, 0, true) != 1) {
            Messages.Print(msg::NOTDEL);
            continue;
        }
        // Someone may have removed it while the editor answered.
        if (!ReadArticle(number)) {
            Messages.Print(msg::BADART);
            continue;
        }
        if (!RemoveArticle(HostCurrentAccount->userId)) {
            Messages.Print(msg::NOWRITE);
            Messages.Print(msg::NOTDEL);
            continue;
        }
        Messages.Print(msg::DELETED, static_cast<int>(number));
        return;
    }
}

void ShortList() {
    bool any = false;
    bool found = ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(nullptr, 0);
    while (found) {
        int16_t number = CurrentArticle().Number;
        if (UserMaySee()) {
            const Article& a = CurrentArticle();
            int16_t lifetime = (a.Flags & Permanent) ? 0 : a.Lifetime;
            Messages.Print(msg::SHORTLN, static_cast<int>(a.Number), DaysLeftText(a.DateCreated, lifetime),
                           HostShownText(a.Topic));
            Flush();
            any = true;
        }
        Pace pace = KeepPace();
        if (pace == Pace::Stopped) break;
        found = pace == Pace::Going ? ArticleFile.QueryNext() && ArticleFile.GetCurrent(nullptr, 0)
                                    : ArticleFile.GetGreater(nullptr, &number, 0) != 0;
    }
    if (any) Messages.PrintFormat("\n");
    else Messages.Print(msg::SHORTNO);
}

int EditorCompletion(int abandoned) {
    HostCurrentUser->moduleState = static_cast<uint8_t>(ModuleNumber);
    // Kept in the caller's own area: two editors finishing in the same round
    // each find their own outcome.
    SetOutcome(abandoned ? 1 : 0);
    ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_CYCLE);
    return 1;
}

int UploadEvent(int event) {
    HostSelectMessageFile(MessageHandle);
    switch (event) {
    case 5:
        snprintf(HostReceivedFilePath, sizeof HostReceivedFilePath, "%s", ChannelScratch());
        return 1;
    case 6:
        snprintf(HostReceivedFilePath, sizeof HostReceivedFilePath, "%s", ChannelScratch());
        Messages.Print(msg::UPOK);
        HostTransferEventDone();
        return 0;
    case 7:
        Messages.Print(msg::UPFAIL);
        Working().AttachName[0] = '\0';
        HostTransferEventDone();
        return 0;
    case 8:
        HostCurrentUser->moduleState = static_cast<uint8_t>(ModuleNumber);
        SetOutcome(0);
        ChannelInjectStatus(HostCurrentChannel, HOST_STATUS_CYCLE);
        return 1;
    case 10: {
        // The board already holds the file: the pending file names it.
        FILE* f = HostFileOpen(ChannelScratch(), "wb");
        bool written = f && fprintf(f, "%s", HostReceivedFilePath) > 0;
        if (f) HostFileClose(f);
        if (written) {
            Working().Flags &= static_cast<uint8_t>(~Direct);
        } else {
            Messages.Print(msg::UPFAIL);
            Working().AttachName[0] = '\0';
        }
        HostTransferEventDone();
        return 0;
    }
    default:
        HostTransferEventDone();
        return 0;
    }
}
