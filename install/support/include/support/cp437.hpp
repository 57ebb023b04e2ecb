// The characters of the PC's code page 437 as Unicode code points: what the
// terminal back end shows for a cell, and what the sheet converter reads
// back.  The control codes 1-31 and 127 are their glyphs (►, ◄, ↑, ↓...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tidings::support {

char32_t Cp437ToUnicode(uint8_t character);
// The byte for a code point, nothing for one that is not in the code page
// (the blank stands for both 0 and 32; it gives 32).
std::optional<uint8_t> UnicodeToCp437(char32_t code);
// UTF-8 of one code point.
std::string Utf8(char32_t code);

}  // namespace tidings::support
