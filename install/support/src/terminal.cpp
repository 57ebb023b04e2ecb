/*
 * Draws the installer's 80 x 25 colour text screen on a curses terminal and turns curses input
 * into the installer's own key codes. show() keeps the picture and the cursor in the object and
 * hands over to draw(), so readKey() can paint them again when the window changes size. A flag
 * shared by the whole process says whether curses is running. The destructor, the exit hook and
 * the signal handler end in Restore(), which acts on that flag once.
 */
#include <support/terminal.hpp>

#include <support/cp437.hpp>

#include <curses.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace tidings::support {
namespace {

bool g_active = false;

// The PC's colour numbers as the terminal's.
constexpr short kColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// The terminal is put back first. Then the default action is set and the signal raised again, so
// the process still ends by that signal and its parent can see which one it was.
void OnSignal(int signal) {
    TerminalBackend::Restore();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void OnExit() { TerminalBackend::Restore(); }

}  // namespace

// The flag is needed because curses key codes and typed characters share numbers: KEY_UP is 259,
// which is also the character U+0103.
uint16_t TerminalKey(int code, bool function) {
    if (function) {
        switch (code) {
        case KEY_UP: return key::kUp;
        case KEY_DOWN: return key::kDown;
        case KEY_LEFT: return key::kLeft;
        case KEY_RIGHT: return key::kRight;
        case KEY_HOME: return key::kHome;
        case KEY_END: return key::kEnd;
        case KEY_PPAGE: return key::kPgUp;
        case KEY_NPAGE: return key::kPgDn;
        case KEY_IC: return key::kIns;
        case KEY_DC: return key::kDel;
        case KEY_BTAB: return key::kShiftTab;
        case KEY_ENTER: return key::kEnter;
        case KEY_BACKSPACE: return key::kBackspace;
        default: return 0;
        }
    }
    switch (code) {
    case '\n':
    case '\r': return key::kEnter;
    case 127:
    case 8: return key::kBackspace;
    case '\t': return key::kTab;
    case 27: return key::kEsc;
    default: break;
    }
    if (code > 0 && code < 128) return static_cast<uint16_t>(code);
    // A character beyond ASCII is typed as its code page byte, when it has one.
    if (code >= 128) {
        auto byte = UnicodeToCp437(static_cast<char32_t>(code));
        if (byte) return *byte;
    }
    return 0;
}

TerminalBackend::TerminalBackend() {
    // Curses takes the character encoding from the locale, so this must come before initscr().
    std::setlocale(LC_ALL, "");
    initscr();
    g_active = true;
    std::atexit(OnExit);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT}) std::signal(s, OnSignal);
    // In raw mode Ctrl-C arrives as the character 3 instead of raising SIGINT.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
        start_color();
        colour_ = true;
        brightColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
        const int foregrounds = brightColours_ ? 16 : 8;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < foregrounds; ++fg) {
                // draw() must work out the same number: attribute 0x1E with 16 foregrounds is 1 *
                // 16 + 14 = 30. Pair 0 belongs to curses and is left alone.
                int pair = bg * foregrounds + fg;
                if (pair == 0 || pair >= COLOR_PAIRS) continue;
                short f = static_cast<short>(kColour[fg & 7] + (fg & 8));
                init_pair(static_cast<short>(pair), f, kColour[bg]);
            }
    }
    blink_ = (termattrs() & A_BLINK) != 0;
}

TerminalBackend::~TerminalBackend() { Restore(); }

void TerminalBackend::Restore() {
    if (!g_active) return;
    // Cleared before endwin(), so a later call from another way out returns at once.
    g_active = false;
    curs_set(1);
    endwin();
}

bool TerminalBackend::fits() const { return COLS >= kColumns && LINES >= kRows; }
int TerminalBackend::columns() const { return COLS; }
int TerminalBackend::rows() const { return LINES; }

void TerminalBackend::show(const Image& cells, int cursorColumn, int cursorRow, int shape) {
    last_ = cells;
    cursorColumn_ = cursorColumn;
    cursorRow_ = cursorRow;
    shape_ = shape;
    shown_ = true;
    draw();
}

void TerminalBackend::draw() {
    if (!g_active) return;
    if (!fits()) {
        erase();
        mvaddstr(0, 0, "The installer needs a screen of 80 x 25.");
        refresh();
        return;
    }
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            uint8_t c = last_[CellOffset(x, y)], a = last_[CellOffset(x, y) + 1];
            wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(c)), 0};
            attr_t attributes = A_NORMAL;
            short pair = 0;
            const int fg = a & 15, bg = (a >> 4) & 7;
            if (colour_) {
                int foregrounds = brightColours_ ? 16 : 8;
                pair = static_cast<short>(bg * foregrounds + (brightColours_ ? fg : fg & 7));
                // With eight colours the bright half of the palette is shown as bold.
                if (!brightColours_ && (fg & 8)) attributes |= A_BOLD;
            } else {
                if (bg == 7) attributes |= A_REVERSE;
                if (fg & 8) attributes |= A_BOLD;
                // Black on black is hidden text. Without colours it would become readable, so a
                // blank is drawn; 0x08 counts as hidden too.
                if ((fg & 7) == 0 && bg == 0) text[0] = L' ';
            }
            if (a & 0x80) attributes |= blink_ ? A_BLINK : A_UNDERLINE;
            cchar_t cell;
            setcchar(&cell, text, attributes, pair, nullptr);
            mvadd_wch(y, x, &cell);
        }
    }
    curs_set(shape_ == 0 ? 0 : shape_ == 2 ? 2 : 1);
    move(cursorRow_, cursorColumn_ < kColumns ? cursorColumn_ : kColumns - 1);
    refresh();
}

uint16_t TerminalBackend::readKey() {
    for (;;) {
        wint_t code = 0;
        int kind = get_wch(&code);
        if (kind == ERR) continue;
        if (kind == KEY_CODE_YES && code == KEY_RESIZE) {
            // clear() makes the next refresh repaint the whole window, since its old contents may
            // no longer match.
            clear();
            if (shown_) draw();
            continue;
        }
        uint16_t k = TerminalKey(static_cast<int>(code), kind == KEY_CODE_YES);
        // A key that maps to nothing is dropped, as the BIOS would never report it.
        if (k) return k;
    }
}

void TerminalBackend::beep() {
    // The leading :: picks the curses function; without it the method would call itself.
    if (g_active) ::beep();
}

void TerminalBackend::pause(int milliseconds) {
    if (g_active) {
        refresh();
        napms(milliseconds);
    }
}

}  // namespace tidings::support
