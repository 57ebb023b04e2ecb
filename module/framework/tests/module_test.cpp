// A module built on the framework, loaded by the host: its thread bodies run
// the application's operations, and the debug library is optional.
#include <tessera/harness.hpp>

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TIDINGS_DEBUG_LIBRARY");
        unsetenv("TIDINGS_ORBDEBUG_LIBRARY");
        unsetenv("TIDINGS_DEBUG_LOG");
    }
    void TearDown() override { SetUp(); }

    // One visit: logon, enter, two lines, leave, logoff.  Returns what the
    // caller saw.
    static std::string Visit(tessera::test::Harness& h) {
        h.addUser({.id = "Sysop", .className = "SYSOP"});
        h.installModule(FWTEST_MDF, FWTEST_SO);
        EXPECT_TRUE(h.start());
        h.logon(1, "Sysop");
        h.enter(1, "Framework test");
        h.input(1, "hello");
        h.input(1, "X");
        bool left = !h.inModule(1);
        h.logoff(1);
        h.shutdown();
        EXPECT_TRUE(left);
        EXPECT_FALSE(h.fatal()) << *h.fatal();
        return h.output(1);
    }
};

TEST_F(ModuleTest, RunsWithoutTheDebugLibraryAndWritesNothing) {
    tessera::test::Harness h;
    std::string seen = Visit(h);
    EXPECT_THAT(seen, HasSubstr("Framework test greets Sysop."));
    EXPECT_THAT(seen, HasSubstr("Framework test: type a line, X to leave.\nheard: hello\nFramework test: goodbye.\n"));
    EXPECT_FALSE(h.readFile("ORBDEBUG.LOG"));
}

TEST_F(ModuleTest, DebugLibraryInTheHostDirectoryGetsEveryLineAfterTheFirstCall) {
    std::string without;
    {
        tessera::test::Harness h;
        without = Visit(h);
    }
    tessera::test::Harness h;
    h.copyIn(ORBDEBUG_SO, "ORBDEBUG.DLL");
    EXPECT_EQ(Visit(h), without);  // the library changes nothing the caller sees

    auto log = h.readFile("ORBDEBUG.LOG");
    ASSERT_TRUE(log);
    auto lines = Lines(*log);
    ASSERT_GE(lines.size(), 2u);
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    std::smatch m;
    // The constructor's first debug call only binds: the thread engine's
    // set-up line comes first.
    ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
    EXPECT_EQ(m[1], "- S2DOS Strand2Setup invoked");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
    EXPECT_EQ(m[1], "** Framework test -> 1");
    // Far pointers print as this machine's pointers.
    EXPECT_TRUE(std::regex_search(*log, std::regex(R"(fwtest object 0x[0-9a-f]+\n)"))) << *log;
}

TEST_F(ModuleTest, DebugLibraryAndLogNamedBySettings) {
    tessera::test::Harness h;
    std::string logPath = (h.dir() / "elsewhere.log").string();
    setenv("TIDINGS_DEBUG_LIBRARY", ORBDEBUG_SO, 1);
    setenv("TIDINGS_DEBUG_LOG", logPath.c_str(), 1);
    Visit(h);
    EXPECT_FALSE(h.readFile("ORBDEBUG.LOG"));
    auto log = h.readFile("elsewhere.log");
    ASSERT_TRUE(log);
    EXPECT_THAT(*log, HasSubstr("- S2DOS Strand2Setup invoked\n"));
}

// A topic or file name an editor typed reaches the debug log as an
// argument: whoever reads the log on his terminal must not get its
// sequences (clear screen, window title, bell) run.
TEST_F(ModuleTest, DebugLibraryWritesControlCharactersEscaped) {
    tessera::test::Harness h;
    std::string logPath = (h.dir() / "escaped.log").string();
    setenv("TIDINGS_DEBUG_LOG", logPath.c_str(), 1);
    void* library = dlopen(ORBDEBUG_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto debugLog = reinterpret_cast<void (*)(const char*, ...)>(dlsym(library, "_DebugLog"));
    ASSERT_NE(debugLog, nullptr);
    debugLog("Att name: [%s] %d", "\x1b[2J\x1b]0;owned\x07na\xc3\xafve\xff\r\nfake line", 7);
    dlclose(library);
    auto log = h.readFile("escaped.log");
    ASSERT_TRUE(log);
    EXPECT_THAT(*log, HasSubstr(" Att name: [\\x1b[2J\\x1b]0;owned\\x07na\xc3\xafve\\xff\\x0d\\x0afake line] 7\n"));
    EXPECT_EQ(Lines(*log).size(), 1u);
}

}  // namespace
