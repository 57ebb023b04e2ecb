/*
 * Resolves DOS paths against real temporary folders, first confined to one root and then through a
 * drive table with a current directory for each drive. ResolveTest prepares names that differ only
 * in case and links that lead inside, outside and nowhere, and the case tables pair each DOS path
 * with a host path or a status code. The DriveTableTest cases cover the reading of drive settings
 * from text and from the environment.
 */
#include <dos/drives.hpp>
#include <dos/path.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using base::StatusCode;

namespace {

// The fixture needs a host file system that tells case apart, because "MIX" and "mix" are to exist
// side by side.
class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.write("Talvo/1.ATT");
        root_.write("Talvo/readme.TXT");
        root_.mkdir("MIX");
        root_.mkdir("mix");
        root_.write("Both.txt");
        root_.write("BOTH.TXT");
        root_.write("both.TXT");
        outside_.write("secret");
        // Resolving "OUT" must fail although the link and its target both exist, since the target
        // lies in another folder.
        fs::create_directory_symlink(outside_.path(), root_.path() / "OUT");
        fs::create_directory_symlink(root_.path() / "Talvo", root_.path() / "IN");
        // Writing through this link would create its target, so a confined path may not name it.
        fs::create_symlink("/nonexistent/tidings-dos", root_.path() / "DANGLE");
    }
    dos::test::TempFolder root_;
    dos::test::TempFolder outside_;
};

struct ConfinedCase {
    const char* dosPath;
    const char* expected;  // below the root, or nullptr when it fails
    StatusCode code = StatusCode::kOk;
};

TEST_F(ResolveTest, ConfinedResolution) {
    // In the third case the doubled separator, the "." and the trailing separator add no
    // components, which leaves "tAlVo" and "1.ATT". "BOTH.txt" has no exact match among three
    // candidates, and "BOTH.TXT" is first in byte order because 'O' sorts before 'o'.
    const ConfinedCase cases[] = {
        // existing components in any case take the names on disk
        {"TALVO\\1.att", "Talvo/1.ATT"},
        {"talvo/README.txt", "Talvo/readme.TXT"},
        {"tAlVo\\\\.\\1.ATT\\", "Talvo/1.ATT"},
        // new names are kept as given, below the matched part
        {"TALVO\\NEW.TXT", "Talvo/NEW.TXT"},
        {"NewDir\\Sub\\File.Txt", "NewDir/Sub/File.Txt"},
        // an exact match wins; otherwise the first in byte order
        {"mix", "mix"},
        {"MIX", "MIX"},
        {"Mix", "MIX"},
        {"both.TXT", "both.TXT"},
        {"BOTH.txt", "BOTH.TXT"},
        {"", ""},
        {".", ""},
        // a link that stays inside is followed
        {"in\\1.att", "IN/1.ATT"},
        // whatever could leave the root is refused
        {"..\\X", nullptr, StatusCode::kRefused},
        {"TALVO\\..\\..\\X", nullptr, StatusCode::kRefused},
        {"TALVO\\..\\Both.txt", nullptr, StatusCode::kRefused},
        {"\\ETC\\PASSWD", nullptr, StatusCode::kRefused},
        {"/etc/passwd", nullptr, StatusCode::kRefused},
        {"C:\\X", nullptr, StatusCode::kRefused},
        {"c:X", nullptr, StatusCode::kRefused},
        {"OUT\\secret", nullptr, StatusCode::kRefused},
        {"out", nullptr, StatusCode::kRefused},
        {"DANGLE", nullptr, StatusCode::kRefused},
        // paths that are not DOS paths at all
        {"TALVO\\A:B", nullptr, StatusCode::kInvalidArgument},
        {"1:\\X", nullptr, StatusCode::kInvalidArgument},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.dosPath);
        auto resolved = dos::ResolveConfined(root_.path(), c.dosPath);
        if (c.expected) {
            ASSERT_TRUE(resolved) << resolved.status().message();
            // Appending an empty path would add a trailing separator and make the paths unequal,
            // so an empty expectation is compared with the root itself.
            EXPECT_EQ(*resolved, c.expected[0] ? root_.path() / c.expected : root_.path());
        } else {
            ASSERT_FALSE(resolved) << *resolved;
            EXPECT_EQ(resolved.status().code(), c.code) << resolved.status().message();
            EXPECT_FALSE(resolved.status().message().empty());
        }
    }
}

TEST_F(ResolveTest, NulCharacterIsRefused) {
    // The length is given because a string built from the literal alone would stop at the NUL: 5
    // letters, the NUL and the 7 characters of "..\..\X" make 13.
    std::string withNul("TALVO\0..\\..\\X", 13);
    auto resolved = dos::ResolveConfined(root_.path(), withNul);
    ASSERT_FALSE(resolved);
    // This code comes from the parser, which turns the text down before any component is walked.
    EXPECT_EQ(resolved.status().code(), StatusCode::kInvalidArgument);
}

