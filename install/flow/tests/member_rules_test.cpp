// The member rules in a destination folder of their own, extracting with
// the real pkunzip.exe from archives made with libzip.
#include <flow/archive.hpp>
#include <flow/member_rules.hpp>

#include "flow_files.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tidings::flow::MemberAction;
using tidings::flow::MemberHooks;
using tidings::flow::MemberRules;
using tidings::flow::RenameList;

// Thrown by the fatal hook to leave Apply at the point of the error, with the message as what(),
// so that a test can catch it and then look at the folder as the rules left it.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each test works in a folder of its own that is also the current directory, so the rules, the
// hooks and the tests can name files by their bare names. The current directory belongs to the
// whole process, so two of these tests cannot run at once in threads of one process.
class MemberRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        // The extractor is looked for in the destination folder:
        // UpdateAllKeepsTheOperatorsFileBesideTheResult removes this copy to make an extraction
        // fail.
        fs::copy_file(PKUNZIP_PATH, "pkunzip.exe");
        hooks_.progress = [this](const std::string& text, unsigned) { progress_.push_back(text); };
        // This hook does not return: the exception unwinds through Apply, so any tidying the tests
        // expect after a fatal error must be done before the call or during the unwinding.
        hooks_.fatal = [this](const std::string& text) {
            fatalContext_ = context_;
            throw Fatal(text);
        };
        hooks_.context = [this](const std::string& text) { context_ = text; };
        // The first number that gives an unused name takes the place of the '*': for "T*.TMP" with
        // T0.TMP present the result is T1.TMP. The file is not created, so a second call before it
        // exists gives the same name. A pattern without '*' makes replace throw std::out_of_range.
        hooks_.uniqueName = [](const std::string& pattern) {
            for (int i = 0;; ++i) {
                std::string name = pattern;
                name.replace(name.find('*'), 1, std::to_string(i));
                if (!fs::exists(name)) return name;
            }
        };
        hooks_.extract = tidings::flow::ExtractMember;
    }
    // Leaves the folder before dir_ is destroyed, since members go only after TearDown.
    void TearDown() override { fs::current_path(previous_); }

    // Makes TALVO.ZIP anew, dropping what an earlier call put there. The sources point into the
    // strings of `members` without copying them, and libzip reads them only in zip_close, so the
    // map must live until then. A failed assertion here returns from Ship but does not stop the
    // calling test.
    void Ship(const std::map<std::string, std::string>& members) {
        int error = 0;
        zip_t* zip = zip_open("TALVO.ZIP", ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (auto& [name, data] : members) {
            zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
            zip_file_add(zip, name.c_str(), source, 0);
        }
        ASSERT_EQ(zip_close(zip), 0);
    }
    void Renames(const std::string& text) {
        dir_.Write("RENAME.LST", text);
        renames_.Load("RENAME.LST");
    }
    // `updateAll` is the language of an UPDATE ALL run; empty means an ordinary one, in which the
    // operator's texts are kept.
    void Apply(MemberRules& rules, const std::string& name, const std::string& updateAll = "") {
        rules.Apply(name, "TALVO.ZIP", updateAll, 1);
    }
    // What the rules left behind, without the three files the fixture itself supplies. Sorted,
    // because directory order is unspecified and the tests compare whole lists. Subdirectories are
    // listed as entries too.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(".")) {
            std::string n = e.path().lexically_relative(".").string();
            if (n != "pkunzip.exe" && n != "TALVO.ZIP" && n != "RENAME.LST") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    tidings::flow::test::Folder dir_;
    fs::path previous_;
    RenameList renames_;
    MemberHooks hooks_;
    std::vector<std::string> progress_;
    std::string context_, fatalContext_;
};

using Names = std::vector<std::string>;

