// The message-file wrapper against a recording stand-in of the host's
// message operations (defined below, so they take the place of the host's
// own in this program): which file is selected before each operation, what
// is passed, and what lands in the host's output buffer.
#include <framework/message_file.hpp>

#include <host/host.h>
#include <tessera/core.hpp>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Each open handle owns a copy of its texts, so closing one leaves g_files and the other handles
// untouched.
struct HostMessageFile {
    std::string name;
    std::map<int, std::string> texts;
};

namespace {

// The recorded calls in order. A numbered operation is logged behind the name of the file selected
// at that moment, which is how the tests see whether the wrapper selected the right one.
std::vector<std::string> g_calls;
std::map<std::string, std::map<int, std::string>> g_files;
// Not owned here. Closing the selected file resets it, so it is never left pointing at a deleted
// file.
HostMessageFile* g_selected = nullptr;
std::string g_printed;

std::string Selected() { return g_selected ? g_selected->name : "none"; }

// No selection and an unknown number both give an empty string, not null. A text found is returned
// in place and lives only until its file is closed.
const char* TextOf(int number) {
    static std::string none;
    if (!g_selected) return none.c_str();
    auto it = g_selected->texts.find(number);
    return it == g_selected->texts.end() ? none.c_str() : it->second.c_str();
}

}  // namespace

extern "C" {
HostMessageFile* HostOpenMessageFile(const char* name) {
    g_calls.push_back(std::string("open ") + name);
    // operator[] makes an unknown name open as a file without texts; this open never fails.
    return new HostMessageFile{name, g_files[name]};
}
int HostCloseMessageFile(HostMessageFile* file) {
    g_calls.push_back("close " + file->name);
    if (g_selected == file) g_selected = nullptr;
    delete file;
    return 1;
}
// Leaves no entry in g_calls, so the expected lists hold opens, closes and numbered operations
// only.
void HostSelectMessageFile(HostMessageFile* file) { g_selected = file; }
const char* HostMessageText(int number) {
    g_calls.push_back(Selected() + " text " + std::to_string(number));
    return TextOf(number);
}
const char* HostRawMessageText(int number) {
    g_calls.push_back(Selected() + " raw " + std::to_string(number));
    return TextOf(number);
}
int HostNumericOption(int number, int minimum, int maximum) {
    g_calls.push_back(Selected() + " numeric " + std::to_string(number) + " " + std::to_string(minimum) + " " +
                      std::to_string(maximum));
    return 12;
}
long HostLongOption(int number, long minimum, long maximum) {
    g_calls.push_back(Selected() + " long " + std::to_string(number) + " " + std::to_string(minimum) + " " +
                      std::to_string(maximum));
    // Too large for 16 bits, so a wrapper that narrowed the result would fail the comparison in
    // the test.
    return 70000;
}
int HostYesNoOption(int number) {
    g_calls.push_back(Selected() + " yesno " + std::to_string(number));
    return 1;
}
const char* HostStringOption(int number) {
    g_calls.push_back(Selected() + " string " + std::to_string(number));
    return TextOf(number);
}
void HostPrintText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Larger than the 3000 characters of the longest text printed here, so any cut seen in
    // g_printed was made before the text arrived.
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    g_printed += buffer;
}
}

namespace {

class MessageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_printed.clear();
        g_selected = nullptr;
        g_files.clear();
        // Texts 3, 5 and 9 are counts for PrintRandom, and the variants follow their count: 3 is
        // followed by the single variant 4, 5 by the three variants 6 to 8. Text 9 is a count of
        // zero.
        g_files["ONE.MCV"] = {{1, "plain text"}, {2, "%s has %d articles"}, {3, "1"}, {4, "only variant %d"},
                              {5, "3"},          {6, "A%d"},               {7, "B%d"}, {8, "C%d"},
                              {9, "0"},          {10, "TALVO"}};
        g_files["TWO.MCV"] = {{1, "second file"}};
        // Turns a fatal stop into an exception, so that a test can catch it and compare its text.
        tessera::SetFatalHandler([](const std::string& text) { throw std::runtime_error(text); });
        HostClearOutput();
    }
    void TearDown() override {
        tessera::SetFatalHandler(nullptr);
        HostClearOutput();
    }
    // What has been printed is the range from the buffer's start up to the output pointer, not
    // counting the terminator.
    static std::string Output() { return std::string(HostOutputBuffer, HostOutputPointer); }
};

