// The board's texts are single bytes of Windows-1252, the client's own code
// page; the windows hold Unicode.  Every text crossing the link converts
// here.  The failure marker of a text request (the character of code 236)
// is byte 236 of the page, so it keeps its meaning both ways.
#pragma once

#include <QString>

#include <string>

namespace tidings_link {

// A character the page lacks becomes "?".  U+0081, U+008D, U+008F, U+0090
// and U+009D stand for the bytes the page leaves undefined, so that such a
// byte read from the board goes back as it came.
std::string ToBoardText(const QString& text);
QString FromBoardText(const std::string& bytes);

}  // namespace tidings_link
