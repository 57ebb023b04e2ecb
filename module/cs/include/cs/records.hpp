// The records Tidings exchanges with the Windows client.  Integers are
// little-endian; texts fill their fields and are padded with blanks, with no
// terminating zero; flags travel as 16-bit -1 (set) or 0 (clear), and only
// bit 0 counts when they come back.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One entry of the article list walks.
struct ArticleTopic {
    int16_t Number;   // 0 when the caller may not see the article
    char Topic[40];   // or "Access Denied"
    int16_t IsNew;    // 1 when the number is above the caller's LastSeen
};

// An article's header: the answer to "sau:articlehead", and what the client
// sends to create or change an article.
struct ArticleHeader {
    int16_t Number;
    double Created;   // days since 30 December 1899, the time as the fraction
    int16_t Direct;
    int16_t ClassAccess;
    int16_t Permanent;
    int16_t Email;
    int16_t ShowCS;
    int16_t ShowAA;
    int16_t RTFAvailable;
    int16_t Lifetime;
    int32_t BackgroundColor;
    char ClassKey[16];
    char Topic[40];
    char From[30];
    char AttachName[13];
};

// One reader of an article, the answer to "sau:seenby N" and to each of the
// stream's continuations ("sau:seenby N USERID": the reader after USERID).
struct ArticleReader {
    int16_t Number;
    char UserId[30];
    double Seen;      // when he first saw it, as ArticleHeader's Created
    int16_t How;      // 1 at the terminal, 2 in the client, 3 as an e-mail copy
};

// One entry of the audit trail, the answer to "sau:audit N" (N 0: every
// article) and to the stream's continuations ("sau:audit N SEQUENCE").
struct AuditEntry {
    int32_t Sequence;
    double When;          // as ArticleHeader's Created
    int16_t Action;       // 1 created, 2 modified, 3 renumbered, 4 attached, 5 detached, 6 deleted
    int16_t Door;         // 1 terminal, 2 client, 3 clean-up
    int16_t Number;
    int16_t OtherNumber;  // the new number of a renumbering
    char Actor[30];
    char Detail[1024];
};
#pragma pack(pop)

static_assert(sizeof(AuditEntry) == 1074);
static_assert(sizeof(ArticleReader) == 42);
static_assert(offsetof(ArticleReader, UserId) == 2 && offsetof(ArticleReader, Seen) == 32 &&
              offsetof(ArticleReader, How) == 40);

static_assert(sizeof(ArticleTopic) == 44);
static_assert(offsetof(ArticleTopic, Topic) == 2 && offsetof(ArticleTopic, IsNew) == 42);
static_assert(sizeof(ArticleHeader) == 129);
static_assert(offsetof(ArticleHeader, Created) == 2 && offsetof(ArticleHeader, Direct) == 10 &&
              offsetof(ArticleHeader, Lifetime) == 24 && offsetof(ArticleHeader, BackgroundColor) == 26 &&
              offsetof(ArticleHeader, ClassKey) == 30 && offsetof(ArticleHeader, Topic) == 46 &&
              offsetof(ArticleHeader, From) == 86 && offsetof(ArticleHeader, AttachName) == 116);
