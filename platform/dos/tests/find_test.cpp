/*
 * Runs file searches over a small prepared folder and checks which names the attributes let
 * through, their order, what an entry carries and how a search ends or fails. FindTest builds the
 * folder anew for each of its tests, and Names drains a search into a list. The splitting of a
 * pattern into folder and name is tested on text alone.
 */
#include <dos/find.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Takes the search by value because listing uses it up; callers move theirs in.
std::vector<std::string> Names(dos::FileSearch search) {
    std::vector<std::string> names;
    while (auto entry = search.Next()) names.push_back(entry->name);
    return names;
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.write("A.TXT", "hello");
        folder_.write("b.txt", "");
        folder_.write("C.DAT", "123");
        folder_.write("RO.TXT", "r");
        // With the write permissions gone, the entry is expected to carry the read-only attribute.
        fs::permissions(folder_.path() / "RO.TXT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        folder_.write(".hidden");
        folder_.mkdir("SUB.TXT");
        // The link's name fits "*.TXT", yet no expected list holds it: a link to nothing is not
        // listed.
        fs::create_symlink("/nonexistent/tidings-dos", folder_.path() / "GONE.TXT");
    }
    dos::test::TempFolder folder_;
};

// The directory and hidden attributes add entries to the ordinary files; they do not narrow the
// list to their own kind.
TEST_F(FindTest, AttributesChooseWhatIsListed) {
    struct Case {
        const char* pattern;
        uint8_t attributes;
        std::vector<std::string> names;
    };
    // Names are expected in byte order, so "." comes before the capitals and "b.txt" after
    // "SUB.TXT".
    const std::vector<Case> cases = {
        {"*.TXT", 0, {"A.TXT", "RO.TXT", "b.txt"}},
        {"*.txt", dos::kAttributeDirectory, {"A.TXT", "RO.TXT", "SUB.TXT", "b.txt"}},
        {"*.*", 0, {"A.TXT", "C.DAT", "RO.TXT", "b.txt"}},
        {"*.*", dos::kAttributeHidden, {".hidden", "A.TXT", "C.DAT", "RO.TXT", "b.txt"}},
        {"c.dat", 0, {"C.DAT"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto search = dos::FileSearch::Start(folder_.path(), c.pattern, c.attributes);
        ASSERT_TRUE(search) << search.status().message();
        EXPECT_EQ(Names(std::move(*search)), c.names);
    }
}

TEST_F(FindTest, EntriesCarrySizeStampAndAttribute) {
    const dos::FatTimestamp stamp{dos::PackFatDate(2001, 9, 30), dos::PackFatTime(17, 45, 20)};
    ASSERT_TRUE(dos::SetFileTimestamp(folder_.path() / "A.TXT", stamp).ok());
    auto search = dos::FileSearch::Start(folder_.path(), "*.TXT", dos::kAttributeDirectory);
    ASSERT_TRUE(search);

    // The calls below rely on the sorted order A.TXT, RO.TXT, SUB.TXT, b.txt.
    auto a = search->Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "A.TXT");
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->stamp, stamp);
    EXPECT_EQ(a->attribute, dos::kAttributeArchive);

    auto ro = search->Next();
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->attribute, dos::kAttributeArchive | dos::kAttributeReadOnly);

    auto sub = search->Next();
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->name, "SUB.TXT");
    EXPECT_EQ(sub->attribute, dos::kAttributeDirectory);
    EXPECT_EQ(sub->size, 0u);

    EXPECT_TRUE(search->Next());   // b.txt
    EXPECT_FALSE(search->Next());
    // A finished search stays finished when it is asked again.
    EXPECT_FALSE(search->Next());
}

TEST_F(FindTest, NothingMatchingIsNotFound) {
    // Even with every attribute bit set nothing fits, and Start itself reports that, not the first
    // Next.
    auto none = dos::FileSearch::Start(folder_.path(), "*.ZIP", 0xff);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.status().code(), base::StatusCode::kNotFound);
    auto missing = dos::FileSearch::Start(folder_.path() / "NOPE", "*.*", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().code(), base::StatusCode::kNotFound);
}

// The separator or drive colon stays with the folder, so folder and name together give the pattern
// back. "C:" must not gain a separator, as that would turn the drive's current directory into its
// root.
TEST(SearchPatternTest, SplitsAtTheLastSeparator) {
    struct Case {
        const char* pattern;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"*.TXT", "", "*.TXT"},
        {"DATA\\*.TXT", "DATA\\", "*.TXT"},
        {"A/B\\C*.?", "A/B\\", "C*.?"},
        {"\\*.*", "\\", "*.*"},
        {"C:*.ZIP", "C:", "*.ZIP"},
        {"C:\\SRC\\", "C:\\SRC\\", ""},
    };
    for (auto& c : cases) {
        auto split = dos::SplitSearchPattern(c.pattern);
        EXPECT_EQ(split.folder, c.folder) << c.pattern;
        EXPECT_EQ(split.name, c.name) << c.pattern;
    }
}

}  // namespace
