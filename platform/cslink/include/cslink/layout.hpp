// Record layouts: how a fixed-length record is described on the wire and
// converted between a machine's own byte order and the wire's (little-
// endian).  A layout is a list of rows of six 16-bit words (type, 0, count,
// offset, 0, 0); the row of zeros that ends it in memory is not part of the
// list here.  Bytes that no row covers travel unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cslink {

enum FieldType : int16_t { kChars = 1, kInt16 = 2, kInt32 = 3, kDouble = 5 };

struct LayoutRow {
    int16_t type = 0;
    int16_t reserved0 = 0;
    int16_t count = 0;
    int16_t offset = 0;
    int16_t reserved1 = 0;
    int16_t reserved2 = 0;
    bool operator==(const LayoutRow&) const = default;
};

using Layout = std::vector<LayoutRow>;

inline constexpr size_t kMaxLayoutRows = 64;

// Bytes of one element of the type; 0 for a type that does not exist.
size_t FieldWidth(int16_t type);

// Empty when every row has a known type, a positive count and lies inside
// a record of `length` bytes; otherwise the reason.
std::string LayoutProblem(const Layout& layout, size_t length);

// Rows up to the terminating row of zeros (at most kMaxLayoutRows + 1 are
// read: a longer list is cut and then refused by LayoutProblem).
Layout LayoutFromRows(const LayoutRow* rows);
// The same into `out`, whose storage is used again.
void LayoutFromRows(const LayoutRow* rows, Layout& out);

// Conversion of a record between this machine's order and the wire's.  Pre:
// LayoutProblem(layout, record.size()) is empty.
std::string NativeToWire(std::string_view record, const Layout& layout);
std::string WireToNative(std::string_view record, const Layout& layout);

// One field of a record, decoded from wire bytes for display.
struct Field {
    int16_t type = 0;
    int16_t offset = 0;
    // kChars: the text; integers and doubles: one value per element.
    std::string text;
    std::vector<int64_t> integers;
    std::vector<double> doubles;
};
// Pre: LayoutProblem(layout, record.size()) is empty.
std::vector<Field> DecodeFields(std::string_view wireRecord, const Layout& layout);

}  // namespace cslink
