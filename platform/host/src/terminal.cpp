#include <dos/code_page_text.hpp>
#include <tessera/terminal.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tessera {
namespace {

// The length of the well-formed UTF-8 character of two bytes or more at
// the start of `s` and its code point; 0 for a plain ASCII byte and when
// the bytes there are not one.
size_t Utf8Character(std::string_view s, uint32_t& cp) {
    if (s.empty() || static_cast<unsigned char>(s[0]) < 0x80) return 0;
    char32_t c = 0;
    size_t n = dos::Utf8Decode(s, c);
    cp = c;
    return n;
}

bool IsC1(uint32_t cp) { return cp >= 0x80 && cp <= 0x9F; }

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

enum class Sequence { None, Csi, String };

// The sequence that a C1 control (or ESC and its second byte) opens.
Sequence Opened(uint32_t c1) {
    switch (c1) {
    case 0x9B: return Sequence::Csi;
    case 0x90: case 0x98: case 0x9D: case 0x9E: case 0x9F: return Sequence::String;
    default: return Sequence::None;
    }
}

}  // namespace

std::string ShownText(std::string_view text, Charset charset) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const bool utf8 = charset == Charset::Utf8;
    // Pre: the introducer of `kind` has just been read.  Skips the rest of
    // the sequence; a line break ends a string early, since what follows is
    // shown as plain text anyway once its introducer is gone.
    auto skip = [&](Sequence kind) {
        if (kind == Sequence::Csi) {
            while (i < text.size()) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c >= 0x20 && c <= 0x3F) { ++i; continue; }
                if (c >= 0x40 && c <= 0x7E) ++i;  // the final byte
                return;
            }
            return;
        }
        while (i < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\r' || c == '\n') return;
            if (c == 0x07 || c == 0x18 || c == 0x1A) { ++i; return; }
            if (c == 0x1B) {
                ++i;
                if (i < text.size() && text[i] == '\\') ++i;
                return;
            }
            uint32_t cp = 0;
            size_t n = utf8 ? Utf8Character(text.substr(i), cp) : 0;
            if (n && cp == 0x9C) { i += n; return; }
            i += n ? n : 1;
        }
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            // Plain text goes across a run at a time, not a byte at a time.
            size_t end = i + 1;
            while (end < text.size()) {
                unsigned char d = static_cast<unsigned char>(text[end]);
                if (!(d == '\r' || d == '\n' || d == '\t' || (d >= 0x20 && d < 0x7F))) break;
                ++end;
            }
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        if (c == 0x1B) {
            ++i;
            if (i >= text.size()) break;
            unsigned char next = static_cast<unsigned char>(text[i]);
            if (next == '[') { ++i; skip(Sequence::Csi); }
            else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') { ++i; skip(Sequence::String); }
            else if (next >= 0x20 && next <= 0x7E) {
                // Intermediates, then the final byte.
                while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
                if (i < text.size() && text[i] >= 0x30 && text[i] <= 0x7E) ++i;
            }
            continue;
        }
        if (c < 0x80) {  // C0 controls and DEL
            ++i;
            continue;
        }
        if (!utf8) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = Utf8Character(text.substr(i), cp);
        if (!n) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (IsC1(cp)) {
            i += n;
            skip(Opened(cp));
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string InputNormalizer::operator()(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (afterCr_) {
            afterCr_ = false;
            if (c == '\n' || c == '\0') continue;
        }
        if (c == '\r' || c == '\n') {
            out += '\r';
            afterCr_ = c == '\r';
            continue;
        }
        if (c == '\0') continue;
        out += ch;
    }
    return out;
}

void LineEditor::Clear() {
    line_.clear();
    done_.reset();
    wrapped_ = false;
    pending_.clear();
    needed_ = 0;
    belled_ = false;
    escape_ = 0;
}

std::string LineEditor::Redraw() const { return hidden_ ? std::string() : line_; }

void LineEditor::EraseLast(std::string& echo) {
    if (line_.empty()) return;
    // A UTF-8 character goes as a whole: continuation bytes, then its lead;
    // a CP437 character is one byte.
    size_t n = line_.size();
    while (charset_ == Charset::Utf8 && n > 1 && (static_cast<unsigned char>(line_[n - 1]) & 0xC0) == 0x80) --n;
    line_.erase(n - 1);
    if (!hidden_) echo += "\b \b";
}

std::optional<std::string> LineEditor::Feed(std::string_view& bytes, std::string& echo) {
    wrapped_ = false;
    while (!bytes.empty()) {
        if (done_) break;
        unsigned char c = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : c == 'O' ? 3 : 0;
            continue;
        }
        if (escape_ == 2) {
            // Parameters and intermediates until the final byte.
            if (c >= 0x40 && c <= 0x7e) escape_ = 0;
            else if (c < 0x20 || c > 0x3f) escape_ = 0;  // not a sequence after all
            continue;
        }
        if (escape_ == 3) {
            escape_ = 0;
            continue;
        }
        if (c >= 0x80 && charset_ == Charset::Utf8) {
            TakeUtf8(c, echo);
            continue;
        }
        if (needed_) {  // a character cut short by a control or ASCII byte
            pending_.clear();
            needed_ = 0;
        }
        switch (c) {
        case '\r': {
            std::string done;
            done.swap(line_);
            belled_ = false;
            echo += "\r\n";
            return done;
        }
        case 0x08:
        case 0x7f:
            EraseLast(echo);
            continue;
        case 0x15:  // Ctrl-U
            while (!line_.empty()) EraseLast(echo);
            continue;
        case 0x17:  // Ctrl-W
            while (!line_.empty() && line_.back() == ' ') EraseLast(echo);
            while (!line_.empty() && line_.back() != ' ') EraseLast(echo);
            continue;
        case 0x1b:
            escape_ = 1;
            continue;
        case '\t':
            c = ' ';
            break;
        default:
            if (c < 0x20) continue;
        }
        char one = static_cast<char>(c);
        Keep(std::string_view(&one, 1), echo);
    }
    if (done_) {
        std::string line = std::move(*done_);
        done_.reset();
        wrapped_ = true;
        return line;
    }
    return std::nullopt;
}

