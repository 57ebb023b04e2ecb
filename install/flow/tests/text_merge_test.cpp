/*
 * Writes an installed and a shipped text block into a temporary folder, merges them with ll_merge1
 * and compares the exact bytes written or the exact error message. The shipped file decides which
 * options exist and in what order, while the installed one supplies their texts. A result of 0
 * means merged and -1 means failed with the reason in the message. Tests of successful merges go
 * through MergeOf; those of failures call ll_merge1 themselves, because they need the folder's
 * paths or leave files out.
 */
#include <flow/text_merge.hpp>

#include <textblock/msg_source.hpp>

#include "flow_files.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdio>
#include <string>

namespace {

using tidings::flow::ll_merge1;
using tidings::flow::MergeFiles;
using tidings::flow::test::Folder;

struct Merged {
    int result;
    std::string output;
    std::string message;
};

// The output is read before the return, since the folder lasts only as long as this call. The
// paths go in the order installed, shipped, output. Check result before trusting output.
Merged MergeOf(const std::string& installed, const std::string& shipped, const std::string& updateAll = "") {
    Folder dir;
    dir.Write("TALVO.TTT", installed);
    dir.Write("nmsg1.new", shipped);
    Merged m;
    m.result = ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "TALVO.MSG"}, updateAll, &m.message);
    m.output = dir.Read("TALVO.MSG");
    return m;
}

struct Case {
    const char* title;
    std::string installed;
    std::string shipped;
    std::string updateAll;
    std::string expected;
};

