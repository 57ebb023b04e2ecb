// The trail of every change to an article: TALVOAUD.DAT, a record file the
// host keeps append-only (it refuses every update and delete and chains
// each record to the one before it, which `tessera check` follows).  The
// module only ever adds to it.
#pragma once

#include <framework/btrieve_file.hpp>

#include <cstdint>

struct Article;

#pragma pack(push, 1)
struct AuditRecord {
    uint32_t Sequence;    // key 0: 1, 2, ... in the order of the changes
    uint16_t Date;        // packed, as the article's own dates
    uint16_t Time;
    uint8_t Action;       // AuditAction
    uint8_t Door;         // AuditDoor
    int16_t Number;       // key 1: the article
    int16_t OtherNumber;  // its new number, for a renumbering
    char Actor[30];       // the user ID, or "AUTO-CLEANUP"
    char Detail[1024];    // what changed, in words; zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(AuditRecord) == 1068);
inline constexpr unsigned kAuditFixedPart = 44;

enum AuditAction : uint8_t { Created = 1, Modified, Renumbered, Attached, Detached, Deleted };
enum AuditDoor : uint8_t { AtTerminal = 1, FromClient, ByCleanup };

extern BtrieveFile AuditFile;

// A change is written in two steps with no wait between them: the stored
// article is kept before it is overwritten, then compared with what was
// written.
void AuditKeepBefore(const Article& stored);
void AuditChanged(const Article& after);
void AuditCreated(const Article& article);
void AuditRenumbered(int16_t from, int16_t to);
void AuditRemoved(const Article& article, const char* actor);
void AuditAttachment(int16_t number, bool attached, const char* name);
void AuditRichText(int16_t number);

// The entry after `sequence` (0: the first) for article `number` (0: of
// every article) into the audit file's buffer; false when there is none.
bool ReadAudit(uint32_t sequence, int16_t number);
AuditRecord& CurrentAudit();
const char* AuditActionText(uint8_t action);
const char* AuditDoorText(uint8_t door);
