// Text in a single-byte code page, converted to and from UTF-8 and between
// code pages.  A board keeps its texts in one code page; every door that a
// text leaves or enters by converts here, so that one stored byte means one
// letter whoever reads it.  Bytes below 0x80 are ASCII in every carried
// page and pass unchanged, controls included: these functions convert text,
// and framing (line ends, markers, escape sequences) rides through them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The code pages a board may keep its texts in (1252, 850, 437).
bool TextCodePageCarried(int codePage);

// The character a byte stands for; nothing for a byte the page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D of 1252).
// Pre: TextCodePageCarried(codePage).
std::optional<char32_t> CodePageCharacter(unsigned char byte, int codePage);
// The byte for a character; nothing when the page lacks it.
std::optional<unsigned char> CodePageByte(char32_t character, int codePage);

// What a conversion replaced with "?": characters the target lacks, bytes
// the source page leaves undefined, bytes that are not well-formed UTF-8.
struct Replaced {
    size_t count = 0;
};

std::string CodePageToUtf8(std::string_view text, int codePage, Replaced* replaced = nullptr);
std::string Utf8ToCodePage(std::string_view utf8, int codePage, Replaced* replaced = nullptr);
std::string RecodeCodePage(std::string_view text, int from, int to, Replaced* replaced = nullptr);

// Whether every byte of the text is a character of the page.
bool ValidInCodePage(std::string_view text, int codePage);
// Whether the text is well-formed UTF-8 with at least one character of
// two bytes or more: what a text stored by an older build, which kept a
// UTF-8 terminal's bytes as they came, looks like.
bool LooksLikeUtf8(std::string_view text);

// The first well-formed UTF-8 character of `s`: its length and code point;
// 0 when the bytes there are not one (a stray continuation byte, an
// overlong form, a surrogate, a character cut short).
size_t Utf8Decode(std::string_view s, char32_t& cp);
void Utf8Append(std::string& out, char32_t cp);

}  // namespace dos