// Rows state whole output files, so blank lines and CR LF count as much as the texts.
TEST(TextMerge, KeepsTheOperatorsTextsInTheShippedShape) {
    // Two rows merge this pair. Without update-all A stays {a1},{a2}; with "english/ansi", matched
    // without regard to case, the shipped s1 replaces a1 while a2 stays.
    const std::string twoLanguages = "LANGUAGE {English/ANSI},{English/RIP}\r\nA {a1},{a2}\r\n";
    const std::string oneLanguage = "LANGUAGE {English/ANSI}\r\nA {s1}\r\n";
    // Installed languages come first and new shipped ones follow. A file without LANGUAGE counts
    // as English/ANSI, so X {z} fills the first slot and German gets the shipped y. An empty slot
    // between texts is written as a bare comma, but an empty first slot as {}: B, shipped only in
    // L2, becomes B {},{s}. After END_UPD the installed rest is copied as it stands, so B stays
    // and the shipped C never arrives.
    const Case cases[] = {
        {"installed text kept", "A {old}\r\n", "A {new}\r\n", "", "\r\nA {old}\r\n\r\n"},
        {"installed languages kept", twoLanguages, oneLanguage, "",
         "\r\nLANGUAGE {English/ANSI},{English/RIP}\r\n\r\n\r\nA {a1},{a2}\r\n\r\n"},
        {"update-all takes that language's shipped text", twoLanguages, oneLanguage, "english/ansi",
         "\r\nLANGUAGE {English/ANSI},{English/RIP}\r\n\r\n\r\nA {s1},{a2}\r\n\r\n"},
        {"a shipped language is added", "X {z}\r\n", "LANGUAGE {English/ANSI},{German}\r\nX {x},{y}\r\n", "",
         "\r\nLANGUAGE {English/ANSI},{German}\r\n\r\n\r\nX {z},{y}\r\n\r\n"},
        {"an option only installed is dropped; a new one arrives", "A {a}\r\nGONE {g}\r\n", "A {s}\r\nNEW {n} T\r\n", "",
         "\r\nA {a}\r\n\r\n\r\nNEW {n} T\r\n\r\n"},
        {"UNUSED* takes the shipped text", "A {old}\r\n", "A {new} UNUSED* B\r\n", "",
         "\r\nA {new} UNUSED* B\r\n\r\n"},
        {"shipped leading text and trailing information", "A {old} OLD T\r\n", "; The greeting\r\nA {new} S 12\r\n", "",
         "; The greeting\r\nA {old} S 12\r\n\r\n"},
        {"END_UPD copies the installed rest unchanged",
         "A {a}\r\nEND_UPD\r\nLEVEL4 {inst4}\r\nB {b}\r\n", "A {s}\r\nEND_UPD\r\nLEVEL4 {ship4}\r\nC {c}\r\n", "",
         "\r\nA {a}\r\n\r\nEND_UPD\r\nLEVEL4 {inst4}\r\nB {b}\r\n"},
        {"LEVEL with other letters is no end", "LEVEL4X {i}\r\nB {b}\r\n", "END_UPD\r\nLEVEL4X {s}\r\nB {c}\r\n", "",
         "END_UPD\r\nLEVEL4X {i}\r\n\r\n\r\nB {b}\r\n\r\n"},
        {"braces, tildes and line feeds are written escaped", "A {x~}y~~z\nline}\r\n", "A {new}\r\n", "",
         "\r\nA {x~}y~~z\r\nline}\r\n\r\n"},
        {"a slot empty in both between two texts is a comma",
         "LANGUAGE {L1},{L2},{L3}\r\nA {a1},,{a3}\r\n", "LANGUAGE {L1}\r\nA {s1}\r\n", "",
         "\r\nLANGUAGE {L1},{L2},{L3}\r\n\r\n\r\nA {a1},,{a3}\r\n\r\n"},
        {"a first slot without text in either file is empty", "LANGUAGE {L1}\r\nA {a}\r\n",
         "LANGUAGE {L2}\r\nB {s}\r\n", "", "\r\nLANGUAGE {L1},{L2}\r\n\r\n\r\nB {},{s}\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Merged m = MergeOf(c.installed, c.shipped, c.updateAll);
        // Ends the whole test at the first merge that fails, while a wrong output below lets the
        // remaining rows run.
        ASSERT_EQ(m.result, 0) << m.message;
        EXPECT_EQ(m.output, c.expected);
    }
}

TEST(TextMerge, WhatItWritesReadsBackAsTheSameTexts) {
    // The text as the parser should hand it over, with the escapes resolved and a bare line feed.
    const std::string text = "braces } and ~ tildes ~} ~~ and a\nsecond line with | and ]";
    Folder dir;
    // Written by the merge from an installed text the parser read.
    std::string installed = "A {braces ~} and ~~ tildes ~~~} ~~~~ and a\r\nsecond line with ~| and ]}\r\n";
    Merged m = MergeOf(installed, "A {new}\r\n");
    ASSERT_EQ(m.result, 0) << m.message;
    dir.Write("OUT.MSG", m.output);
    std::FILE* f = std::fopen((dir / "OUT.MSG").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    tidings::msgsrc::Parser parser;
    parser.prepare(16384);
    parser.setFile(f);
    tidings::msgsrc::Option option;
    // Found through the namespace of its arguments, as the parser and the option both belong to
    // tidings::msgsrc.
    ASSERT_TRUE(ReadOption(parser, nullptr, option)) << parser.status().message();
    std::fclose(f);
    ASSERT_EQ(option.versions.size(), 1u);
    EXPECT_EQ(*option.versions[0], text);
}

TEST(TextMerge, FailuresSayWhatAndWhere) {
    std::string many;
    // Makes O0 to O4799. The message names O4799, so the 4799 options before it were still
    // accepted.
    for (int i = 0; i < 4800; ++i) many += "O" + std::to_string(i) + " {t}\r\n";
    // L0 stands outside the loop because each further name brings its own comma; with L1 to L99
    // that makes a hundred.
    std::string hundredLanguages = "LANGUAGE {L0}";
    for (int i = 1; i < 100; ++i) hundredLanguages += ",{L" + std::to_string(i) + "}";
    struct Failure {
        const char* title;
        std::string installed;
        std::string shipped;
        std::string message;  // with INSTALLED and SHIPPED for the file names
    };
    // The prefix tells which side failed in the LANGUAGE rows: maktbl for the installed file,
    // ll_merge1 for the shipped one. Names are numbered from 0, so in {L1},,{L3} it is #1 that is
    // missing. The option limit gives the same message for either file.
    const Failure cases[] = {
        {"installed LANGUAGE not first", "A {a}\r\nLANGUAGE {L1}\r\n", "A {s}\r\n",
         "maktbl: In INSTALLED, LANGUAGE{} must be the very first option"},
        {"installed language name omitted", "LANGUAGE {L1},,{L3}\r\n", "A {s}\r\n",
         "maktbl: Language name #1 omitted in INSTALLED"},
        {"shipped language name omitted", "A {a}\r\n", "LANGUAGE {L1},,{L3}\r\n", "ll_merge1: Language name #1 omitted in SHIPPED"},
        {"shipped LANGUAGE not first", "A {a}\r\n", "A {s}\r\nLANGUAGE {L1}\r\n",
         "ll_merge1: In SHIPPED, LANGUAGE{} must be the very first option"},
        {"too many options installed", many, "A {s}\r\n", "chkstf: Maximum msg count exceeded at O4799!"},
        {"too many options shipped", "A {a}\r\n", many, "chkstf: Maximum msg count exceeded at O4799!"},
        {"too many languages", "A {a}\r\n", hundredLanguages + "\r\n", "addnew: Too many languages to import from SHIPPED!"},
        {"a parser error in the shipped file", "A {a}\r\n", "A {abc}{def}\r\n",
         "The alternate language versions of A in the .MSG file\nneed to be separated by commas"},
        {"a parser error in the installed file", "A {abc\r\n", "A {s}\r\n",
         "After \"A {\", we can't find a normal \"}\" in the .MSG file"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.title);
        Folder dir;
        dir.Write("TALVO.TTT", c.installed);
        dir.Write("nmsg1.new", c.shipped);
        std::string message;
        EXPECT_EQ(ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "TALVO.MSG"}, "", &message), -1);
        std::string expected = c.message;
        // The folder's path is known only at run time, so the rows carry marks that are filled in
        // here. A message without a mark is compared as it is, and only the first occurrence of
        // each is replaced.
        for (auto [mark, name] : {std::pair{"INSTALLED", dir / "TALVO.TTT"}, std::pair{"SHIPPED", dir / "nmsg1.new"}}) {
            if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, std::string(mark).size(), name);
        }
        EXPECT_EQ(message, expected);
        EXPECT_EQ(dir.Read("TALVO.TTT"), c.installed) << "the operator's copy is never touched";
    }
}

