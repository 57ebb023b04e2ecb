/*
 * Runs one-line input fields on the text screen. EditField owns the key loop: it handles leaving
 * and cursor keys itself and passes other keys to a filter, which may accept the character or
 * rewrite the buffer and refuse it. ChoiceField is EditField with a filter that swaps whole
 * choices in, and YesNoFilter works the same way for Yes and No. The file name and path filters
 * only judge a character and leave the text alone.
 */
#include <support/fields.hpp>

#include <algorithm>
#include <cctype>

namespace tidings::support {
namespace {

size_t TrimmedLength(const std::string& text) {
    size_t n = text.size();
    while (n && text[n - 1] == ' ') --n;
    return n;
}

// The mask keeps a negative char within the range tolower accepts.
int Lower(int c) { return std::tolower(c & 0xFF); }

}  // namespace

// Returns 1 when the text is taken and 0 on Esc. `width` is one more than the visible cells: a
// width of 9 edits 8 characters, and the buffer's ninth place stays a spare blank.
int EditField(Screen& screen, int column, int row, int width, std::string& text, const FieldFilter& filter,
              unsigned flags) {
    if (flags & kFieldInWindow) {
        column += screen.originColumn();
        row += screen.originRow();
    }
    column = std::clamp(column, 0, kColumns - 1);
    row = std::clamp(row, 0, kRows - 1);
    // A field never reaches past the screen's right edge.
    width = std::clamp(width, 2, kColumns - column + 1);
    const size_t room = static_cast<size_t>(width - 1);
    const bool choice = flags & kFieldChoice;

    // The first cell's attribute stands for the whole field and is painted back over it at the
    // end.
    const uint8_t remembered = screen.attributeAt(column, row);
    const std::string original = text;
    const int shapeBefore = screen.cursorShape();
    std::string buffer = text.substr(0, room);
    buffer.resize(static_cast<size_t>(width), ' ');
    size_t pos = TrimmedLength(buffer.substr(0, room));
    bool insert = false;

    auto draw = [&](uint8_t attribute) {
        for (size_t i = 0; i < room; ++i)
            screen.fillCells(CellOffset(column + static_cast<int>(i), row), static_cast<uint8_t>(buffer[i]), attribute,
                             1);
    };
    const uint8_t fieldAttribute = screen.colour() ? 15 : 112;
    screen.setCursorShape(choice ? 0 : 1);

    // Taking the text strips its trailing blanks; Esc gives back the original unchanged, including
    // a part too long to be shown.
    auto finish = [&](int result) {
        if (result) {
            buffer.resize(room);
            buffer.resize(TrimmedLength(buffer));
            text = buffer;
        } else {
            text = original;
            buffer = original.substr(0, room);
            buffer.resize(static_cast<size_t>(width), ' ');
        }
        draw(remembered);
        screen.setCursorShape(shapeBefore);
        return result;
    };

    for (;;) {
        draw(fieldAttribute);
        screen.gotoXY(column + static_cast<int>(pos), row);
        uint16_t k = screen.readKey();
        const bool leave = flags & kFieldLeaveKeys;
        switch (k) {
        case key::kEnter: return finish(1);
        case key::kEsc: return finish(0);
        case key::kTab:
        case key::kShiftTab:
        case key::kUp:
        case key::kDown:
            if (leave) return finish(1);
            continue;
        case key::kLeft:
            if (pos == 0 || choice) {
                if (leave) return finish(1);
            } else {
                --pos;
            }
            continue;
        case key::kRight:
            // The cursor stops on the last cell here, and a further Right leaves the field if the
            // flag allows it.
            if (!choice && pos + 1 < room) {
                ++pos;  // the character under the cursor typed again
            } else if (leave) {
                return finish(1);
            }
            continue;
        default: break;
        }
        if (!choice) {
            switch (k) {
            case key::kHome: pos = 0; continue;
            case key::kEnd: pos = TrimmedLength(buffer.substr(0, room)); continue;
            case key::kBackspace:
                if (pos > 0) {
                    --pos;
                    // Erasing and adding a blank keeps the buffer at its fixed length, which draw
                    // indexes without checking.
                    buffer.erase(pos, 1);
                    buffer.push_back(' ');
                }
                continue;
            case key::kDel:
                if (pos < room) {
                    buffer.erase(pos, 1);
                    buffer.push_back(' ');
                }
                continue;
            case key::kIns:
                insert = !insert;
                screen.setCursorShape(insert ? 2 : 1);
                continue;
            default: break;
            }
        }
        // A refusal keeps what the filter did to the buffer, so it is padded or cut to length
        // again. With no filter set, typed characters are refused.
        if (!filter || !filter(k, buffer)) {
            buffer.resize(static_cast<size_t>(width), ' ');
            continue;
        }
        if (choice || k == 0 || k > 255) continue;
        char c = static_cast<char>(k);
        if (flags & kFieldUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (insert) {
            // A full field refuses an insertion rather than push its last character out.
            if (pos >= room || TrimmedLength(buffer.substr(0, room)) >= room) continue;
            buffer.insert(pos, 1, c);
            buffer.resize(static_cast<size_t>(width));
        } else {
            if (pos >= room) continue;
            buffer[pos] = c;
        }
        ++pos;
    }
}

int ChoiceField(Screen& screen, int column, int row, std::string& text, const std::vector<std::string>& choices,
                unsigned flags) {
    size_t longest = 0;
    for (auto& c : choices) longest = std::max(longest, c.size());
    // One extra place for EditField's spare blank, so the longest choice fits exactly.
    const int width = static_cast<int>(longest) + 1;
    // Refuses in every case, since the new choice is already in the buffer. A letter picks the
    // first choice that begins with it, so of two with the same initial typing reaches just the
    // first.
    auto filter = [&](uint16_t k, std::string& buffer) {
        if (choices.empty()) return false;
        size_t pick = choices.size();
        if (k > 0 && k < 256)
            for (size_t i = 0; i < choices.size() && pick == choices.size(); ++i)
                if (!choices[i].empty() && Lower(choices[i][0]) == Lower(k)) pick = i;
        if (pick == choices.size()) {
            std::string now = buffer.substr(0, TrimmedLength(buffer));
            size_t current = choices.size();
            for (size_t i = 0; i < choices.size(); ++i)
                if (choices[i].size() == now.size() &&
                    std::equal(now.begin(), now.end(), choices[i].begin(),
                               [](char a, char b) { return Lower(a) == Lower(b); }))
                    current = i;
            pick = current == choices.size() || current + 1 == choices.size() ? 0 : current + 1;
        }
        buffer = choices[pick];
        return false;
    };
    return EditField(screen, column, row, width, text, filter, flags | kFieldChoice);
}

// Y and N set the answer, other keys flip it; an empty text counts as No.
bool YesNoFilter(uint16_t k, std::string& text) {
    bool yes = Lower(text.empty() ? 'n' : text[0]) == 'y';
    if (k == 'y' || k == 'Y') yes = true;
    else if (k == 'n' || k == 'N') yes = false;
    else yes = !yes;
    std::string padded = yes ? "Yes" : "No";
    // Padded to the old length so that "No" leaves nothing of "Yes" behind.
    padded.resize(std::max(text.size(), padded.size()), ' ');
    text = padded;
    return false;
}

bool FileNameFilter(uint16_t k, std::string&) {
    if (k < 32 || k > 255) return false;
    switch (k) {
    case 34: case 43: case 44: case 46: case 47: case 124: return false;
    default: break;
    }
    if (k >= 58 && k <= 62) return false;
    if (k >= 91 && k <= 93) return false;
    return true;
}

// Allows a single dot in the whole text, wherever the cursor stands.
bool FileNameDotFilter(uint16_t k, std::string& text) {
    if (k == '.') return text.find('.') == std::string::npos;
    return FileNameFilter(k, text);
}

// Colons and backslashes pass at any place and in any number, but the one-dot limit covers the
// entire path: after "C:\A.B\" a second dot is refused.
bool PathFilter(uint16_t k, std::string& text) {
    if (k == ':' || k == '\\') return true;
    return FileNameDotFilter(k, text);
}

}  // namespace tidings::support
