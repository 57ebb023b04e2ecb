// The host's message service: start-up compiles, languages, texts in the
// caller's language, options by kind, printing at the output pointer, and the
// host's own texts.
#include <tessera/messages.hpp>

#include <host/host.h>
#include <textblock/languages.hpp>
#include <textblock/message_compiler.hpp>
#include <tessera/core.hpp>
#include <tessera/harness.hpp>
#include <tessera/terminal_texts.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using tessera::test::Harness;

// Built from this source file's own path: up from tests to the host folder, then into text. The
// source tree therefore has to be there when the test runs.
const fs::path kPrimeSource = fs::path(__FILE__).parent_path().parent_path() / "text" / "TSSPRIME.MSG";

// Lets a fatal stop be caught: the handler throws it out of the host call and fatalOf turns it
// back into text.
struct FatalStop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives each test a directory with a language configuration, the host's own texts and a small text
// block, but leaves the start to the test, so that files can be changed or removed beforehand. No
// one logs on; the caller is a bare HostUser whose language the tests set by hand.
class MessageService : public testing::Test {
protected:
    void SetUp() override {
        tessera::SetFatalHandler([](const std::string& text) { throw FatalStop(text); });
        h_.copyIn(kPrimeSource, "TSSPRIME.MSG");
        // The order of the LNG lines gives the language numbers: 0 English/ANSI, 1 Deutsch/ANSI, 2
        // Deutsch/RIP.
        h_.writeFile("VAVIVA.CFG", "NLingo=3\r\nLNG=English/ANSI\r\nLNG=Deutsch/ANSI\r\nLNG=Deutsch/RIP\r\n");
        // Messages are numbered from 0 in file order and the LANGUAGE line does not count, so
        // HELLO is 0, COUNT is 3 and MODE is 8. RIPONLY leaves its second text empty to test the
        // fallback.
        h_.writeFile("TEST.MSG",
                     "LANGUAGE {English/ANSI},{Deutsch/ANSI},{Deutsch/RIP}\r\n"
                     "HELLO {Hello %s, you have %d messages.},{Hallo %s, Sie haben %d Nachrichten.}\r\n"
                     "ONLYEN {English only}\r\n"
                     "RIPONLY {plain},,{grafisch}\r\n"
                     "COUNT {42} N 0 100 a number\r\n"
                     "BIG {3000000} L 0 4000000\r\n"
                     "FLAG {yes} B\r\n"
                     "OFF {No} B\r\n"
                     "NAME {DATA\\ART} S 40\r\n"
                     "MODE { logon } E NONE,LOGON,ALWAYS\r\n");
        user_.language = 0;
        // The message calls take the language from this global. It points into the fixture, so
        // TearDown has to clear it before user_ is gone.
        HostCurrentUser = &user_;
    }
    void TearDown() override {
        HostCurrentUser = nullptr;
        tessera::messages::CloseAll();
        tessera::SetFatalHandler(nullptr);
    }
    // Keeps the whole status next to its text, so that a test can look at the code after a refused
    // start.
    bool startUp() {
        started_ = tessera::messages::StartUp(h_.dir());
        error_ = started_.message();
        return started_.ok();
    }
    // Returns an empty text when nothing stopped, so a fatal stop that fails to happen shows up as
    // a mismatch. Other exceptions pass through.
    std::string fatalOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const FatalStop& e) {
            return e.what();
        }
        return "";
    }
    Harness h_;
    HostUser user_{};
    base::Status started_;
    std::string error_;
};

TEST_F(MessageService, StartUpCompilesAndServesTheHostsTexts) {
    ASSERT_TRUE(startUp()) << error_;
    EXPECT_TRUE(fs::exists(h_.dir() / "TSSPRIME.MCV"));
    EXPECT_TRUE(fs::exists(h_.dir() / "TEST.MCV"));
    EXPECT_TRUE(h_.logged("compiled TEST.MSG into TEST.MCV (9 messages)"));
    EXPECT_STREQ(tessera::messages::PrimeText(tessera::prime::USERID), "User-ID: ");
    EXPECT_STREQ(tessera::messages::PrimeText(tessera::prime::PASSWORD), "Password: ");
    EXPECT_EQ(tessera::messages::PrimeNumeric(tessera::prime::MAXTRIES, 1, 10), 3);
    EXPECT_EQ(tessera::messages::PrimeYesNo(tessera::prime::PAGING), 1);
    HostClearOutput();
    tessera::messages::PrintPrime(tessera::prime::WELCOME, "Sysop");
    EXPECT_STREQ(HostOutputBuffer, "Welcome, Sysop.\n");
}