TEST_F(ResolveTest, DriveLettersGoThroughTheTable) {
    dos::test::TempFolder other;
    auto drives = dos::DriveTable::Parse("C=" + root_.path().string() + ";d=" + other.path().string());
    ASSERT_TRUE(drives) << drives.status().message();
    EXPECT_EQ(drives->CurrentDrive(), 'C');

    struct Case {
        const char* dosPath;
        // An empty optional marks a case that must fail with the given code.
        std::optional<fs::path> expected;
        StatusCode code = StatusCode::kOk;
    };
    // "\both.txt" has no drive and goes to the current one, C. "C:\TALVO\..\Both.txt" is allowed
    // here, while confined resolution refuses it; "C:\..\X" fails because no name is left for ".."
    // to remove.
    const Case cases[] = {
        {"C:\\TALVO\\1.att", root_.path() / "Talvo/1.ATT"},
        {"c:talvo\\new", root_.path() / "Talvo/new"},
        {"\\both.txt", root_.path() / "BOTH.TXT"},
        {"D:\\X.TXT", other.path() / "X.TXT"},
        {"C:\\TALVO\\..\\Both.txt", root_.path() / "Both.txt"},
        {"E:\\X", std::nullopt, StatusCode::kNotFound},
        {"C:\\..\\X", std::nullopt, StatusCode::kInvalidArgument},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.dosPath);
        auto resolved = dos::ResolvePath(*drives, c.dosPath);
        if (c.expected) {
            ASSERT_TRUE(resolved) << resolved.status().message();
            EXPECT_EQ(*resolved, *c.expected);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.status().code(), c.code) << resolved.status().message();
        }
    }
}

TEST_F(ResolveTest, CurrentDirectoryPerDrive) {
    dos::test::TempFolder other;
    other.mkdir("Work");
    auto drives = dos::DriveTable::Parse("C=" + root_.path().string() + ";D=" + other.path().string());
    ASSERT_TRUE(drives);
    EXPECT_EQ(drives->CurrentDirectory('C'), "C:\\");

    ASSERT_TRUE(drives->ChangeDirectory("talvo").ok());
    // The directory is kept as spelled on disk, not as typed.
    EXPECT_EQ(drives->CurrentDirectory('c'), "C:\\Talvo");
    EXPECT_EQ(*dos::ResolvePath(*drives, "1.att"), root_.path() / "Talvo/1.ATT");
    // ".." removes "Talvo" from the names the walk started with, which leads back to the root of
    // C.
    EXPECT_EQ(*dos::ResolvePath(*drives, "..\\BOTH.TXT"), root_.path() / "BOTH.TXT");

    // Changing D's directory leaves C current, as DOS does.
    ASSERT_TRUE(drives->ChangeDirectory("D:\\WORK").ok());
    EXPECT_EQ(drives->CurrentDrive(), 'C');
    EXPECT_EQ(drives->CurrentDirectory('D'), "D:\\Work");
    // "D:new.txt" is not rooted, so it starts in D's own directory although C is current.
    EXPECT_EQ(*dos::ResolvePath(*drives, "D:new.txt"), other.path() / "Work/new.txt");
    ASSERT_TRUE(drives->SetCurrentDrive('d').ok());
    // With D current, a path without a drive letter also starts in "Work".
    EXPECT_EQ(*dos::ResolvePath(*drives, "x"), other.path() / "Work/x");

    EXPECT_EQ(drives->ChangeDirectory("C:\\NOPE").code(), StatusCode::kNotFound);
    // A plain file cannot become the current directory and is reported just like a missing folder.
    EXPECT_EQ(drives->ChangeDirectory("C:\\Both.txt").code(), StatusCode::kNotFound);
    // The failed changes above must leave the earlier directory in place.
    EXPECT_EQ(drives->CurrentDirectory('C'), "C:\\Talvo");
    EXPECT_EQ(drives->SetCurrentDrive('Q').code(), StatusCode::kNotFound);
}

TEST(DriveTableTest, ParsesSettings) {
    struct Case {
        const char* setting;
        const char* letters;  // nullptr when the setting is refused
        char current = 0;
    };
    // Spaces around letters and folders are dropped and empty entries skipped. Letters come back
    // in capitals and in order, so "d" before "a" gives "AD". A letter given twice is refused even
    // when its case differs.
    const Case cases[] = {
        {"C=/srv/board;D=/mnt/x", "CD", 'C'},
        {" d = /mnt/x ; ; a=/a;", "AD", 'A'},
        {"", "", 0},
        {"C=/a;c=/b", nullptr},
        {"CC=/a", nullptr},
        {"1=/a", nullptr},
        {"C/a", nullptr},
        {"C=", nullptr},
        {"=/a", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.setting);
        auto table = dos::DriveTable::Parse(c.setting);
        // The refused settings must give an error, not a table with the good entries only.
        if (!c.letters) {
            ASSERT_FALSE(table);
            EXPECT_EQ(table.status().code(), StatusCode::kInvalidArgument);
            continue;
        }
        ASSERT_TRUE(table) << table.status().message();
        auto letters = table->Letters();
        EXPECT_EQ(std::string(letters.begin(), letters.end()), c.letters);
        EXPECT_EQ(table->CurrentDrive(), c.current);
    }
    auto table = dos::DriveTable::Parse("D= /mnt/x ");
    EXPECT_EQ(table->Folder('d'), fs::path("/mnt/x"));
}

TEST(DriveTableTest, ReadsTheEnvironmentWhenAsked) {
    setenv("TIDINGS_DOS_TEST_DRIVES", "X=/srv/x", 1);
    auto table = dos::DriveTable::FromEnvironment("TIDINGS_DOS_TEST_DRIVES");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Folder('X'), fs::path("/srv/x"));
    // A value without "=" is an error, unlike a variable that is not set.
    setenv("TIDINGS_DOS_TEST_DRIVES", "X", 1);
    EXPECT_FALSE(dos::DriveTable::FromEnvironment("TIDINGS_DOS_TEST_DRIVES"));
    unsetenv("TIDINGS_DOS_TEST_DRIVES");
    // An unset variable gives a valid table without drives. Its current drive is 0, with which
    // ResolveNames uses the working directory and refuses rooted paths.
    auto empty = dos::DriveTable::FromEnvironment("TIDINGS_DOS_TEST_DRIVES");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(empty->CurrentDrive(), 0);
}

}  // namespace
