// Single-byte code pages as Unicode: the high halves (0x80-0xFF) of the
// pages RTF documents name with \ansicpg or \pc/\pca, and the whole of
// code page 437 with the glyphs a PC screen shows for the control codes.
#pragma once

#include <cstdint>
#include <optional>

namespace dos {

// The 128 characters of bytes 0x80-0xFF in a code page, or nullptr for a
// code page this build does not carry (1252, 850 and 437 are carried).
// Bytes a page leaves undefined map to U+FFFD.
const char16_t* CodePageHighHalf(int codePage);

// A code page 437 byte as the PC screen shows it: the control codes 1-31
// and 127 are their glyphs (U+263A, U+25BA...), 0 is a blank.
char32_t Cp437ToUnicode(uint8_t character);
// The byte for a code point, nothing for one that is not in the code page
// (the blank stands for both 0 and 32; it gives 32).
std::optional<uint8_t> UnicodeToCp437(char32_t code);

}  // namespace dos
