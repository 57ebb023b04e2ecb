// The records of TALVOART.DAT and TALVOUSR.DAT and the article's flags:
// plain data, for every part of the module that reads or writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct Article {
    int16_t Number;
    uint16_t DateCreated;
    uint16_t TimeCreated;
    uint8_t Flags;
    uint8_t Reserved;
    int16_t Lifetime;
    int32_t BackgroundColor;
    char ClassKey[16];
    char Topic[40];
    char From[30];
    char AttachName[13];
    char Text[8002];
};

struct UserRecord {
    char UserId[30];
    int16_t LastSeen;
};
#pragma pack(pop)

static_assert(offsetof(Article, Lifetime) == 8 && offsetof(Article, ClassKey) == 14 &&
              offsetof(Article, Topic) == 30 && offsetof(Article, From) == 70 &&
              offsetof(Article, AttachName) == 100 && offsetof(Article, Text) == 113);
static_assert(sizeof(Article) == 8115 && sizeof(UserRecord) == 32);

inline constexpr unsigned kArticleFixedPart = 113;
inline constexpr unsigned kMaximumText = 8001;

enum ArticleFlag : uint8_t {
    Direct = 0x01,
    ClassAccess = 0x02,
    Permanent = 0x04,
    ShowCS = 0x08,
    ShowAA = 0x10,
    RTFAvailable = 0x20,
    Email = 0x40,
};
