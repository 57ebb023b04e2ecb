// The host's file routines over a temporary host directory.
#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>

#include <dos/fat_time.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary tree: base_ is the outer folder and BOARD inside it is the host
// directory. The extra level gives the path tests a place outside the host directory, still inside
// the tree, where an escaping path would show. Lines the host logs collect in log_, so a test can
// tell a logged refusal from an ordinary failure that stays silent.
class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tessera-files-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        base_ = pattern;
        host_ = base_ / "BOARD";
        fs::create_directory(host_);
        tessera::SetHostDirectory(host_);
        tessera::SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override {
        // The sink captures this fixture and the host directory names a folder about to go, so
        // both are reset before the tree is removed.
        tessera::SetLogSink(nullptr);
        tessera::SetHostDirectory(".");
        // With an error_code remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // The ASSERT leaves this helper only: after a failed open the calling test carries on, with
    // the failure recorded. The close is checked too, since buffered bytes may reach the disk only
    // then.
    void Write(const char* dosPath, const std::string& contents, const char* mode = "wb") {
        FILE* f = HostFileOpen(dosPath, mode);
        ASSERT_NE(f, nullptr) << dosPath;
        fwrite(contents.data(), 1, contents.size(), f);
        EXPECT_EQ(HostFileClose(f), 0);
    }
    // A file that cannot be opened yields a marker text, so a comparison cannot mistake it for an
    // empty file.
    std::string Read(const char* dosPath) {
        FILE* f = HostFileOpen(dosPath, "rb");
        if (!f) return "<cannot open>";
        std::string out;
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        HostFileClose(f);
        return out;
    }
    // directory_iterator gives names in no fixed order; sorting makes the listings comparable.
    std::vector<std::string> Listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path base_;
    fs::path host_;
    std::vector<std::string> log_;
};

TEST_F(HostFilesTest, CreatesUnderTheGivenNameAndReopensInAnyCase) {
    Write("TalvoLst.Num", "41");
    // A single entry after each write shows that the second spelling found the first file. On a
    // case-sensitive file system a plain fopen would have made a second one.
    EXPECT_EQ(Listing(host_), std::vector<std::string>{"TalvoLst.Num"});
    EXPECT_EQ(Read("TALVOLST.NUM"), "41");
    Write("talvolst.num", "42");  // rewrites the same file
    EXPECT_EQ(Listing(host_), std::vector<std::string>{"TalvoLst.Num"});
    EXPECT_EQ(Read("TalvoLst.Num"), "42");
    EXPECT_TRUE(log_.empty());
}

TEST_F(HostFilesTest, TextAppendAddsToTheEndAsBinary) {
    // The first append has no file yet and creates it. Reading back in binary shows that "t" left
    // the line ends as a bare \n.
    Write("TALVO.LOG", "one\n", "at");
    Write("talvo.log", "two\n", "at");
    Write("Talvo.Log", "three\n", "a");
    EXPECT_EQ(Read("TALVO.LOG"), "one\ntwo\nthree\n");
}

