/*
 * Drives Errors, and the classes that report through it, against a headless screen and a temporary
 * log directory, then checks the box on the screen, the log PAXCAT.OUT and the way the run ends.
 * The fixture replaces process termination with an exception, and Run turns the ending into one
 * number that a test can compare. Recovery has to be armed before the error for the run to come
 * back as a Leave. Disk faults are set in the seam, and the keys that answer a box are queued in
 * the back end, both before the call under test, because the box reads its keys inside that call.
 */
#include <dos/file_seam.hpp>
#include <support/errors.hpp>
#include <support/files.hpp>
#include <support/mcv_reader.hpp>
#include <textblock/message_compiler.hpp>
#include <support/sheets.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tidings::support;

// Thrown in place of ending the process. The stack unwinds as far as Run, so nothing after the
// terminate call is executed, just as if the program had ended there.
struct Terminated {
    int code;
};

// Binary mode keeps the bytes as they are, so the line ends in the log can be compared exactly. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ErrorsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. The path in dir_ is a copy and outlives it.
        char pattern[] = "/tmp/tidings-errors-XXXXXX";
        dir_ = mkdtemp(pattern);
        screen.initialise();
        // Grey on blue differs from the box's red and from the shadow's 0x07, so the attribute
        // checks cannot pass on cells that the box never touched.
        screen.clearScreen(0x17);
        errors.setLogDirectory(dir_);
        errors.setTerminate([](int code) { throw Terminated{code}; });
        errors.setExitRoutine([this] { ++exits; });
        // 25 December 2026, 13:05:07 local time.
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 stand for December 2026.
        tm.tm_year = 126;
        tm.tm_mon = 11;
        tm.tm_mday = 25;
        tm.tm_hour = 13;
        tm.tm_min = 5;
        tm.tm_sec = 7;
        // -1 lets mktime work out daylight saving itself, so the time reads back as 13:05:07 in
        // whatever zone the tests run.
        tm.tm_isdst = -1;
        const std::time_t when = std::mktime(&tm);
        // The clock stands still, which makes the time stamps in the box and in the log
        // predictable. The value is captured by copy because the local variable is gone when the
        // clock is asked.
        errors.setClock([when] { return when; });
    }
    void TearDown() override {
        // The seam's faults live outside the fixture. One that was set but not reached would
        // otherwise hit a file call of the next test.
        dos::seam::ClearFaults();
        std::error_code ec;
        // Gives the owner full rights to the directory before deleting it. The error_code forms
        // keep the teardown from throwing when something cannot be changed or removed.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // The code the run ends with, through the recovery point or directly.
    template <typename Body>
    int Run(Body body) {
        // Three endings map to three ranges: a Leave gives its own status, a termination with code
        // 1 gives 101, and a body that returns normally gives -1. Other exceptions pass through to
        // the test framework and fail the test.
        try {
            body();
        } catch (const Leave& l) {
            return l.status;
        } catch (const Terminated& t) {
            return 100 + t.code;
        }
        return -1;
    }
    // The defaults cover columns 12 to 70 (12 + 59 - 1), the text area of the error box. The row
    // comes first here, while attributeAt takes the column first.
    std::string Row(int row, int column = 12, int width = 59) const { return screen.rowText(row, column, width); }

    fs::path dir_;
    // The order of these members matters: screen refers to backend, and errors refers to screen
    // and sheets. Members are built in the order of declaration and destroyed in reverse.
    HeadlessBackend backend;
    Screen screen{backend};
    Sheets sheets;
    Errors errors{screen, sheets};
    int exits = 0;
};

