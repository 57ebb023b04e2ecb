#include <store/seen.hpp>

#include <host/host.h>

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

void ForgetSeen(int16_t number) {
    while (ReadSeen(number, nullptr))
        if (!SeenFile.Delete()) return;
}

void MoveSeen(int16_t from, int16_t to) {
    if (from == to) return;
    ForgetSeen(to);
    while (ReadSeen(from, nullptr)) {
        SeenRecord r = CurrentSeen();
        r.Number = to;
        if (!SeenFile.Update(&r)) return;
    }
}

const char* SeenHowText(uint8_t how) {
    switch (how) {
    case SeenAtTerminal: return "terminal";
    case SeenInClient: return "client";
    case SeenAsMail: return "e-mail";
    default: return "?";
    }
}
