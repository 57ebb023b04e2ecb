// The records Tidings exchanges with its client, each described once: the
// module's structures are checked against these tables, its record layouts
// are built from them, and the client and tslink read and write the bytes
// by them.  RECORDS.md beside this code shows each record's bytes.
//
// Integers are little-endian; texts fill their fields and are padded with
// blanks, with no terminating zero; a flag travels as a 16-bit -1 (set) or 0
// (clear), and only bit 0 counts when it is read.  Fields follow each other
// with no gaps, so a table gives the offsets by itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cslink::records {

// The same numbers as the layout rows' types on the wire.
enum class Kind : int16_t { Chars = 1, Int16 = 2, Int32 = 3, Double = 5 };

// What a field holds, beyond its bytes.
enum class Meaning : uint8_t {
    Plain,
    Flag,  // Int16: only bit 0 counts
    Date,  // Double: days since 30 December 1899, the time as the fraction
};

struct Field {
    std::string_view name;
    Kind kind;
    int16_t count = 1;  // Chars: the width
    Meaning meaning = Meaning::Plain;
    std::string_view shown = {};  // what tools call it, where that differs from name
};

constexpr int16_t Width(const Field& f) {
    switch (f.kind) {
    case Kind::Chars: return f.count;
    case Kind::Int16: return static_cast<int16_t>(2 * f.count);
    case Kind::Int32: return static_cast<int16_t>(4 * f.count);
    case Kind::Double: return static_cast<int16_t>(8 * f.count);
    }
    return 0;
}

constexpr std::string_view ShownName(const Field& f) { return f.shown.empty() ? f.name : f.shown; }

// One entry of the article list walks.
inline constexpr Field kArticleTopic[] = {
    {"Number", Kind::Int16},  // 0 when the caller may not see the article
    {"Topic", Kind::Chars, 40},  // or "Access Denied"
    {"IsNew", Kind::Int16, 1, Meaning::Flag, "New"},  // sent as 1, not -1: the number is above his LastSeen
};

// An article's header: the answer to "sau:articlehead", and what the client
// sends to create or change an article.
inline constexpr Field kArticleHeader[] = {
    {"Number", Kind::Int16},
    {"Created", Kind::Double, 1, Meaning::Date},
    {"Direct", Kind::Int16, 1, Meaning::Flag},
    {"ClassAccess", Kind::Int16, 1, Meaning::Flag},
    {"Permanent", Kind::Int16, 1, Meaning::Flag},
    {"Email", Kind::Int16, 1, Meaning::Flag},
    {"ShowCS", Kind::Int16, 1, Meaning::Flag},
    {"ShowAA", Kind::Int16, 1, Meaning::Flag},
    {"RTFAvailable", Kind::Int16, 1, Meaning::Flag},
    {"Lifetime", Kind::Int16},
    {"BackgroundColor", Kind::Int32},  // 0x00BBGGRR
    {"ClassKey", Kind::Chars, 16},
    {"Topic", Kind::Chars, 40},
    {"From", Kind::Chars, 30},
    {"AttachName", Kind::Chars, 13},
};

// One reader of an article, the answer to "sau:seenby N" and to each of the
// stream's continuations ("sau:seenby N USERID": the reader after USERID).
inline constexpr Field kArticleReader[] = {
    {"Number", Kind::Int16},
    {"UserId", Kind::Chars, 30},
    {"Seen", Kind::Double, 1, Meaning::Date},  // when he first saw it
    {"How", Kind::Int16},  // 1 at the terminal, 2 in the client, 3 as an e-mail copy
};

// One entry of the audit trail, the answer to "sau:audit N" (N 0: every
// article) and to the stream's continuations ("sau:audit N SEQUENCE").
inline constexpr Field kAuditEntry[] = {
    {"Sequence", Kind::Int32},
    {"When", Kind::Double, 1, Meaning::Date},
    {"Action", Kind::Int16},  // 1 created, 2 modified, 3 renumbered, 4 attached, 5 detached, 6 deleted
    {"Door", Kind::Int16},    // 1 terminal, 2 client, 3 clean-up
    {"Number", Kind::Int16},
    {"OtherNumber", Kind::Int16},  // the new number of a renumbering
    {"Actor", Kind::Chars, 30},
    {"Detail", Kind::Chars, 1024},
};

template <size_t N>
constexpr size_t SizeOf(const Field (&record)[N]) {
    size_t size = 0;
    for (const Field& f : record) size += static_cast<size_t>(Width(f));
    return size;
}

template <size_t N>
constexpr int16_t OffsetOf(const Field (&record)[N], size_t index) {
    int16_t offset = 0;
    for (size_t i = 0; i < index; ++i) offset = static_cast<int16_t>(offset + Width(record[i]));
    return offset;
}

// Where a field is looked up by name, a name the table lacks does not
// compile.
template <size_t N>
consteval size_t IndexOf(const Field (&record)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (record[i].name == name) return i;
    throw "no field of that name";
}
template <size_t N>
consteval int16_t OffsetOf(const Field (&record)[N], std::string_view name) {
    return OffsetOf(record, IndexOf(record, name));
}
template <size_t N>
consteval int16_t WidthOf(const Field (&record)[N], std::string_view name) {
    return Width(record[IndexOf(record, name)]);
}

// A row of a record's layout.  Neighbouring numeric fields of one kind
// share a row (its count is theirs together), as the layouts have always
// been sent; every text field has a row of its own.
struct Row {
    int16_t type = 0;
    int16_t count = 0;
    int16_t offset = 0;
    constexpr bool operator==(const Row&) const = default;
};

template <size_t N>
constexpr size_t RowCount(const Field (&record)[N]) {
    size_t rows = 0;
    for (size_t i = 0; i < N; ++i)
        if (i == 0 || record[i].kind == Kind::Chars || record[i].kind != record[i - 1].kind) ++rows;
    return rows;
}

template <const auto& record>
constexpr auto Rows() {
    std::array<Row, RowCount(record)> rows{};
    size_t at = 0;
    for (size_t i = 0; i < std::size(record); ++i) {
        const Field& f = record[i];
        if (i > 0 && f.kind != Kind::Chars && f.kind == record[i - 1].kind) {
            rows[at - 1].count = static_cast<int16_t>(rows[at - 1].count + f.count);
            continue;
        }
        rows[at++] = {static_cast<int16_t>(f.kind), f.count, OffsetOf(record, i)};
    }
    return rows;
}

}  // namespace cslink::records