TEST_F(MessageService, UpToDateFilesAreNotCompiledAgain) {
    ASSERT_TRUE(startUp()) << error_;
    auto stamp = fs::last_write_time(h_.dir() / "TEST.MCV");
    // Closing everything and starting again plays a restart of the host on the same directory.
    tessera::messages::CloseAll();
    ASSERT_TRUE(startUp()) << error_;
    EXPECT_EQ(fs::last_write_time(h_.dir() / "TEST.MCV"), stamp);

    // An edited source is newer than its compiled file: compiled again.
    h_.writeFile("TEST.MSG", "HELLO {changed}\r\n");
    // The time is set by hand because a file written this soon after the compile might not look
    // newer at the resolution of the file system.
    fs::last_write_time(h_.dir() / "TEST.MSG", stamp + std::chrono::seconds(4));
    tessera::messages::CloseAll();
    ASSERT_TRUE(startUp()) << error_;
    HostOpenMessageFile("TEST.MCV");
    EXPECT_STREQ(HostMessageText(0), "changed");
}

TEST_F(MessageService, RefusesToStartWhenATextBlockDoesNotCompile) {
    h_.writeFile("BAD.MSG", "FIRST {1} N 0 5\r\nSECOND {many} N 0 5\r\n");
    EXPECT_FALSE(startUp());
    EXPECT_EQ(error_, "BAD.MSG(2): option SECOND: number (English/ANSI) \"many\" is not a number from 0 to 5");
    EXPECT_FALSE(fs::exists(h_.dir() / "BAD.MCV"));

    // The bad source has to go first, or its error would hide the one wanted here. The test also
    // relies on the refused start having left no TSSPRIME.MCV behind.
    fs::remove(h_.dir() / "BAD.MSG");
    fs::remove(h_.dir() / "TSSPRIME.MSG");
    EXPECT_FALSE(startUp());
    EXPECT_NE(error_.find("CANNOT FIND \"TSSPRIME.MCV\""), std::string::npos) << error_;
    EXPECT_EQ(started_.code(), base::StatusCode::kNotFound);
}

TEST_F(MessageService, TextsFollowTheCallersLanguage) {
    ASSERT_TRUE(startUp()) << error_;
    EXPECT_EQ(tessera::messages::LanguageIndex(""), 0);
    EXPECT_EQ(tessera::messages::LanguageIndex("deutsch/rip"), 2);
    EXPECT_EQ(tessera::messages::LanguageIndex("Deutsch"), -1);  // two fit
    EXPECT_EQ(tessera::messages::LanguageIndex("Klingon"), -1);
    // A caller whose account names no language of the board reads the default.
    EXPECT_EQ(tessera::messages::CallerLanguage("deutsch/rip"), 2);
    // Where LanguageIndex reports -1, for an ambiguous name as for an unknown one, CallerLanguage
    // falls back to language 0.
    EXPECT_EQ(tessera::messages::CallerLanguage("Deutsch"), 0);
    EXPECT_EQ(tessera::messages::CallerLanguage("Klingon"), 0);

    HostMessageFile* f = HostOpenMessageFile("test.mcv");  // DOS names: any case
    ASSERT_NE(f, nullptr);
    // An empty or absent text is looked for elsewhere: RIP falls back to ANSI of the same
    // language, and a language without its own text to English. Number 7 is past the three
    // configured languages and counts as 0.
    struct Case {
        int language;
        int number;
        const char* text;
    } cases[] = {
        {0, 0, "Hello %s, you have %d messages."},
        {1, 0, "Hallo %s, Sie haben %d Nachrichten."},
        {2, 0, "Hallo %s, Sie haben %d Nachrichten."},  // Deutsch/RIP -> Deutsch/ANSI
        {1, 1, "English only"},
        {2, 2, "grafisch"},
        {1, 2, "plain"},
        {7, 0, "Hello %s, you have %d messages."},  // not a board language
    };
    for (auto& c : cases) {
        user_.language = static_cast<uint16_t>(c.language);
        EXPECT_STREQ(HostMessageText(c.number), c.text) << c.language << "/" << c.number;
        EXPECT_STREQ(HostRawMessageText(c.number), c.text);
    }
    user_.language = 1;
    HostClearOutput();
    HostPrintMessage(0, "Anna", 3);
    // Printing goes on where the message ended. That works because each call leaves the pointer on
    // the terminator, as the last line checks.
    HostPrintText(" [%d]", 7);
    EXPECT_STREQ(HostOutputBuffer, "Hallo Anna, Sie haben 3 Nachrichten. [7]");
    EXPECT_EQ(HostOutputPointer, HostOutputBuffer + strlen(HostOutputBuffer));
}

