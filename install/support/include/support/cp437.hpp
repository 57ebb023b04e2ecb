// The characters of the PC's code page 437 as Unicode code points: what the
// terminal back end shows for a cell, and what the sheet converter reads
// back.  The table itself is the DOS layer's, shared with the RTF reader.
#pragma once

#include <dos/code_pages.hpp>

#include <string>

namespace tidings::support {

using dos::Cp437ToUnicode;
using dos::UnicodeToCp437;

// UTF-8 of one code point.
std::string Utf8(char32_t code);

}  // namespace tidings::support
