// The module's records as a board's own tools would see them, and packed
// dates: for the module's tests and for the benchmarks that fill a board's
// files themselves.  Nothing here needs a test framework.
#pragma once

#include <cstdint>

namespace board_test {

inline uint16_t Date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

#pragma pack(push, 1)
struct StoredArticle {
    int16_t number;
    uint16_t date, time;
    uint8_t flags, reserved;
    int16_t lifetime;
    int32_t color;
    char classKey[16], topic[40], from[30], attach[13], text[8002];
};
struct StoredUser {
    char id[30];
    int16_t lastSeen;
};
#pragma pack(pop)
static_assert(sizeof(StoredArticle) == 8115 && sizeof(StoredUser) == 32);

enum : uint8_t {
    kDirect = 0x01,
    kClassAccess = 0x02,
    kPermanent = 0x04,
    kShowCS = 0x08,
    kShowAA = 0x10,
    kRTF = 0x20,
    kEmail = 0x40,
};

}  // namespace board_test
