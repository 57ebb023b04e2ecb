/*
 * Asks whether the text blocks of a language are all to be updated or just the new ones, and tells
 * whether a language is configured. The question is a two line pick list; for a RIP language the
 * choice of new ones only is followed by a warning, and answering No there leads back to the list.
 * The answer is the language name for updating all and an empty string otherwise, which is the
 * form the text merge takes. Screens are saved before a box is opened and put back afterwards,
 * while Esc at the list leaves by throwing Leave.
 */
#include <flow/text_block_question.hpp>

#include <flow/leave.hpp>

#include <support/fields.hpp>
#include <support/files.hpp>

#include <textblock/languages.hpp>

#include <algorithm>
#include <cctype>

namespace tidings::flow {
namespace {

using support::Screen;
namespace key = support::key;

constexpr uint8_t kOnCyan = 0x3F;        // white on cyan
constexpr uint8_t kHighlight = 0x70;     // black on light grey
constexpr uint8_t kLanguageColour = 0x1E;  // yellow on blue
constexpr uint8_t kWarningText = 0x1F;   // white on blue

// Pads with blanks or cuts to exactly the width, so that a printed row also wipes what was there
// before.
std::string Fit(std::string text, int width) {
    text.resize(static_cast<size_t>(width), ' ');
    return text;
}

// The item's text from its first non-blank character.
std::string Trimmed(const std::string& item) {
    size_t first = item.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : item.substr(first);
}

// Index of the first item that begins with the prefix once its leading blanks are skipped, or -1.
int Match(const std::vector<std::string>& items, const std::string& prefix) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (support::BeginsWith(Trimmed(items[i]), prefix)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// Returns the index of the chosen item, or -1 on Esc or for an empty list. Arrow and page keys
// move the bar, typed characters search by prefix. A list longer than its window uses one more row
// below it for the "(more)" mark, so the caller must leave that row free.
int PickList(Screen& screen, int column, int row, int width, int rows, const std::vector<std::string>& items,
             uint8_t attribute, int current) {
    if (items.empty()) return -1;
    const int count = static_cast<int>(items.size());
    int top = 0;
    std::string typed;
    screen.setCursorShape(0);
    for (;;) {
        current = std::clamp(current, 0, count - 1);
        // Scrolls just far enough to bring the bar into view: with 5 rows, top 0 and current 7,
        // top becomes 7 - 5 + 1 = 3.
        if (current < top) top = current;
        if (current >= top + rows) top = current - rows + 1;
        for (int r = 0; r < rows; ++r) {
            int i = top + r;
            screen.setAttribute(i == current ? kHighlight : attribute);
            screen.printAt(column, row + r, "%s", Fit(i < count ? items[static_cast<size_t>(i)] : "", width).c_str());
        }
        if (count > rows) {
            // At the end of the list the text is empty but still printed, which erases the earlier
            // mark.
            std::string more = top + rows < count ? "(more)" : "";
            int pad = (width - static_cast<int>(more.size())) / 2;
            screen.setAttribute(attribute);
            screen.printAt(column, row + rows, "%s", Fit(std::string(static_cast<size_t>(pad), ' ') + more, width).c_str());
        }
        screen.refresh();
        uint16_t k = screen.readKey();
        switch (k) {
            case key::kEsc: return -1;
            case key::kEnter: return current;
            // Moving by key drops the typed prefix, so the next character starts a new search.
            case key::kUp: if (current > 0) --current; typed.clear(); break;
            case key::kDown: if (current < count - 1) ++current; typed.clear(); break;
            case key::kPgUp: current = std::max(0, current - rows); typed.clear(); break;
            case key::kPgDn: current = std::min(count - 1, current + rows); typed.clear(); break;
            default:
                // Codes from 0x20 to 0xFF count as characters; other keys not handled above are
                // ignored.
                if (k >= 0x20 && k < 0x100) {
                    typed.push_back(static_cast<char>(k));
                    int found = Match(items, typed);
                    if (found < 0) {
                        // A character that matches nothing begins the prefix anew.
                        typed.assign(1, static_cast<char>(k));
                        found = Match(items, typed);
                    }
                    // With the items "English" and "French", typing E, n, F finds nothing for
                    // "EnF" but then finds "French" for "F". When that fails as well, the prefix
                    // is emptied and the bar stays.
                    if (found >= 0) current = found;
                    else typed.clear();
                }
                break;
        }
    }
}

namespace {

// The RIP warning over the whole screen; true when the operator answers
// Yes (UPDATE NEW stands).
bool RipWarningAccepted(Screen& screen, const support::Sheets& sheets, const std::string& language) {
    support::Image under = screen.saveImage();
    sheets.open(screen, support::box::kRipWarning);
    const int length = static_cast<int>(language.size());
    struct Piece {
        int column, row;
        const char* after;
    };
    const Piece pieces[] = {
        {33, 4, "is a RIP language, by"},
        {60, 5, ""},
        {53, 16, "text"},
        {18, 21, "text blocks included with this version?"},
    };
    for (const Piece& p : pieces) {
        // The language name is laid over blanks in the sheet, in its own colour; the text after it
        // is printed separately because its column depends on the name's length. "Spanish/RIP" has
        // 11 characters, so at column 33 its text begins at 33 + 11 + 1 = 45.
        screen.setAttribute(kLanguageColour);
        screen.printAt(p.column, p.row, "%s", language.c_str());
        if (*p.after) {
            screen.setAttribute(kWarningText);
            screen.printAt(p.column + length + 1, p.row, "%s", p.after);
        }
    }
    // The blank makes the field text as long as "Yes".
    std::string answer = "No ";
    // The sentence begins at column 18 + length + 1 and has 39 characters, so one blank after it
    // the field stands at 59 + length.
    int accepted = support::EditField(screen, 59 + length, 21, 4, answer, support::YesNoFilter, support::kFieldChoice);
    // Leaving the field without accepting it counts as No.
    bool yes = accepted && support::SameText(answer, "Yes");
    // After Yes the warning stays, as the caller then restores the screen from before its own
    // question.
    if (!yes) screen.showImage(under);
    return yes;
}

}  // namespace

std::string AskTextBlockUpdate(Screen& screen, const support::Sheets& sheets, const std::string& language) {
    support::Image saved = screen.saveImage();
    sheets.open(screen, support::box::kTextBlockQuestion);
    screen.setAttribute(kOnCyan);
    screen.printAt(23, 5, "%s text blocks?", language.c_str());
    screen.printAt(9, 8, "%s text blocks with the latest versions", language.c_str());
    screen.printAt(54, 12, "%s", language.c_str());
    screen.printAt(53, 14, "%s", language.c_str());
    const std::vector<std::string> items = {
        " UPDATE ALL - update all " + language + " text blocks ",
        " UPDATE NEW - update new " + language + " text blocks only ",
    };
    std::string result;
    int current = 0;
    for (;;) {
        int chosen = PickList(screen, 11, 19, 56, 2, items, kOnCyan, current);
        if (chosen < 0) throw Leave{kExitEscape};
        // Keeps the bar on the last choice when the list comes up again after the warning.
        current = chosen;
        if (chosen == 0) {
            result = language;
            break;
        }
        // The result is still empty here, which stands for updating new blocks only.
        if (!support::EndsWith(language, "/RIP")) break;
        // The warning restores the question itself when it is answered No.
        if (RipWarningAccepted(screen, sheets, language)) break;
    }
    screen.showImage(saved);
    screen.refresh();
    return result;
}

// True when an "LNG=" line of the configuration file has a value that begins with the language;
// more text may follow the name. A file that cannot be opened and an empty language both give
// false.
bool LanguageConfigured(const std::string& configFolder, const std::string& language) {
    if (language.empty()) return false;
    LineScanner scanner(configFolder);
    if (scanner.open("VAVIVA.CFG") <= 0) return false;
    bool found = false;
    while (!found && scanner.next() != LineScanner::kDone) {
        if (scanner.state() == LineScanner::kLine && scanner.match("LNG=") &&
            support::BeginsWith(scanner.value(), language))
            found = true;
    }
    scanner.close();
    return found;
}

}  // namespace tidings::flow
