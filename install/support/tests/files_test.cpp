/*
 * Checks file copying, DOS path parts, unique names, directory searches and the text helpers,
 * using real files in a temporary directory. The fixture arms recovery, so a fatal error reaches a
 * test as a Leave. Disk trouble is simulated by telling the seam which of the coming file calls is
 * to fail. The answer to the resulting question must already be in the back end's key queue. The
 * text helpers need no fixture and are tested on plain strings and buffers.
 */
#include <dos/fat_time.hpp>
#include <dos/file_seam.hpp>
#include <support/files.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tidings::support;

struct Terminated {
    int code;
};

class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tidings-files-XXXXXX";
        dir_ = mkdtemp(pattern);
        screen.initialise();
        errors.setLogDirectory(dir_);
        errors.setTerminate([](int code) { throw Terminated{code}; });
        errors.armRecovery();
    }
    void TearDown() override {
        // Clears a fault that a test set but did not reach, so that it cannot fail a file call in
        // the next test.
        dos::seam::ClearFaults();
        fs::remove_all(dir_);
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next call looks at it.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // DOS names inside the temporary folder.
    std::function<fs::path(const std::string&)> inDir() {
        // Maps a bare DOS name such as X.000 to a path in the temporary folder. The function holds
        // the fixture's address and must not outlive it.
        return [this](const std::string& name) { return dir_ / name; };
    }

    fs::path dir_;
    HeadlessBackend backend;
    // screen refers to backend, errors to screen and sheets, and files to errors, so this order of
    // declaration has to stay.
    Screen screen{backend};
    Sheets sheets;
    Errors errors{screen, sheets};
    Files files{errors};
};

TEST_F(FilesTest, CopyKeepsContentsAndTheStamp) {
    std::string big(40000, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values, among them zero, 0x1A and the
    // line ends. A copy in text mode or one that stops at a special byte would differ.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    write("SRC.ZIP", big);
    auto odd = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000001)));
    fs::last_write_time(dir_ / "SRC.ZIP", odd);
    ASSERT_TRUE(files.copyFile(dir_ / "SRC.ZIP", dir_ / "DST.ZIP"));
    EXPECT_EQ(read("DST.ZIP"), big);
    auto stamp = fs::last_write_time(dir_ / "DST.ZIP");
    // FAT time stamps hold seconds in steps of two, so the odd 1700000001 comes out as 1700000000,
    // rounded down.
    EXPECT_EQ(fs::file_time_type::clock::to_sys(stamp).time_since_epoch(), std::chrono::seconds(1700000000));

    EXPECT_FALSE(files.copyFile(dir_ / "NONE.ZIP", dir_ / "X.ZIP"));
    // A missing source must not leave an empty destination behind, so the source has to be opened
    // before the destination is created.
    EXPECT_FALSE(fs::exists(dir_ / "X.ZIP"));
    EXPECT_FALSE(files.copyFile(dir_ / "SRC.ZIP", dir_ / "NO" / "DIR.ZIP"));
}

TEST_F(FilesTest, CopyOntoAFullDiskAsksAndRetries) {
    write("SRC.TXT", std::string(20000, 'x'));
    // Calls: open, open, read, write (the second block's write is call 6).
    dos::seam::FailNthCall(6, ENOSPC);
    backend.push(key::kEnter);  // R: the disk has room again
    // The retry writes the failed second block again. The contents checked next would show a block
    // that was lost or written twice.
    ASSERT_TRUE(files.copyFile(dir_ / "SRC.TXT", dir_ / "DST.TXT"));
    EXPECT_EQ(read("DST.TXT"), std::string(20000, 'x'));
    EXPECT_EQ(backend.pending(), 0u);

    // Ignore: a block not written whole fails the copy; the part stays.
    dos::seam::FailNthCall(4, EIO);
    // Call 4 is the first write, after two opens and a read. The count starts again with each
    // FailNthCall, whatever was called before.
    backend.push('i');
    backend.push(key::kEnter);
    EXPECT_FALSE(files.copyFile(dir_ / "SRC.TXT", dir_ / "PART.TXT"));
    EXPECT_TRUE(fs::exists(dir_ / "PART.TXT"));
}

TEST_F(FilesTest, PathParts) {
    struct Case {
        PathPartKind kind;
        const char* path;
        size_t size;
        const char* part;
    } cases[] = {
        {PathPartKind::DriveAndDirectory, "C:\\DIR\\SUB\\FILE.TXT", 80, "C:\\DIR\\SUB\\"},
        {PathPartKind::NameWithExtension, "C:\\DIR\\LONGFILENAME.TEXT", 80, "LONGFILE.TEX"},
        {PathPartKind::Name, "C:\\DIR\\FILE.TXT", 80, "FILE"},
        {PathPartKind::Extension, "C:\\DIR\\FILE.TXT", 80, ".TXT"},
        {PathPartKind::Extension, "C:\\DIR\\FILE", 80, ""},
        {PathPartKind::Drive, "C:\\DIR\\FILE.TXT", 80, "C:"},
        {PathPartKind::Drive, "\\DIR\\FILE.TXT", 80, ""},
        {PathPartKind::Name, "A:SETUP.EXE", 80, "SETUP"},
        {PathPartKind::DriveAndDirectory, "C:\\DIR\\FILE.TXT", 4, "C:\\"},  // cut to the buffer
    };
    for (const auto& c : cases) EXPECT_EQ(PathPart(c.kind, c.path, c.size), c.part) << c.path;
}