// Rows come back at full width, padded with blanks. Leading blanks are kept, so a test can still
// check how far a line is indented.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(ErrorsTest, FatalErrorShowsLogsAndRecovers) {
    errors.armRecovery();
    errors.setContext("merging TALVO.MSG");
    errors.setMessageContext([] { return std::string("MSG:TALVO.MCV/12"); });
    std::string hooked;
    errors.setLogHook([&](const std::string& name) { hooked = name; });
    EXPECT_EQ(Run([&] { errors.fatal("Cannot open %s", "TALVO.MDF"); }), kExitFatal);

    EXPECT_EQ(Trimmed(Row(10)), "25-DEC-26 13:05:06");  // even seconds
    EXPECT_EQ(Trimmed(Row(11)), "Cannot open TALVO.MDF");
    // The fixed context and the text from the message context callback are joined by a comma
    // without a blank.
    EXPECT_EQ(Trimmed(Row(12)), "merging TALVO.MSG,MSG:TALVO.MCV/12");
    EXPECT_EQ(Trimmed(Row(13)), "");  // "One moment please..." blanked again
    EXPECT_EQ(hooked, "PAXCAT.OUT");
    EXPECT_EQ(backend.beeps(), 1);
    // The entry starts with a line end of its own, then has the time and message on one line and
    // the context on the next. The file did not exist before, so this is its whole content.
    EXPECT_EQ(ReadAll(dir_ / "PAXCAT.OUT"),
              "\n25-DEC-26 13:05:06 Cannot open TALVO.MDF\nmerging TALVO.MSG,MSG:TALVO.MCV/12\n");
    // The box: frame blinking, text bright white on red, shadow beside it.
    EXPECT_EQ(screen.attributeAt(7, 8), 0xCF);
    // 79 is 0x4F: background 4 (red) with foreground 15 (bright white). The frame's 0xCF is the
    // same colour plus the blink bit 0x80.
    EXPECT_EQ(screen.attributeAt(12, 11), 79);
    EXPECT_EQ(screen.attributeAt(74, 9), 0x07);
    // A recovered error must not run the exit routine, because the program goes on from its
    // recovery point.
    EXPECT_EQ(exits, 0);
}

// The console wraps at the window's edge wherever it is; the box breaks its
// lines between words first, and the log keeps the message on one line.
TEST_F(ErrorsTest, LongFatalTextBreaksBetweenWords) {
    errors.armRecovery();
    EXPECT_EQ(Run([&] { errors.fatal("Cannot open the definitions of the module TALVO for reading: %s", "the disk is full"); }),
              kExitFatal);
    // These words take 51 cells. A blank and "reading:" would make 60, one more than the box's 59,
    // so the word moves to the next row.
    EXPECT_EQ(Trimmed(Row(11)), "Cannot open the definitions of the module TALVO for");
    EXPECT_EQ(Trimmed(Row(12)), "reading: the disk is full");
    EXPECT_NE(ReadAll(dir_ / "PAXCAT.OUT").find(" for reading: the disk is full\n"), std::string::npos);

    // A word wider than the box is cut where the box ends.
    Errors again(screen, sheets);
    // A second object keeps the state left by the first fatal error out of this case. It has to be
    // given its own terminate function, recovery and log directory.
    again.setTerminate([](int code) { throw Terminated{code}; });
    again.armRecovery();
    again.setLogDirectory(dir_);
    const std::string path = "C:\\BBS\\TALVO\\" + std::string(70, 'X') + ".MDF";
    EXPECT_EQ(Run([&] { again.fatal("%s", path.c_str()); }), kExitFatal);
    // The path has 13 + 70 + 4 = 87 characters and no blank to break at. Row 11 takes 59 of them
    // and row 12 the other 28, with nothing lost at the cut.
    EXPECT_EQ(Row(11), path.substr(0, 59));
    EXPECT_EQ(Trimmed(Row(12)), path.substr(59));
}

TEST_F(ErrorsTest, UnwritableLogIsSaidInTheBox) {
    errors.armRecovery();
    // A directory in the way, and a file that may not be written.
    fs::create_directory(dir_ / "PAXCAT.OUT");
    EXPECT_EQ(Run([&] { errors.fatal("first"); }), kExitFatal);
    EXPECT_EQ(Trimmed(Row(12)), "(Can't open PAXCAT.OUT)");

    Errors again(screen, sheets);
    again.setTerminate([](int code) { throw Terminated{code}; });
    again.armRecovery();
    // The directory has to go first, since a file of the same name cannot be created while it is
    // there.
    fs::remove(dir_ / "PAXCAT.OUT");
    std::ofstream(dir_ / "PAXCAT.OUT") << "old\n";
    fs::permissions(dir_ / "PAXCAT.OUT", fs::perms::owner_read);
    again.setLogDirectory(dir_);
    // Root may write a read-only file; the seam plays the refusal then.
    if (geteuid() == 0) dos::seam::FailNthCall(1, EACCES);
    EXPECT_EQ(Run([&] { again.fatal("second"); }), kExitFatal);
    EXPECT_EQ(Trimmed(Row(11)), "second");
    EXPECT_EQ(Trimmed(Row(12)), "(Can't open PAXCAT.OUT)");
    // The old line is still there, so the refused attempt has neither emptied nor extended the
    // log.
    EXPECT_EQ(ReadAll(dir_ / "PAXCAT.OUT"), "old\n");
}