TEST_F(HostFilesTest, EveryCMode) {
    Write("F.DAT", "abcdef");
    FILE* f = HostFileOpen("f.dat", "r+b");
    ASSERT_NE(f, nullptr);
    // Offset 2 is the 'c' of "abcdef". An r+ open keeps the contents, so one byte changes and the
    // length stays six.
    fseek(f, 2, SEEK_SET);
    fputc('X', f);
    HostFileClose(f);
    EXPECT_EQ(Read("F.DAT"), "abXdef");

    f = HostFileOpen("F.DAT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'a');
    HostFileClose(f);

    f = HostFileOpen("f.DAT", "w+b");
    ASSERT_NE(f, nullptr);
    fputs("z", f);
    // C demands a repositioning between writing and reading on the same update stream. The w+ open
    // has also dropped the six old bytes, which is why only "z" is left.
    rewind(f);
    EXPECT_EQ(fgetc(f), 'z');
    HostFileClose(f);
    EXPECT_EQ(Read("F.DAT"), "z");

    EXPECT_EQ(HostFileOpen("F.DAT", "wbx"), nullptr);  // exclusive create of an existing file
    EXPECT_EQ(HostFileOpen("NONE.DAT", "rb"), nullptr);
    EXPECT_EQ(HostFileOpen("NODIR\\NEW.DAT", "wb"), nullptr);  // folders are not made on the way
    EXPECT_TRUE(log_.empty()) << log_.front();

    // An unknown letter, two main letters, a doubled plus, a modifier in front and x without w are
    // all malformed. Unlike a missing file, a bad mode is logged, with exactly one line for each
    // attempt.
    for (const char* mode : {"", "q", "rw", "r++", "bw", "rx"}) {
        log_.clear();
        EXPECT_EQ(HostFileOpen("F.DAT", mode), nullptr) << mode;
        ASSERT_EQ(log_.size(), 1u) << mode;
        EXPECT_NE(log_[0].find("mode"), std::string::npos) << log_[0];
    }
    EXPECT_EQ(HostFileOpen("F.DAT", nullptr), nullptr);
    EXPECT_EQ(HostFileClose(nullptr), EOF);
    // None of the refused modes, some of which contain a w, may have truncated the file on the way
    // to failing.
    EXPECT_EQ(Read("F.DAT"), "z");
}

TEST_F(HostFilesTest, DirectoriesExistsRemoveAndRename) {
    EXPECT_EQ(HostMakeDirectory("Talvo"), 0);
    EXPECT_NE(HostMakeDirectory("TALVO"), 0);  // it exists
    EXPECT_EQ(HostFileOpen("talvo", "rb"), nullptr);  // a directory is not a file
    // An existing folder is matched in any case, so the file lands in "Talvo", while the new last
    // part keeps the spelling given.
    Write("TALVO\\1.ATT", "att");
    EXPECT_TRUE(fs::exists(host_ / "Talvo" / "1.ATT"));
    EXPECT_EQ(HostFileExists("talvo\\1.att"), 1);
    // Existence counts directories as well, although HostFileOpen refuses to open one.
    EXPECT_EQ(HostFileExists("TALVO"), 1);
    EXPECT_EQ(HostFileExists("TALVO\\2.ATT"), 0);

    EXPECT_EQ(HostFileRename("TALVO\\1.ATT", "talvo\\7.ATT"), 0);
    EXPECT_EQ(Listing(host_ / "Talvo"), std::vector<std::string>{"7.ATT"});
    Write("TALVO\\8.ATT", "other");
    // POSIX rename would silently replace the target. The refusal must also see 8.att and 8.ATT as
    // the same name.
    EXPECT_NE(HostFileRename("TALVO\\7.ATT", "TALVO\\8.att"), 0);  // never onto an existing file
    EXPECT_EQ(Read("TALVO\\7.ATT"), "att");
    EXPECT_EQ(Read("TALVO\\8.ATT"), "other");
    // Compared without case the target already exists, but it is the source itself, so this rename
    // must not fall under the refusal above.
    EXPECT_EQ(HostFileRename("TALVO\\7.ATT", "TALVO\\7.att"), 0);  // only the case changes
    EXPECT_EQ(Listing(host_ / "Talvo"), (std::vector<std::string>{"7.att", "8.ATT"}));
    EXPECT_NE(HostFileRename("TALVO\\9.ATT", "TALVO\\10.ATT"), 0);

    EXPECT_EQ(HostFileRemove("talvo\\7.ATT"), 0);
    EXPECT_EQ(HostFileExists("TALVO\\7.ATT"), 0);
    EXPECT_NE(HostFileRemove("TALVO\\7.ATT"), 0);
    EXPECT_NE(HostFileRemove("TALVO"), 0);  // not a directory
    EXPECT_TRUE(fs::is_directory(host_ / "Talvo"));
    EXPECT_TRUE(log_.empty());
}

TEST_F(HostFilesTest, PathsLeavingTheHostDirectoryAreRefused) {
    // The same name exists outside and inside with different contents. An escaping path would
    // damage the outer file, one quietly bent back into the host directory the inner one; both are
    // read at the end.
    std::ofstream(base_ / "KEEP.TXT") << "keep";
    fs::create_directory(base_ / "ELSEWHERE");
    // LINK lies inside by name but leads outside, so counting ".." parts is not enough to refuse
    // it.
    fs::create_directory_symlink(base_ / "ELSEWHERE", host_ / "LINK");
    Write("KEEP.TXT", "inside");
    const char* paths[] = {
        "..\\KEEP.TXT", "DATA\\..\\..\\KEEP.TXT", "..", "\\KEEP.TXT", "/tmp/KEEP.TXT", "C:\\KEEP.TXT",
        "C:KEEP.TXT", "LINK\\KEEP.TXT", "KEEP.TXT\\..\\..\\KEEP.TXT",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // Each refused call must log one line holding the routine, the path as given and
        // "refused". The log is cleared for the next call; if the count is wrong, the ASSERT
        // leaves before that and later checks fail too.
        auto check = [&](const char* routine, bool failed) {
            EXPECT_TRUE(failed) << routine;
            ASSERT_EQ(log_.size(), 1u) << routine;
            EXPECT_NE(log_[0].find(routine), std::string::npos) << log_[0];
            EXPECT_NE(log_[0].find(path), std::string::npos) << log_[0];
            EXPECT_NE(log_[0].find("refused"), std::string::npos) << log_[0];
            log_.clear();
        };
        check("HostFileOpen", HostFileOpen(path, "wb") == nullptr);
        check("HostFileOpen", HostFileOpen(path, "at") == nullptr);
        check("HostFileRemove", HostFileRemove(path) != 0);
        check("HostFileRename", HostFileRename("KEEP.TXT", path) != 0);
        check("HostFileRename", HostFileRename(path, "MOVED.TXT") != 0);
        check("HostMakeDirectory", HostMakeDirectory(path) != 0);
        check("HostFileExists", HostFileExists(path) == 0);
        // Resolving alone must stay silent: a line logged here would make the next path's first
        // check count two.
        EXPECT_FALSE(tessera::ResolveHostPath(path));
    }
    std::ifstream in(base_ / "KEEP.TXT");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "keep");
    // The listing would show a file created beside BOARD, and the empty ELSEWHERE shows that
    // nothing was written through the link.
    EXPECT_EQ(Listing(base_), (std::vector<std::string>{"BOARD", "ELSEWHERE", "KEEP.TXT"}));
    EXPECT_TRUE(fs::is_empty(base_ / "ELSEWHERE"));
    EXPECT_EQ(Read("KEEP.TXT"), "inside");
    EXPECT_EQ(HostFileOpen(nullptr, "rb"), nullptr);
}

