// The caller's side of a terminal line, after telnet: line endings made
// uniform, a line editor with echo, and module output turned into what a
// terminal shows.  Pure state machines: no I/O, no host state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessera {

// Terminals end a line with CR LF, CR NUL, a lone CR or a lone LF.  The
// normalizer turns each into one CR (state carries across packets) and
// drops NUL; every other byte passes.
class InputNormalizer {
public:
    std::string operator()(std::string_view bytes);

private:
    bool afterCr_ = false;
};

// Edits one line at a time.  Printable bytes (and bytes of 0x80 and above)
// are kept and echoed; backspace and delete take the last character back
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

    std::string line_;
    size_t limit_;
    bool hidden_ = false;
    bool belled_ = false;
    int escape_ = 0;  // 0 none, 1 after ESC, 2 inside CSI, 3 after ESC O
};

// Module output to terminal output: every CR, LF and CR LF becomes CR LF.
class OutputTranslator {
public:
    void operator()(std::string_view text, std::string& out);

private:
    bool afterCr_ = false;
};

}  // namespace tessera