size_t LineEditor::Columns(std::string_view text) const {
    if (charset_ == Charset::Cp437) return text.size();
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void LineEditor::Wrap(std::string_view bytes, std::string& echo) {
    size_t blank = line_.rfind(' ');
    std::string carried;
    if (blank != std::string::npos && line_.find_first_not_of(' ') < blank) {
        carried = line_.substr(blank + 1);
        size_t end = line_.find_last_not_of(' ', blank);
        line_.erase(end + 1);
    }
    if (!hidden_) {
        for (size_t n = Columns(carried); n > 0; --n) echo += "\b \b";
        echo += "\r\n";
    }
    carried += bytes;
    done_ = std::move(line_);
    line_ = std::move(carried);
    belled_ = false;
}

void LineEditor::Keep(std::string_view bytes, std::string& echo) {
    if (done_) return;
    if (wrap_ && Columns(line_) + 1 > wrap_) {
        if (bytes == " ") {  // a blank at the edge ends the line where it is
            size_t end = line_.find_last_not_of(' ');
            line_.erase(end == std::string::npos ? 0 : end + 1);
            done_ = std::move(line_);
            line_.clear();
            if (!hidden_) echo += "\r\n";
        } else {
            Wrap(bytes, echo);
        }
        return;
    }
    if (line_.size() + bytes.size() > limit_) {
        if (!belled_) echo += '\a';
        belled_ = true;
        return;
    }
    line_ += bytes;
    if (!hidden_) echo += bytes;
}

void LineEditor::TakeUtf8(unsigned char c, std::string& echo) {
    if (needed_ == 0) {
        pending_.assign(1, static_cast<char>(c));
        needed_ = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (!needed_) pending_.clear();  // a stray byte, or an 8-bit control
        return;
    }
    pending_ += static_cast<char>(c);
    if (--needed_) return;
    uint32_t cp = 0;
    std::string whole;
    whole.swap(pending_);
    // Well formed and no C1 control: only then is it a character.
    if (Utf8Character(whole, cp) == whole.size() && !IsC1(cp)) Keep(whole, echo);
}

void OutputTranslator::operator()(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        if (end > i) {
            out.append(text.data() + i, end - i);
            afterCr_ = false;
        }
        if (end == text.size()) break;
        if (text[end] == '\n') {
            if (!afterCr_) out += "\r\n";
            afterCr_ = false;
        } else {
            out += "\r\n";
            afterCr_ = true;
        }
        i = end + 1;
    }
}

namespace {
constexpr long kPromptLines = 3;
}  // namespace

void Pager::Configure(int lines, std::string prompt) {
    // A prompt already shown still waits for its answer.
    lines_ = lines > 2 ? lines : 0;
    prompt_ = std::move(prompt);
}

void Pager::Write(std::string_view text, std::string& out) {
    if (waiting_) {
        // An unfinished line that more text follows was a prompt: S keeps
        // it and what came after it (a page, a notice).
        if (!held_.empty() && held_.back() != '\n' && keepFrom_ == std::string::npos) {
            size_t end = held_.rfind('\n');
            keepFrom_ = promptFrom_ != std::string::npos ? promptFrom_ : end == std::string::npos ? 0 : end + 1;
        }
        size_t start = held_.size();
        held_.append(text);
        if (keepFrom_ == std::string::npos) {
            // A short piece that ends unfinished is a whole prompt (its
            // article line and all), not only its last line.
            bool prompt = !text.empty() && text.back() != '\n' &&
                          std::count(text.begin(), text.end(), '\n') <= kPromptLines;
            promptFrom_ = prompt ? start : std::string::npos;
        }
        return;
    }
    if (!lines_ || nonStop_) {
        out.append(text);
        return;
    }
    size_t i = 0;
    while (i < text.size()) {
        if (counted_ >= lines_ - 1) {
            // A screenful is out and more is to come: the last line is the prompt's.
            held_.append(text.substr(i));
            waiting_ = true;
            out += prompt_;
            return;
        }
        size_t end = text.find('\n', i);
        if (end == std::string_view::npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, end + 1 - i));
        ++counted_;
        i = end + 1;
    }
}

void Pager::Answer(char key, std::string& out) {
    if (!waiting_) return;
    waiting_ = false;
    counted_ = 0;
    out += '\r';
    out.append(prompt_.size(), ' ');
    out += '\r';
    char k = static_cast<char>(toupper(static_cast<unsigned char>(key)));
    if (k == 'S' || k == 'Q' || k == 'X') {
        size_t end = held_.rfind('\n');
        size_t keep = keepFrom_ != std::string::npos     ? keepFrom_
                      : promptFrom_ != std::string::npos ? promptFrom_
                      : end == std::string::npos         ? 0
                                                         : end + 1;
        held_.erase(0, keep);
    } else if (k == 'N') {
        nonStop_ = true;
    }
    keepFrom_ = promptFrom_ = std::string::npos;
    Release(out);
}

void Pager::Release(std::string& out) {
    std::string held;
    held.swap(held_);
    Write(held, out);
}

void Pager::Rest() {
    if (waiting_) return;
    counted_ = 0;
    nonStop_ = false;
}

}  // namespace tessera