// Tests the choice alone: Decide is called without an archive, and the files present hold only
// "x", so the outcome rests on names and not on content.
TEST_F(MemberRulesTest, DecisionTable) {
    // Each line is the former name, then the new one. NOCOMMA has no second field and must not
    // disturb the others.
    Renames("OLD.MSG,NEW.MSG\r\nOLDMOD.MDF,NEWMOD.MDF\r\nOLDDATA.DAT,NEWDATA.DAT\r\nOLD.EXE,NEW.EXE\r\nNOCOMMA\r\n");
    struct Case {
        Names present;
        std::string member;
        MemberAction action;
        std::string other;
        // Can name files that are not there: with OLDMOD.DMD and NEWMOD.MDF present, both
        // OLDMOD.MDF and OLDMOD.DMD are expected.
        Names deletes;
    };
    using A = MemberAction;
    // Lookup ignores case, as talvo.msg finding TALVO.MSG shows. A file's presence alone does not
    // always keep it: PAXGSBL.DLL is extracted over unless PAXNEWG.SBL is there as well. For a
    // .CVT member, a .CV_ file of the same stem in the same directory counts as installed.
    const Case cases[] = {
        {{}, "TALVO.MSG", A::MA_EXTRACT, "", {}},
        {{"TALVO.MSG"}, "talvo.msg", A::MA_MERGE_TEXT, "", {}},
        {{"OLD.MSG", "NEW.MSG"}, "NEW.MSG", A::MA_MERGE_TEXT, "", {"OLD.MSG"}},
        {{"NEW.MSG"}, "NEW.MSG", A::MA_MERGE_TEXT, "", {}},
        {{}, "NEW.MSG", A::MA_EXTRACT, "", {}},
        {{"OLD.MSG"}, "NEW.MSG", A::MA_MERGE_RENAMED_TEXT, "OLD.MSG", {}},
        {{"TALVO.MDF"}, "TALVO.MDF", A::MA_UPDATE_DEFINITION, "TALVO.MDF", {}},
        {{"TALVO.DMD"}, "TALVO.MDF", A::MA_UPDATE_DEFINITION, "TALVO.DMD", {}},
        {{}, "TALVO.DMD", A::MA_EXTRACT, "", {}},
        {{"OLDMOD.DMD", "NEWMOD.MDF"}, "NEWMOD.MDF", A::MA_UPDATE_DEFINITION, "NEWMOD.MDF", {"OLDMOD.MDF", "OLDMOD.DMD"}},
        {{"NEWMOD.DMD"}, "NEWMOD.MDF", A::MA_UPDATE_DEFINITION, "NEWMOD.DMD", {}},
        {{}, "NEWMOD.MDF", A::MA_EXTRACT, "", {}},
        {{"OLDMOD.MDF"}, "NEWMOD.MDF", A::MA_UPDATE_DEFINITION, "OLDMOD.MDF", {}},
        {{"OLDDATA.DAT"}, "NEWDATA.DAT", A::MA_KEEP_RENAMED, "OLDDATA.DAT", {}},
        {{}, "NEWDATA.DAT", A::MA_EXTRACT, "", {}},
        {{}, "NEW.EXE", A::MA_EXTRACT_RENAMED, "OLD.EXE", {}},
        {{"TSMCMP.BAT"}, "tsmcmp.bat", A::MA_KEEP_AS_IS, "", {}},
        {{}, "TSMCMP.BAT", A::MA_EXTRACT, "", {}},
        {{"PAXGSBL.DLL", "PAXNEWG.SBL"}, "PAXGSBL.DLL", A::MA_KEEP_AS_IS, "", {}},
        {{"PAXGSBL.DLL"}, "PAXGSBL.DLL", A::MA_EXTRACT, "", {}},
        {{"A.CVT"}, "A.CVT", A::MA_KEEP_AS_IS, "", {}},
        {{"SUB/A.CV_"}, "SUB/A.CVT", A::MA_KEEP_AS_IS, "", {}},
        {{"A.CV_"}, "A.CVT", A::MA_KEEP_AS_IS, "", {}},
        {{}, "SUB/A.CVT", A::MA_EXTRACT, "", {}},
        {{"TS"}, "TS", A::MA_EXTRACT, "", {}},
        {{".HIDDEN.MSG"}, ".HIDDEN.MSG", A::MA_EXTRACT, "", {}},
    };
    MemberRules rules(renames_, hooks_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        for (auto& f : c.present) {
            // A bare name has an empty parent path, which cannot be created, so "." stands in for
            // it.
            fs::create_directories(fs::path(f).parent_path().empty() ? "." : fs::path(f).parent_path());
            dir_.Write(f, "x");
        }
        auto d = rules.Decide(c.member);
        EXPECT_EQ(static_cast<int>(d.action), static_cast<int>(c.action));
        EXPECT_EQ(d.other, c.other);
        EXPECT_EQ(d.deletes, c.deletes);
        // The next case must not see these files. The directory SUB stays, which no case depends
        // on.
        for (auto& f : c.present) fs::remove(f);
    }
}