TEST_F(MessageFileTest, OpenClosesTheFirstFileAndClosingTwiceDoesNothing) {
    MessageFile file(0);
    EXPECT_EQ(file.AutoSelect(), 0);
    EXPECT_EQ(file.Close(), 0);  // nothing open
    ASSERT_NE(file.Open("ONE.MCV"), nullptr);
    EXPECT_EQ(file.AutoSelect(), 1);  // Open turns selection on
    file.Open("TWO.MCV");
    // The second Open closes the file it replaces before it opens the new one.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open ONE.MCV", "close ONE.MCV", "open TWO.MCV"}));
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(file.Handle(), nullptr);
    EXPECT_EQ(file.Close(), 0);
    // Three calls from the opens and one from the first Close; the second Close reached no host
    // operation.
    EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(MessageFileTest, DestructorCloses) {
    { MessageFile file("ONE.MCV", 1); }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open ONE.MCV", "close ONE.MCV"}));
}

TEST_F(MessageFileTest, EveryNumberedOperationSelectsItsFileFirst) {
    MessageFile one("ONE.MCV", 1);
    MessageFile two("TWO.MCV", 1);
    // Drops the two opens, so that the list compared below starts with the first operation.
    g_calls.clear();
    // Each call finds the other file selected and selects its own.
    EXPECT_STREQ(one.Text(1), "plain text");
    EXPECT_STREQ(two.Text(1), "second file");
    EXPECT_STREQ(one.RawText(3), "1");
    // TWO.MCV has no text 7, which does not matter: the numeric operation records its arguments
    // and returns 12 without looking at the texts.
    EXPECT_EQ(two.NumericOption(7, 1, 99), 12);
    EXPECT_EQ(one.LongOption(8, -5, 100000), 70000);
    EXPECT_EQ(two.YesNoOption(9), 1);
    EXPECT_STREQ(one.StringOption(10), "TALVO");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ONE.MCV text 1", "TWO.MCV text 1", "ONE.MCV raw 3",
                                                 "TWO.MCV numeric 7 1 99", "ONE.MCV long 8 -5 100000",
                                                 "TWO.MCV yesno 9", "ONE.MCV string 10"}));
}

TEST_F(MessageFileTest, WithoutAutoSelectTheCurrentSelectionStays) {
    MessageFile one("ONE.MCV", 1);
    MessageFile two("TWO.MCV", 0);  // Open turned auto-select on again
    EXPECT_EQ(two.AutoSelect(), 1);
    MessageFile manual(0);
    g_calls.clear();
    // Needed because opening TWO.MCV came later; without it the entry below could not name
    // ONE.MCV.
    one.Select();
    manual.Text(1);  // no handle, no selection: the host's current file answers
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ONE.MCV text 1"}));
}

TEST_F(MessageFileTest, PrintFormatsAtTheOutputPointer) {
    MessageFile one("ONE.MCV", 1);
    HostPrint("> ");
    EXPECT_EQ(one.Print(1), 10);  // no specifiers: the text's length
    // The result counts the formatted characters: "Sysop has 3 articles" is 20 long, while the
    // stored text with its specifiers is 18.
    EXPECT_EQ(one.Print(2, "Sysop", 3), 20);
    one.PrintChar('!');
    EXPECT_EQ(one.PrintFormat(" [%04X]", 0xBEEFu), 7);
    EXPECT_EQ(Output(), "> plain textSysop has 3 articles! [BEEF]");
    EXPECT_EQ(*HostOutputPointer, '\0');
}

