// Where a board's stored text meets a terminal.  Everything the board keeps
// is in its one code page (TextCodePage=); a caller's terminal speaks UTF-8
// or CP437.  Each direction converts here and nowhere else.
#pragma once

#include <tessera/terminal.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera {

// The board's code page: 1252 until the server sets the board's own.
int BoardCodePage();
void SetBoardCodePage(int codePage);

// Stored text as the caller's terminal shows it.  A byte the code page
// leaves undefined, or a character a CP437 terminal lacks, shows as "?".
std::string ToTerminal(std::string_view stored, Charset charset);
// What a caller typed (an edited line), as it is stored.  A character the
// code page lacks becomes "?"; `replaced` counts them.
std::string FromTerminal(std::string_view typed, Charset charset, size_t* replaced);

// Lines longer than `width` broken at their last blank before it (a word
// longer than a line is broken where the line ends), so that no line is
// cut by the right edge of a screen.  Line ends (CR, LF, CR LF) stay.
// Pre: single-byte text (one byte, one column).
std::string WrapLines(std::string_view text, size_t width);

}  // namespace tessera