TEST_F(MemberRulesTest, ARenamedTextBlockIsMergedUnderItsNewName) {
    Renames("OLD.MSG,NEW.MSG\n");
    Ship({{"NEW.MSG", "A {shipped a}\r\nB {shipped b}\r\n"}});
    dir_.Write("OLD.MSG", "A {the operator's a}\r\n");
    MemberRules rules(renames_, hooks_);
    Apply(rules, "NEW.MSG");
    EXPECT_EQ(Files(), (Names{"NEW.MSG"}));
    // A keeps the operator's text although the build ships another; B, which he lacked, comes from
    // the build.
    EXPECT_EQ(dir_.Read("NEW.MSG"), "\r\nA {the operator's a}\r\n\r\n\r\nB {shipped b}\r\n\r\n");
    EXPECT_EQ(progress_, (Names{"Updating NEW.MSG"}));

    // Both there: the old one goes, the new one merges with itself.
    dir_.Write("OLD.MSG", "A {old}\r\n");
    dir_.Write("NEW.MSG", "A {mine}\r\n");
    Apply(rules, "NEW.MSG");
    EXPECT_EQ(Files(), (Names{"NEW.MSG"}));
    EXPECT_EQ(dir_.Read("NEW.MSG"), "\r\nA {mine}\r\n\r\n\r\nB {shipped b}\r\n\r\n");
}

TEST_F(MemberRulesTest, DataFilesAndDefinitionsKeepTheOperatorsContent) {
    Renames("OLDDATA.DAT,NEWDATA.DAT\n");
    Ship({{"NEWDATA.DAT", "shipped"}, {"X.MDF", "Module name: Tidings\nModule file: X.DLL\n"}});
    dir_.Write("OLDDATA.DAT", "articles");
    // Only the .DMD form is installed: its module name goes into X.MDF, the module file line comes
    // from the build, and X.DMD is gone afterwards.
    dir_.Write("X.DMD", "Module name: My News\n");
    MemberRules rules(renames_, hooks_);
    Apply(rules, "NEWDATA.DAT");
    Apply(rules, "X.MDF");
    EXPECT_EQ(Files(), (Names{"NEWDATA.DAT", "X.MDF"}));
    EXPECT_EQ(dir_.Read("NEWDATA.DAT"), "articles");
    EXPECT_EQ(dir_.Read("X.MDF"), "Module name: My News\nModule file: X.DLL\n");

    fs::remove("NEWDATA.DAT");
    Apply(rules, "NEWDATA.DAT");  // nothing to rename: the shipped file
    EXPECT_EQ(dir_.Read("NEWDATA.DAT"), "shipped");
}

TEST_F(MemberRulesTest, ExtractionDetails) {
    Ship({{"ZOVADA.EXE", "new compiler"}, {"TALVO.RLN", "notes"}, {"OTHER.RLN", "more"},
          {"PAXGSBL.DLL", "driver"}});
    dir_.Write("ZOVADA.EXE", "old compiler");
    // An installed file that is read-only must still be replaced.
    chmod("ZOVADA.EXE", 0444);
    dir_.Write("PAXGSBL.DLL", "installed driver");
    dir_.Write("PAXNEWG.SBL", "x");
    MemberRules rules(renames_, hooks_);
    for (const char* m : {"ZOVADA.EXE", "TALVO.RLN", "OTHER.RLN", "PAXGSBL.DLL"}) Apply(rules, m);
    EXPECT_EQ(dir_.Read("ZOVADA.EXE"), "new compiler");
    // The second .RLN member does not displace the first.
    EXPECT_EQ(rules.releaseNotes(), "TALVO.RLN");
    EXPECT_EQ(dir_.Read("PAXGSBL.DLL"), "installed driver");
    EXPECT_EQ(progress_, (Names{"Unzipping ZOVADA.EXE", "Unzipping TALVO.RLN", "Unzipping OTHER.RLN",
                                "PAXGSBL.DLL ok as is"}));
}

