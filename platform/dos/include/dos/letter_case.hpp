// Upper case for DOS names and keywords, which compare without regard to
// case.  Only the ASCII letters change: a byte above 127 is a CP437 or
// UTF-8 byte whose case the C locale cannot know.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace dos {

inline char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Upper(c);
    return out;
}

}  // namespace dos
