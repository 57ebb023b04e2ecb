/*
 * Tests the text screen, the stored box sheets and the field editor through a back end that takes
 * its keys from a queue and counts beeps and pauses. Most tests draw something and then read
 * characters, attributes and the cursor back from the screen. Field tests queue their keys first,
 * because the editor runs until one of them ends it, and afterwards check that none is left. Where
 * the look during editing matters, a derived back end reads the screen at the moment a key is
 * asked for. Cell positions are given column first, but the functions that read a stretch of a row
 * take the row first.
 */
#include <support/cp437.hpp>
#include <support/fields.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tidings::support;

// A row of the screen in UTF-8, as the user reads it.
std::string Row(const Screen& s, int row, int column = 0, int width = kColumns) {
    std::string out;
    // The unsigned type matters: codes from 0x80 up would turn negative as a signed char. The
    // result can have more bytes than the row has cells, as ◄ alone takes three in UTF-8.
    for (unsigned char c : s.rowText(row, column, width)) out += Utf8(Cp437ToUnicode(c));
    return out;
}

// Attributes of a stretch of a row, two hex digits a cell.
std::string Attributes(const Screen& s, int row, int column, int width) {
    std::string out;
    // Two digits and the terminating zero need three bytes.
    char hex[4];
    for (int x = column; x < column + width; ++x) {
        std::snprintf(hex, sizeof hex, "%02X", s.attributeAt(x, row));
        out += hex;
    }
    return out;
}

struct ScreenTest : testing::Test {
    HeadlessBackend backend;
    // screen refers to backend, so backend has to be declared first.
    Screen screen{backend};
    void SetUp() override {
        screen.initialise();
        screen.clearScreen(0x77);  // grey on grey: a shadow shows as 07
    }
};

TEST_F(ScreenTest, UseBeforeInitialiseWarnsOnTheConsole) {
    HeadlessBackend b;
    Screen fresh(b);
    // The first drawing call finds the screen not set up, does the setup itself, prints the
    // warning and then still draws. Row 5 keeps the cell clear of the warning in row 0.
    fresh.fillCells(CellOffset(0, 5), 'x', 7, 1);
    EXPECT_TRUE(fresh.initialised());
    EXPECT_EQ(Row(fresh, 0, 0, 39), "WARNING: VIDEO NOT INITIALIZED PROPERLY");
    EXPECT_EQ(fresh.cursorRow(), 1);
    EXPECT_EQ(b.beeps(), 1);
    EXPECT_EQ(fresh.characterAt(0, 5), 'x');
}

// Shadows: the row under the box from 2 columns in, and two columns to the
// right from one row down; cut by the screen's edges.
TEST_F(ScreenTest, ExplodeShadowsAtTheEdges) {
    struct Case {
        int column, row;   // where a 6 x 3 box opens
        bool bottom;       // a shadow row under it
        int side;          // shadow columns right of it
    } cases[] = {
        {10, 5, true, 2},
        {10, 22, false, 2},  // ends in row 24
        {74, 5, true, 0},    // ends in column 79
        {73, 5, true, 1},    // ends in column 78
        {74, 22, false, 0},
    };
    Image sheet{};
    for (size_t i = 0; i < kImageSize; i += 2) {
        // Cells are pairs of bytes, the character first and its attribute second, which is why the
        // loop steps by two.
        sheet[i] = 'B';
        sheet[i + 1] = 0x1F;
    }
    for (const auto& c : cases) {
        screen.clearScreen(0x77);
        // The four numbers after the sheet are the left, top, right and bottom edges, all
        // inclusive: 0 to 5 and 0 to 2 make the 6 x 3 box. The place on the screen follows.
        screen.explode(&sheet, 0, 0, 5, 2, c.column, c.row, true);
        SCOPED_TRACE(testing::Message() << "box at " << c.column << "," << c.row);
        EXPECT_EQ(screen.originColumn(), c.column);
        EXPECT_EQ(screen.originRow(), c.row);
        for (int y = c.row; y < c.row + 3; ++y) EXPECT_EQ(Row(screen, y, c.column, 6), "BBBBBB");
        if (c.row + 3 <= 24) {
            // The first two cells stay 77 because the shadow starts two columns in. For the box at
            // 10,5 it lies in row 8 from column 12 on.
            EXPECT_EQ(Attributes(screen, c.row + 3, c.column, 6), "777707070707") << "bottom shadow";
        }
        int right = c.column + 5;
        // The loops stop at row 24 and column 79, so the checks never ask for a cell off the
        // screen.
        for (int y = c.row; y <= std::min(24, c.row + 3); ++y) {
            for (int k = 1; k <= 2 && right + k <= 79; ++k) {
                // The box's top row has no shadow beside it. For the box at 10,5, columns 16 and
                // 17 are dark from row 6 to row 8.
                uint8_t expected = (y > c.row && k <= c.side) ? 0x07 : 0x77;
                EXPECT_EQ(screen.attributeAt(right + k, y), expected) << "column " << right + k << " row " << y;
            }
        }
    }
    // Five boxes were opened and each adds 10 milliseconds of pause in all.
    EXPECT_EQ(backend.pausedMilliseconds(), 10 * 5);
}