TEST_F(ErrorsTest, SecondErrorWhileLoggingEndsWithTheRebootWarning) {
    errors.armRecovery();
    // The hook runs inside the first fatal call, so this error arrives while that one is still
    // being handled. Recovery is armed, yet the run must end through terminate, after one call of
    // the exit routine.
    errors.setLogHook([&](const std::string&) { errors.fatal("while logging"); });
    EXPECT_EQ(Run([&] { errors.fatal("first"); }), 100 + kExitSecondError);
    EXPECT_EQ(exits, 1);
    // The warning is written where the first error's text ended.
    bool found = false;
    // The rows of the text area are searched because the warning's row depends on the text before
    // it. 0x10 and 0x11 are the arrowheads ► and ◄ in code page 437.
    for (int row = 10; row <= 14; ++row)
        found |= Row(row).find("\x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(screen.cursorRow(), 23);
    EXPECT_EQ(screen.cursorColumn(), 0);
}

TEST_F(ErrorsTest, WithoutRecoveryPointTheRunEndsWith90) {
    EXPECT_EQ(Run([&] { errors.fatal("early"); }), 100 + kExitNoRecovery);
    EXPECT_EQ(exits, 1);
    bool found = false;
    // rfind with position 0 can match at the start of the row alone, so this asks whether the row
    // begins with the text.
    for (int row = 10; row <= 14; ++row) found |= Row(row).rfind("Unexpected exit, no recovery method supplied...", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_F(ErrorsTest, OutOfMemoryAtTheNthAllocation) {
    errors.armRecovery();
    errors.setContext("not logged after out of memory");
    Allocator memory(errors);
    // One round for each of the four allocating calls below. With n = 3 the first two succeed,
    // resize fails and made stays at 2, which is the n - 1 checked afterwards.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        Errors fresh(screen, sheets);
        fresh.setLogDirectory(dir_);
        fresh.setTerminate([](int code) { throw Terminated{code}; });
        fresh.armRecovery();
        Allocator guarded(fresh);
        guarded.failAt(n);
        // The box waits for a key before the run leaves, so the key has to be queued beforehand.
        // An empty queue afterwards shows that the box did wait.
        backend.push('x');
        int made = 0;
        int code = Run([&] {
            void* a = guarded.allocate(100);
            ++made;
            void* b = guarded.allocateZeroed(50);
            ++made;
            // Index 49 is the last of the 50 bytes, so zeroing that stops short would show here.
            EXPECT_EQ(static_cast<char*>(b)[49], 0);
            b = guarded.resize(b, 50, 5000);
            ++made;
            char* c = guarded.duplicate("text");
            ++made;
            EXPECT_STREQ(c, "text");
            guarded.release(a);
            guarded.release(b);
            guarded.release(c);
        });
        EXPECT_EQ(code, kExitOutOfMemory);
        EXPECT_EQ(made, n - 1);
        EXPECT_EQ(backend.pending(), 0u) << "the key that proceeds";
        EXPECT_EQ(Trimmed(Row(11)), "There is not enough memory to continue.");
        EXPECT_EQ(Trimmed(Row(12)), "Please either reduce your memory requirements");
        EXPECT_EQ(Trimmed(Row(14)), "    << Press any key to proceed >>");
        EXPECT_EQ(screen.attributeAt(7, 8), 0x4F);  // the frame does not blink
    }
    // The blank in front of the text shows that the message follows the time stamp on the same
    // line.
    EXPECT_NE(ReadAll(dir_ / "PAXCAT.OUT").find(" There is not enough memory to continue.\n"), std::string::npos);
}

TEST_F(ErrorsTest, BoundedFormatAt119And120Characters) {
    errors.armRecovery();
    const std::string fits(119, 'a'), over(120, 'b');
    // 119 characters and the terminating zero make 120. One character more is a fatal error and
    // not a silently shortened result.
    EXPECT_EQ(std::string(errors.spr("%s", fits.c_str())), fits);
    // Four buffers in turn: the first result survives three more calls.
    const char* first = errors.spr("%d", 1);
    errors.spr("%d", 2);
    errors.spr("%d", 3);
    errors.spr("%d", 4);
    EXPECT_STREQ(first, "1");
    EXPECT_EQ(Run([&] { errors.spr("%s", over.c_str()); }), kExitFatal);
    std::string log = ReadAll(dir_ / "PAXCAT.OUT");
    auto at = log.find("OVERSIZED SPR() CALL FROM ");
    ASSERT_NE(at, std::string::npos) << log;
    // The phrase searched for is 26 characters long, so the address starts right behind it: four
    // digits, a colon and four digits, nine characters in all.
    std::string address = log.substr(at + 26, 9);
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(address[0])) && address[4] == ':') << address;
    // The quotes on both sides pin the length: exactly 119 of the 120 characters were kept.
    EXPECT_NE(log.find("\n\"" + std::string(119, 'b') + "\"\n"), std::string::npos) << "never past the buffer";
}

