// Who has seen an article: one record per article and caller in
// TALVOSEE.DAT, made the first time the caller reads the article at the
// terminal, views it in the client or receives its e-mail copy, and never
// changed after that except to follow the article's number.
#pragma once

#include <framework/btrieve_file.hpp>

#include <cstdint>

#pragma pack(push, 1)
struct SeenRecord {
    int16_t Number;     // key 0, first segment
    char UserId[30];    // key 0, second segment (without case)
    uint16_t DateSeen;  // packed, as the article's own dates
    uint16_t TimeSeen;
    uint8_t How;        // SeenHow
    uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(SeenRecord) == 38);

enum SeenHow : uint8_t { SeenAtTerminal = 1, SeenInClient = 2, SeenAsMail = 3 };

extern BtrieveFile SeenFile;

// Notes that the current caller has seen article `number`; a second sight
// keeps the first one's time and door.
void RecordSeen(int16_t number, SeenHow how);
// The first reader of `number` after `afterUser` (empty: the first of all)
// into the seen file's buffer; false when there is none.
bool ReadSeen(int16_t number, const char* afterUser);
SeenRecord& CurrentSeen();
int CountSeen(int16_t number);
// The records follow the article: removed with it, moved when it is
// renumbered.  Nothing else of the seen file is touched.
int ForgetSeen(int16_t number);  // how many went
void MoveSeen(int16_t from, int16_t to);
// Drops the readers of articles that are gone (removed while the board
// could not write the seen file, say); returns how many.
int ForgetSeenOfRemoved(BtrieveFile& articles);
const char* SeenHowText(uint8_t how);
