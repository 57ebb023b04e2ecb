/*
 * Turns changes to articles into worded records and appends them to the audit file. The entry
 * points for creation, renumbering, removal and attachments build their text and go straight to
 * Append, which numbers, stamps and inserts the record. An edit takes two calls: AuditKeepBefore
 * copies the stored article into g_before, and AuditChanged compares that copy with the new one.
 * ReadAudit walks the trail by passing back the last sequence number seen, leaving its find in the
 * file's buffer for CurrentAudit.
 */
#include <store/article.hpp>
#include <store/audit.hpp>

#include <host/host.h>

#include <cstdio>
#include <cstring>
#include <string>

BtrieveFile AuditFile;

namespace {

// One slot shared by all channels: a wait between AuditKeepBefore and AuditChanged would let
// another caller's edit replace it.
Article g_before;

// CRC-32 (the polynomial of zip and PNG): a text's fingerprint in the trail.
uint32_t Checksum(const char* text, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<unsigned char>(text[i]);
        // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Equal length and CRC count as the same text. The longest result, for 8001 bytes, is 24
// characters and fits the buffer.
std::string TextPrint(const Article& a) {
    size_t length = strnlen(a.Text, kMaximumText);
    char out[48];
    snprintf(out, sizeof out, "%zu bytes, CRC %08x", length, Checksum(a.Text, length));
    return out;
}

// The width bounds the scan, so a field filled to its last byte without a terminator is still read
// correctly.
std::string Quoted(const char* field, size_t width) { return "\"" + std::string(field, strnlen(field, width)) + "\""; }

std::string Lifetime(const Article& a) {
    return (a.Flags & Permanent) ? "Forever" : std::to_string(a.Lifetime) + " days";
}

std::string Restriction(const Article& a) {
    return std::string((a.Flags & ClassAccess) ? "Class " : "Key ") + std::string(a.ClassKey, strnlen(a.ClassKey, sizeof a.ClassKey));
}

struct FlagName {
    uint8_t bit;
    const char* name;
};
// ClassAccess is absent because Restriction already words it as "Class" or "Key".
constexpr FlagName kFlags[] = {{Direct, "Direct"},       {Permanent, "Permanent"}, {ShowCS, "Client"},
                               {ShowAA, "Terminal"},     {RTFAvailable, "Rich text"}, {Email, "E-mail"}};

std::string Describe(const Article& a) {
    std::string d = "Topic " + Quoted(a.Topic, sizeof a.Topic) + "; From " + Quoted(a.From, sizeof a.From) +
                    "; " + Restriction(a) + "; Lifetime " + Lifetime(a);
    for (const FlagName& f : kFlags) d += std::string("; ") + f.name + ((a.Flags & f.bit) ? " Yes" : " No");
    if (a.AttachName[0]) d += "; Attachment " + Quoted(a.AttachName, sizeof a.AttachName);
    return d + "; Text " + TextPrint(a);
}

void Add(std::string& d, const std::string& what) { d += (d.empty() ? "" : "; ") + what; }

std::string Differences(const Article& before, const Article& after) {
    std::string d;
    // The comparison stops at the terminator, so leftover bytes behind it do not count as a
    // change.
    auto field = [&](const char* name, const char* a, const char* b, size_t width) {
        if (strncmp(a, b, width) != 0) Add(d, std::string(name) + " " + Quoted(a, width) + " -> " + Quoted(b, width));
    };
    field("Topic", before.Topic, after.Topic, sizeof before.Topic);
    field("From", before.From, after.From, sizeof before.From);
    if (Restriction(before) != Restriction(after)) Add(d, "Restriction " + Restriction(before) + " -> " + Restriction(after));
    if (Lifetime(before) != Lifetime(after)) Add(d, "Lifetime " + Lifetime(before) + " -> " + Lifetime(after));
    // The exclusive or leaves the changed bits: 0x18 to 0x08 leaves 0x10, giving "Terminal Yes ->
    // No". Permanent is skipped because the Lifetime comparison above reports it as "Forever".
    for (const FlagName& f : kFlags)
        if ((before.Flags ^ after.Flags) & f.bit && f.bit != Permanent)
            Add(d, std::string(f.name) + ((before.Flags & f.bit) ? " Yes -> No" : " No -> Yes"));
    if (before.BackgroundColor != after.BackgroundColor)
        Add(d, "Background " + std::to_string(before.BackgroundColor) + " -> " + std::to_string(after.BackgroundColor));
    field("Attachment", before.AttachName, after.AttachName, sizeof before.AttachName);
    if (TextPrint(before) != TextPrint(after)) Add(d, "Text " + TextPrint(before) + " -> " + TextPrint(after));
    return d;
}

AuditDoor DoorOf(const char* actor) {
    if (actor && strcmp(actor, "AUTO-CLEANUP") == 0) return ByCleanup;
    return HostCurrentUser && (HostCurrentUser->flags & HOST_USER_CLIENT) ? FromClient : AtTerminal;
}

// A null actor means the current caller, so HostCurrentAccount must then be set. Without an open
// audit file nothing is recorded.
void Append(AuditAction action, int16_t number, int16_t other, const char* actor, const std::string& detail) {
    if (!AuditFile.Handle()) return;
    static AuditRecord r;
    uint32_t sequence = 1;
    // The last record is read into r only for its number, then r is cleared; an empty file starts
    // at 1.
    if (AuditFile.QueryLast(0) && AuditFile.GetCurrent(&r, 0)) sequence = r.Sequence + 1;
    memset(&r, 0, sizeof r);
    r.Sequence = sequence;
    r.Date = HostToday();
    r.Time = HostTimeNow();
    r.Action = action;
    r.Door = DoorOf(actor);
    r.Number = number;
    r.OtherNumber = other;
    HostCopyBounded(r.Actor, actor ? actor : HostCurrentAccount->userId, sizeof r.Actor);
    HostCopyBounded(r.Detail, detail.c_str(), sizeof r.Detail);
    // The change itself is stored already; a trail the disk refuses is said
    // in the log, so that the operator knows the trail has a hole.
    if (!AuditFile.InsertVar(&r, kAuditFixedPart + static_cast<unsigned>(strlen(r.Detail)) + 1))
        HostLog("Tidings: the audit trail could not record a change of article %d", number);
}

}  // namespace

AuditRecord& CurrentAudit() { return *static_cast<AuditRecord*>(AuditFile.Buffer()); }

void AuditKeepBefore(const Article& stored) { memcpy(&g_before, &stored, sizeof g_before); }

void AuditChanged(const Article& after) {
    std::string d = Differences(g_before, after);
    if (d.empty()) return;
    // Attaching or detaching alone (the file's name, and its form) is an
    // event of its own; with anything else it is part of a modification.
    static Article same;
    // Takes the new article with the old attachment name and Direct bit put back. If that equals
    // g_before, nothing but the attachment changed. A changed Direct bit under an unchanged name
    // is still Modified.
    memcpy(&same, &after, sizeof same);
    memcpy(same.AttachName, g_before.AttachName, sizeof same.AttachName);
    same.Flags = static_cast<uint8_t>((same.Flags & ~Direct) | (g_before.Flags & Direct));
    bool onlyAttachment = strncmp(g_before.AttachName, after.AttachName, sizeof after.AttachName) != 0 &&
                          Differences(g_before, same).empty();
    // Replacing one attachment name by another counts as Attached; only an emptied name is
    // Detached.
    AuditAction action = !onlyAttachment ? Modified : after.AttachName[0] ? Attached : Detached;
    Append(action, after.Number, 0, nullptr, d);
}

void AuditCreated(const Article& article) { Append(Created, article.Number, 0, nullptr, Describe(article)); }

// Filed under the old number, with the new one in OtherNumber.
void AuditRenumbered(int16_t from, int16_t to) {
    Append(Renumbered, from, to, nullptr, "Number " + std::to_string(from) + " -> " + std::to_string(to));
}

void AuditRemoved(const Article& article, const char* actor) {
    Append(Deleted, article.Number, 0, actor, Describe(article));
}

void AuditAttachment(int16_t number, bool attached, const char* name) {
    std::string d = std::string(attached ? "File received" : "File removed") +
                    (name && name[0] ? " for " + Quoted(name, 13) : "");
    Append(attached ? Attached : Detached, number, 0, nullptr, d);
}

void AuditRichText(int16_t number) { Append(Modified, number, 0, nullptr, "Rich text received"); }

bool ReadAudit(uint32_t sequence, int16_t number) {
    if (!AuditFile.Handle()) return false;
    // Sequences start at 1, so asking for one greater than 0 finds the first entry.
    if (number == 0) return AuditFile.GetGreater(nullptr, &sequence, 0) != 0;
    // Key 1: the article, then the sequence.
#pragma pack(push, 1)
    struct {
        // Packed to six bytes, since padding between the two fields would break the match with the
        // file's key segments.
        int16_t number;
        uint32_t sequence;
    } key{number, sequence};
#pragma pack(pop)
    // The next greater key may belong to another article: after the last entry of article 5 it
    // could be the first of article 7, hence the check on Number.
    return AuditFile.GetGreater(nullptr, &key, 1) && CurrentAudit().Number == number;
}

const char* AuditActionText(uint8_t action) {
    // Indexed by the AuditAction value, so the order must follow the enum; 0 and values past the
    // end give "?".
    static const char* const kNames[] = {"?", "created", "modified", "renumbered", "attached", "detached", "deleted"};
    return action < sizeof kNames / sizeof *kNames ? kNames[action] : "?";
}

const char* AuditDoorText(uint8_t door) {
    static const char* const kNames[] = {"?", "terminal", "client", "clean-up"};
    return door < sizeof kNames / sizeof *kNames ? kNames[door] : "?";
}
