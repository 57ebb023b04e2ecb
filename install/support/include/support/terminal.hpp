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

#include <cstdio>
#include <string_view>

namespace tidings::support {

class TerminalBackend : public Backend {
public:
    TerminalBackend();
    // On the terminal `term` describes (its terminfo entry), drawing into
    // `out` and reading keys from `in`.
    TerminalBackend(const char* term, std::FILE* out, std::FILE* in);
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
    void setUp();
    void draw();
    uint16_t readSequence();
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

// The key an escape sequence stands for, given the bytes after its ESC
// ("[1~", "OH", "[1;5A" ...): every common form of the keys a PC keyboard
// has, a modifier ignored; 0 for a sequence of no such key.
uint16_t KeyFromSequence(std::string_view sequence);

}  // namespace tidings::support
