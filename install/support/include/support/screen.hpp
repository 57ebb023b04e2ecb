// The installer's text screen: an 80 x 25 cell image that is the video
// memory (2 bytes a cell, character then attribute, row by row), the console
// that writes into it, the window origin, the cursor and the keyboard.
//
// What the user sees is drawn by a Backend: the terminal one (ncursesw) or
// the headless one of the tests, whose keys are scripted.  The Screen owns
// the cells; a back end only reads them when it is told to show them, and
// must outlive the Screen it is given to.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tidings::support {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr size_t kImageSize = 2 * kColumns * kRows;  // 4000
inline constexpr size_t kPrintBuffer = 8192;

using Image = std::array<uint8_t, kImageSize>;

// 16-bit key values: the character when it is not 0, else the scan code << 8.
namespace key {
inline constexpr uint16_t kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27;
inline constexpr uint16_t kShiftTab = 0x0F00, kHome = 0x4700, kUp = 0x4800, kPgUp = 0x4900, kLeft = 0x4B00,
                          kRight = 0x4D00, kEnd = 0x4F00, kDown = 0x5000, kPgDn = 0x5100, kIns = 0x5200,
                          kDel = 0x5300;
// F1 to F10 follow one another from 0x3B00; F11 and F12 came later.
inline constexpr uint16_t kF1 = 0x3B00, kF11 = 0x8500, kF12 = 0x8600;
}  // namespace key

inline constexpr int CellOffset(int column, int row) { return 2 * (kColumns * row + column); }

class Backend {
public:
    virtual ~Backend() = default;
    // Whether the display can show colours; a monochrome one cannot.
    virtual bool colour() const = 0;
    // Draws the cells; `shape` is the cursor shape (0 hidden, 1 normal, 2 insert).
    virtual void show(const Image& cells, int cursorColumn, int cursorRow, int shape) = 0;
    // Waits for a key and gives its 16-bit value.
    virtual uint16_t readKey() = 0;
    virtual void beep() = 0;
    virtual void pause(int milliseconds) = 0;
};

// The tests' back end: keys come from a queue; reading past its end throws
// KeysExhausted, so a dialogue that waits for more than the script gives
// ends the test instead of hanging it.
class HeadlessBackend : public Backend {
public:
    struct KeysExhausted {};

    explicit HeadlessBackend(bool colour = true) : colour_(colour) {}
    bool colour() const override { return colour_; }
    void show(const Image& cells, int cursorColumn, int cursorRow, int shape) override;
    uint16_t readKey() override;
    void beep() override { ++beeps_; }
    void pause(int milliseconds) override { paused_ += milliseconds; }

    void push(uint16_t key) { keys_.push_back(key); }
    // Each character of `text` as its key.
    void type(const std::string& text);
    size_t pending() const { return keys_.size(); }
    int beeps() const { return beeps_; }
    int pausedMilliseconds() const { return paused_; }
    int shows() const { return shows_; }
    int cursorShape() const { return shape_; }

private:
    bool colour_;
    std::deque<uint16_t> keys_;
    int beeps_ = 0;
    int paused_ = 0;
    int shows_ = 0;
    int shape_ = 1;
};

class Screen {
public:
    // Pre: `backend` outlives the screen.
    explicit Screen(Backend& backend);

    // Allocates the print buffer.  Every other operation done before it does
    // it itself and warns on the console.
    void initialise();
    void release();
    bool initialised() const { return initialised_; }

    // Colour from the back end, unless `forceMono`.
    void detectColour(bool forceMono = false);
    bool colour() const { return colour_; }
    uint8_t mapAttribute(uint8_t attribute) const;
    // Half blocks without the bright bit become blanks, then every attribute
    // is mapped; nothing on a colour display.
    void monochrome(Image& image) const;
    void monochromeScreen();

    // Raw access to the video memory at byte offsets.
    void showBytes(const uint8_t* source, int offset, size_t count);
    void saveBytes(uint8_t* destination, int offset, size_t count);
    void showImage(const Image& image) { showBytes(image.data(), 0, kImageSize); }
    Image saveImage();
    uint8_t readByte(int offset);
    void writeByte(int offset, uint8_t value);
    void fillCells(int offset, uint8_t character, uint8_t attribute, size_t count);
    void clearImage(Image& image, uint8_t attribute) const;
    void clearScreen(uint8_t attribute);

    // A rectangle of `sheet` (of the screen itself when null) shown with its
    // top-left cell at (column, row), with or without a shadow; the window
    // origin becomes (column, row).
    void explode(const Image* sheet, int x1, int y1, int x2, int y2, int column, int row, bool shadow);
    void setOrigin(int column, int row);
    int originColumn() const { return originColumn_; }
    int originRow() const { return originRow_; }

    // The console's text window (inclusive, absolute cells).
    void setTextWindow(int left, int top, int right, int bottom);
    struct Window {
        int left, top, right, bottom;
    };
    Window textWindow() const { return {left_, top_, right_, bottom_}; }
    void setAttribute(uint8_t attribute) { attribute_ = attribute; }
    uint8_t attribute() const { return attribute_; }
    void gotoXY(int column, int row);
    int cursorColumn() const { return cursorColumn_; }
    int cursorRow() const { return cursorRow_; }

#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    void printAt(int column, int row, const char* format, ...);
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    void printInWindow(int column, int row, const char* format, ...);
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void print(const char* format, ...);
    void vprint(const char* format, va_list args);
    // Writes bytes through the console as they are (no formatting).
    void write(const std::string& bytes);
    void put(uint8_t c);

    void setCursorShape(int shape);
    int cursorShape() const { return shape_; }
    void restoreCursor() { setCursorShape(1); }
    // Start and end scan lines of a shape on this display.
    std::pair<int, int> cursorLines(int shape) const;

    uint16_t readKey();
    void beep();
    void pause(int milliseconds);
    uint16_t lastKey() const { return lastKey_; }
    void setLastKey(uint16_t key) { lastKey_ = key; }

    // Hands the cells to the back end.
    void refresh();

    // Rows of the screen as text (CP437 bytes as they are) and attributes as
    // two hex digits a cell, for tests.
    std::string rowText(int row) const;
    std::string rowText(int row, int column, int width) const;
    uint8_t attributeAt(int column, int row) const { return cells_[CellOffset(column, row) + 1]; }
    uint8_t characterAt(int column, int row) const { return cells_[CellOffset(column, row)]; }
    const Image& cells() const { return cells_; }

private:
    void ensure();
    void newLine();
    void scrollWindow();
    void escape(uint8_t c);

    Backend& backend_;
    Image cells_{};
    bool initialised_ = false;
    bool colour_ = true;
    std::vector<char> printBuffer_;
    int originColumn_ = 0, originRow_ = 0;
    int left_ = 0, top_ = 0, right_ = kColumns - 1, bottom_ = kRows - 1;
    int cursorColumn_ = 0, cursorRow_ = 0;
    uint8_t attribute_ = 7;
    int shape_ = 1;
    uint16_t lastKey_ = 0;
    // ANSI sequence being read: 0 none, 1 after ESC, 2 inside "ESC [".
    int escapeState_ = 0;
    std::string escapeParameters_;
};

// What every way out of the installer does to the screen: cursor to column 0
// of row 24, the normal cursor, attribute 7 and a carriage return.  The
// screen is not cleared.
void ExitScreen(Screen& screen);

}  // namespace tidings::support