// Supplies one more file at each step, which fixes the order of the checks: shipped input,
// installed copy, output.
TEST(TextMerge, FilesThatCannotBeOpened) {
    Folder dir;
    std::string message;
    EXPECT_EQ(ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "TALVO.MSG"}, "", &message), -1);
    EXPECT_EQ(message, "ll_merge1: Can't open " + (dir / "nmsg1.new") + " for input!");

    dir.Write("nmsg1.new", "A {s}\r\n");
    // When the installed copy is missing, the merge tries to make it by renaming the output file,
    // and here that does not exist either.
    EXPECT_EQ(ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "TALVO.MSG"}, "", &message), -1);
    EXPECT_EQ(message, "ll_merge1: Error in renaming " + (dir / "TALVO.MSG") + " to " + (dir / "TALVO.TTT") + "!");

    dir.Write("TALVO.TTT", "A {a}\r\n");
    // Both inputs are there now, but the folder NO is not, so the output cannot be created.
    EXPECT_EQ(ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "NO/TALVO.MSG"}, "", &message), -1);
    EXPECT_EQ(message, "ll_merge1: Can't open " + (dir / "NO/TALVO.MSG") + " for output!");
}

TEST(TextMerge, AFullDiskIsDiskFull) {
    Folder dir;
    std::string full = dir.path() / "full";
    std::filesystem::create_directory(full);
    // Mounting needs root, so elsewhere the test is skipped.
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs (not root)";
    // Over 24000 bytes for a file system of 16384. The inputs lie outside the mount, so only the
    // output runs out of room.
    std::string big = "A {" + std::string(12000, 'a') + "}\r\nB {" + std::string(12000, 'b') + "}\r\n";
    dir.Write("TALVO.TTT", big);
    dir.Write("nmsg1.new", big);
    std::string message;
    int result = ll_merge1({dir / "TALVO.TTT", dir / "nmsg1.new", dir / "full/TALVO.MSG"}, "", &message);
    // Unmounted before the checks and before the folder is destroyed, since a mount point cannot
    // be removed while in use.
    umount(full.c_str());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "Disk full!");
}

}  // namespace
