#include <support/terminal.hpp>

#include <support/cp437.hpp>

#include <curses.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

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


uint16_t FunctionKey(int n) {
    if (n >= 1 && n <= 10) return static_cast<uint16_t>(key::kF1 + ((n - 1) << 8));
    if (n == 11) return key::kF11;
    if (n == 12) return key::kF12;
    return 0;
}

// Keys beyond the standard ones that the terminal's description names:
// the keypad's, and those with a modifier (kUP5 is Ctrl+Up, kHOM3 Alt+Home
// ...), which are the key itself.
uint16_t ModifiedKey(int code) {
    const char* name = keyname(code);
    if (!name) return 0;
    std::string_view n(name);
    struct Named {
        std::string_view name;
        uint16_t value;
    };
    // The rest of the keypad in application mode, as newer descriptions
    // name it.
    const Named keypad[] = {{"ka2", '8'},   {"kb1", '4'},   {"kb3", '6'},   {"kc2", '2'},
                            {"kpZRO", '0'}, {"kpDOT", '.'}, {"kpADD", '+'}, {"kpSUB", '-'},
                            {"kpMUL", '*'}, {"kpDIV", '/'}, {"kpCMA", ','}, {"kpEQL", '='}};
    for (const Named& m : keypad)
        if (n == m.name) return m.value;
    while (!n.empty() && n.back() >= '0' && n.back() <= '9') n.remove_suffix(1);
    const Named names[] = {{"kUP", key::kUp},   {"kDN", key::kDown},  {"kLFT", key::kLeft}, {"kRIT", key::kRight},
                 {"kHOM", key::kHome}, {"kEND", key::kEnd}, {"kPRV", key::kPgUp}, {"kNXT", key::kPgDn},
                 {"kIC", key::kIns},  {"kDC", key::kDel},  {"kcbt", key::kShiftTab}};
    for (const Named& m : names)
        if (n == m.name) return m.value;
    return 0;
}

}  // namespace