TEST_F(MessageService, OptionsByKind) {
    ASSERT_TRUE(startUp()) << error_;
    HostSelectMessageFile(HostOpenMessageFile("TEST.MCV"));
    EXPECT_EQ(HostNumericOption(3, 0, 100), 42);
    EXPECT_EQ(HostLongOption(4, 0, 4000000), 3000000);
    EXPECT_EQ(HostYesNoOption(5), 1);
    EXPECT_EQ(HostYesNoOption(6), 0);
    EXPECT_STREQ(HostStringOption(7), "DATA\\ART");
    const char* const modes[] = {"NONE", "LOGON", "ALWAYS", nullptr};
    // The answer counts from 1: LOGON is second in the list, hence 2. The blanks around the stored
    // word and its case are ignored, and the list ends at the null pointer.
    EXPECT_EQ(HostChoiceOption(8, modes), 2);

    // The limits of the call decide, not those in the file: 42 is fine for the 0 to 100 of its
    // definition and still fatal here.
    EXPECT_EQ(fatalOf([] { HostNumericOption(3, 0, 10); }),
              "OPTION 3 OF TEST.MCV: \"42\" IS NOT A NUMBER FROM 0 TO 10");
    EXPECT_EQ(fatalOf([] { HostYesNoOption(3); }), "OPTION 3 OF TEST.MCV: \"42\" IS NEITHER YES NOR NO");
    // The same option against a list without LOGON. The message quotes the stored text with its
    // blanks.
    const char* const other[] = {"NONE", "ALWAYS", nullptr};
    EXPECT_EQ(fatalOf([&] { HostChoiceOption(8, other); }),
              "OPTION 8 OF TEST.MCV: \" logon \" IS NOT ONE OF NONE, ALWAYS");
    // Nine messages are numbered 0 to 8, so 9 is the first number out of range.
    EXPECT_EQ(fatalOf([] { HostMessageText(9); }), "MESSAGE NUMBER 9 OUT OF RANGE IN TEST.MCV");
}

TEST_F(MessageService, OpenSelectAndClose) {
    ASSERT_TRUE(startUp()) << error_;
    EXPECT_EQ(fatalOf([] { HostOpenMessageFile("NONE.MCV"); }), "CANNOT FIND \"NONE.MCV\"");
    // A path that climbs out of the directory gets the same answer as a file that is not there.
    EXPECT_EQ(fatalOf([] { HostOpenMessageFile("..\\..\\ETC.MCV"); }), "CANNOT FIND \"..\\..\\ETC.MCV\"");
    HostMessageFile* test = HostOpenMessageFile("TEST.MCV");
    HostMessageFile* prime = HostOpenMessageFile("TSSPRIME.MCV");
    // TSSPRIME.MCV was opened last, so number 2 is looked up there and not in TEST.MCV.
    EXPECT_STREQ(HostMessageText(2), "User-ID: ");  // open selects
    HostSelectMessageFile(test);
    EXPECT_STREQ(HostMessageText(1), "English only");
    EXPECT_EQ(HostCloseMessageFile(test), 0);
    // Closing a second time is reported with -1 and is not fatal. As the closed file was the
    // selected one, no file is selected now and the next lookup stops, although the other file is
    // still open.
    EXPECT_EQ(HostCloseMessageFile(test), -1);
    EXPECT_NE(fatalOf([] { HostMessageText(0); }).find("NO MESSAGE FILE SELECTED"), std::string::npos);
    HostSelectMessageFile(prime);
    EXPECT_STREQ(HostMessageText(3), "Password: ");
    // The host's own texts do not depend on the selection.
    HostSelectMessageFile(nullptr);
    EXPECT_STREQ(tessera::messages::PrimeText(tessera::prime::PASSWORD), "Password: ");
}