TEST_F(MessageFileTest, PrintStopsAtTheEndOfTheOutputBuffer) {
    MessageFile one("ONE.MCV", 1);
    // Leaves room for four characters, so the ten of "plain text" are cut to "plai" and Print
    // returns the 4 it stored. With the pointer at the end, further prints store nothing and leave
    // it there.
    HostOutputPointer = HostOutputBuffer + HostOutputSize - 4;
    EXPECT_EQ(one.Print(1), 4);
    EXPECT_EQ(HostOutputPointer, HostOutputBuffer + HostOutputSize);
    // Reads up to a terminator, so one has to stand right at HostOutputBuffer + HostOutputSize,
    // behind the last counted character.
    EXPECT_EQ(std::string(HostOutputPointer - 4), "plai");
    EXPECT_EQ(one.PrintFormat("more"), 0);
    one.PrintChar('x');
    EXPECT_EQ(HostOutputPointer, HostOutputBuffer + HostOutputSize);
}

TEST_F(MessageFileTest, PrintRandomPicksAVariantAfterTheCount) {
    MessageFile one("ONE.MCV", 1);
    for (int i = 0; i < 5; ++i) {  // a group of one always prints its only variant
        HostClearOutput();
        one.PrintRandom(3, i);
        EXPECT_EQ(Output(), "only variant " + std::to_string(i));
    }
    std::map<std::string, int> seen;
    for (int i = 0; i < 200; ++i) {
        HostClearOutput();
        // Each variant becomes two characters, such as "A9", so the result is 2 whichever one is
        // drawn.
        EXPECT_EQ(one.PrintRandom(5, 9), 2);
        ++seen[Output()];
    }
    for (const auto& [text, times] : seen) EXPECT_TRUE(text == "A9" || text == "B9" || text == "C9") << text;
    // If the draws are even, the chance that 200 of them miss one of three variants is about 3 *
    // (2/3)^200, far too small to make this test fail now and then.
    EXPECT_EQ(seen.size(), 3u);  // 200 draws reach all three
}

TEST_F(MessageFileTest, PrintRandomWithAZeroCountStopsTheServer) {
    MessageFile one("ONE.MCV", 1);
    try {
        one.PrintRandom(9);
        // Reached only when PrintRandom returns; FAIL then records the failure and leaves the
        // test.
        FAIL() << "no fatal stop";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZERO COUNT IN RANDOM MSG NO. 9");
    }
    try {
        one.PrintRandom(1);  // "plain text" has no leading digits
        FAIL() << "no fatal stop";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZERO COUNT IN RANDOM MSG NO. 1");
    }
}

TEST_F(MessageFileTest, FormatToHostGoesThroughTheSharedBuffer) {
    MessageFile one("ONE.MCV", 1);
    MessageFile two("TWO.MCV", 1);
    g_calls.clear();
    // The numbered form fetches its format from the message file, hence the one recorded call, and
    // the finished text is found both in ModuleFormatBuffer and at the host.
    one.FormatToHost(2, "Editor", 12);
    EXPECT_EQ(g_printed, "Editor has 12 articles");
    EXPECT_STREQ(ModuleFormatBuffer, "Editor has 12 articles");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ONE.MCV text 2"}));
    g_printed.clear();
    // The finished text ends in a single percent sign, which would be an incomplete specifier if
    // that text were used as a format once more.
    two.FormatToHost("%s and %d%%", "literal", 5);
    EXPECT_EQ(g_printed, "literal and 5%");
    EXPECT_EQ(g_calls.size(), 1u);  // a literal format selects nothing

    // A text longer than the buffer is cut to it.
    g_printed.clear();
    std::string longText(3000, 'x');
    one.FormatToHost("%s", longText.c_str());
    // One byte of the buffer goes to the terminator.
    EXPECT_EQ(g_printed.size(), static_cast<size_t>(kFormatBufferSize - 1));
}

}  // namespace
