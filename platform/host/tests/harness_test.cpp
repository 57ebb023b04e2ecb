#include <tessera/harness.hpp>
#include <tessera/session.hpp>

#include <host/host.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;
using tessera::test::Harness;

namespace {

// The echo library treats the two accounts differently at logon: Caller is greeted and released,
// Holder is kept for one line.
void InstallEcho(Harness& h) {
    h.installModule(ECHO_MDF, ECHO_SO);
    h.addUser({.id = "Caller"});
    h.addUser({.id = "Holder"});
}

TEST(Harness, LoadsModuleThroughDefinitionAndRoutesLogonAndInput) {
    Harness h;
    InstallEcho(h);
    ASSERT_TRUE(h.start());
    EXPECT_TRUE(h.logged("loaded ECHO.DLL (Echo)"));

    h.logon(1, "Caller");
    EXPECT_THAT(h.take(1), HasSubstr("Echo greets Caller."));
    // Being greeted does not put the caller in the module; that takes the entry below.
    EXPECT_FALSE(h.inModule(1));

    h.enter(1, "echo");
    EXPECT_THAT(h.take(1), HasSubstr("type a line"));
    EXPECT_EQ(h.moduleState(1), 1);

    h.input(1, "hello there");
    // The match ends at the first word, so this checks the word count and not how the rest of the
    // line is printed.
    EXPECT_THAT(h.take(1), HasSubstr("echo[2 words]: hello"));
    h.input(1, "x");
    EXPECT_THAT(h.take(1), HasSubstr("goodbye"));
    EXPECT_FALSE(h.inModule(1));

    h.logoff(1);
    // The caller has already left the module, yet its logoff routine still hears of him.
    EXPECT_THAT(h.take(1), HasSubstr("logoff of Caller"));
}

TEST(Harness, LogonRoutineThatReturnsOneKeepsTheCallerForHisNextLine) {
    Harness h;
    InstallEcho(h);
    ASSERT_TRUE(h.start());
    h.logon(2, "Holder");
    EXPECT_TRUE(h.inModule(2));
    // This line goes to the module that kept him, not to the menu, and handling it lets him go.
    h.input(2, "yes");
    EXPECT_THAT(h.take(2), HasSubstr("Echo heard at logon: yes"));
    EXPECT_FALSE(h.inModule(2));
}

TEST(Harness, InjectedStatusReachesTheStatusRoutineAfterTheCall) {
    Harness h;
    InstallEcho(h);
    ASSERT_TRUE(h.start());
    h.logon(1, "Caller");
    h.enter(1, "Echo");
    h.take(1);
    // This word makes the module raise status 240 on the channel. It must be served after the
    // input routine has returned, so the echo comes first in the output, and both are there by the
    // time input returns.
    h.input(1, "cycle");
    std::string out = h.take(1);
    auto echo = out.find("echo[1 words]: cycle");
    auto status = out.find("Echo status 240");
    ASSERT_NE(echo, std::string::npos);
    ASSERT_NE(status, std::string::npos);
    EXPECT_LT(echo, status);
}

// A cycle would only find a full output full again: it stays queued until
// there is room, and then comes.  Any other status comes at once.
TEST(Harness, ACycleWaitsWhileTheCallersOutputHasNoRoom) {
    Harness h;
    InstallEcho(h);
    ASSERT_TRUE(h.start());
    h.logon(1, "Caller");
    h.enter(1, "Echo");
    h.take(1);
    tessera::ChannelAt(1).outputPending = static_cast<size_t>(HostOutputSize);  // his pager waits, say
    h.input(1, "cycle");
    std::string out = h.take(1);
    EXPECT_THAT(out, HasSubstr("echo[1 words]: cycle"));
    EXPECT_THAT(out, Not(HasSubstr("Echo status 240")));
    EXPECT_TRUE(tessera::AnythingQueued());
    tessera::DeliverQueued();
    EXPECT_THAT(h.take(1), Not(HasSubstr("Echo status 240")));

    tessera::ChannelAt(1).outputPending = 0;
    tessera::DeliverQueued();
    EXPECT_THAT(h.take(1), HasSubstr("Echo status 240"));
    EXPECT_FALSE(tessera::AnythingQueued());
}

TEST(Harness, MissingLibraryAndMissingExportAreLoggedAndSkipped) {
    Harness h;
    h.writeFile("GHOST.MDF", "Module name: Ghost\nModule file: GHOST.DLL\n");
    h.installModule(ECHO_MDF, ECHO_SO);
    // The echo library under another definition's name lacks _INIT__WRONG.
    h.writeFile("WRONG.MDF", "Module name: Wrong\nModule file: ECHO.DLL\n");
    // A module that cannot be loaded does not fail the start. The export looked for follows the
    // definition, not the library, so one library can be sound under one definition and rejected
    // under another.
    ASSERT_TRUE(h.start());
    EXPECT_TRUE(h.logged("GHOST.MDF: cannot load GHOST.DLL"));
    EXPECT_TRUE(h.logged("WRONG.MDF: ECHO.DLL has no export _INIT__WRONG"));
    EXPECT_TRUE(h.logged("loaded ECHO.DLL (Echo)"));
}

TEST(Harness, FatalStopIsObservableAndStopsTheHost) {
    Harness h;
    ASSERT_TRUE(h.start());
    h.addUser({.id = "Caller"});
    h.logon(99, "Caller");  // no such channel: the host stops
    ASSERT_TRUE(h.fatal().has_value());
    EXPECT_THAT(*h.fatal(), HasSubstr("NO SUCH CHANNEL: 99"));
}

TEST(Harness, ClockAndScheduledRoutines) {
    Harness h;
    h.setToday(2026, 12, 22);
    h.setNow(13, 45, 30);
    // DOS date packing: years since 1980 from bit 9, the month from bit 5, the day below. Here 46
    // * 512 + 12 * 32 + 22 = 23958.
    EXPECT_EQ(HostToday(), ((2026 - 1980) << 9) | (12 << 5) | 22);
    EXPECT_STREQ(HostDateText(HostToday()), "12/22/26");
    EXPECT_STREQ(HostTimeText(HostTimeNow()), "13:45:30");
    // The routine is a lambda without captures, which may still use a static. The reset on the
    // next line matters when the test is repeated in one process.
    static int calls = 0;
    calls = 0;
    HostScheduleRoutine(1, [] { ++calls; });
    h.advance(0);
    EXPECT_EQ(calls, 0);
    h.advance(1);
    EXPECT_EQ(calls, 1);
    // The routine ran once at its second and is not repeated. The clock has moved 0 + 1 + 5
    // seconds in all, hence 13:45:36 below.
    h.advance(5);
    EXPECT_EQ(calls, 1);
    EXPECT_STREQ(HostTimeText(HostTimeNow()), "13:45:36");
}

TEST(Host, ParseAndRestoreInput) {
    strcpy(HostInputLine, "  read   12 now");
    HostParseInput();
    ASSERT_EQ(HostInputWordCount, 3);
    EXPECT_STREQ(HostInputWords[0], "read");
    EXPECT_STREQ(HostInputWords[1], "12");
    // A word's end points just past its last character, so the difference is its length. Leading
    // and repeated blanks have produced no empty words.
    EXPECT_EQ(HostInputWordEnds[1] - HostInputWords[1], 2);
    HostRestoreInput();
    EXPECT_STREQ(HostInputLine, "  read   12 now");
}

TEST(Host, TextsAndFormat) {
    EXPECT_TRUE(HostSameText("Sysop", "SYSOP"));
    EXPECT_FALSE(HostSameText("Sysop", "SYSOPS"));
    EXPECT_TRUE(HostStartsWith("sau:article 12", "SAU:ARTICLE "));
    char small[5];
    // The bound counts the terminator: five bytes hold four characters of "Tidings".
    EXPECT_STREQ(HostCopyBounded(small, "Tidings", sizeof small), "Tidi");
    const char* a = HostFormat("%d", 1);
    const char* b = HostFormat("%d", 2);
    EXPECT_STREQ(a, "1");  // rotating buffers: the first survives the second
    EXPECT_STREQ(b, "2");
}

TEST(Host, OutputNeverRunsPastTheBuffer) {
    HostClearOutput();
    std::string big(HostOutputSize + 100, 'x');
    HostPrint("%s", big.c_str());
    // The pointer may reach HostOutputSize and the terminator stands there, so the buffer has to
    // hold one byte more than that size.
    EXPECT_EQ(HostOutputPointer - HostOutputBuffer, HostOutputSize);
    EXPECT_EQ(*HostOutputPointer, '\0');
    HostClearOutput();
}

}  // namespace