TEST_F(FilesTest, UniqueNames) {
    // The number of digits is the room the star has in an 8.3 name, at most 5. AB* leaves 8 - 2 =
    // 6 and gets 5, NMSG* gets 4, and an extension E* gets 3 - 1 = 2. ABCDEFGH* has no room left
    // and gets 0.
    struct Digits {
        const char* pattern;
        int digits;
    } digits[] = {{"X.*", 3}, {"AB*.TXT", 5}, {"NMSG*.NEW", 4}, {"C:\\DIR\\A*B.C", 5}, {"ABCD.E*", 2}, {"ABCDEFGH*.X", 0}, {"Q*.X", 5}};
    for (const auto& d : digits) EXPECT_EQ(UniqueDigits(d.pattern), d.digits) << d.pattern;

    EXPECT_EQ(UniqueName("X.*", false, &errors, inDir()), "X.000");
    write("X.000", "taken");
    write("X.001", "");  // empty: may be used
    EXPECT_EQ(UniqueName("X.*", false, &errors, inDir()), "X.001");
    fs::create_directory(dir_ / "NMSG0000.NEW");  // a directory counts as taken
    EXPECT_EQ(UniqueName("NMSG*.NEW", false, &errors, inDir()), "NMSG0001.NEW");
    EXPECT_EQ(UniqueName("AB*.TXT", false, &errors, inDir()), "AB00000.TXT");

    // Every number taken: "" or the fatal error.
    write("ABCDEFGH.X", "full");
    // With no digits there is a single candidate, ABCDEFGH.X, and it is not empty. The second
    // argument decides whether that gives an empty string or a fatal error.
    EXPECT_EQ(UniqueName("ABCDEFGH*.X", false, &errors, inDir()), "");
    int code = 0;
    try {
        UniqueName("ABCDEFGH*.X", true, &errors, inDir());
    } catch (const Leave& l) {
        code = l.status;
    }
    EXPECT_EQ(code, kExitFatal);
    // The row is read for 42 cells, which ends in the middle of the name, so the rest of the line
    // is not compared.
    EXPECT_EQ(screen.rowText(11, 12, 42), "Cannot make a unique file name with ABCDEF");

    // Templates without a "*" or with two are refused, never guessed at.
    EXPECT_EQ(UniqueName("PLAIN.TXT", false, &errors, inDir()), "");
    EXPECT_EQ(UniqueName("A*B*.TXT", false, &errors, inDir()), "");
}