// A merge or definition update that stops puts the installed file back as
// it was and leaves no temporary file; a member that would not compile is
// fatal even when nothing was installed before.
TEST_F(MemberRulesTest, AFailedUpdateLeavesTheInstalledFileAsItWas) {
    const std::string mine = "A {mine}\r\n", broken = "A {never closed\r\n";
    const std::string mdf = "Module name: My News\r\n";
    // In the case of merged texts that do not compile, each side parses, but the installed "x"
    // lands in an option shipped as "N 0 9", which does not accept it.
    struct Case {
        const char* what;
        std::map<std::string, std::string> installed;  // the destination before
        std::map<std::string, std::string> shipped;
        const char* member;
        const char* archive;
        std::string fatal;  // the start of the message
    } cases[] = {
        {"shipped text block does not parse", {{"TALVO.MSG", mine}}, {{"TALVO.MSG", broken}}, "TALVO.MSG",
         "TALVO.ZIP", "After \"A {\""},
        {"installed text block does not parse", {{"TALVO.MSG", broken}}, {{"TALVO.MSG", mine}}, "TALVO.MSG",
         "TALVO.ZIP", "After \"A {\""},
        {"merged texts do not compile", {{"TALVO.MSG", "A {x}\r\n"}}, {{"TALVO.MSG", "A {1} N 0 9\r\n"}},
         "TALVO.MSG", "TALVO.ZIP", "TALVO.MSG"},
        {"archive missing, text block", {{"TALVO.MSG", mine}}, {}, "TALVO.MSG", "NOSUCH.ZIP",
         "An error was encountered updating TALVO.MSG:\nPKUNZIP error number: 2"},
        {"archive missing, renamed text block", {{"OLD.MSG", mine}}, {}, "NEW.MSG", "NOSUCH.ZIP",
         "An error was encountered updating NEW.MSG:\nPKUNZIP error number: 2"},
        {"archive missing, definition", {{"TALVO.MDF", mdf}}, {}, "TALVO.MDF", "NOSUCH.ZIP",
         "An error was encountered updating TALVO.MDF:\nPKUNZIP error number: 2"},
        {"archive missing, old definition", {{"TALVO.DMD", mdf}}, {}, "TALVO.MDF", "NOSUCH.ZIP",
         "An error was encountered updating TALVO.MDF:\nPKUNZIP error number: 2"},
        {"fresh text block does not compile", {}, {{"TALVO.MSG", "A {ten} N 0 9\r\n"}}, "TALVO.MSG", "TALVO.ZIP",
         "TALVO.MSG"},
        {"fresh text block does not parse", {}, {{"TALVO.MSG", broken}}, "TALVO.MSG", "TALVO.ZIP", "TALVO.MSG"},
    };
    Renames("OLD.MSG,NEW.MSG\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : Files()) fs::remove_all(f);
        Ship(c.shipped);
        for (auto& [name, data] : c.installed) dir_.Write(name, data);
        // New rules for each case, so nothing remembered from one failure reaches the next.
        MemberRules rules(renames_, hooks_);
        try {
            Apply(rules, c.member);
            ADD_FAILURE() << "no fatal error";
        } catch (const Fatal& e) {
            // rfind from position 0 matches only at the start, so this is a prefix test; the rest
            // of the message is free to vary.
            EXPECT_EQ(std::string(e.what()).rfind(c.fatal, 0), 0u) << e.what();
        }
        // The map yields its names in sorted order, the order Files() uses. With nothing installed
        // the list is empty, so a failed fresh extraction must leave no file at all.
        Names before;
        for (auto& [name, data] : c.installed) {
            before.push_back(name);
            EXPECT_EQ(dir_.Read(name), data) << name;
        }
        EXPECT_EQ(Files(), before) << "a temporary file or a half-made result is left";
    }
}

