// The directory-search wrapper over the host's find-first/find-next: what
// it copies from each entry, where a search ends, and that two searches do
// not share a position.
#include <framework/directory_search.hpp>

#include <dos/fat_time.hpp>
#include <tessera/harness.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    uint32_t size;
    uint16_t date, time;
    uint8_t attribute;
    // Compares all five fields, so one wrong field is enough to fail a test.
    friend bool operator==(const Entry&, const Entry&) = default;
    // Lets the test library print the fields of an entry when a comparison fails.
    friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
        return out << e.name << " size " << e.size << " date " << e.date << " time " << e.time << " attribute "
                   << int(e.attribute);
    }
};

// The values follow the order of Entry's members, date before time. Both are 16-bit words, so a
// swap would still compile. The name is copied to a string and outlasts the next step of the
// search.
Entry Found(const DirectorySearch& s) { return {s.name, s.size, s.date, s.time, s.attribute}; }

class DirectorySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.start());
        // Each entry has its own size and stamp, date and time words far
        // apart, so a field copied from the wrong place shows.
        Make("A.TXT", 3, dos::PackFatDate(2003, 4, 5), dos::PackFatTime(6, 7, 8));
        // 70000 does not fit in 16 bits; a size cut to a word would show as 4464.
        Make("BIG.BIN", 70000, dos::PackFatDate(1999, 12, 31), dos::PackFatTime(23, 59, 58));
        Make("LONGNAME.TXT", 1, dos::PackFatDate(2024, 2, 29), dos::PackFatTime(12, 0, 0));
        Make("RO.TXT", 2, dos::PackFatDate(1980, 1, 1), dos::PackFatTime(0, 0, 2));
        // Done last, because the file has to be written and stamped before its write permission is
        // taken away.
        fs::permissions(Path("RO.TXT"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::create_directory(Path("SUB"));
        Stamp("SUB", dos::PackFatDate(2010, 6, 15), dos::PackFatTime(9, 30, 0));
    }

    fs::path Path(const std::string& name) const { return h_.dir() / "DATA" / name; }
    void Make(const std::string& name, size_t size, uint16_t date, uint16_t time) {
        // The harness takes a DOS path, while Path builds the host system's path to the same file
        // for stamping.
        h_.writeFile("DATA\\" + name, std::string(size, 'x'));
        Stamp(name, date, time);
    }
    void Stamp(const std::string& name, uint16_t date, uint16_t time) {
        // A failure here ends only this helper; SetUp goes on to the next entry.
        ASSERT_TRUE(dos::SetFileTimestamp(Path(name), {date, time}).ok()) << name;
    }

    tessera::test::Harness h_;
};

TEST_F(DirectorySearchTest, EachFoundEntryIsCopiedWhole) {
    // Listed in the order the search must return them. RO.TXT has 0x21 where the other files have
    // 0x20, because SetUp made it read-only.
    const std::vector<Entry> expected = {
        {"A.TXT", 3, dos::PackFatDate(2003, 4, 5), dos::PackFatTime(6, 7, 8), 0x20},
        {"BIG.BIN", 70000, dos::PackFatDate(1999, 12, 31), dos::PackFatTime(23, 59, 58), 0x20},
        {"LONGNAME.TXT", 1, dos::PackFatDate(2024, 2, 29), dos::PackFatTime(12, 0, 0), 0x20},
        {"RO.TXT", 2, dos::PackFatDate(1980, 1, 1), dos::PackFatTime(0, 0, 2), 0x21},
        {"SUB", 0, dos::PackFatDate(2010, 6, 15), dos::PackFatTime(9, 30, 0), 0x10},
    };
    DirectorySearch search;
    std::vector<Entry> found;
    // Each entry is copied before Next runs, since Next overwrites the fields.
    for (bool more = search.First("DATA\\*.*", 0x10); more; more = search.Next()) found.push_back(Found(search));
    EXPECT_EQ(found, expected);

    // Without the directory bit only files are listed.
    found.clear();
    // The pattern is in lower case on purpose and must still match the upper-case names.
    for (bool more = search.First("data\\*.txt", 0); more; more = search.Next()) found.push_back(Found(search));
    // Indexes 0, 2 and 3 are the .TXT files; BIG.BIN and SUB do not fit the pattern.
    EXPECT_EQ(found, (std::vector<Entry>{expected[0], expected[2], expected[3]}));
}

TEST_F(DirectorySearchTest, AnEndedOrFailedSearchFindsNothingMore) {
    DirectorySearch search;
    // Next hands the host the zeroed data_ from the constructor, which must count as no search.
    EXPECT_FALSE(search.Next());  // never started

    ASSERT_TRUE(search.First("DATA\\*.BIN", 0));
    EXPECT_EQ(Found(search).name, "BIG.BIN");
    // BIG.BIN is the only match. The second call checks that an ended search stays ended.
    EXPECT_FALSE(search.Next());
    EXPECT_FALSE(search.Next());

    // A failed First ends the search before it, too.
    ASSERT_TRUE(search.First("DATA\\*.TXT", 0));
    EXPECT_FALSE(search.First("DATA\\*.ZIP", 0));
    // Two .TXT files were still to come, so this would return LONGNAME.TXT if the earlier search
    // had survived.
    EXPECT_FALSE(search.Next());
    // A missing directory gives the same plain false as a pattern without matches.
    EXPECT_FALSE(search.First("NOWHERE\\*.*", 0x10));
}

TEST_F(DirectorySearchTest, TwoSearchesKeepTheirOwnPlaces) {
    // Each object has its own data_, so the steps can be mixed freely.
    DirectorySearch texts, all;
    ASSERT_TRUE(texts.First("DATA\\*.TXT", 0));
    ASSERT_TRUE(all.First("DATA\\*.*", 0x10));
    ASSERT_TRUE(texts.Next());
    EXPECT_STREQ(texts.name, "LONGNAME.TXT");
    EXPECT_STREQ(all.name, "A.TXT");  // untouched by the other search
    ASSERT_TRUE(all.Next());
    EXPECT_STREQ(all.name, "BIG.BIN");
    EXPECT_EQ(all.size, 70000u);
    // Size 1 belongs to LONGNAME.TXT, although the other search has just read the 70000 of
    // BIG.BIN.
    EXPECT_EQ(Found(texts).size, 1u);
    ASSERT_TRUE(texts.Next());
    EXPECT_STREQ(texts.name, "RO.TXT");
    EXPECT_FALSE(texts.Next());
    // The end of texts does not end all, which goes on from BIG.BIN.
    ASSERT_TRUE(all.Next());
    EXPECT_STREQ(all.name, "LONGNAME.TXT");
}

}  // namespace
