// Terminal keys as the screen's 16-bit values: the mapping of what ncurses
// reports, and every common form of each key fed as bytes through the
// terminal back end, under the descriptions of the usual terminals.
#include <support/terminal.hpp>

#include <curses.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace tidings::support;

TEST(TerminalKeys, MapToBiosValues) {
    struct Case {
        int code;
        bool function;
        uint16_t value;
    } cases[] = {
        {KEY_UP, true, key::kUp},       {KEY_DOWN, true, key::kDown},     {KEY_LEFT, true, key::kLeft},
        {KEY_RIGHT, true, key::kRight}, {KEY_HOME, true, key::kHome},     {KEY_END, true, key::kEnd},
        {KEY_PPAGE, true, key::kPgUp},  {KEY_NPAGE, true, key::kPgDn},    {KEY_IC, true, key::kIns},
        {KEY_DC, true, key::kDel},      {KEY_BTAB, true, key::kShiftTab}, {KEY_ENTER, true, key::kEnter},
        {KEY_BACKSPACE, true, key::kBackspace},
        {KEY_F(1), true, key::kF1},     {KEY_F(10), true, 0x4400},        {KEY_F(12), true, key::kF12},
        {'\r', false, key::kEnter},     {'\n', false, key::kEnter},       {127, false, key::kBackspace},
        {'\t', false, key::kTab},       {27, false, key::kEsc},           {'a', false, 'a'},
        {0x00E9, false, 0x82},          // é is a code page 437 character
        {0x20AC, false, 0},             // the euro sign is not: nothing
        {KEY_F(20), true, 0},           // a key the BIOS values have no place for
        {KEY_MOUSE, true, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalKey(c.code, c.function), c.value) << c.code;
}

// The back end on a terminal description of `term`, reading what the test
// writes into a pipe.
class FedTerminal {
public:
    explicit FedTerminal(const char* term) {
        if (pipe(fds_) != 0) throw std::runtime_error("pipe");
        in_ = fdopen(fds_[0], "r");
        out_ = std::fopen("/dev/null", "w");
        backend_ = std::make_unique<TerminalBackend>(term, out_, in_);
    }
    ~FedTerminal() {
        backend_.reset();
        std::fclose(in_);
        close(fds_[1]);
        std::fclose(out_);
    }
    void Feed(const std::string& bytes) {
        if (write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("write");
    }
    // The key `bytes` make.  A Ctrl+A follows them, so that a form that is
    // dropped shows as that key instead of a wait for ever.
    uint16_t Key(const std::string& bytes) {
        Feed(bytes + "\x01");
        uint16_t value = backend_->readKey();
        if (value != 1 && backend_->readKey() != 1) ADD_FAILURE() << "the bytes made more than one key";
        return value;
    }
    uint16_t Next() { return backend_->readKey(); }

private:
    int fds_[2] = {-1, -1};
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    std::unique_ptr<TerminalBackend> backend_;
};

TEST(TerminalKeys, EveryCommonFormOfEveryKeyUnderEveryUsualTerminal) {
    struct Form {
        const char* bytes;
        uint16_t value;
    } forms[] = {
        // Cursor keys: normal and application mode, with a modifier.
        {"\033[A", key::kUp}, {"\033OA", key::kUp}, {"\033[1;5A", key::kUp},
        {"\033[B", key::kDown}, {"\033OB", key::kDown},
        {"\033[C", key::kRight}, {"\033OC", key::kRight}, {"\033[1;2C", key::kRight},
        {"\033[D", key::kLeft}, {"\033OD", key::kLeft},
        // Home and End: tmux, screen, the console, PuTTY; rxvt; xterm; xterm
        // in application mode; with a modifier.
        {"\033[1~", key::kHome}, {"\033[7~", key::kHome}, {"\033[H", key::kHome}, {"\033OH", key::kHome},
        {"\033[1;5H", key::kHome},
        {"\033[4~", key::kEnd}, {"\033[8~", key::kEnd}, {"\033[F", key::kEnd}, {"\033OF", key::kEnd},
        {"\033[1;5F", key::kEnd},
        {"\033[5~", key::kPgUp}, {"\033[6~", key::kPgDn}, {"\033[5;5~", key::kPgUp},
        {"\033[2~", key::kIns}, {"\033[3~", key::kDel},
        {"\033[Z", key::kShiftTab},
        // F-keys: xterm, vt220 and PuTTY, the Linux console.
        {"\033OP", key::kF1}, {"\033OS", 0x3E00}, {"\033[11~", key::kF1}, {"\033[14~", 0x3E00},
        {"\033[[A", key::kF1}, {"\033[[E", 0x3F00}, {"\033[15~", 0x3F00}, {"\033[21~", 0x4400},
        {"\033[24~", key::kF12},
        // The keypad in application mode: its digits, signs and Enter.
        {"\033Op", '0'}, {"\033Oy", '9'}, {"\033On", '.'}, {"\033Ok", '+'}, {"\033Om", '-'},
        {"\033Oj", '*'}, {"\033Oo", '/'}, {"\033OM", key::kEnter},
        // Plain keys.
        {"\r", key::kEnter}, {"\177", key::kBackspace}, {"\b", key::kBackspace}, {"\t", key::kTab},
        {"a", 'a'},
    };
    for (const char* term : {"xterm", "xterm-256color", "screen", "tmux-256color", "linux", "vt220", "rxvt"}) {
        SCOPED_TRACE(term);
        FedTerminal terminal(term);
        for (const Form& f : forms) {
            std::string shown;
            for (const char* p = f.bytes; *p; ++p) shown += *p == '\033' ? std::string("ESC") : std::string(1, *p);
            EXPECT_EQ(terminal.Key(f.bytes), f.value) << shown;
        }
        // A key no place is kept for is passed over, never taken for ESC.
        EXPECT_EQ(terminal.Key("\033[99~\033[?62c\033Ozx"), 'x');
        // A lone ESC is ESC, once the time for a sequence has passed; ESC
        // and a character typed after it are both keys.
        terminal.Feed("\033");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(terminal.Next(), key::kEsc);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
        EXPECT_EQ(terminal.Key("\033"), key::kEsc);
    }
}

}  // namespace
