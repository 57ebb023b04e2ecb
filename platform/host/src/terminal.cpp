#include <tessera/terminal.hpp>

namespace tessera {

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
    belled_ = false;
    escape_ = 0;
}

std::string LineEditor::Redraw() const { return hidden_ ? std::string() : line_; }

void LineEditor::EraseLast(std::string& echo) {
    if (line_.empty()) return;
    // A UTF-8 character goes as a whole: continuation bytes, then its lead.
    size_t n = line_.size();
    while (n > 1 && (static_cast<unsigned char>(line_[n - 1]) & 0xC0) == 0x80) --n;
    line_.erase(n - 1);
    if (!hidden_) echo += "\b \b";
}

std::optional<std::string> LineEditor::Feed(std::string_view& bytes, std::string& echo) {
    while (!bytes.empty()) {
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
        if (line_.size() >= limit_) {
            if (!belled_) echo += '\a';
            belled_ = true;
            continue;
        }
        line_ += static_cast<char>(c);
        if (!hidden_) echo += static_cast<char>(c);
    }
    return std::nullopt;
}

void OutputTranslator::operator()(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') {
            if (!afterCr_) out += "\r\n";
            afterCr_ = false;
            continue;
        }
        afterCr_ = ch == '\r';
        if (afterCr_) {
            out += "\r\n";
            continue;
        }
        out += ch;
    }
}

}  // namespace tessera
