#pragma once

namespace richtext {

// The 128 characters of bytes 0x80-0xFF in a code page, or nullptr for a
// code page this build does not carry (1252, 850 and 437 are carried).
const char16_t* CodePageHighHalf(int code_page);

}  // namespace richtext
