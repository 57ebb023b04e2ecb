/*
 * Checks updmdf, which merges an installed definition with a shipped one into an output file,
 * through real files in a temporary folder. A table covers successful merges by comparing the
 * output byte for byte; two further tests cover missing files, an output that can't be opened and
 * a full filesystem. Success is 0 with both inputs gone, failure is -1 with a message naming the
 * path concerned.
 */
#include <flow/mdf_update.hpp>

#include "flow_files.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <string>

namespace {

using tidings::flow::updmdf;
using tidings::flow::test::Folder;

struct Case {
    const char* title;
    std::string installed;
    std::string shipped;
    std::string expected;
};

TEST(ModuleDefinitionUpdate, CarriesTheOperatorsTwoSettingsIntoTheShippedFile) {
    const std::string shipped =
        "Module name: Tidings\nModule file: TALVO.DLL\nDynamic Btrieve files: 1\nRecord key: TALVOART.DAT 0 INT16 0 2 UNIQUE\n";
    // Line order comes from the shipped text and only the two values from the installed one: in
    // the first row 3 replaces 1 on the third line, while the module file and record key lines
    // stay. In the last row OLD.DLL is not carried over.
    const Case cases[] = {
        {"both carried", "Module name: My News\nDynamic Btrieve files: 3\n", shipped,
         "Module name: My News\nModule file: TALVO.DLL\nDynamic Btrieve files: 3\n"
         "Record key: TALVOART.DAT 0 INT16 0 2 UNIQUE\n"},
        {"no count installed: the shipped count stays", "Module name: My News\n", shipped,
         "Module name: My News\nModule file: TALVO.DLL\nDynamic Btrieve files: 1\n"
         "Record key: TALVOART.DAT 0 INT16 0 2 UNIQUE\n"},
        {"labels in any case; the label written is the usual one", "MODULE NAME:   Shouty\nDYNAMIC BTRIEVE FILES:7\n",
         "module name: x\ndynamic btrieve files: 1\n", "Module name: Shouty\nDynamic Btrieve files: 7\n"},
        {"a name over 49 characters is cut", "Module name: " + std::string(60, 'n') + "\n", "Module name: Tidings\n",
         "Module name: " + std::string(49, 'n') + "\n"},
        {"the last of two lines wins", "Module name: One\nModule name: Two\n", "Module name: Tidings\n",
         "Module name: Two\n"},
        {"CR LF lines stay CR LF", "Module name: My News\r\nDynamic Btrieve files: 3\r\n",
         "Module name: Tidings\r\nDynamic Btrieve files: 1\r\nModule file: TALVO.DLL\r\n",
         "Module name: My News\r\nDynamic Btrieve files: 3\r\nModule file: TALVO.DLL\r\n"},
        {"the cut rest of a long shipped name line is dropped", "Module name: Mine\n",
         "Module name: " + std::string(150, 'x') + "\nModule file: TALVO.DLL\n", "Module name: Mine\nModule file: TALVO.DLL\n"},
        {"installed without either line: the shipped file as it is", "Module file: OLD.DLL\n", shipped, shipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new folder for each row keeps an output left by one case from satisfying the next.
        Folder dir;
        dir.Write("nmdf1.old", c.installed);
        dir.Write("nmdf1.new", c.shipped);
        std::string message;
        // A failed assertion leaves the whole test, so later rows don't run; the trace title tells
        // which row stopped it.
        ASSERT_EQ(updmdf(dir / "nmdf1.old", dir / "nmdf1.new", dir / "TALVO.MDF", &message), 0) << message;
        EXPECT_EQ(dir.Read("TALVO.MDF"), c.expected);
        EXPECT_FALSE(dir.Has("nmdf1.old"));
        EXPECT_FALSE(dir.Has("nmdf1.new"));
    }
}

TEST(ModuleDefinitionUpdate, AFailureNamesTheFileAndKeepsBothInputs) {
    // The inputs are added one at a time, so each call gets past the previous failure and reaches
    // the next one. With neither present, the old file is the one reported.
    Folder dir;
    std::string message;
    EXPECT_EQ(updmdf(dir / "nmdf1.old", dir / "nmdf1.new", dir / "TALVO.MDF", &message), -1);
    EXPECT_EQ(message, "updmdf: Can't read from \"" + (dir / "nmdf1.old") + "\"!");

    dir.Write("nmdf1.old", "Module name: Mine\n");
    EXPECT_EQ(updmdf(dir / "nmdf1.old", dir / "nmdf1.new", dir / "TALVO.MDF", &message), -1);
    EXPECT_EQ(message, "updmdf: Can't read from \"" + (dir / "nmdf1.new") + "\"!");

    dir.Write("nmdf1.new", "Module name: Tidings\n");
    // The folder NO is never created, so the output can't be opened. The slash operator binds
    // before the plus, giving the same path as the "NO/TALVO.MDF" expected below.
    EXPECT_EQ(updmdf(dir / "nmdf1.old", dir / "nmdf1.new", dir / "NO" + std::string("/TALVO.MDF"), &message), -1);
    EXPECT_EQ(message, "updmdf: Can't write to \"" + (dir / "NO/TALVO.MDF") + "\"!");
    EXPECT_TRUE(dir.Has("nmdf1.old"));
    EXPECT_TRUE(dir.Has("nmdf1.new"));
}

TEST(ModuleDefinitionUpdate, AFullDiskIsAFailureAndTheOperatorsDefinitionSurvives) {
    Folder dir;
    std::string full = dir.path() / "full";
    std::filesystem::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs (not root)";
    dir.Write("full/nmdf1.old", "Module name: Mine\n");
    // 64 KiB of filler can't fit in an 8k mount, so this write fills it and leaves no room for the
    // output.
    dir.Write("full/nmdf1.new", "Module name: Tidings\n" + std::string(64 * 1024, ';') + "\n");
    std::string message;
    int result = updmdf(dir / "full/nmdf1.old", dir / "full/nmdf1.new", dir / "full/TALVO.MDF", &message);
    // Look before unmounting, because the files vanish with the tmpfs. The unmount in turn must
    // precede the folder's destructor, which can't remove an active mount point.
    bool keptOld = dir.Has("full/nmdf1.old");
    umount(full.c_str());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "updmdf: Can't write to \"" + (dir / "full/TALVO.MDF") + "\"!");
    EXPECT_TRUE(keptOld);
}

}  // namespace