TEST_F(MessageService, OutputStopsAtTheEndOfTheBuffer) {
    ASSERT_TRUE(startUp()) << error_;
    HostOpenMessageFile("TEST.MCV");
    HostClearOutput();
    // Leaves room for five characters, so of "Hello Anna, ..." just "Hello" is kept and the
    // terminator falls at HostOutputSize.
    HostOutputPointer = HostOutputBuffer + HostOutputSize - 5;
    HostPrintMessage(0, "Anna", 3);
    EXPECT_EQ(HostOutputPointer, HostOutputBuffer + HostOutputSize);
    EXPECT_EQ(*HostOutputPointer, '\0');
    EXPECT_EQ(std::string(HostOutputBuffer + HostOutputSize - 5), "Hello");
    HostPrintText("%s", "more");  // nothing fits, nothing written
    EXPECT_EQ(HostOutputPointer, HostOutputBuffer + HostOutputSize);
    // The buffer is global; the next test should not find the pointer at its end.
    HostClearOutput();
}

TEST_F(MessageService, BadConfigurationIsFatalAndNoConfigurationIsEnglish) {
    h_.writeFile("VAVIVA.CFG", "NLingo=1\r\nLNG=English/ANSI\r\nLNG=Deutsch/ANSI\r\n");
    EXPECT_EQ(fatalOf([&] { tessera::messages::LoadLanguages(h_.dir()); }),
              "MORE THAN NLINGO \"LNG=\" LINES IN vaviva.cfg");
    // startUp does not catch FatalStop, so a plain false shows that StartUp hands the bad
    // configuration back as a status, whereas LoadLanguages stops.
    EXPECT_FALSE(startUp());
    fs::remove(h_.dir() / "VAVIVA.CFG");
    tessera::messages::LoadLanguages(h_.dir());
    ASSERT_EQ(tessera::messages::Languages().count(), 1);
    EXPECT_EQ(tessera::messages::Languages()[0].name, "English/ANSI");
}

// The numbers the host's code uses are the file's: every name in
// TSSPRIME.MSG in its place, and the terminal's numbers the same.
TEST(PrimeTexts, NumbersMatchTheTextBlock) {
    auto compiled = tidings::compiler::Compile(kPrimeSource, std::nullopt);
    ASSERT_TRUE(compiled.ok()) << compiled.status().message();
    auto& summary = *compiled;
    // The count catches a message added to or taken from the file without its constant; the table
    // below catches names that have changed places.
    ASSERT_EQ(static_cast<int>(summary.options.size()), tessera::prime::kMessageCount);
    struct Name {
        const char* name;
        int number;
    } names[] = {
        {"BOARD", tessera::prime::BOARD},       {"GREETING", tessera::prime::GREETING},
        {"USERID", tessera::prime::USERID},     {"PASSWORD", tessera::prime::PASSWORD},
        {"BADLOGON", tessera::prime::BADLOGON}, {"TOOMANY", tessera::prime::TOOMANY},
        {"MENUHEAD", tessera::prime::MENUHEAD}, {"MENUFOOT", tessera::prime::MENUFOOT},
        {"PAGEFROM", tessera::prime::PAGEFROM}, {"GOODBYE", tessera::prime::GOODBYE},
        {"IDLEWARN", tessera::prime::IDLEWARN}, {"IDLEOFF", tessera::prime::IDLEOFF},
        {"SIGNCLOS", tessera::prime::SIGNCLOS}, {"EDHEAD", tessera::prime::EDHEAD},
        {"XFERSTRT", tessera::prime::XFERSTRT}, {"MBOXMSG", tessera::prime::MBOXMSG},
        {"NEWMAIL", tessera::prime::NEWMAIL},   {"MAXTRIES", tessera::prime::MAXTRIES},
        {"IDLEMIN", tessera::prime::IDLEMIN},   {"IDLEGRC", tessera::prime::IDLEGRC},
        {"PAGING", tessera::prime::PAGING},     {"PROTOCOL", tessera::prime::PROTOCOL},
    };
    // The constant serves as the index, so a message inserted further up in the file would shift
    // those behind it and fail here.
    for (auto& n : names) EXPECT_EQ(summary.options[static_cast<size_t>(n.number)].name, n.name);
    // The terminal has constants of its own for some of these texts. They must agree with the
    // numbers above, and kTextLast lies one past SIGNCLOS.
    EXPECT_EQ(tessera::kTextGreeting, tessera::prime::GREETING);
    EXPECT_EQ(tessera::kTextUserIdPrompt, tessera::prime::USERID);
    EXPECT_EQ(tessera::kTextMenuFoot, tessera::prime::MENUFOOT);
    EXPECT_EQ(tessera::kTextSignUpClosed, tessera::prime::SIGNCLOS);
    EXPECT_EQ(tessera::kTextLast, tessera::prime::SIGNCLOS + 1);
}

}  // namespace
