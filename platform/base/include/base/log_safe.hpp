// Text as a log line may carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline std::string LogSafe(std::string_view text) {
    // Log lines carry what callers typed (user IDs, request names): no byte
    // of it may move the operator's cursor, change his terminal or start a
    // line that looks like the board's own.  UTF-8 stays readable; control
    // characters, C1 controls and bytes that are not UTF-8 show as \xNN.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) escape(c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool whole = length && i + length <= text.size();
        uint32_t code = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (size_t k = 1; whole && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) whole = false;
            code = (code << 6) | (next & 0x3f);
        }
        if (whole && length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) whole = false;
        if (whole && length == 4 && (code < 0x10000 || code > 0x10ffff)) whole = false;
        if (whole && code >= 0x80 && code <= 0x9f) whole = false;
        if (!whole) {
            escape(c);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace base
