// A text as a JSON string, for tslink's --json output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tslink {

// Pre: `text` is UTF-8, or with `bytes` the board's bytes as they are, each
// byte of 0x80 and above then written as \u00XX.
inline std::string JsonText(std::string_view text, bool bytes) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f || (bytes && c > 0x7f)) {
                char buffer[8];
                snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace tslink