TEST_F(ScreenTest, ExplodeQuartersOfAnOddBoxMeetWithoutGaps) {
    Image sheet{};
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            // Neighbouring cells differ, so a quarter that lands one column or row off shows up in
            // the comparison.
            sheet[CellOffset(x, y)] = static_cast<uint8_t>('a' + (x + y) % 26);
            sheet[CellOffset(x, y) + 1] = 0x1E;
        }
    // Columns 3 to 9 and rows 2 to 6 give 7 x 5, odd both ways, so the box cannot be split into
    // equal halves. A wrong rounding would leave a gap in the middle.
    screen.explode(&sheet, 3, 2, 9, 6, 40, 10, false);  // 7 x 5
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(screen.characterAt(40 + x, 10 + y), sheet[CellOffset(3 + x, 2 + y)]);
    // Column 47 is the first one right of the box and row 11 the second row of it, where a shadow
    // would begin.
    EXPECT_EQ(screen.attributeAt(47, 11), 0x77);  // no shadow asked for
}

TEST_F(ScreenTest, MonochromeConversion) {
    HeadlessBackend mono(false);
    Screen s(mono);
    s.initialise();
    s.detectColour();
    ASSERT_FALSE(s.colour());
    struct Case {
        uint8_t character, attribute;
        uint8_t character2, attribute2;
    } cases[] = {
        {220, 0x1E, ' ', 0x0F},   // half block, no bright bit... 0x1E has it: stays
        {223, 0x17, ' ', 0x07},   // dim half block becomes a blank
        {'A', 0x70, 'A', 112},    // grey background: black on white
        {'B', 0xCF, 'B', 0x8F},   // blink and bright kept, foreground 7
        {'C', 0x4F, 'C', 0x0F},
    };
    // Corrects the table's first row: 0x1E contains the bright bit 0x08, and a bright half block
    // keeps its character.
    cases[0].character2 = 220;
    Image image{};
    for (size_t i = 0; i < std::size(cases); ++i) {
        image[2 * i] = cases[i].character;
        image[2 * i + 1] = cases[i].attribute;
    }
    // The conversion keeps the blink bit 0x80 and the bright bit 0x08, makes the foreground 7 and
    // the background black: 0xCF becomes 0x88 + 7 = 0x8F. Grey background, 0x70, is the exception
    // and stays black on white.
    s.monochrome(image);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(image[2 * i], cases[i].character2) << i;
        EXPECT_EQ(image[2 * i + 1], cases[i].attribute2) << i;
    }
    // On a colour display nothing changes; --mono forces monochrome.
    Image same = image;
    screen.monochrome(same);
    EXPECT_EQ(same, image);
    screen.detectColour(true);
    EXPECT_FALSE(screen.colour());
    // The same shape has different scan lines on the two displays: 11 to 12 here, 6 to 7 in
    // colour.
    EXPECT_EQ(screen.cursorLines(1), (std::pair<int, int>{11, 12}));
}

