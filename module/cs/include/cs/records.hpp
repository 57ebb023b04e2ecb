// The records Tidings exchanges with the Windows client, as the module fills
// and reads them.  Their bytes are described in cslink/records.hpp; the
// checks below hold each structure to its description.
#pragma once

#include <cslink/records.hpp>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ArticleTopic {
    int16_t Number;
    char Topic[40];
    int16_t IsNew;
};

struct ArticleHeader {
    int16_t Number;
    double Created;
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

struct ArticleReader {
    int16_t Number;
    char UserId[30];
    double Seen;
    int16_t How;
};

struct AuditEntry {
    int32_t Sequence;
    double When;
    int16_t Action;
    int16_t Door;
    int16_t Number;
    int16_t OtherNumber;
    char Actor[30];
    char Detail[1024];
};
#pragma pack(pop)

// Every member where its description puts it and as wide as it says; with
// the sizes equal, no field of a description is missing from its structure.
#define TALVO_RECORD_FIELD(record, field)                                                          \
    static_assert(offsetof(record, field) == cslink::records::OffsetOf(cslink::records::k##record, #field) && \
                  sizeof(record::field) == cslink::records::WidthOf(cslink::records::k##record, #field))
static_assert(sizeof(ArticleTopic) == cslink::records::SizeOf(cslink::records::kArticleTopic));
TALVO_RECORD_FIELD(ArticleTopic, Number);
TALVO_RECORD_FIELD(ArticleTopic, Topic);
TALVO_RECORD_FIELD(ArticleTopic, IsNew);
static_assert(sizeof(ArticleHeader) == cslink::records::SizeOf(cslink::records::kArticleHeader));
TALVO_RECORD_FIELD(ArticleHeader, Number);
TALVO_RECORD_FIELD(ArticleHeader, Created);
TALVO_RECORD_FIELD(ArticleHeader, Direct);
TALVO_RECORD_FIELD(ArticleHeader, ClassAccess);
TALVO_RECORD_FIELD(ArticleHeader, Permanent);
TALVO_RECORD_FIELD(ArticleHeader, Email);
TALVO_RECORD_FIELD(ArticleHeader, ShowCS);
TALVO_RECORD_FIELD(ArticleHeader, ShowAA);
TALVO_RECORD_FIELD(ArticleHeader, RTFAvailable);
TALVO_RECORD_FIELD(ArticleHeader, Lifetime);
TALVO_RECORD_FIELD(ArticleHeader, BackgroundColor);
TALVO_RECORD_FIELD(ArticleHeader, ClassKey);
TALVO_RECORD_FIELD(ArticleHeader, Topic);
TALVO_RECORD_FIELD(ArticleHeader, From);
TALVO_RECORD_FIELD(ArticleHeader, AttachName);
static_assert(sizeof(ArticleReader) == cslink::records::SizeOf(cslink::records::kArticleReader));
TALVO_RECORD_FIELD(ArticleReader, Number);
TALVO_RECORD_FIELD(ArticleReader, UserId);
TALVO_RECORD_FIELD(ArticleReader, Seen);
TALVO_RECORD_FIELD(ArticleReader, How);
static_assert(sizeof(AuditEntry) == cslink::records::SizeOf(cslink::records::kAuditEntry));
TALVO_RECORD_FIELD(AuditEntry, Sequence);
TALVO_RECORD_FIELD(AuditEntry, When);
TALVO_RECORD_FIELD(AuditEntry, Action);
TALVO_RECORD_FIELD(AuditEntry, Door);
TALVO_RECORD_FIELD(AuditEntry, Number);
TALVO_RECORD_FIELD(AuditEntry, OtherNumber);
TALVO_RECORD_FIELD(AuditEntry, Actor);
TALVO_RECORD_FIELD(AuditEntry, Detail);
#undef TALVO_RECORD_FIELD
