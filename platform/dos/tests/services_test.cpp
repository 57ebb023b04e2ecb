/*
 * Exercises the keyboard buffer, child programs, planned file failures and the drive table, using
 * real files and processes. Child shells report through small files, which are read back once
 * RunProgram has waited for the child to end. The environment and the fault plan belong to the
 * whole process, so a test that sets either clears it again for the tests that follow.
 */
#include <dos/drives.hpp>
#include <dos/file_seam.hpp>
#include <dos/keyboard_buffer.hpp>
#include <dos/process.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using dos::BiosDataArea;

TEST(BiosKeyboard, TailWrapsFromTheEndToTheStart) {
    BiosDataArea bios;
    // The ring runs from 0x1E up to but not including 0x3E: 32 bytes, or 16 two-byte slots.
    EXPECT_EQ(bios.word(BiosDataArea::kStart), 0x1E);
    EXPECT_EQ(bios.word(BiosDataArea::kEnd), 0x3E);
    // Head and tail near the end, as after a session of typing.
    bios.setWord(BiosDataArea::kHead, 0x3A);
    // Equal head and tail mean an empty buffer, wherever in the ring they stand.
    bios.setWord(BiosDataArea::kTail, 0x3A);
    ASSERT_TRUE(bios.store('T'));
    EXPECT_EQ(bios.word(BiosDataArea::kTail), 0x3C);
    ASSERT_TRUE(bios.store('S'));
    // 0x3C + 2 gives 0x3E, the end, so the tail goes back to 0x1E.
    EXPECT_EQ(bios.word(BiosDataArea::kTail), 0x1E);  // wrapped
    ASSERT_TRUE(bios.store('\r'));
    EXPECT_EQ(bios.word(BiosDataArea::kTail), 0x20);
    EXPECT_EQ(bios.word(0x3A), 'T');  // scan code 0 in the high byte
    EXPECT_EQ(bios.word(0x1E), '\r');
    EXPECT_EQ(bios.pending(), "TS\r");
    EXPECT_EQ(bios.take(), 'T');
    EXPECT_EQ(bios.pending(), "S\r");
}

TEST(BiosKeyboard, FullBufferRefusesTheSixteenthKey) {
    BiosDataArea bios;
    int stored = 0;
    while (bios.store('x') && stored < 100) ++stored;
    // One of the 16 slots stays free, since a full ring would otherwise have head equal to tail
    // and look empty. The limit of 100 only stops the loop if store never refuses.
    EXPECT_EQ(stored, 15);
    EXPECT_EQ(bios.take(), 'x');
    // Taking one key frees one slot, so the count is back at 15.
    EXPECT_TRUE(bios.store('y'));
    EXPECT_EQ(bios.pending().size(), 15u);
}

TEST(BiosKeyboard, LauncherGetsTheDirectoryAndTheCommand) {
    dos::test::TempFolder dir;
    const auto file = dir.path() / "keys";
    setenv("TIDINGS_KEYS_FILE", file.c_str(), 1);
    EXPECT_EQ(dos::HandOverToShell("TS\rX", "/srv/board"), dos::HandOver::kLauncher);
    std::ifstream in(file);
    std::string directory, command;
    std::getline(in, directory);
    std::getline(in, command);
    EXPECT_EQ(directory, "/srv/board");
    EXPECT_EQ(command, "TS");  // up to Enter
    EXPECT_EQ(dos::HandOverToShell("", "/srv/board"), dos::HandOver::kNothing);
    // The setting has to go before the next check, which expects no launcher to be found.
    unsetenv("TIDINGS_KEYS_FILE");
    // Without a launcher and without a terminal there is nobody to give them to.
    std::FILE* notTty = std::tmpfile();
    EXPECT_EQ(dos::HandOverToShell("TS\r", "/srv/board", fileno(notTty)), dos::HandOver::kFailed);
    std::fclose(notTty);
}

// The launcher runs what the program left, in the directory it left it in.
TEST(BiosKeyboard, LauncherRunsTheCommandAfterTheProgram) {
    dos::test::TempFolder dir;
    dir.write("board/TS", "#!/bin/sh\npwd > started\n");
    // The folder helper writes files without execute permission, and the launcher has to run this
    // one.
    std::filesystem::permissions(dir.path() / "board/TS", std::filesystem::perms::owner_all);
    // Writes the directory and the command on two lines, the form HandOverToShell leaves. The keys
    // file variable is expanded by the child shell, not here.
    const std::string program = "printf '%s\\nTS\\n' '" + (dir.path() / "board").string() + "' > \"$TIDINGS_KEYS_FILE\"";
    EXPECT_EQ(dos::RunProgram("/bin/sh", {RUN_WITH_KEYS, "/bin/sh", "-c", program}), 0);
    std::ifstream in(dir.path() / "board/started");
    std::string where;
    std::getline(in, where);
    // The shell may print a path with links resolved, so the expected one is made canonical too.
    EXPECT_EQ(std::filesystem::path(where), std::filesystem::canonical(dir.path() / "board"));
    // Nothing left: the program's own status comes back.
    EXPECT_EQ(dos::RunProgram("/bin/sh", {RUN_WITH_KEYS, "/bin/sh", "-c", "exit 7"}), 7);
}

