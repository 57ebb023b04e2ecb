// The records' layouts as the client has always received them: a change to
// a description that moves a byte on the wire shows here.
#include <cslink/records.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace cslink::records;

namespace {

// The record is a template argument because Rows needs it as one. The copy into a vector lets
// tables of different lengths be compared with a plain list.
template <const auto& record>
std::vector<Row> RowsOf() {
    auto rows = Rows<record>();
    return {rows.begin(), rows.end()};
}

TEST(Records, LayoutsAndSizesAreThoseOnTheWire) {
    // The type codes as numbers, not taken from the library, so a changed code fails here. Each
    // expected row is type, count and offset.
    constexpr int16_t c = 1, i16 = 2, i32 = 3, d = 5;
    EXPECT_EQ(SizeOf(kArticleTopic), 44u);
    EXPECT_EQ(RowsOf<kArticleTopic>(), (std::vector<Row>{{i16, 1, 0}, {c, 40, 2}, {i16, 1, 42}}));
    // Fields follow each other without padding: the double sits at offset 2, eight int16 from 10
    // end at 26, and the last 13 characters from 116 end at 129, the size.
    EXPECT_EQ(SizeOf(kArticleHeader), 129u);
    EXPECT_EQ(RowsOf<kArticleHeader>(), (std::vector<Row>{{i16, 1, 0},
                                                           {d, 1, 2},
                                                           {i16, 8, 10},
                                                           {i32, 1, 26},
                                                           {c, 16, 30},
                                                           {c, 40, 46},
                                                           {c, 30, 86},
                                                           {c, 13, 116}}));
    EXPECT_EQ(SizeOf(kArticleReader), 42u);
    EXPECT_EQ(RowsOf<kArticleReader>(), (std::vector<Row>{{i16, 1, 0}, {c, 30, 2}, {d, 1, 32}, {i16, 1, 40}}));
    EXPECT_EQ(SizeOf(kAuditEntry), 1074u);
    EXPECT_EQ(RowsOf<kAuditEntry>(),
              (std::vector<Row>{{i32, 1, 0}, {d, 1, 4}, {i16, 4, 12}, {c, 30, 20}, {c, 1024, 50}}));
}

// The words must be those in the page's third column, since the expected rows are built from them.
const char* TypeName(Kind kind) {
    switch (kind) {
    case Kind::Chars: return "chars";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Double: return "double";
    }
    return "?";
}

// The page's table of a record, up to the next record's heading.
template <size_t N>
void ExpectPageShows(const std::string& page, std::string_view name, const Field (&record)[N]) {
    SCOPED_TRACE(std::string(name));
    // The size is part of the heading searched for, so a page with an outdated size fails here
    // already.
    std::string heading = "## " + std::string(name) + ", " + std::to_string(SizeOf(record)) + " bytes\n";
    size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    // The search starts behind this heading so as not to find it again. For the last record there
    // is no next heading and the section runs to the end of the page.
    size_t end = page.find("\n## ", at + heading.size());
    std::string section = page.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> rows;
    std::istringstream lines(section);
    // A table row counts if a digit follows the bar and blank, which is its offset. The column
    // titles and the line of dashes are passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("| ") && line.size() > 2 && isdigit(static_cast<unsigned char>(line[2]))) rows.push_back(line);
    // Guards the indexing below. A failed ASSERT leaves just this function, so the test goes on to
    // the next record.
    ASSERT_EQ(rows.size(), N);
    for (size_t i = 0; i < N; ++i) {
        // Offset, width, type and name, compared as the start of the row; whatever follows the
        // name on the page is free.
        std::string want = "| " + std::to_string(OffsetOf(record, i)) + " | " + std::to_string(Width(record[i])) + " | " +
                           TypeName(record[i].kind) + " | " + std::string(record[i].name) + " |";
        EXPECT_TRUE(rows[i].starts_with(want)) << rows[i] << "\nwanted " << want;
    }
}

TEST(Records, ThePageShowsEachRecordAsItIsDescribed) {
    std::ifstream in(RECORDS_MD);
    ASSERT_TRUE(in) << RECORDS_MD;
    std::stringstream page;
    page << in.rdbuf();
    ExpectPageShows(page.str(), "ArticleTopic", kArticleTopic);
    ExpectPageShows(page.str(), "ArticleHeader", kArticleHeader);
    ExpectPageShows(page.str(), "ArticleReader", kArticleReader);
    ExpectPageShows(page.str(), "AuditEntry", kAuditEntry);
}

}  // namespace
