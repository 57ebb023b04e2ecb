// Input fields on the text screen: the edit field, the choice field built on
// it, and the character filters the installer's prompts use.
#pragma once

#include <support/screen.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tidings::support {

enum FieldFlags : unsigned {
    kFieldChoice = 1,    // no cursor, no editing keys; the filter changes the text
    kFieldUpper = 2,     // typed letters become upper case
    kFieldInWindow = 4,  // column and row are relative to the window origin
    kFieldLeaveKeys = 8, // Tab, Shift+Tab, Up and Down accept, and Left/Right at the ends
};

// Offered each key that is no editing key, with the text as it is now
// (padded to the field's width).  True: the key is inserted.  A filter may
// also change the text itself (the choice field does) and return false.
using FieldFilter = std::function<bool(uint16_t key, std::string& text)>;

// Edits `text` in a field of `width` columns (at most width - 1 characters).
// 1 when accepted (trailing blanks dropped), 0 on Esc (the text as it was).
// The key that ended the field is the screen's last key.
int EditField(Screen& screen, int column, int row, int width, std::string& text, const FieldFilter& filter,
              unsigned flags);

// A field whose text steps through `choices`; its width is the longest + 1.
int ChoiceField(Screen& screen, int column, int row, std::string& text, const std::vector<std::string>& choices,
                unsigned flags);

// "y" gives "Yes", "n" gives "No", any other key switches between them;
// for an edit field in choice mode.
bool YesNoFilter(uint16_t key, std::string& text);
// Characters valid in a DOS file name.
bool FileNameFilter(uint16_t key, std::string& text);
// The same, and one full stop while the text holds none.
bool FileNameDotFilter(uint16_t key, std::string& text);
// The source and destination prompts: file-name characters, the colon, the
// backslash and one full stop.
bool PathFilter(uint16_t key, std::string& text);

}  // namespace tidings::support
