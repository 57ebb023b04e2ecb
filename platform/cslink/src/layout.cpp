/*
 * Checks record layouts, converts records between the machine's byte order and the wire's, and
 * splits wire records into typed values. A layout is a list of rows, each giving a type, a count
 * and an offset. The converting and decoding functions index the record by those rows without
 * checking them, so a layout has to pass LayoutProblem for that record's length first.
 */
#include <cslink/layout.hpp>

#include <bit>
#include <cstring>

namespace cslink {
namespace {

// Copies one element between orders.  The wire is little-endian; on a
// big-endian machine the bytes of each element are reversed.
void ConvertElement(const char* from, char* to, size_t width) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(to, from, width);
    } else {
        for (size_t i = 0; i < width; ++i) to[i] = from[width - 1 - i];
    }
}

// Starts from a copy, so characters and bytes no row covers pass through unchanged. Reversing an
// element twice restores it, which is why one function serves both directions.
std::string Convert(std::string_view record, const Layout& layout) {
    std::string out(record);
    for (const LayoutRow& row : layout) {
        size_t width = FieldWidth(row.type);
        if (width <= 1) continue;  // characters have no order
        for (int16_t i = 0; i < row.count; ++i) {
            size_t at = static_cast<size_t>(row.offset) + static_cast<size_t>(i) * width;
            ConvertElement(record.data() + at, out.data() + at, width);
        }
    }
    return out;
}

// Going through unsigned char keeps a byte above 0x7F from spreading its sign into the higher
// bits. Bytes 34 12 give 0x1234.
uint64_t LittleEndian(const char* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

}  // namespace

size_t FieldWidth(int16_t type) {
    switch (type) {
    case kChars: return 1;
    case kInt16: return 2;
    case kInt32: return 4;
    case kDouble: return 8;
    default: return 0;
    }
}

// An empty string means the layout fits a record of this length.
std::string LayoutProblem(const Layout& layout, size_t length) {
    if (layout.empty()) return "the layout has no field";
    if (layout.size() > kMaxLayoutRows) return "the layout has more than " + std::to_string(kMaxLayoutRows) + " fields";
    for (size_t i = 0; i < layout.size(); ++i) {
        const LayoutRow& row = layout[i];
        // Only a problem is worth the text: a reply's layout is checked every time.
        auto which = [i] { return "field " + std::to_string(i + 1) + ": "; };
        size_t width = FieldWidth(row.type);
        if (!width) return which() + "unknown type " + std::to_string(row.type);
        if (row.count <= 0) return which() + "count " + std::to_string(row.count) + " is not positive";
        if (row.offset < 0) return which() + "negative offset " + std::to_string(row.offset);
        // Two Int32 at offset 10 end at byte 18, so a record of 16 is refused. The 16-bit inputs
        // are widened first, so the sum cannot overflow.
        size_t end = static_cast<size_t>(row.offset) + width * static_cast<size_t>(row.count);
        if (end > length)
            return which() + "ends at byte " + std::to_string(end) + " of a record of " + std::to_string(length);
    }
    return {};
}

void LayoutFromRows(const LayoutRow* rows, Layout& out) {
    out.clear();
    if (!rows) return;
    // Every record reply converts its rows: counted first, they cost one
    // allocation at most instead of one per doubling.
    auto end = [](const LayoutRow& r) {
        return r.type == 0 && r.count == 0 && r.offset == 0 && r.reserved0 == 0 && r.reserved1 == 0 && r.reserved2 == 0;
    };
    // A row of zeros ends the table. The count may reach one past kMaxLayoutRows, so that
    // LayoutProblem refuses a table that is too long instead of seeing it silently cut.
    size_t n = 0;
    while (n <= kMaxLayoutRows && !end(rows[n])) ++n;
    out.assign(rows, rows + n);
}

Layout LayoutFromRows(const LayoutRow* rows) {
    Layout out;
    LayoutFromRows(rows, out);
    return out;
}

std::string NativeToWire(std::string_view record, const Layout& layout) { return Convert(record, layout); }
std::string WireToNative(std::string_view record, const Layout& layout) { return Convert(record, layout); }

// Gives one Field per row, its elements gathered in text, integers or doubles by type. The
// narrowing casts restore the sign: raw 0xFFFF as Int16 becomes -1.
std::vector<Field> DecodeFields(std::string_view wire, const Layout& layout) {
    std::vector<Field> out;
    for (const LayoutRow& row : layout) {
        Field f;
        f.type = row.type;
        f.offset = row.offset;
        size_t width = FieldWidth(row.type);
        const char* base = wire.data() + row.offset;
        for (int16_t i = 0; i < row.count; ++i) {
            const char* p = base + static_cast<size_t>(i) * width;
            uint64_t raw = LittleEndian(p, width);
            switch (row.type) {
            case kChars: f.text.push_back(*p); break;
            case kInt16: f.integers.push_back(static_cast<int16_t>(raw)); break;
            case kInt32: f.integers.push_back(static_cast<int32_t>(raw)); break;
            case kDouble: f.doubles.push_back(std::bit_cast<double>(raw)); break;
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace cslink