TEST_F(FilesTest, FindFirstAndNextWithAttributes) {
    write("A.TXT", "a");
    write("B.TXT", "b");
    fs::create_directory(dir_ / "SUB.TXT");
    Finder finder;
    std::vector<std::string> plain, all;
    for (bool ok = finder.first(dir_, "*.TXT", 0); ok; ok = finder.next()) plain.push_back(finder.entry().name);
    // The directory attribute adds directories to the ordinary files and does not select
    // directories alone. With 0 they are left out.
    for (bool ok = finder.first(dir_, "*.TXT", dos::kAttributeDirectory); ok; ok = finder.next())
        all.push_back(finder.entry().name);
    EXPECT_EQ(plain, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(all, (std::vector<std::string>{"A.TXT", "B.TXT", "SUB.TXT"}));
    EXPECT_FALSE(finder.first(dir_, "*.ZIP", 0));
    // Asking for the next entry after a search that found nothing must simply fail again.
    EXPECT_FALSE(finder.next());
    EXPECT_GT(FreeSpace(dir_), 0);
    auto drives = dos::DriveTable::Parse("C=" + dir_.string());
    ASSERT_TRUE(drives.ok());
    // Other programs write to the same disk meanwhile: the same disk is what
    // is asked, not the same byte count.
    constexpr double kSlack = 64.0 * 1024 * 1024;
    EXPECT_NEAR(static_cast<double>(FreeSpace(*drives, "C:\\ANY")), static_cast<double>(FreeSpace(dir_)), kSlack);
    // A path without a drive letter is looked up on C here, the one drive in the table.
    EXPECT_NEAR(static_cast<double>(FreeSpace(*drives, "\\ANY")), static_cast<double>(FreeSpace(dir_)), kSlack);
    // -1 marks a drive or folder that cannot be asked, which keeps it apart from 0 on a full disk.
    EXPECT_EQ(FreeSpace(*drives, "Q:\\"), -1);
    EXPECT_EQ(FreeSpace(dir_ / "none"), -1);
}

TEST_F(FilesTest, CopyPartStopsAtAShortRead) {
    write("IN", std::string(1300, 'p'));
    std::FILE* in = std::fopen((dir_ / "IN").c_str(), "rb");
    std::FILE* out = std::fopen((dir_ / "OUT").c_str(), "wb");
    EXPECT_EQ(CopyPart(in, out, 1000), 1000);
    // The position is kept in the streams, so the second call goes on at byte 1000 and finds the
    // remaining 300. The return value is what was copied, not what was asked for.
    EXPECT_EQ(CopyPart(in, out, 1000), 300);
    // Closing writes out what is still buffered, so it has to come before the size is checked.
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(read("OUT").size(), 1300u);
}

TEST(Text, FieldsTrimAndCopies) {
    struct Case {
        const char* text;
        int n;
        const char* delimiter;
        const char* field;
    } fields[] = {
        {"a,b", 0, ",", "a"}, {"a,b", 1, ",", "b"}, {"a,b", 2, ",", ""}, {"one::two::", 2, "::", ""},
        {"one::two::three", 1, "::", "two"}, {"", 0, ",", ""},
    };
    // Fields count from 0, and a number past the end gives an empty string. The delimiter is
    // matched as a whole, so "one::two::" has an empty field 2 after its last "::".
    for (const auto& f : fields) EXPECT_EQ(Field(f.text, f.n, f.delimiter), f.field) << f.text << " " << f.n;
    // The count is the number of delimiters plus one: an empty text has one field, and the three
    // commas of "a,,b," make four.
    EXPECT_EQ(FieldCount("a,b", ","), 2);
    EXPECT_EQ(FieldCount("", ","), 1);
    EXPECT_EQ(FieldCount("a,,b,", ","), 4);

    std::string t = "abc \x1a\n";
    // Trim shortens the text in place and returns how many characters went: here the blank, 0x1A
    // and the line end.
    EXPECT_EQ(Trim(t), 3);
    EXPECT_EQ(t, "abc");
    char c[] = "x\t\r\n";
    EXPECT_EQ(Trim(c), 3);
    EXPECT_STREQ(c, "x");

    const char* n1 = NumberText(-42L);
    NumberText(7UL);
    NumberText(8L);
    NumberText(4294967295UL);
    // This has to be read before the next NumberText call, the fifth, which takes the first buffer
    // again.
    EXPECT_STREQ(n1, "-42");  // four buffers in turn
    EXPECT_STREQ(NumberText(4294967295UL), "4294967295");

    char out[6];
    // The size includes the terminating zero, so six bytes hold five characters.
    BoundedCopy(out, "abcdefgh", sizeof out);
    EXPECT_STREQ(out, "abcde");
    char padded[8];
    std::memset(padded, 'z', sizeof padded);
    PaddedCopy(padded, "ab", sizeof padded);
    // The length is given because the literal contains zeros and would otherwise end after "ab".
    // The z's written before show any byte that the padding missed.
    EXPECT_EQ(std::string(padded, sizeof padded), std::string("ab\0\0\0\0\0\0", 8));
    char joined[8] = "abc";
    BoundedAppend(joined, "defghij", sizeof joined);
    EXPECT_STREQ(joined, "abcdefg");
    char joinedPad[8] = "ab";
    // A stray character behind the terminating zero: the padded append has to clear the buffer to
    // its end, not just terminate the text.
    joinedPad[5] = 'z';
    PaddedAppend(joinedPad, "c", sizeof joinedPad);
    EXPECT_EQ(std::string(joinedPad, sizeof joinedPad), std::string("abc\0\0\0\0\0", 8));

    std::string upper = "c:\\vaviva";
    UpperCase(upper);
    EXPECT_EQ(upper, "C:\\VAVIVA");
    EXPECT_STREQ(SkipBlanks("  \tword rest"), "word rest");
    EXPECT_STREQ(SkipWord("word rest"), " rest");
    EXPECT_TRUE(SameText("English/ANSI", "ENGLISH/ansi"));
    EXPECT_FALSE(SameText("English", "English/ANSI"));
    EXPECT_TRUE(BeginsWith("LNG=English", "lng="));
    EXPECT_TRUE(EndsWith("Deutsch/RIP", "/rip"));
    // The ending is longer than the text, which has to give false without looking in front of the
    // text's start.
    EXPECT_FALSE(EndsWith("RIP", "/RIP"));
    EXPECT_TRUE(Contains("C:\\OLD\\RIZE6", "rize"));
    EXPECT_FALSE(Contains("abc", "abcd"));
}

}  // namespace
