/*
 * Keeps who has read which article, when and how, one record for each pair of number and user.
 * ReadSeen is the step that counting, dropping and moving repeat: it leaves the found record in
 * the file's one buffer, where CurrentSeen reads it, so the record must be used or copied before
 * the next look-up. While the file is not open, nothing is recorded or found.
 */
#include <store/seen.hpp>

#include <host/host.h>

#include <cstdint>
#include <cstring>

BtrieveFile SeenFile;

namespace {

// The key buffer of key 0: the number, then the user ID in its full width.
struct SeenKey {
    int16_t number;
    char userId[30];
};
static_assert(sizeof(SeenKey) == 32);

SeenKey KeyOf(int16_t number, const char* userId) {
    SeenKey key{};
    key.number = number;
    if (userId) HostCopyBounded(key.userId, userId, sizeof key.userId);
    return key;
}

}  // namespace

SeenRecord& CurrentSeen() { return *static_cast<SeenRecord*>(SeenFile.Buffer()); }

void RecordSeen(int16_t number, SeenHow how) {
    if (!SeenFile.Handle() || number <= 0) return;
    SeenKey key = KeyOf(number, HostCurrentAccount->userId);
    if (SeenFile.QueryEqual(&key, 0)) return;
    SeenRecord r{};
    r.Number = number;
    HostCopyBounded(r.UserId, HostCurrentAccount->userId, sizeof r.UserId);
    r.DateSeen = HostToday();
    r.TimeSeen = HostTimeNow();
    r.How = how;
    // A full disk loses this sight, never the caller's reading.
    SeenFile.Insert(&r);
}

// Finds the next reader after afterUser in key order, or the number's first one when that is null
// or empty. The key may run on into a higher number, so the number is compared again.
bool ReadSeen(int16_t number, const char* afterUser) {
    if (!SeenFile.Handle()) return false;
    SeenKey key = KeyOf(number, afterUser);
    int found = afterUser && afterUser[0] ? SeenFile.GetGreater(nullptr, &key, 0)
                                          : SeenFile.GetGreaterOrEqual(nullptr, &key, 0);
    return found && CurrentSeen().Number == number;
}

int CountSeen(int16_t number) {
    int count = 0;
    char after[30] = "";
    while (ReadSeen(number, after)) {
        ++count;
        HostCopyBounded(after, CurrentSeen().UserId, sizeof after);
    }
    return count;
}

// Delete takes the record ReadSeen just found, so asking for the first reader again reaches the
// next; a refused delete ends the loop.
int ForgetSeen(int16_t number) {
    int dropped = 0;
    while (ReadSeen(number, nullptr) && SeenFile.Delete()) ++dropped;
    return dropped;
}

void MoveSeen(int16_t from, int16_t to) {
    // With equal numbers ForgetSeen would drop the very records to be moved.
    if (from == to) return;
    ForgetSeen(to);
    while (ReadSeen(from, nullptr)) {
        SeenRecord r = CurrentSeen();
        r.Number = to;
        if (!SeenFile.Update(&r)) return;
    }
}

int ForgetSeenOfRemoved(BtrieveFile& articles) {
    if (!SeenFile.Handle()) return 0;
    int dropped = 0;
    // One look-up per article that has readers: from the first reader of
    // one number straight to the first of the next.
    SeenKey key = KeyOf(0, nullptr);
    while (SeenFile.GetGreaterOrEqual(nullptr, &key, 0)) {
        int16_t number = CurrentSeen().Number;
        if (!articles.QueryEqual(&number, 0)) dropped += ForgetSeen(number);
        // 32767 + 1 would wrap to a negative number and start the walk over.
        if (number == INT16_MAX) break;
        key = KeyOf(static_cast<int16_t>(number + 1), nullptr);
    }
    return dropped;
}

const char* SeenHowText(uint8_t how) {
    switch (how) {
    case SeenAtTerminal: return "terminal";
    case SeenInClient: return "client";
    case SeenAsMail: return "e-mail";
    default: return "?";
    }
}
