// pkunzip.exe as the installer runs it: a child program in the destination,
// judged by its exit status and by what it leaves on disk.
#include <zip.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds small archives with libzip, runs the real pkunzip.exe on them through the shell and
// compares the exit status and the resulting files with what is expected. Each test gets its own
// temporary root with the destination one level below it, so the archives and the captured output
// stay out of the listings and an escaping member can be looked for next door. Damaged or lying
// archives start as good ones whose bytes are then changed at fixed header offsets. The expected
// numbers are the values of the Exit enum in pkunzip.cpp.
struct Member {
    std::string name;
    std::string data;
    zip_uint32_t unixMode = 0;  // 0: no Unix attributes
    time_t mtime = 0;
};

class PkunzipTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tidings-pkunzip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dest_ = root_ / "dest";
        fs::create_directories(dest_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path MakeArchive(const std::string& file, const std::vector<Member>& members,
                         zip_int32_t method = ZIP_CM_DEFLATE) {
        fs::path path = root_ / file;
        int error = 0;
        // ZIP_TRUNCATE lets a loop build its next archive under the same file name.
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const Member& m : members) {
            // The final 0 leaves the buffer with the caller: libzip reads it at zip_close, so
            // members must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
            zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_RAW);
            EXPECT_GE(index, 0) << m.name << ": " << zip_strerror(archive);
            zip_set_file_compression(archive, index, method, 0);
            // The mode goes into the upper 16 bits, so 0120777 is stored as 0xA1FF0000.
            if (m.unixMode) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, m.unixMode << 16);
            if (m.mtime) zip_file_set_mtime(archive, index, m.mtime, 0);
        }
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }

    // Runs pkunzip.exe in the destination; returns its exit status.
    int Run(const std::string& arguments) {
        // The arguments reach the shell unquoted, so callers quote paths themselves, and the shell
        // consumes backslashes and expands wildcards. Each run replaces out.txt.
        std::string command = "cd '" + dest_.string() + "' && '" PKUNZIP_PATH "' " + arguments +
                              " >'" + (root_ / "out.txt").string() + "' 2>&1";
        int status = std::system(command.c_str());
        // -1 stands for a shell that did not exit normally and equals none of the statuses the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return Read(root_ / "out.txt"); }

    static std::string Read(const fs::path& path) {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const fs::path& path, const std::string& data) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }
    // Everything below `folder`, as sorted relative names.
    static std::vector<std::string> Listing(const fs::path& folder) {
        std::vector<std::string> names;
        // Directories are listed as well as files, so an empty listing also proves that no folder
        // was left behind. Links to directories are listed but not followed.
        for (auto& entry : fs::recursive_directory_iterator(folder)) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path dest_;
};