TEST(ChildProgram, ExitStatusOrMinusOne) {
    dos::test::TempFolder dir;
    EXPECT_EQ(dos::RunProgram("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(dos::RunProgram("/bin/sh", {"-c", "pwd > where"}, dir.path()), 0);
    std::ifstream in(dir.path() / "where");
    std::string where;
    std::getline(in, where);
    EXPECT_EQ(std::filesystem::path(where), std::filesystem::canonical(dir.path()));
    // There is no such file, so nothing is started.
    EXPECT_EQ(dos::RunProgram(dir.path() / "PKUNZIP.EXE", {}), -1);
    dir.write("plain.txt", "not a program");
    // The relative name is found in the child's directory, but the file has no execute permission.
    EXPECT_EQ(dos::RunProgram("plain.txt", {}, dir.path()), -1);
    // A child ended by a signal has no exit status, so it also gives -1.
    EXPECT_EQ(dos::RunProgram("/bin/sh", {"-c", "kill -9 $$"}), -1);
}

// What the child's standard streams are, one line each, as the system names them.
std::string StreamsOfChild(dos::Streams streams, const std::filesystem::path& dir) {
    // $$ is the shell itself, whose streams the substitution leaves alone.
    const std::string script = "names=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$names\" > streams";
    // The names are collected before the redirection to the file, which would otherwise change the
    // shell's own output stream. The substitution drops the last newline and echo puts it back.
    EXPECT_EQ(dos::RunProgram("/bin/sh", {"-c", script}, dir, streams), 0);
    std::ifstream in(dir / "streams");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChildProgram, QuietOneReadsNothingAndWritesNowhere) {
    dos::test::TempFolder dir;
    EXPECT_EQ(StreamsOfChild(dos::Streams::kQuiet, dir.path()), "/dev/null\n/dev/null\n/dev/null\n");
    std::string ours;
    // An inherited stream is the same open file in parent and child, so both links read alike,
    // even for a pipe or a terminal.
    for (int fd : {0, 1, 2}) ours += std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() + "\n";
    EXPECT_EQ(StreamsOfChild(dos::Streams::kInherited, dir.path()), ours);
}

TEST(FileSeam, FailsTheNthCallForAsLongAsAsked) {
    dos::test::TempFolder dir;
    // Call 1, Open, passes; calls 2 and 3, Write and MakeDirectory, fail; calls 4 and 5 pass.
    dos::seam::FailNthCall(2, EROFS, 2);
    std::FILE* first = dos::seam::Open(dir.path() / "A", "wb");
    ASSERT_NE(first, nullptr);
    // Cleared first, so that EROFS below can only come from the refused write.
    errno = 0;
    EXPECT_EQ(dos::seam::Write("ab", 2, first), 0u);
    EXPECT_EQ(errno, EROFS);
    EXPECT_FALSE(dos::seam::MakeDirectory(dir.path() / "D"));
    EXPECT_EQ(dos::seam::Write("ab", 2, first), 2u);  // the fault has cleared
    EXPECT_EQ(dos::seam::Close(first), 0);
    EXPECT_EQ(dos::seam::Calls(), 5);
    dos::seam::ClearFaults();
    EXPECT_TRUE(dos::seam::IsCriticalError(ENOSPC));
    EXPECT_FALSE(dos::seam::IsCriticalError(ENOENT));
}

}  // namespace

namespace {

TEST(Drives, DistributionDiskOnAAndDirectoriesOnC) {
    dos::test::TempFolder disk, board;
    auto table = dos::DriveTable::Parse("A=" + disk.path().string() + ";C=" + board.path().string());
    ASSERT_TRUE(table.ok()) << table.status().message();
    EXPECT_TRUE(table->Has('a'));
    // C is current although A comes first in the list.
    EXPECT_EQ(table->CurrentDrive(), 'C');
    ASSERT_TRUE(table->MakeDirectory("C:\\VAVIVA").ok());
    EXPECT_TRUE(std::filesystem::is_directory(board.path() / "VAVIVA"));
    EXPECT_EQ(table->MakeDirectory("C:\\VAVIVA").code(), base::StatusCode::kIOError);  // exists already
    // A drive missing from the table gives a different code from a directory that cannot be made.
    EXPECT_EQ(table->MakeDirectory("Q:\\X").code(), base::StatusCode::kNotFound);
    // Without a letter the path applies to the current drive, C. Case is ignored in the search,
    // and the directory is reported in upper case.
    ASSERT_TRUE(table->ChangeDirectory("\\vaviva").ok());
    EXPECT_EQ(table->CurrentDirectory('C'), "C:\\VAVIVA");
    ASSERT_TRUE(table->SetCurrentDrive('A').ok());
    // Each drive has its own current directory, so A is still at its root after the change on C.
    EXPECT_EQ(table->CurrentDirectory('A'), "A:\\");
}

}  // namespace