TEST_F(HostFilesTest, ResolveHostPathMatchesExistingNames) {
    fs::create_directory(host_ / "Talvo");
    std::ofstream(host_ / "Talvo" / "talvoart.dat");
    EXPECT_EQ(tessera::ResolveHostPath("TALVO\\TALVOART.DAT"), host_ / "Talvo" / "talvoart.dat");
    // Parts that exist take their spelling on disk; a last part that does not exist keeps the one
    // given.
    EXPECT_EQ(tessera::ResolveHostPath("TALVO\\New.Dat"), host_ / "Talvo" / "New.Dat");
    EXPECT_EQ(tessera::ResolveHostPath("talvo/"), host_ / "Talvo");
}

TEST_F(HostFilesTest, FindFirstAndNextOverAPattern) {
    fs::create_directory(host_ / "Talvo");
    Write("TALVO\\2.ATT", "22");
    Write("TALVO\\1.att", "1");
    Write("TALVO\\12.RTF", "rtf");
    // This name does not fit the DOS 8.3 form, and the searches below must pass over it.
    Write("TALVO\\a-name-too-long-for-dos.att", "");
    fs::create_directory(host_ / "Talvo" / "SUB.ATT");
    // FAT times count seconds in steps of two, so the even 8 comes back exactly.
    const dos::FatTimestamp stamp{dos::PackFatDate(2003, 4, 5), dos::PackFatTime(6, 7, 8)};
    ASSERT_TRUE(dos::SetFileTimestamp(host_ / "Talvo" / "2.ATT", stamp).ok());

    HostFindData data;
    // With attribute 0 the folder SUB.ATT is left out although it matches. Results come in name
    // order, whatever the order of creation.
    ASSERT_EQ(HostFindFirst("talvo\\*.ATT", 0, &data), 0);
    EXPECT_STREQ(data.name, "1.att");
    EXPECT_EQ(data.size, 1u);
    EXPECT_EQ(data.attribute, 0x20);
    ASSERT_EQ(HostFindNext(&data), 0);
    EXPECT_STREQ(data.name, "2.ATT");
    EXPECT_EQ(data.size, 2u);
    EXPECT_EQ(data.date, stamp.date);
    EXPECT_EQ(data.time, stamp.time);
    EXPECT_NE(HostFindNext(&data), 0);
    // Asking again after the end must go on reporting the end.
    EXPECT_NE(HostFindNext(&data), 0);

    std::vector<std::string> names;
    // 0x10 is the DOS directory bit: it adds folders to the files instead of selecting folders
    // alone. "1.att" comes before "12.RTF" because '.' sorts before '2'.
    for (int r = HostFindFirst("TALVO\\*.*", 0x10, &data); r == 0; r = HostFindNext(&data))
        names.push_back(std::string(data.name) + (data.attribute & 0x10 ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"1.att", "12.RTF", "2.ATT", "SUB.ATT/"}));

    Write("TALVO.MCV", "m");
    ASSERT_EQ(HostFindFirst("*.*", 0, &data), 0);  // the host directory itself: only files
    EXPECT_STREQ(data.name, "TALVO.MCV");
    EXPECT_NE(HostFindNext(&data), 0);
    EXPECT_TRUE(log_.empty());

    EXPECT_NE(HostFindFirst("TALVO\\*.ZIP", 0, &data), 0);
    EXPECT_NE(HostFindFirst("NONE\\*.*", 0, &data), 0);
    EXPECT_TRUE(log_.empty());
    EXPECT_NE(HostFindFirst("..\\*.*", 0x10, &data), 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("HostFindFirst"), std::string::npos) << log_[0];

    // A record whose state the host never handed out ends the search.
    int unrelated = 0;
    data.state = &unrelated;
    EXPECT_NE(HostFindNext(&data), 0);
}

}  // namespace
