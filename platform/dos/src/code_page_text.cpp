#include <dos/code_page_text.hpp>
#include <dos/code_pages.hpp>

#include <unordered_map>

namespace dos {
namespace {

const std::unordered_map<char32_t, unsigned char>& Reverse(int codePage) {
    static const auto build = [](int cp) {
        std::unordered_map<char32_t, unsigned char> m;
        const char16_t* high = CodePageHighHalf(cp);
        for (int b = 0x80; b < 0x100; ++b)
            if (high[b - 0x80] != 0xFFFD) m.emplace(high[b - 0x80], static_cast<unsigned char>(b));
        return m;
    };
    static const auto cp1252 = build(1252), cp850 = build(850), cp437 = build(437);
    return codePage == 850 ? cp850 : codePage == 437 ? cp437 : cp1252;
}

}  // namespace

bool TextCodePageCarried(int codePage) { return codePage == 1252 || codePage == 850 || codePage == 437; }

std::optional<char32_t> CodePageCharacter(unsigned char byte, int codePage) {
    if (byte < 0x80) return byte;
    char16_t c = CodePageHighHalf(codePage)[byte - 0x80];
    if (c == 0xFFFD) return std::nullopt;
    return c;
}

std::optional<unsigned char> CodePageByte(char32_t character, int codePage) {
    if (character < 0x80) return static_cast<unsigned char>(character);
    const auto& m = Reverse(codePage);
    auto it = m.find(character);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

size_t Utf8Decode(std::string_view s, char32_t& cp) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (b(i) < lo || b(i) > hi) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    return n;
}

void Utf8Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string CodePageToUtf8(std::string_view text, int codePage, Replaced* replaced) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size(); ++i) {
        // Most of a board's text is plain ASCII, the same in either form:
        // it goes across a run at a time.
        size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
        if (end > i) {
            out.append(text.data() + i, end - i);
            i = end;
            if (i == text.size()) break;
        }
        char ch = text[i];
        auto c = CodePageCharacter(static_cast<unsigned char>(ch), codePage);
        if (!c) {
            out += '?';
            if (replaced) ++replaced->count;
            continue;
        }
        Utf8Append(out, *c);
    }
    return out;
}

std::string Utf8ToCodePage(std::string_view utf8, int codePage, Replaced* replaced) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        size_t n = Utf8Decode(utf8.substr(i), cp);
        auto b = n ? CodePageByte(cp, codePage) : std::nullopt;
        if (!b) {
            out += '?';
            if (replaced) ++replaced->count;
        } else {
            out += static_cast<char>(*b);
        }
        i += n ? n : 1;
    }
    return out;
}

std::string RecodeCodePage(std::string_view text, int from, int to, Replaced* replaced) {
    if (from == to) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = CodePageCharacter(static_cast<unsigned char>(ch), from);
        auto b = c ? CodePageByte(*c, to) : std::nullopt;
        if (!b) {
            out += '?';
            if (replaced) ++replaced->count;
        } else {
            out += static_cast<char>(*b);
        }
    }
    return out;
}

bool ValidInCodePage(std::string_view text, int codePage) {
    for (char ch : text)
        if (!CodePageCharacter(static_cast<unsigned char>(ch), codePage)) return false;
    return true;
}

bool LooksLikeUtf8(std::string_view text) {
    bool multi = false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        size_t n = Utf8Decode(text.substr(i), cp);
        if (!n) return false;
        multi = multi || n > 1;
        i += n;
    }
    return multi;
}

}  // namespace dos