TEST_F(PkunzipTest, ExtractsTheNamedMemberWithItsStampAndMode) {
    const time_t stamp = 1700000000;  // an even second, as DOS stamps are
    auto zip = MakeArchive("TALVO.ZIP", {{"TALVO.MSG", "texts\r\n", 0100644, stamp},
                                         {"ZOVADA.EXE", "\x7f" "ELF", 0100755, stamp},
                                         {"DOC\\NOTES.TXT", "notes", 0, stamp}});
    // The lower-case name matches without regard to case, while the file takes the archive's
    // spelling. The other two members must stay unextracted.
    ASSERT_EQ(Run("-# -o -d '" + zip.string() + "' talvo.msg"), 0) << Output();
    EXPECT_EQ(Listing(dest_), std::vector<std::string>{"TALVO.MSG"});
    EXPECT_EQ(Read(dest_ / "TALVO.MSG"), "texts\r\n");
    struct stat st;
    ASSERT_EQ(stat((dest_ / "TALVO.MSG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, stamp);
    EXPECT_EQ(Output(), "") << "-# keeps the installer's screen clean";

    // Two levels of escaping: the literal holds two backslashes, and the shell passes one on,
    // giving DOC\NOTES.TXT.
    ASSERT_EQ(Run("-# -o -d '" + zip.string() + "' ZOVADA.EXE DOC\\\\NOTES.TXT"), 0) << Output();
    ASSERT_EQ(stat((dest_ / "ZOVADA.EXE").c_str(), &st), 0);
    // pkunzip.exe sets the mode with fchmod, so the umask of the test run does not change the
    // result.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Read(dest_ / "DOC" / "NOTES.TXT"), "notes");
}

TEST_F(PkunzipTest, WithoutDirectoriesAMemberLandsByItsLastName) {
    auto zip = MakeArchive("A.ZIP", {{"SUB/DEEP/FILE.TXT", "deep"}});
    ASSERT_EQ(Run("-o '" + zip.string() + "'"), 0) << Output();
    // The exact listing also shows that neither SUB nor DEEP was created.
    EXPECT_EQ(Listing(dest_), std::vector<std::string>{"FILE.TXT"});
    EXPECT_NE(Output().find("FILE.TXT"), std::string::npos) << "without -# each member is reported";
}

TEST_F(PkunzipTest, ReadsArchivesMadeByInfoZip) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
    Write(root_ / "src" / "TALVO.MDF", "Module name: Tidings\r\n");
    // 20000 bytes exceed the 16384-byte read buffer, so the extraction loop has to go round more
    // than once.
    Write(root_ / "src" / "TXT" / "TALVO.RLN", std::string(20000, 'r'));
    // With -r, zip also stores an entry for the folder TXT itself, which takes the extractor
    // through its directory branch.
    std::string make = "cd '" + (root_ / "src").string() + "' && zip -q -r '" + (root_ / "IZ.ZIP").string() +
                       "' TALVO.MDF TXT";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(Run("-# -o -d '" + (root_ / "IZ.ZIP").string() + "'"), 0) << Output();
    EXPECT_EQ(Read(dest_ / "TALVO.MDF"), "Module name: Tidings\r\n");
    EXPECT_EQ(Read(dest_ / "TXT" / "TALVO.RLN"), std::string(20000, 'r'));
}

// Names an archive may hold that would write outside the destination.
TEST_F(PkunzipTest, RefusesMembersThatLeaveTheDestination) {
    struct Case {
        std::string name;
    };
    // The cases cover climbing with either slash, climbing after a harmless first component, a
    // root with either slash, and a drive with and without a root. SafeComponents rejects any ".."
    // component, so it never has to work out where the path would end.
    const Case cases[] = {
        {"../EVIL.TXT"}, {"..\\EVIL.TXT"}, {"SUB/../../EVIL.TXT"}, {"SUB\\..\\..\\EVIL.TXT"},
        {"/tmp/EVIL.TXT"}, {"\\EVIL.TXT"}, {"C:\\EVIL.TXT"}, {"C:EVIL.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto zip = MakeArchive("SLIP.ZIP", {{c.name, "owned"}});
        EXPECT_EQ(Run("-# -o -d '" + zip.string() + "'"), 6) << Output();
        // Names are checked before directories are made, so not even SUB may appear.
        EXPECT_TRUE(Listing(dest_).empty());
        EXPECT_FALSE(fs::exists(root_ / "EVIL.TXT"));
        EXPECT_FALSE(fs::exists("/tmp/EVIL.TXT"));
    }
}

TEST_F(PkunzipTest, RefusesLinksInTheArchiveAndOnTheWay) {
    // The type bits 0120000 mark the member as a symbolic link, whose data is the path it points
    // to.
    auto link = MakeArchive("LINK.ZIP", {{"PASSWD", "/etc/passwd", 0120777}});
    EXPECT_EQ(Run("-# -o -d '" + link.string() + "'"), 6) << Output();
    EXPECT_TRUE(Listing(dest_).empty());

    // A folder of the destination that is a link leading out of it.
    fs::create_directories(root_ / "outside");
    fs::create_directory_symlink(root_ / "outside", dest_ / "SUB");
    // The name itself is harmless and passes SafeComponents; the refusal has to come from
    // resolving SUB on disk.
    auto through = MakeArchive("THRU.ZIP", {{"SUB/X.TXT", "owned"}});
    EXPECT_EQ(Run("-# -o -d '" + through.string() + "'"), 6) << Output();
    EXPECT_TRUE(Listing(root_ / "outside").empty());
}

TEST_F(PkunzipTest, RefusesMoreDataThanTheMemberDeclares) {
    // Members whose declared size (local and central header) says less than
    // the data they carry: stored, and deflated as a small bomb would be.
    for (zip_int32_t method : {ZIP_CM_STORE, ZIP_CM_DEFLATE}) {
        SCOPED_TRACE(method);
        auto zip = MakeArchive("LIAR.ZIP", {{"LIAR.TXT", std::string(100000, 'x')}}, method);
        std::string bytes = Read(zip);
        // Writes 50 as a four-byte little-endian number.
        auto patch = [&](size_t at) { bytes[at] = 50, bytes[at + 1] = 0, bytes[at + 2] = 0, bytes[at + 3] = 0; };
        ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
        // Offset 22 of the local header is the uncompressed size. The central record keeps the
        // same field at offset 24, and both are changed alike because the archive is opened with a
        // consistency check that would otherwise report damage, status 3, before the extraction
        // starts.
        patch(22);
        size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        patch(central + 24);
        Write(zip, bytes);
        // The member carries 100000 bytes against 50 declared. The running total is compared
        // before each write, so a first read of more than 50 bytes ends the run with nothing of it
        // written.
        EXPECT_EQ(Run("-# -o -d '" + zip.string() + "'"), 6) << Output();
        EXPECT_TRUE(Listing(dest_).empty());
    }
}

TEST_F(PkunzipTest, AFailedExtractionLeavesTheInstalledFileAsItWas) {
    Write(dest_ / "TALVO.DLL", "installed");
    // Stored, not deflated, so that a changed byte alters the content alone and leaves no broken
    // compressed stream to fail first.
    auto zip = MakeArchive("BAD.ZIP", {{"TALVO.DLL", std::string(5000, 'n')}}, ZIP_CM_STORE);
    std::string bytes = Read(zip);
    // 30 fixed header bytes and 9 of name give 39, so the byte changed is number 2539, well inside
    // the 5000 bytes of data.
    size_t data = 30 + std::string("TALVO.DLL").size();  // after the local header
    bytes[data + 2500] ^= 0x55;                           // the CRC no longer matches
    Write(zip, bytes);
    EXPECT_EQ(Run("-# -o -d '" + zip.string() + "'"), 3) << Output();
    // The -o flag allows overwriting, so the old content survives only because the rename comes
    // after the check.
    EXPECT_EQ(Read(dest_ / "TALVO.DLL"), "installed");
    EXPECT_EQ(Listing(dest_), std::vector<std::string>{"TALVO.DLL"}) << "no temporary file is left";
}

TEST_F(PkunzipTest, ExitStatusTellsWhatWentWrong) {
    auto good = MakeArchive("GOOD.ZIP", {{"A.TXT", "new"}});
    Write(root_ / "EMPTY.ZIP", "");
    std::string cut = Read(good);
    // The end record is 22 bytes long without a comment; cutting 10 leaves it incomplete. The
    // variable itself keeps the whole archive, and the variants below start from it.
    Write(root_ / "CUT.ZIP", cut.substr(0, cut.size() - 10));
    std::string flipped = cut;
    flipped[flipped.find("PK\x01\x02") + 1] = 'X';  // the central record's signature
    Write(root_ / "FLIP.ZIP", flipped);
    // A member that declares 0xFFFFFFFF bytes (a size that only a zip64
    // record may stand for, and there is none), compressed or not.
    auto declares = [&](const std::string& file, size_t local, size_t central) {
        std::string bytes = cut;
        size_t at = bytes.find("PK\x01\x02");
        // The local header begins the file, so its offset is absolute, while the central one
        // counts from the record found above.
        for (size_t i = 0; i < 4; ++i) bytes[local + i] = bytes[at + central + i] = '\xff';
        Write(root_ / file, bytes);
    };
    // Offsets 22 and 24 are the uncompressed sizes, 18 and 20 below the compressed ones.
    declares("HUGE.ZIP", 22, 24);
    declares("HUGEC.ZIP", 18, 20);

    struct Case {
        std::string arguments;
        int status;
    };
    // The option -x is rejected while arguments are parsed, so its archive need not exist. B.TXT
    // is reported as missing only after all entries have been looked at.
    const Case cases[] = {
        {"", 1},
        {"-x GOOD.ZIP", 1},
        {"-o '" + (root_ / "NONE.ZIP").string() + "'", 2},
        {"-o '" + (root_ / "EMPTY.ZIP").string() + "'", 3},
        {"-o '" + (root_ / "CUT.ZIP").string() + "'", 3},
        {"-o '" + (root_ / "FLIP.ZIP").string() + "'", 3},
        {"-o '" + (root_ / "HUGE.ZIP").string() + "'", 3},
        {"-o '" + (root_ / "HUGEC.ZIP").string() + "' A.TXT", 3},
        {"-o '" + good.string() + "' B.TXT", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Run(c.arguments), c.status) << Output();
        EXPECT_TRUE(Listing(dest_).empty());
    }

    Write(dest_ / "A.TXT", "old");
    // Without -o an existing file ends the run with 7 and keeps its content; the same call with -o
    // replaces it.
    EXPECT_EQ(Run("'" + good.string() + "' A.TXT"), 7) << Output();
    EXPECT_EQ(Read(dest_ / "A.TXT"), "old");
    EXPECT_EQ(Run("-o '" + good.string() + "' A.TXT"), 0) << Output();
    EXPECT_EQ(Read(dest_ / "A.TXT"), "new");

    fs::remove(dest_ / "A.TXT");
    // A directory in the target's place is tested before the overwrite flag, so even -o gives 5.
    fs::create_directory(dest_ / "A.TXT");
    EXPECT_EQ(Run("-o '" + good.string() + "' A.TXT"), 5) << Output();
}

}  // namespace