TEST_F(MemberRulesTest, UpdateAllKeepsTheOperatorsFileBesideTheResult) {
    Ship({{"TALVO.MSG", "A {shipped}\r\n"}});
    MemberRules rules(renames_, hooks_);
    dir_.Write("TALVO.MSG", "A {mine}\r\n");
    Apply(rules, "TALVO.MSG", "English/ANSI");
    EXPECT_NE(dir_.Read("TALVO.MSG").find("{shipped}"), std::string::npos);
    EXPECT_EQ(dir_.Read("TALVO.MSG.OLD"), "A {mine}\r\n");
    // A later run keeps the earlier copy too.
    dir_.Write("TALVO.MSG", "A {second}\r\n");
    Apply(rules, "TALVO.MSG", "English/ANSI");
    EXPECT_EQ(dir_.Read("TALVO.MSG.OLD"), "A {mine}\r\n");
    EXPECT_EQ(dir_.Read("TALVO.MSG.OLD2"), "A {second}\r\n");
    EXPECT_EQ(Files(), (Names{"TALVO.MSG", "TALVO.MSG.OLD", "TALVO.MSG.OLD2"}));
    // The list grows over all the Apply calls made on one MemberRules.
    EXPECT_EQ(rules.keptFiles(), (Names{"TALVO.MSG.OLD", "TALVO.MSG.OLD2"}));

    // A file that is the shipped one holds nothing of his: no copy.
    fs::remove("TALVO.MSG");
    // Extracts the shipped block afresh, so that the UPDATE ALL run after it finds a file equal to
    // the build's.
    Apply(rules, "TALVO.MSG");
    Apply(rules, "TALVO.MSG", "English/ANSI");
    EXPECT_FALSE(fs::exists("TALVO.MSG.OLD3"));
    // Without UPDATE ALL his texts are in the result: no copy is made.
    dir_.Write("TALVO.MSG", "A {third}\r\n");
    Apply(rules, "TALVO.MSG");
    EXPECT_NE(dir_.Read("TALVO.MSG").find("{third}"), std::string::npos);
    EXPECT_FALSE(fs::exists("TALVO.MSG.OLD3"));

    // With no program to run, the error number is -1, unlike the 2 that pkunzip reports for a
    // missing archive.
    fs::remove("pkunzip.exe");
    try {
        rules.Apply("NEW.TXT", "TALVO.ZIP", "", 1);
        ADD_FAILURE() << "no fatal error";
    } catch (const Fatal& e) {
        EXPECT_EQ(std::string(e.what()), "An error was encountered unzipping NEW.TXT:\nPKUNZIP error number: -1");
    }
}

TEST(RenameList, LinesAndFields) {
    tidings::flow::test::Folder dir;
    // Of "A,B,C" the third field is ignored. Names are cut to 12 characters, so
    // VERYLONGNAME123.MSG is kept as VERYLONGNAME. The 100 x's split into a piece of 79 without a
    // comma and a tail of 21 before ",LATE.MSG", and those 21 are cut to 12.
    dir.Write("RENAME.LST", "OLD.MSG,NEW.MSG\r\nA,B,C\nVERYLONGNAME123.MSG,SHORT.MSG\nNOCOMMA\n" +
                                std::string(100, 'x') + ",LATE.MSG\n");
    RenameList list;
    list.Load(dir / "RENAME.LST");
    EXPECT_EQ(list.FormerName("new.msg"), "OLD.MSG");
    EXPECT_EQ(list.FormerName("B"), "A");
    EXPECT_EQ(list.FormerName("C"), "");
    EXPECT_EQ(list.FormerName("SHORT.MSG"), "VERYLONGNAME");
    // An empty name must not match a line that has no new name, such as NOCOMMA.
    EXPECT_EQ(list.FormerName(""), "");
    // A long line is read in 79-character pieces, its tail a line of its own.
    EXPECT_EQ(list.FormerName("LATE.MSG"), std::string(12, 'x'));
    RenameList none;
    // A missing list is no error; it simply renames nothing.
    none.Load(dir / "MISSING.LST");
    EXPECT_TRUE(none.entries().empty());
}

}  // namespace
