// The terminal back end of the text screen, on ncursesw: cells shown as the
// Unicode characters of their code page 437 bytes in the 16 colours (bold
// for the bright ones where the terminal has only 8), blink where the
// terminal has it and underline where it has not, the cursor shapes through
// the terminal's cursor visibility, and the terminal's keys turned into the
// 16-bit key values of the screen.
//
// One terminal back end at a time.  Whatever way the program ends (return,
// exit, a fatal signal), the terminal is given back in its own state:
// the destructor, an exit handler and the signal handlers all restore it.
#pragma once

#include <support/screen.hpp>

namespace tidings::support {

class TerminalBackend : public Backend {
public:
    TerminalBackend();
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    // False when the terminal is smaller than 80 x 25.
    bool fits() const;
    int columns() const;
    int rows() const;

    bool colour() const override { return colour_; }
    void show(const Image& cells, int cursorColumn, int cursorRow, int shape) override;
    uint16_t readKey() override;
    void beep() override;
    void pause(int milliseconds) override;

    // Gives the terminal back now (later calls do nothing).
    static void Restore();

private:
    void draw();
    bool colour_ = false;
    bool brightColours_ = false;
    bool blink_ = false;
    Image last_{};
    int cursorColumn_ = 0, cursorRow_ = 0, shape_ = 1;
    bool shown_ = false;
};

// Maps a key the terminal reported (a character, or an ncurses KEY_ code
// with `function` set) to the screen's 16-bit value; 0 for a key that maps
// to nothing.
uint16_t TerminalKey(int code, bool function);

}  // namespace tidings::support