TEST_F(ScreenTest, ConsoleControlsAndAnsiSequences) {
    screen.setTextWindow(10, 5, 19, 7);  // 10 x 3
    screen.setAttribute(0x1F);
    screen.print("one\ntwo\nthree\nfour");
    // The window scrolled once: "one" is gone.
    EXPECT_EQ(Row(screen, 5, 10, 10), "two       ");
    // Four lines went into three rows. The last has no line end, so there was one scroll and
    // "four" stands in the bottom row.
    EXPECT_EQ(Row(screen, 7, 10, 10), "four      ");
    // The carriage return goes to the window's left edge, column 10. The backspace moves without
    // erasing, so U replaces O, and the r of "four" is left standing.
    screen.print("\rFO\bUR\a");
    EXPECT_EQ(Row(screen, 7, 10, 10), "FURr      ");
    EXPECT_EQ(backend.beeps(), 1);
    screen.print("\x1b[2;3H\x1b[31;44mX\x1b[0mY\x1b[K");
    // Positions in the sequence count from 1 and from the window's corner: row 2, column 3 is
    // screen row 5 + 1 and column 10 + 2.
    EXPECT_EQ(screen.characterAt(12, 6), 'X');
    // ANSI numbers red 1 and blue 4, the PC red 4 and blue 1. Blue background 0x10, the bright bit
    // 0x08 kept from 0x1F, and red 0x04 add up to 0x1C.
    EXPECT_EQ(screen.attributeAt(12, 6), 0x1C);  // red on blue in the PC's order, still bright
    EXPECT_EQ(screen.attributeAt(13, 6), 0x07);
    // "three" stood in this row: X and Y replaced two letters, and the erase sequence cleared the
    // rest up to the window's edge.
    EXPECT_EQ(Row(screen, 6, 10, 10), "thXY      ");
    screen.print("\f");
    EXPECT_EQ(Row(screen, 5, 10, 10), "          ");
    // The form feed puts the cursor in the window's corner, not in the screen's.
    EXPECT_EQ(screen.cursorColumn(), 10);
    EXPECT_EQ(Row(screen, 5, 0, 10), std::string(10, ' '));  // outside the window untouched
    // A line that fills the window exactly leaves no empty line after it.
    screen.print("0123456789\nnext");
    EXPECT_EQ(Row(screen, 6, 10, 4), "next");
}