TEST_F(ErrorsTest, CriticalErrorRetryRetriesAndRestoresTheScreen) {
    // The second argument names the drive for a path. The temporary files have no DOS drive
    // letter, so the answer is A for any of them.
    Files files(errors, [](const fs::path&) { return 'A'; });
    // The cells get varying characters, so a part of the screen that is put back shifted or not at
    // all differs from the saved image.
    for (int x = 0; x < kColumns; ++x)
        for (int y = 0; y < kRows; ++y) screen.fillCells(CellOffset(x, y), static_cast<uint8_t>('a' + (x * y) % 26), 0x1E, 1);
    screen.setOrigin(24, 15);
    screen.gotoXY(30, 17);
    const Image before = screen.cells();

    // The first open fails as a missing disk would; R Enter tries again.
    dos::seam::FailNthCall(1, ENXIO);
    // The box is gone again when open returns, so its text has to be read while it waits for a
    // key. The first key read is that moment, and the check for an empty string keeps later keys
    // from overwriting the lines.
    struct Look : HeadlessBackend {
        std::string first, second;
        Screen* s = nullptr;
        uint16_t readKey() override {
            if (first.empty()) {
                first = s->rowText(9, 10, 62);
                second = s->rowText(10, 10, 62);
            }
            return HeadlessBackend::readKey();
        }
    } look;
    Screen lookScreen(look);
    // The back end must exist before the Screen built on it, so the pointer back to the screen is
    // filled in afterwards. It has to be set before a key is read.
    look.s = &lookScreen;
    lookScreen.initialise();
    lookScreen.showImage(before);
    lookScreen.setTextWindow(27, 17, 52, 17);  // the progress line's window
    // Origin, cursor and text window get values of their own, because the box changes them and a
    // retry in the middle of a progress display must find them as they were.
    lookScreen.setOrigin(24, 15);
    lookScreen.gotoXY(30, 17);
    Errors lookErrors(lookScreen, sheets);
    Files lookFiles(lookErrors, [](const fs::path&) { return 'A'; });
    look.push('r');
    look.push(key::kEnter);
    std::FILE* f = lookFiles.open(dir_ / "NEW.TXT", "wb");
    // The fault applies to one call. The open repeated after R is the second call and reaches the
    // real file system.
    ASSERT_NE(f, nullptr) << "Retry opened the file once the fault cleared";
    std::fclose(f);
    EXPECT_EQ(Trimmed(look.first), "I am unable to write to the A: drive properly.  If the drive");
    EXPECT_EQ(Trimmed(look.second), "door is open, please close it.  If the disk has been inserted");
    EXPECT_EQ(lookScreen.cells(), before);
    EXPECT_EQ(lookScreen.originColumn(), 24);
    EXPECT_EQ(lookScreen.cursorColumn(), 30);
    EXPECT_EQ(lookScreen.cursorRow(), 17);
    EXPECT_EQ(lookScreen.textWindow().left, 27);
    EXPECT_EQ(lookScreen.textWindow().right, 52);

    // Ignore gives the failure back; the screen is as it was.
    dos::seam::FailNthCall(1, EIO);
    backend.push('i');
    backend.push(key::kEnter);
    EXPECT_EQ(files.open(dir_ / "MISSING" / "X.TXT", "rb"), nullptr);
    EXPECT_EQ(screen.cells(), before);

    // Abort leaves the run with status 1 through the exit routine.
    dos::seam::FailNthCall(1, ENOSPC);
    backend.push('a');
    backend.push(key::kEnter);
    // 101 is 100 + 1: Abort ends the run through terminate with status 1 and does not go by way of
    // a Leave.
    EXPECT_EQ(Run([&] { files.open(dir_ / "FULL.TXT", "wb"); }), 101);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(screen.cursorRow(), 24);

    // Not every failure is critical: a missing file is the caller's.
    EXPECT_EQ(files.open(dir_ / "NONE.TXT", "rb"), nullptr);
    EXPECT_EQ(backend.pending(), 0u);
}