uint16_t TerminalKey(int code, bool function) {
    if (function) {
        switch (code) {
        case KEY_UP: case KEY_SR: return key::kUp;
        case KEY_DOWN: case KEY_SF: return key::kDown;
        case KEY_LEFT: case KEY_SLEFT: return key::kLeft;
        case KEY_RIGHT: case KEY_SRIGHT: return key::kRight;
        // Find and Select sit where Home and End are on a vt220's keyboard.
        case KEY_HOME: case KEY_SHOME: case KEY_FIND: return key::kHome;
        case KEY_END: case KEY_SEND: case KEY_SELECT: return key::kEnd;
        case KEY_PPAGE: case KEY_SPREVIOUS: return key::kPgUp;
        case KEY_NPAGE: case KEY_SNEXT: return key::kPgDn;
        case KEY_IC: case KEY_SIC: return key::kIns;
        case KEY_DC: case KEY_SDC: return key::kDel;
        case KEY_BTAB: return key::kShiftTab;
        case KEY_ENTER: return key::kEnter;
        case KEY_BACKSPACE: return key::kBackspace;
        // The keypad's corners and centre in application mode: its digits.
        case KEY_A1: return '7';
        case KEY_A3: return '9';
        case KEY_B2: return '5';
        case KEY_C1: return '1';
        case KEY_C3: return '3';
        default: break;
        }
        if (code >= KEY_F(1) && code <= KEY_F(12)) return FunctionKey(code - KEY_F0);
        if (code > KEY_MAX) return ModifiedKey(code);
        return 0;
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

uint16_t KeyFromSequence(std::string_view s) {
    if (s.size() < 2) return 0;
    const char final = s.back();
    if (s[0] == 'O') {
        // SS3: cursor keys in application mode, F1 to F4, the keypad.
        switch (final) {
        case 'A': return key::kUp;
        case 'B': return key::kDown;
        case 'C': return key::kRight;
        case 'D': return key::kLeft;
        case 'H': return key::kHome;
        case 'F': return key::kEnd;
        case 'P': case 'Q': case 'R': case 'S': return FunctionKey(final - 'P' + 1);
        case 'M': return key::kEnter;
        case 'j': return '*';
        case 'k': return '+';
        case 'l': return ',';
        case 'm': return '-';
        case 'n': return '.';
        case 'o': return '/';
        case 'X': return '=';
        default: break;
        }
        if (final >= 'p' && final <= 'y') return static_cast<uint16_t>('0' + (final - 'p'));
        return 0;
    }
    if (s[0] != '[') return 0;
    // The Linux console's F1 to F5.
    if (s.size() == 3 && s[1] == '[') return final >= 'A' && final <= 'E' ? FunctionKey(final - 'A' + 1) : 0;
    // CSI: parameters, then the final byte; a second parameter is a
    // modifier, which changes nothing here.
    std::string_view parameters = s.substr(1, s.size() - 2);
    int first = 0;
    for (char c : parameters) {
        if (c == ';') break;
        if (c < '0' || c > '9' || first > 99) return 0;  // private replies ("[?62c") too
        first = first * 10 + (c - '0');
    }
    switch (final) {
    case 'A': return key::kUp;
    case 'B': return key::kDown;
    case 'C': return key::kRight;
    case 'D': return key::kLeft;
    case 'H': return key::kHome;
    case 'F': return key::kEnd;
    case 'Z': return key::kShiftTab;
    case 'P': case 'Q': case 'R': case 'S': return parameters.empty() ? 0 : FunctionKey(final - 'P' + 1);
    case '~': break;
    default: return 0;
    }
    switch (first) {
    case 1: case 7: return key::kHome;
    case 2: return key::kIns;
    case 3: return key::kDel;
    case 4: case 8: return key::kEnd;
    case 5: return key::kPgUp;
    case 6: return key::kPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(first - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(first - 11);
    case 23: case 24: return FunctionKey(first - 12);
    default: return 0;
    }
}

namespace {
// How long the bytes of one key may take to arrive after its ESC; an ESC
// alone is ESC only once this has passed.  ESCDELAY, when set, says.
constexpr int kSequenceMilliseconds = 50;
SCREEN* g_screen = nullptr;
}  // namespace

TerminalBackend::TerminalBackend() {
    std::setlocale(LC_ALL, "");
    initscr();
    setUp();
}

TerminalBackend::TerminalBackend(const char* term, std::FILE* out, std::FILE* in) {
    std::setlocale(LC_ALL, "");
    g_screen = newterm(term, out, in);
    if (!g_screen) throw std::runtime_error(std::string("no terminal description for ") + (term ? term : "$TERM"));
    set_term(g_screen);
    setUp();
}

void TerminalBackend::setUp() {
    g_active = true;
    std::atexit(OnExit);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT}) std::signal(s, OnSignal);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    const char* delay = std::getenv("ESCDELAY");
    if (!delay || !*delay) set_escdelay(kSequenceMilliseconds);
    if (has_colors()) {
        start_color();
        colour_ = true;
        brightColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
        const int foregrounds = brightColours_ ? 16 : 8;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < foregrounds; ++fg) {
                int pair = bg * foregrounds + fg;
                if (pair == 0 || pair >= COLOR_PAIRS) continue;
                short f = static_cast<short>(kColour[fg & 7] + (fg & 8));
                init_pair(static_cast<short>(pair), f, kColour[bg]);
            }
    }
    blink_ = (termattrs() & A_BLINK) != 0;
}

TerminalBackend::~TerminalBackend() {
    Restore();
    if (g_screen) {
        delscreen(g_screen);
        g_screen = nullptr;
    }
}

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
            clear();
            if (shown_) draw();
            continue;
        }
        // A sequence the terminal's description does not know comes as its
        // ESC and the bytes after it: read as the key it stands for.
        uint16_t k = kind == OK && code == 27 ? readSequence()
                                              : TerminalKey(static_cast<int>(code), kind == KEY_CODE_YES);
        // A key that maps to nothing is dropped, as the BIOS would never report it.
        if (k) return k;
    }
}

uint16_t TerminalBackend::readSequence() {
    const int wait = get_escdelay();
    auto next = [&](wint_t& c) {
        timeout(wait);
        int kind = get_wch(&c);
        timeout(-1);
        return kind;
    };
    wint_t c = 0;
    int kind = next(c);
    if (kind == ERR) return key::kEsc;
    if (kind == KEY_CODE_YES) return TerminalKey(static_cast<int>(c), true);  // Alt with a key
    if (c != '[' && c != 'O') {
        // ESC, then a character of its own.
        unget_wch(static_cast<wchar_t>(c));
        return key::kEsc;
    }
    std::string sequence(1, static_cast<char>(c));
    // A CSI runs to its final byte (0x40 to 0x7E), an SS3 to the first byte
    // that is not a digit or a semicolon; "[[" is followed by one letter.
    for (;;) {
        if (next(c) != OK || c > 0x7E || sequence.size() > 16) return 0;
        sequence.push_back(static_cast<char>(c));
        if (sequence == "[[") continue;
        if (sequence.size() == 3 && sequence[1] == '[') break;
        const bool parameter = (c >= '0' && c <= '9') || c == ';';
        if (sequence[0] == 'O' && !parameter) break;
        if (sequence[0] == '[' && c >= 0x40) break;
    }
    return KeyFromSequence(sequence);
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
