// The caller's side of a terminal line, after telnet: line endings made
// uniform, a line editor with echo, and module output turned into what a
// terminal shows.  Pure state machines: no I/O, no host state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessera {

// What a caller's terminal takes bytes of 0x80 and above for.  A CP437
// terminal shows every one of them as a character; a UTF-8 terminal may
// take U+0080..U+009F (or a stray byte) for a control, such as CSI.
enum class Charset { Utf8, Cp437 };

// Text that one user wrote (a topic, an article, a page, a mail, a user ID,
// a file name), made fit for another user's terminal: printable characters,
// CR, LF and tab pass; every other control goes, and an escape or control
// sequence goes whole (CSI, OSC up to its end, DCS, APC, PM, SOS), so that
// nobody clears another's screen, sets his window title or writes to his
// clipboard.  UTF-8: C1 characters go, and a byte that is not part of a
// well-formed character becomes U+FFFD.  CP437: 0x80..0xFF pass.
std::string ShownText(std::string_view text, Charset charset);

// Terminals end a line with CR LF, CR NUL, a lone CR or a lone LF.  The
// normalizer turns each into one CR (state carries across packets) and
// drops NUL; every other byte passes.
class InputNormalizer {
public:
    std::string operator()(std::string_view bytes);

private:
    bool afterCr_ = false;
};

// Edits one line at a time.  Printable bytes (and, for a CP437 terminal,
// bytes of 0x80 and above; for UTF-8, well-formed characters other than the
// C1 controls) are kept and echoed; backspace and delete take the last character back
// (a whole UTF-8 sequence), Ctrl-U the line, Ctrl-W the last word; escape
// sequences (cursor keys) and other control bytes are dropped, so a line
// holds no control byte at all.  A line longer than the limit keeps its
// first `limit` bytes and rings the bell for the rest.
class LineEditor {
public:
    explicit LineEditor(size_t limit = 511) : limit_(limit) {}

    // Hidden: nothing is echoed (passwords).  The line end still is.
    void SetHidden(bool hidden) { hidden_ = hidden; }
    bool hidden() const { return hidden_; }
    void SetLimit(size_t limit) { limit_ = limit; }
    void SetCharset(Charset charset) { charset_ = charset; }
    // Word wrap (0: none): a character that would take the line past this
    // many columns ends it at its last blank, as if he had pressed ENTER
    // there; the word he is typing stays as the start of the next line
    // (wrapped() says so, and Redraw() shows it again after the next
    // prompt).  A word as long as the line is broken where the line ends.
    void SetWrap(size_t columns) { wrap_ = columns; }
    bool wrapped() const { return wrapped_; }

    // Pre: `bytes` went through an InputNormalizer (a line ends with CR).
    // Consumes bytes up to and including the first line end and appends to
    // `echo` what the caller should see.  Returns the line when it ended;
    // `bytes` then holds the rest, for the caller to feed once it has acted
    // on the line (the next line may be a password).
    std::optional<std::string> Feed(std::string_view& bytes, std::string& echo);

    const std::string& partial() const { return line_; }
    void Clear();
    // The echo that shows the partial line again, after other output.
    std::string Redraw() const;

private:
    void EraseLast(std::string& echo);
    // Keeps a UTF-8 character once it is whole and allowed.
    void TakeUtf8(unsigned char c, std::string& echo);
    void Keep(std::string_view bytes, std::string& echo);
    size_t Columns(std::string_view text) const;
    // Pre: keeping `bytes` takes the line past the wrap.  Ends the line at
    // its last blank; the word after it and `bytes` start the next.
    void Wrap(std::string_view bytes, std::string& echo);

    std::string line_;
    Charset charset_ = Charset::Utf8;
    std::string pending_;  // a UTF-8 character begun, not yet whole
    size_t needed_ = 0;    // its continuation bytes still to come
    size_t limit_;
    bool hidden_ = false;
    bool belled_ = false;
    size_t wrap_ = 0;
    bool wrapped_ = false;          // the last line ended by the wrap
    std::optional<std::string> done_;  // a line the wrap ended, not yet handed out
    int escape_ = 0;  // 0 none, 1 after ESC, 2 inside CSI, 3 after ESC O
};

// Module output to terminal output: every CR, LF and CR LF becomes CR LF.
class OutputTranslator {
public:
    void operator()(std::string_view text, std::string& out);

private:
    bool afterCr_ = false;
};

// Pages terminal output (CR LF line ends) by the caller's screen length:
// after a screenful less one line since his last input it shows the "more"
// prompt and holds the rest until he answers with one key: ENTER, blank or
// C goes on for another screen, N goes on without stopping until his next
// line, S (Q, X) drops what is held up to the prompt that followed the long
// text (a line left unfinished), which he still has to answer, and keeps
// what came after it.
class Pager {
public:
    // 0 lines: no paging.  The prompt has no line end of its own.
    void Configure(int lines, std::string prompt);
    int lines() const { return lines_; }

    // Appends to `out` what may go to the terminal now.
    void Write(std::string_view text, std::string& out);
    bool waiting() const { return waiting_; }
    size_t held() const { return held_.size(); }
    // Pre: waiting().  The caller's key; appends what goes out now.
    void Answer(char key, std::string& out);
    // The caller is through with what was shown: a line of his, or a prompt
    // he sits at.  Counting starts again; an answered N ends.
    void Rest();

private:
    void Release(std::string& out);

    int lines_ = 0;
    std::string prompt_;
    int counted_ = 0;
    bool waiting_ = false;
    bool nonStop_ = false;
    std::string held_;
    size_t keepFrom_ = std::string::npos;    // where the held prompt begins, when known
    size_t promptFrom_ = std::string::npos;  // the last short unfinished piece held
};

}  // namespace tessera