TEST_F(ErrorsTest, CriticalErrorTextsForDrivesAndDevices) {
    struct Case {
        CriticalError error;
        std::string first;
    } cases[] = {
        {{false, "", 'c', false}, "I am unable to read from the C: drive properly.  If this is a"},
        {{false, "", 'B', true}, "I am unable to write to the B: drive properly.  If the drive"},
        {{true, "PRNTOOLONG", 'C', true}, "I am unable to access the \"PRNTOOLO\" device properly.  This"},
    };
    // The table covers a lower-case drive letter shown as a capital, different wording for reading
    // and writing, and a device name cut to eight characters, PRNTOOLONG to PRNTOOLO.
    for (const auto& c : cases) {
        struct Look : HeadlessBackend {
            std::string line;
            Screen* s = nullptr;
            uint16_t readKey() override {
                line = s->rowText(9, 10, 62);
                return HeadlessBackend::readKey();
            }
        } look;
        Screen s(look);
        look.s = &s;
        s.initialise();
        Errors e(s, sheets);
        look.push(key::kEnter);
        // Enter without a choice typed before it accepts what the field starts with, so this also
        // checks the default answer.
        EXPECT_EQ(e.critical(c.error), CriticalAnswer::Retry);  // the field starts at R
        EXPECT_EQ(Trimmed(look.line), c.first);
    }
}

// While a compiled message file is open, the log names it and the message.
TEST_F(ErrorsTest, ContextNamesTheOpenMessageFile) {
    std::ofstream(dir_ / "ONE.MSG", std::ios::binary) << "A {first}\r\nB {second}\r\n";
    ASSERT_TRUE(tidings::compiler::Compile(dir_ / "ONE.MSG", dir_ / "ONE.MCV").ok());
    // The reader reports its errors through this sink, which is how a bad message number ends up
    // in the fatal box.
    tidings::mcv::Reader reader(errors.sink());
    reader.setResolver([this](const std::string& name) { return dir_ / name; });
    reader.setBufferSize(100);
    // The context is asked for when an error happens, not now, so it describes the reader's state
    // at that moment.
    errors.setMessageContext([&] { return reader.context(); });
    errors.armRecovery();
    reader.open("ONE.MCV");
    // Messages are numbered from 0, so number 1 is the second one, B.
    EXPECT_STREQ(reader.readMessage(1), "second");
    // A message past the end is the reader's fatal error, with the context.
    EXPECT_EQ(Run([&] { reader.readMessage(7); }), kExitFatal);
    EXPECT_EQ(Trimmed(Row(11)), "MESSAGE NUMBER 7 OUT OF RANGE IN ONE.MCV");
    // The context still says 1, the last message that was read, not the refused 7. No fixed
    // context was set, so nothing stands before the comma.
    EXPECT_EQ(Trimmed(Row(12)), ",MSG:ONE.MCV/1");
    EXPECT_NE(ReadAll(dir_ / "PAXCAT.OUT").find("\n,MSG:ONE.MCV/1\n"), std::string::npos);
}

TEST_F(ErrorsTest, SinkEndsInTheFatalBox) {
    errors.armRecovery();
    // The sink takes a finished text and ends like a fatal call, so code that knows nothing of
    // Errors can report through it.
    auto sink = errors.sink();
    EXPECT_EQ(Run([&] { sink("CANNOT FIND \"TALVO.MCV\""); }), kExitFatal);
    EXPECT_EQ(Trimmed(Row(11)), "CANNOT FIND \"TALVO.MCV\"");
}

}  // namespace
