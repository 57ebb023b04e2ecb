// Member lists read from the record chain, as the installer walks it.
#include <flow/archive.hpp>

#include "flow_files.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tidings::flow::ListMembers;
using tidings::flow::ProgressAt;
using tidings::flow::test::Folder;

// Adds the entries in the order M0, M1, M2 and so on, each holding the same 300 bytes, and
// replaces an archive already at the path. An ASSERT in here ends just this function, so the
// calling test runs on after a failure.
void MakeZip(const std::string& path, int members, int method = ZIP_CM_DEFLATE) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // Static because zip_source_buffer is told not to free the data and does not copy it: libzip
    // reads the buffer when zip_close writes the archive, after the loop has ended.
    static const std::string data(300, 'd');
    for (int i = 0; i < members; ++i) {
        std::string name = "DIR/M" + std::to_string(i) + ".TXT";
        zip_int64_t at = zip_file_add(zip, name.c_str(), zip_source_buffer(zip, data.data(), data.size(), 0), 0);
        zip_set_file_compression(zip, at, method, 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

TEST(ArchiveList, ListsEveryMemberInDirectoryOrder) {
    Folder dir;
    MakeZip(dir / "A.ZIP", 3);
    auto list = ListMembers(dir / "A.ZIP", "A.ZIP");
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(list.members, (std::vector<std::string>{"DIR/M0.TXT", "DIR/M1.TXT", "DIR/M2.TXT"}));

    // Reads an archive from a second writer too. Where the shell finds no zip program, this part
    // is left out and the test can still pass.
    if (std::system("command -v zip >/dev/null 2>&1") == 0) {
        dir.Write("TALVO.MSG", "A {a}\r\n");
        dir.Write("TALVO.MDF", "Module name: Tidings\r\n");
        std::string make = "cd '" + dir.path().string() + "' && zip -q IZ.ZIP TALVO.MSG TALVO.MDF";
        ASSERT_EQ(std::system(make.c_str()), 0);
        auto iz = ListMembers(dir / "IZ.ZIP", "IZ.ZIP");
        EXPECT_EQ(iz.error, "");
        EXPECT_EQ(iz.members, (std::vector<std::string>{"TALVO.MSG", "TALVO.MDF"}));
    }
}

TEST(ArchiveList, EightHundredMembersAndNoMore) {
    Folder dir;
    MakeZip(dir / "FULL.ZIP", 800, ZIP_CM_STORE);
    auto full = ListMembers(dir / "FULL.ZIP", "FULL.ZIP");
    EXPECT_EQ(full.error, "");
    EXPECT_EQ(full.members.size(), 800u);
    MakeZip(dir / "OVER.ZIP", 801, ZIP_CM_STORE);
    EXPECT_EQ(ListMembers(dir / "OVER.ZIP", "OVER.ZIP").error, "TOO MANY FILES IN OVER.ZIP");
}

TEST(ArchiveList, DamagedArchivesAreInvalidNotPartlyInstalled) {
    Folder dir;
    MakeZip(dir / "GOOD.ZIP", 3, ZIP_CM_STORE);
    const std::string good = dir.Read("GOOD.ZIP");
    // The members hold nothing but the letter d, so a signature found here is a real record. The
    // search for the second local header starts at 4 to step over the one at offset 0.
    const size_t central = good.find("PK\1\2");
    const size_t second = good.find("PK\3\4", 4);
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // Overwrites in place, so offsets found in the good archive stay valid. A literal ends at its
    // first zero byte when it becomes a string: "\x04\x00" replaces one byte, and the zero after
    // it is the one already in the archive.
    auto patched = [&](size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char* title;
        std::string bytes;
        std::string error;
    };
    // The directory end is 22 bytes, so cutting 30 also takes 8 of the 10 characters of
    // DIR/M2.TXT. The patched compressed size goes from 300 to 65535, far beyond the file, and the
    // patched member count from 3 to 4.
    const Case cases[] = {
        {"zero bytes", "", "INVALID ZIP FILE: X.ZIP"},
        {"not an archive", "This is not an archive at all, but it is longer than sixty-four bytes.",
         "INVALID ZIP FILE: X.ZIP"},
        {"shorter than 64 bytes", good.substr(0, 40), "INVALID ZIP FILE: X.ZIP"},
        {"cut before the directory end", good.substr(0, good.size() - 22), "INVALID ZIP FILE: X.ZIP"},
        {"cut inside the last name", good.substr(0, good.size() - 30), "NXTZFN: Error reading file name!"},
        {"a local header's type flipped", patched(second + 2, "\x7f"), "INVALID ZIP FILE: X.ZIP"},
        {"a compressed size that jumps past the records", patched(18, "\xff\xff\x00\x00"), "INVALID ZIP FILE: X.ZIP"},
        {"a central record's type flipped", patched(central + 3, "\x09"), "INVALID ZIP FILE: X.ZIP"},
        {"a name length past the end", patched(good.rfind("PK\1\2") + 28, "\xff\x7f"), "NXTZFN: Error reading file name!"},
        {"the directory end counts more members", patched(good.find("PK\5\6") + 10, "\x04\x00"),
         "INVALID ZIP FILE: X.ZIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        dir.Write("X.ZIP", c.bytes);
        EXPECT_EQ(ListMembers(dir / "X.ZIP", "X.ZIP").error, c.error);
    }
}

TEST(ArchiveList, ReadsRecordsAndNamesOnly) {
    Folder dir;
    MakeZip(dir / "A.ZIP", 10, ZIP_CM_STORE);
    tidings::flow::ArchiveReader reader;
    ASSERT_TRUE(reader.Open(dir / "A.ZIP"));
    // Ten names of 10 characters make 100, so the expected total is 64 + 920 + 100 + 22 = 1106
    // bytes. The members hold 3000 bytes of data, so reading even one of them would break the sum.
    uint64_t names = 0;
    std::string error;
    while (auto m = reader.NXTZFN(&error)) names += m->size();
    // The 64-byte check, two 46-byte records a member, the names, and the end.
    EXPECT_EQ(reader.bytesRead(), 64 + 10 * 2 * 46 + names + 22);
}

TEST(Progress, UnitsPercentAndBar) {
    struct Case {
        unsigned position, archives, files;
        unsigned percent, halfCells;
    };
    // The full bar is 48 half cells, and fractions are dropped: 3 of 10 gives 14.4, shown as 14.
    // Position counts archives first: 7 with 2 archives is 2 * 5 + 5 = 15 of 20 units, so 75
    // percent and 36 half cells.
    const Case cases[] = {
        {3, 0, 10, 30, 14},  // 3 of 10 units: " 30" and 7 full blocks
        {0, 0, 10, 1, 0},    // shown as at least 1
        {1, 2, 10, 25, 12},  // an archive weighs 5 units
        {2, 2, 10, 50, 24},
        {7, 2, 10, 75, 36},  // then members 1 each
        {12, 2, 10, 100, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.archives << "+" << c.files);
        auto p = ProgressAt(c.position, c.archives, c.files);
        EXPECT_EQ(p.percent, c.percent);
        EXPECT_EQ(p.halfCells, c.halfCells);
    }
}

}  // namespace
