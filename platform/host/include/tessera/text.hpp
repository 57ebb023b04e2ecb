// Small text helpers the host's front ends share.
#pragma once

#include <dos/letter_case.hpp>
#include <textblock/format.hpp>

#include <cctype>
#include <string>
#include <string_view>

namespace tessera {

// printf into a string of whatever length the text needs.
using tidings::Format;

// The text without the blanks at either end.
inline std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

// The text with every letter in upper case (keywords, names compared
// without regard to case).
using dos::Upper;

// The text without white space (blanks, tabs, line ends) at either end:
// for lines read from files that an operator edits.
inline std::string TrimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace tessera
