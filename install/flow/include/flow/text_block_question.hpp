// The text-block update question: how the board's existing text blocks of
// the distribution's language are to be updated, UPDATE ALL or UPDATE NEW,
// with the extra warning for a RIP language.  ESC leaves the run with
// status 1 (throws Leave).  The screen under the question is put back.
#pragma once

#include <support/screen.hpp>
#include <support/sheets.hpp>

#include <string>
#include <vector>

namespace tidings::flow {

// The update-all language: `language` for UPDATE ALL, "" for UPDATE NEW.
std::string AskTextBlockUpdate(support::Screen& screen, const support::Sheets& sheets, const std::string& language);

// A pick list of `rows` rows at (column, row), each item padded or cut to
// `width`; the highlighted item black on light grey, the others in
// `attribute`.  Up, Down, PgUp, PgDn, typed prefixes; Enter gives the
// index, ESC -1.  With more items than rows it scrolls and shows "(more)"
// centred under it while items remain below.
int PickList(support::Screen& screen, int column, int row, int width, int rows,
             const std::vector<std::string>& items, uint8_t attribute, int current = 0);

// Whether the destination's VAVIVA.CFG configures `language`: a line
// "LNG=" whose value begins with it (without regard to case).
bool LanguageConfigured(const std::string& configFolder, const std::string& language);

}  // namespace tidings::flow
