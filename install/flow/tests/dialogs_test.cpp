// The release-notes viewer, the text-block question and the disk
// identification file, on the headless screen with scripted keys.
#include "flow_files.hpp"
#include "screen_log.hpp"

#include <flow/installer.hpp>
#include <flow/leave.hpp>
#include <flow/release_notes.hpp>
#include <flow/text_block_question.hpp>

#include <support/sheets.hpp>

#include <gtest/gtest.h>

namespace tidings::flow {
namespace {

namespace key = support::key;
using test::Folder;
using test::ScreenLog;

// The screen keeps working through the backend it is given, so the backend must be declared before
// it; members are constructed in the order of declaration.
struct Viewer {
    ScreenLog backend;
    support::Screen screen{backend};
    support::Sheets sheets;
    Viewer() { screen.initialise(); }
    // The text of screen row r (1 to 23) of the screen at wait w, trimmed.
    std::string row(size_t w, int r) const {
        // A wait is the screen's text at the moment a key was asked for. With fewer waits than w,
        // at() throws and the test fails there.
        std::string line = backend.waits.at(w);
        size_t at = 0;
        // Each turn moves to the character after the next line feed, so r = 1 lands on the second
        // line, just under the frame's top edge.
        for (int i = 0; i < r; ++i) at = line.find('\n', at) + 1;
        line = line.substr(at, line.find('\n', at) - at);
        // Between the frame's two edges (three bytes each in UTF-8).
        line = line.substr(3 + 1, line.size() - 3 - 4);
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is an empty
        // string.
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
};

std::string Lines(int n, const char* prefix = "line ") {
    std::string text;
    for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "\r\n";
    return text;
}

TEST(ReleaseNotes, KeysMoveOverAHundredLines) {
    Folder f;
    f.Write("NOTES.RLN", Lines(100));
    Viewer v;
    // The keys are queued before the viewer starts. Wait w shows the screen before key w is taken,
    // so the effect of a key is seen one wait later.
    for (uint16_t k : {key::kEnd, key::kPgUp, key::kHome, key::kDown, key::kPgDn, key::kUp, key::kEsc}) v.backend.push(k);
    ShowReleaseNotes(v.screen, v.sheets, f / "NOTES.RLN");
    ASSERT_EQ(v.backend.waits.size(), 7u);
    struct Case {
        size_t wait;
        int first;  // the line in row 1, after the key before that wait
    } cases[] = {{0, 0}, {1, 77}, {2, 55}, {3, 0}, {4, 1}, {5, 23}, {6, 22}};
    // With 23 rows and 100 lines the last possible top line is 77, which End reaches. A page moves
    // by 22 and keeps one line in view: PgUp goes from 77 to 55, PgDn from 1 to 23.
    for (const Case& c : cases) {
        SCOPED_TRACE("wait " + std::to_string(c.wait));
        EXPECT_EQ(v.row(c.wait, 1), "line " + std::to_string(c.first));
        EXPECT_EQ(v.row(c.wait, 23), "line " + std::to_string(c.first + 22));
    }
    EXPECT_NE(v.backend.waits[0].find("Release Notes"), std::string::npos);
    EXPECT_NE(v.backend.waits[0].find("cursor ▲▼ to scroll, ESC to exit"), std::string::npos);
}

TEST(ReleaseNotes, ShortFileStaysPutAndTheEndMarkIsNotShown) {
    Folder f;
    // The mark stands at the start of an eleventh line; the empty row 11 below shows that it
    // neither appears nor counts as text to scroll to.
    f.Write("NOTES.RLN", Lines(10) + "\x1A");
    Viewer v;
    for (uint16_t k : {key::kDown, key::kPgDn, key::kEnd, key::kUp, key::kEsc}) v.backend.push(k);
    ShowReleaseNotes(v.screen, v.sheets, f / "NOTES.RLN");
    for (size_t w = 0; w < v.backend.waits.size(); ++w) {
        SCOPED_TRACE("wait " + std::to_string(w));
        EXPECT_EQ(v.row(w, 1), "line 0");
        EXPECT_EQ(v.row(w, 10), "line 9");
        EXPECT_EQ(v.row(w, 11), "");
        EXPECT_EQ(v.row(w, 23), "");
    }
}

TEST(ReleaseNotes, LongLinesAreCutIntoPiecesAndTheIndexIsLazy) {
    Folder f;
    std::string longLine(250, 'x');
    // Pieces are 120 characters long, so 250 becomes 120, 120 and 10. The y at index 120 must open
    // the second piece; a cut one character off would put an x there.
    longLine[120] = 'y';
    f.Write("NOTES.RLN", longLine + "\nnext\n" + Lines(100000));
    NotesText notes(std::fopen((f / "NOTES.RLN").c_str(), "rb"));
    EXPECT_EQ(notes.line(0)->size(), 120u);
    EXPECT_EQ(notes.line(1)->front(), 'y');
    EXPECT_EQ(notes.line(2)->size(), 10u);
    EXPECT_EQ(*notes.line(3), "next");
    EXPECT_LT(notes.indexed(), 10);
    // Three pieces, the line "next" and 100000 short lines. Asking for the count needs the whole
    // file, so this must come after the check that the index is still small.
    EXPECT_EQ(notes.count(), 100004);
    EXPECT_EQ(*notes.line(100003), "line 99999");
    EXPECT_FALSE(notes.line(100004));
    EXPECT_FALSE(notes.line(-1));
    EXPECT_EQ(*notes.line(4), "line 0");  // read again by its offset
}

TEST(ReleaseNotes, EndMarkInsideTheFileEndsTheText) {
    Folder f;
    f.Write("NOTES.RLN", "one\r\ntwo\x1A\r\nthree\r\n");
    NotesText notes(std::fopen((f / "NOTES.RLN").c_str(), "rb"));
    // The mark cuts the second line before its line end, and that unfinished piece is dropped
    // along with what follows it. A mark at the start of a line, as in the short file above, loses
    // no text.
    EXPECT_EQ(notes.count(), 1);
    EXPECT_EQ(*notes.line(0), "one");
    EXPECT_FALSE(notes.line(1));
}

TEST(ReleaseNotes, MissingFileShowsNothing) {
    Folder f;
    Viewer v;
    ShowReleaseNotes(v.screen, v.sheets, f / "NONE.RLN");
    ShowReleaseNotes(v.screen, v.sheets, "");
    // No wait means that no key was asked for, neither for a file that is not there nor for an
    // empty path.
    EXPECT_TRUE(v.backend.waits.empty());
}

struct Question {
    ScreenLog backend;
    support::Screen screen{backend};
    support::Sheets sheets;
    Question() {
        screen.initialise();
        // Puts a picture under the question, so that a test can tell whether it is restored
        // afterwards.
        screen.showImage(sheets[0]);
    }
    // Queues the keys and then runs the question to its end. ESC in the list leaves through the
    // exception Leave, which passes through here to the test.
    std::string ask(const std::string& language, std::initializer_list<uint16_t> keys) {
        for (uint16_t k : keys) backend.push(k);
        return AskTextBlockUpdate(screen, sheets, language);
    }
    // Which item is highlighted at wait w: 0, 1 or -1.
    int highlighted(size_t w) const { return static_cast<int>(highlights.at(w)); }
    std::vector<int> highlights;
    // Call this before the question runs: the hook adds one entry for each key about to be read.
    // It holds a pointer to this object, which must therefore not be moved or copied while in use.
    void track() {
        backend.beforeKey = [this](size_t) {
            const auto& cells = backend.cells();
            int which = -1;
            // Looks at the attribute byte behind one character of each item. The result stays -1
            // when neither item has the highlight's attribute.
            for (int r = 0; r < 2; ++r)
                if (cells[support::CellOffset(11, 19 + r) + 1] == 0x70) which = r;
            highlights.push_back(which);
        };
    }
};

TEST(TextBlockQuestion, AnswersAndKeys) {
    // Highlights are taken before each key, so Down and Enter give 0 and then 1. Typed letters
    // build a prefix: both items begin with UPDATE and a blank, so the highlight moves at the N
    // and shows at the Enter. After "update all" a further u matches nothing and becomes a new
    // prefix of one letter. The first item returns the language, the second an empty string.
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        std::string result;
        std::vector<int> highlights;
    } cases[] = {
        {"Enter takes the first", {key::kEnter}, "English/ANSI", {0}},
        {"Down and Enter take the second", {key::kDown, key::kEnter}, "", {0, 1}},
        {"Up on the first and Down on the last change nothing",
         {key::kUp, key::kDown, key::kDown, key::kEnter}, "", {0, 0, 1, 1}},
        {"PgDn and PgUp move by the list's height", {key::kPgDn, key::kPgUp, key::kEnter}, "English/ANSI", {0, 1, 0}},
        {"typed upd selects the first", {key::kDown, 'u', 'p', 'd', key::kEnter}, "English/ANSI", {0, 1, 0, 0, 0}},
        {"typed UPDATE N selects the second",
         {'U', 'P', 'D', 'A', 'T', 'E', ' ', 'N', key::kEnter}, "", {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a character that matches nothing starts the prefix afresh",
         {'u', 'p', 'd', 'a', 't', 'e', ' ', 'a', 'l', 'l', 'u', 'p', 'd', 'a', 't', 'e', ' ', 'n', key::kEnter}, "",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, since leftover keys or recorded highlights would spoil the
        // next one.
        Question q;
        q.track();
        support::Image before = q.screen.saveImage();
        for (uint16_t k : c.keys) q.backend.push(k);
        EXPECT_EQ(AskTextBlockUpdate(q.screen, q.sheets, "English/ANSI"), c.result);
        EXPECT_EQ(q.highlights, c.highlights);
        // Compared inside EXPECT_TRUE, so a failure prints the message and not two screen images.
        EXPECT_TRUE(q.screen.saveImage() == before) << "the screen under the question was not put back";
    }
}

TEST(TextBlockQuestion, ShowsTheLanguageAndEscLeavesWithOne) {
    Question q;
    try {
        q.ask("English/ANSI", {key::kEsc});
        // Reached when the question returns normally; FAIL also leaves the test, so the checks
        // below run after the exception alone.
        FAIL() << "ESC did not leave";
    } catch (const Leave& l) {
        EXPECT_EQ(l.status, 1);
    }
    const std::string& shown = q.backend.waits.at(0);
    for (const char* text : {"your existing English/ANSI text blocks?",
                             "English/ANSI text blocks with the latest versions",
                             "if you've customized the English/ANSI",
                             "previously didn't have English/ANSI",
                             " UPDATE ALL - update all English/ANSI text blocks ",
                             " UPDATE NEW - update new English/ANSI text blocks only ",
                             "Use ↑↓ and press ENTER, or press ESC to exit"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
}

TEST(TextBlockQuestion, RipLanguageWarnsBeforeUpdateNew) {
    // No (the field starts at No) goes back to the list with the question
    // in view; Yes then stands.
    Question q;
    std::string result = q.ask("English/RIP", {key::kDown, key::kEnter, key::kEnter, key::kEnter, 'y', key::kEnter});
    EXPECT_EQ(result, "");
    // One wait per key: the list for Down and Enter, the warning whose No is accepted, the list
    // again with the second item still chosen, the warning for the y, and the warning showing Yes.
    ASSERT_EQ(q.backend.waits.size(), 6u);
    const std::string& warning = q.backend.waits[2];
    EXPECT_NE(warning.find("WARNING!"), std::string::npos);
    EXPECT_NE(warning.find("since English/RIP is a RIP language, by"), std::string::npos) << warning;
    EXPECT_NE(warning.find("which have English/RIP"), std::string::npos);
    EXPECT_NE(warning.find("customized your English/RIP text"), std::string::npos);
    EXPECT_NE(warning.find("Update only new English/RIP text blocks included with this version? No"),
              std::string::npos) << warning;
    EXPECT_NE(q.backend.waits[3].find("Additional Language Text Block Installation"), std::string::npos);
    EXPECT_NE(q.backend.waits[5].find("version? Yes"), std::string::npos);

    Question esc;
    // ESC in the warning goes back to the list and does not leave. Up and Enter then take the
    // first item, so the language comes back.
    EXPECT_EQ(esc.ask("English/RIP", {key::kDown, key::kEnter, key::kEsc, key::kUp, key::kEnter}), "English/RIP");
}

TEST(TextBlockQuestion, AskedOnlyForAConfiguredLanguage) {
    Folder f;
    EXPECT_FALSE(LanguageConfigured(f.path().string(), "English/ANSI"));
    // The key is written once in small letters with blanks behind the equals sign, and the
    // language in small letters as well: neither case nor leading blanks may matter.
    f.Write("VAVIVA.CFG", "NLingo=2\r\nlng=  english/ansi\r\nLNG=Deutsch/ANSI\r\n");
    EXPECT_TRUE(LanguageConfigured(f.path().string(), "English/ANSI"));
    // The part before the slash is enough to match.
    EXPECT_TRUE(LanguageConfigured(f.path().string(), "DEUTSCH"));
    // An option word can stand where the identification file has its language, as in "1 40 2000000
    // CHECK", and must not pass for a configured one.
    EXPECT_FALSE(LanguageConfigured(f.path().string(), "CHECK"));
    EXPECT_FALSE(LanguageConfigured(f.path().string(), ""));
}

TEST(DiskIdentity, FieldsAndOptionWordsByPosition) {
    // Reading stops at the first field that does not fit, so "2 forty" counts one. CHECK counts as
    // the last word; with both options NOBBS must come first, and the reverse order gives neither.
    // Longer words such as NOBBSX still count. A language is cut to 15 characters, and its rest is
    // not taken for the next word, so the count stays 6.
    struct Case {
        const char* text;
        int fields;
        bool check, nobbs;
        std::string word1;
    } cases[] = {
        {"1 40 2000000", 3, false, false, ""},
        {"1 40 2000000 CHECK", 4, true, false, "CHECK"},
        {"1 40 2000000 nobbs", 4, false, true, "nobbs"},
        {"2 40 2000000 English/ANSI", 4, false, false, "English/ANSI"},
        {"2 40 2000000 English/ANSI NOBBS", 5, false, true, "English/ANSI"},
        {"2 40 2000000 English/ANSI check", 5, true, false, "English/ANSI"},
        {"2 40 2000000 English/ANSI NOBBS CHECK", 6, true, true, "English/ANSI"},
        {"2 40 2000000 English/ANSI CHECK NOBBS", 6, false, false, "English/ANSI"},
        {"2\r\n40\r\n2000000\r\nEnglish/ANSI\r\n", 4, false, false, "English/ANSI"},
        {"2 forty 2000000 English/ANSI", 1, false, false, ""},
        {"2 40 2000000 AVeryLongLanguageName NOBBSX CHECKY", 6, true, true, "AVeryLongLangua"},
        {"", 0, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DiskIdentity id = ReadDiskIdentity(c.text);
        EXPECT_EQ(id.fields, c.fields);
        EXPECT_EQ(id.check(), c.check);
        EXPECT_EQ(id.nobbs(), c.nobbs);
        EXPECT_EQ(id.words[0], c.word1);
    }
    // Six thousand million does not fit in 32 bits, so the size must be held in 64.
    DiskIdentity big = ReadDiskIdentity("1 40 6000000000 X");
    EXPECT_EQ(big.bytes, 6000000000LL);
}

}  // namespace
}  // namespace tidings::flow