// Every box opens with its Parts' text at the Parts' positions.
TEST_F(ScreenTest, SheetsHoldTheBoxTexts) {
    Sheets sheets;
    // There are fewer sheets than boxes in the table below, so several boxes are cut from the same
    // sheet.
    ASSERT_EQ(sheets.count(), 8);
    struct Case {
        Box box;
        int column, row;  // absolute, after the box is open
        std::string text;
    } cases[] = {
        {box::kSource, 4, 8, "Enter drive letter and path to install from:"},
        {box::kDestination, 14, 11, "Enter drive letter and path to install to:"},
        {box::kHint, 17 + 6, 16, "Hit ◄─┘ to accept, or ESC to exit"},
        {box::kTitle, 9 + 12, 2, "Tessera v3.0 - Installation Utility"},
        {box::kProgress, 27, 17, "Checking destination..."},
        {box::kProgress, 35, 21, "  0% done"},
        {box::kDiskPrompt, 19 + 6, 14, "Please insert disk #"},
        {box::kDiskPrompt, 19 + 10, 15, "in drive X:"},
        {box::kNoSpace, 18, 14, "Sorry, there is not enough space to copy"},
        {box::kNoSpace, 18, 17, "are available."},
        {box::kNoSpace, 18, 21, "and path to install it to..."},
        {box::kCompletion, 28, 10, "Installation complete!"},
        {box::kTextBlockQuestion, 9, 5, "your existing"},
        {box::kTextBlockQuestion, 9, 12, "Answer  UPDATE NEW  if you've customized the"},
        {box::kTextBlockQuestion, 9, 14, "update messages that previously didn't have"},
        {box::kTextBlockQuestion, 16, 18, " Use ↑↓ and press ENTER, or press ESC to exit "},
        {box::kRipWarning, 2, 4, "You should be aware that since"},
        {box::kRipWarning, 2, 21, "Update only new"},
        // The language goes in at (60, 5) and (53, 16): the text ends before it.
        {box::kRipWarning, 2, 5, "choosing to update only the newest text blocks which have  "},
        {box::kRipWarning, 2, 16, "If you do have RIPaint, and you've customized your   "},
        {box::kNewName, 18, 11, "Enter the new directory name:   \\"},
        {box::kRenameOld, 10, 12, "something other than   \\RIZE6."},
        {box::kNoSpace, 18, 20, "or any other key to re-enter the drive"},
        {box::kCriticalError, 10, 15, "A ... to abort this program and return to DOS"},
        {box::kReleaseNotes, 32, 0, " Release Notes "},
        {box::kRenameOld, 10, 12, "something other than"},
        {box::kRenameOld, 33, 12, "\\RIZE6."},
        {box::kRenameExisting, 10, 10, "installed in"},
        {box::kRenameExisting, 25, 10, "\\RIZE6.  As an option, you can install"},
        {box::kRenameExisting, 46, 12, "\\RIZE6."},
        {box::kNewName, 18, 11, "Enter the new directory name:"},
        {box::kNotEmpty, 19, 15, "originally specified, or ESC\u00a0to abort"},
        {box::kNamesMatch, 20, 10, "Error!  Directory names cannot match!"},
        {box::kInvalidName, 23, 10, "Error!  Invalid directory name!"},
        {box::kCriticalError, 10, 10, "may be due to several factors.  If it is not clear to you why"},
        {box::kCriticalError, 10, 19, "Type your choice (Abort, Retry, or Ignore) and press ◄─┘:"},
    };
    for (const auto& c : cases) {
        // Clearing before each box keeps text left by the one before from satisfying the check.
        screen.clearScreen(7);
        sheets.open(screen, c.box);
        std::string shown = Row(screen, c.row);
        // Columns are counted in cells, the text in UTF-8.
        std::string cells;
        // Cells are added until the bytes match the expected length, because a character such as ◄
        // is one cell but several bytes. Counting cells by the length of the text would read too
        // far.
        for (int x = c.column; x < kColumns && cells.size() < c.text.size(); ++x)
            cells += Utf8(Cp437ToUnicode(screen.characterAt(x, c.row)));
        EXPECT_EQ(cells, c.text) << "row " << c.row << ": " << shown;
    }
}

TEST_F(ScreenTest, ExitLeavesTheScreenAsItIs) {
    screen.printAt(10, 10, "kept");
    screen.setAttribute(0x4F);
    screen.setCursorShape(0);
    // With this window still in force the cursor could not stand in column 0, so the exit has to
    // undo it as well as the colour and the cursor shape.
    screen.setTextWindow(12, 10, 70, 14);  // as an error box leaves it
    const Image before = screen.cells();
    ExitScreen(screen);
    EXPECT_EQ(screen.cells(), before);
    EXPECT_EQ(screen.cursorColumn(), 0);
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(screen.cursorShape(), 1);
    EXPECT_EQ(screen.attribute(), 7);
    EXPECT_EQ(backend.cursorShape(), 1) << "the back end was shown the final state";
}

TEST_F(ScreenTest, CursorShapesFollowTheDisplay) {
    EXPECT_EQ(screen.cursorLines(0), (std::pair<int, int>{32, 0}));
    EXPECT_EQ(screen.cursorLines(1), (std::pair<int, int>{6, 7}));
    EXPECT_EQ(screen.cursorLines(2), (std::pair<int, int>{4, 7}));
}

// ---- fields --------------------------------------------------------------------

struct FieldCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string start;
    std::vector<uint16_t> keys;
    unsigned flags;
    // Counts one cell more than can be typed: a width of 10 takes nine characters.
    int width;
    // 1 when the text was accepted or the field was left by a key such as Tab, 0 after Esc.
    int result;
    std::string text;
};
// The case's name stands for it in test names, which must not change between builds.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class EditFieldTest : public ScreenTest, public testing::WithParamInterface<FieldCase> {};

// Turns each typed character into one key and adds Enter unless other closing keys are given. The
// text must be plain ASCII, as higher codes could turn negative.
std::vector<uint16_t> Keys(const std::string& typed, std::initializer_list<uint16_t> after = {key::kEnter}) {
    std::vector<uint16_t> out(typed.begin(), typed.end());
    out.insert(out.end(), after);
    return out;
}

TEST_P(EditFieldTest, Keys) {
    const auto& c = GetParam();
    for (auto k : c.keys) backend.push(k);
    std::string text = c.start;
    // The filter decides whether a key may go into the field. It is also handed the text, because
    // some filters judge by it or change it.
    auto any = [](uint16_t k, std::string&) { return k >= 32 && k < 256; };
    int result = EditField(screen, 5, 3, c.width, text, any, c.flags);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(backend.pending(), 0u) << "keys left: the field ended early";
    // The last key is kept by the screen, so a caller can tell Enter from Tab or an arrow although
    // all of them return 1.
    EXPECT_EQ(screen.lastKey(), c.keys.back());
}

using namespace tidings::support::key;
// The cursor starts behind the text, and typing overwrites until Ins is pressed. Two backspaces
// turn "abcd" into "ab", and Z then gives "abZ". In insert mode, "12345678" with X in front
// reaches nine characters, so Y is refused. A field of width 4 has three positions: two Rights
// reach the last, and the third leaves the field if the flag allows it. Trailing blanks are
// dropped, so "ab" and two blanks come back as "ab".
INSTANTIATE_TEST_SUITE_P(
    Table, EditFieldTest,
    testing::Values(
        FieldCase{"Typing", "", Keys("abc"), 0, 10, 1, "abc"},
        FieldCase{"WidthTenTakesNine", "", Keys("0123456789AB"), 0, 10, 1, "012345678"},
        FieldCase{"OverwritesAtTheEnd", "abc", Keys("XY"), 0, 10, 1, "abcXY"},
        FieldCase{"HomeOverwrites", "abc", {kHome, 'X', kEnter}, 0, 10, 1, "Xbc"},
        FieldCase{"InsertShiftsRight", "abc", {kHome, kIns, 'X', kEnter}, 0, 10, 1, "Xabc"},
        FieldCase{"InsertStopsWhenFull", "12345678", {kHome, kIns, 'X', 'Y', kEnter}, 0, 10, 1, "X12345678"},
        FieldCase{"DelShiftsLeft", "abcd", {kHome, kRight, kDel, kEnter}, 0, 10, 1, "acd"},
        FieldCase{"BackspaceDeletesBefore", "abcd", {kBackspace, kBackspace, 'Z', kEnter}, 0, 10, 1, "abZ"},
        FieldCase{"EndAfterHome", "abc", {kHome, kEnd, 'd', kEnter}, 0, 10, 1, "abcd"},
        FieldCase{"LeftThenType", "abc", {kLeft, 'X', kEnter}, 0, 10, 1, "abX"},
        FieldCase{"EscRestores", "abc", {'x', 'y', kBackspace, kHome, kDel, kEsc}, 0, 10, 0, "abc"},
        FieldCase{"UpperCase", "", Keys("c:\\ab"), kFieldUpper, 10, 1, "C:\\AB"},
        FieldCase{"TabIgnoredWithoutFlag8", "a", {kTab, kUp, kDown, kShiftTab, 'b', kEnter}, 0, 10, 1, "ab"},
        FieldCase{"TabLeavesWithFlag8", "ab  ", {kTab}, kFieldLeaveKeys, 10, 1, "ab"},
        FieldCase{"UpLeavesWithFlag8", "ab", {kUp}, kFieldLeaveKeys, 10, 1, "ab"},
        FieldCase{"LeftAtStartLeavesWithFlag8", "ab", {kHome, kLeft}, kFieldLeaveKeys, 10, 1, "ab"},
        FieldCase{"LeftAtStartStaysWithout", "ab", {kHome, kLeft, 'X', kEnter}, 0, 10, 1, "Xb"},
        FieldCase{"RightAtTheLastLeavesWithFlag8", "", {kRight, kRight, kRight}, kFieldLeaveKeys, 4, 1, ""},
        FieldCase{"ChoiceModeIgnoresEditingKeys", "ab", {kHome, kDel, kBackspace, 'x', kEnter}, kFieldChoice, 10, 1,
                  "ab"},
        FieldCase{"ChoiceModeLeftLeavesWithFlag8", "ab", {kLeft}, kFieldChoice | kFieldLeaveKeys, 10, 1, "ab"}),
    [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, EscRestoresTheScreenAndAcceptRedrawsInTheFieldsOwnAttribute) {
    screen.fillCells(CellOffset(5, 3), ' ', 0x2B, 20);
    screen.printAt(5, 3, "%s", "");
    std::string text = "old";
    // Writes the letters with the field's colour directly, so the cells hold 0x2B before editing
    // starts and the later comparison covers the attributes too.
    for (int x = 0; x < 3; ++x) screen.fillCells(CellOffset(5 + x, 3), static_cast<uint8_t>("old"[x]), 0x2B, 1);
    const Image before = screen.cells();
    backend.type("new");
    backend.push(key::kEsc);
    EXPECT_EQ(EditField(screen, 5, 3, 10, text, FileNameFilter, 0), 0);
    EXPECT_EQ(text, "old");
    // The whole image is compared, so Esc has to bring back the field's colour as well as its
    // letters.
    EXPECT_EQ(screen.cells(), before);
    EXPECT_EQ(screen.cursorShape(), 1);

    backend.type("x");
    backend.push(key::kEnter);
    EXPECT_EQ(EditField(screen, 5, 3, 10, text, FileNameFilter, 0), 1);
    // The x was added and did not replace the o, because editing again starts behind the text.
    EXPECT_EQ(Row(screen, 3, 5, 9), "oldx     ");
    EXPECT_EQ(Attributes(screen, 3, 5, 2), "2B2B");
}

TEST_F(ScreenTest, FieldIsDrawnBrightWhileEditedAndRelativeToTheWindow) {
    screen.setOrigin(12, 10);
    std::string text = "C:\\X";
    backend.push(key::kIns);
    // The key reader sees the screen as drawn just before each key.
    struct Spy : HeadlessBackend {
        Screen* screen = nullptr;
        std::vector<std::string> rows;
        uint16_t readKey() override {
            // Records text, attribute and cursor shape once for each key, before that key has its
            // effect. Column 14, row 12 is the field's first cell.
            rows.push_back(screen->rowText(12, 14, 9) + "|" + std::to_string(screen->attributeAt(14, 12)) + "|" +
                           std::to_string(cursorShape()));
            return HeadlessBackend::readKey();
        }
    } spy;
    Screen s(spy);
    spy.screen = &s;
    s.initialise();
    s.clearScreen(0x2B);
    s.setOrigin(12, 10);
    spy.push(key::kIns);
    spy.push(key::kEnter);
    // With the window flag the position counts from the origin: 12 + 2 and 10 + 2 give column 14,
    // row 12.
    EXPECT_EQ(EditField(s, 2, 2, 10, text, PathFilter, kFieldInWindow | kFieldUpper), 1);
    ASSERT_EQ(spy.rows.size(), 2u);
    // Recorded before Ins was handled: 15 is bright white on black, and shape 1 is the normal
    // cursor.
    EXPECT_EQ(spy.rows[0], "C:\\X     |15|1");
    EXPECT_EQ(spy.rows[1], "C:\\X     |15|2");  // insert mode: the block cursor
    // The bright colour lasts for the editing alone; the cells get back the 0x2B they had before.
    EXPECT_EQ(s.attributeAt(14, 12), 0x2B);
    EXPECT_EQ(s.cursorShape(), 1);
}

TEST_F(ScreenTest, FieldWiderThanTheScreenStopsAtItsEdge) {
    std::string text;
    backend.type(std::string(30, 'z'));
    backend.push(key::kEnter);
    EXPECT_EQ(EditField(screen, 70, 24, 200, text, FileNameFilter, 0), 1);
    // From column 70 to the edge at 79 there are ten cells. All ten can be filled, and the other
    // twenty keys are refused without ending the field.
    EXPECT_EQ(text, std::string(10, 'z'));
    EXPECT_EQ(Row(screen, 24, 70, 10), std::string(10, 'z'));
}

TEST_F(ScreenTest, ChoiceAndYesNoFields) {
    const std::vector<std::string> choices = {"A", "R", "I"};
    struct Case {
        std::string start;
        std::vector<uint16_t> keys;
        std::string text;
    } cases[] = {
        {"R", {key::kEnter}, "R"},
        {"R", {'a', key::kEnter}, "A"},
        {"R", {'i', key::kEnter}, "I"},
        {"R", {'x', key::kEnter}, "I"},        // any other key: the next choice
        {"I", {'x', key::kEnter}, "A"},        // after the last, the first
        {"R", {key::kDel, key::kEnter}, "I"},  // no editing keys in a choice field
    };
    for (const auto& c : cases) {
        std::string text = c.start;
        for (auto k : c.keys) backend.push(k);
        EXPECT_EQ(ChoiceField(screen, 61, 11, text, choices, 0), 1);
        EXPECT_EQ(text, c.text) << c.start << " then " << c.keys.front();
    }
    struct YesNo {
        std::string start;
        uint16_t key;
        // The starting "No " carries a blank so that it fills three cells like "Yes", but the
        // accepted text comes back without it.
        std::string text;
    } toggles[] = {{"Yes", 'n', "No"}, {"Yes", 'x', "No"}, {"No ", 'x', "Yes"}, {"No ", 'y', "Yes"}, {"Yes", 'Y', "Yes"}};
    for (const auto& t : toggles) {
        std::string text = t.start;
        backend.push(t.key);
        backend.push(key::kEnter);
        // A width of 4 gives the three cells that "Yes" needs. Y and N set their answer, also when
        // it is already there, and other keys switch to the opposite one.
        EXPECT_EQ(EditField(screen, 40, 5, 4, text, YesNoFilter, kFieldChoice), 1);
        EXPECT_EQ(text, t.text) << t.start << " then " << static_cast<char>(t.key);
        // The expected text is padded to three cells, so an s left over from "Yes" behind "No"
        // would be noticed.
        EXPECT_EQ(Row(screen, 5, 40, 3), (t.text + "  ").substr(0, 3));
    }
}

TEST(Filters, FileNameAndPathCharacters) {
    std::string none = "ABC     ", dotted = "AB.C    ";
    for (int c = 0; c < 256; ++c) {
        // Control codes and the listed punctuation are refused, while codes from 128 up are
        // accepted like letters.
        bool expected = c >= 32 && std::string("\"+,./:;<=>[\\]|").find(static_cast<char>(c)) == std::string::npos;
        EXPECT_EQ(FileNameFilter(static_cast<uint16_t>(c), none), expected) << c;
    }
    // Editing keys have codes of their own and must not be taken for characters.
    EXPECT_FALSE(FileNameFilter(key::kHome, none));
    EXPECT_TRUE(FileNameDotFilter('.', none));
    // A dot is accepted once, so the answer depends on the text already in the field.
    EXPECT_FALSE(FileNameDotFilter('.', dotted));
    EXPECT_FALSE(FileNameDotFilter('/', none));
    // Paths may contain a colon and backslashes too, but the limit of one dot stays, as the check
    // on the dotted text shows.
    EXPECT_TRUE(PathFilter(':', dotted));
    EXPECT_TRUE(PathFilter('\\', dotted));
    EXPECT_TRUE(PathFilter('.', none));
    EXPECT_FALSE(PathFilter('.', dotted));
    EXPECT_FALSE(PathFilter(';', none));
}

}  // namespace
