/*
 * Shows a text file page by page in a window and scrolls by keys, without reading the whole file
 * at the start. NotesText keeps the offset of the lines found so far and extends that index when a
 * line further on is asked for; earlier lines are read again by offset. The viewer holds just the
 * number of its top line and asks for lines one at a time, so a missing line is what tells it that
 * the text has ended.
 */
#include <flow/release_notes.hpp>

#include <algorithm>
#include <cstring>

namespace tidings::flow {
namespace {

using support::Screen;

constexpr int kFirstRow = 1, kTextRows = 23, kLeft = 2, kRight = 78;
// 78 - 2 + 1 = 77 columns, both edges included.
constexpr int kWidth = kRight - kLeft + 1;
constexpr uint8_t kTextAttribute = 0x1E;  // yellow on blue
constexpr size_t kIndexStep = 100;

void Strip(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

}  // namespace

NotesText::~NotesText() {
    if (file_) std::fclose(file_);
}

// Reads from the current file position up to a line feed, which stays in the text, or up to
// kLineWidth bytes. A longer line thus comes as several pieces, and each counts as a line of its
// own. False means that nothing was left to read.
bool NotesText::readLine(std::string& text) {
    text.clear();
    int c;
    while (text.size() < kLineWidth && (c = std::fgetc(file_)) != EOF) {
        text.push_back(static_cast<char>(c));
        if (c == '\n') return true;
    }
    if (text.empty()) return false;
    // A full piece: its line feed (or CR LF) belongs to it, not to an empty
    // line after it.
    if (text.size() == kLineWidth) {
        int d = std::fgetc(file_);
        if (d == '\r') {
            int e = std::fgetc(file_);
            if (e == '\n') return true;
            // C guarantees just one pushed back character, so the one after the CR goes back and
            // the CR itself joins the piece, where Strip takes it off later.
            if (e != EOF) std::ungetc(e, file_);
            text.push_back('\r');
            return true;
        }
        if (d != '\n' && d != EOF) std::ungetc(d, file_);
    }
    return true;
}

// 0x1A is Ctrl-Z, the DOS end of text mark. It ends the text as the first byte of a line or as the
// last one before the line end.
bool NotesText::EndsText(const std::string& stripped, const std::string& raw) {
    return (!raw.empty() && raw.front() == 0x1A) || (!stripped.empty() && stripped.back() == 0x1A);
}

// offsets_[i] is where line i begins and next_ where the first line not yet indexed begins. A
// request beyond the index reads on from next_ until line n is known or the text ends; nullopt
// means there is no such line.
std::optional<std::string> NotesText::line(long n) {
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) >= offsets_.size() && !atEnd_) {
        // Reading an older line again may have moved the file position, so the scan goes back to
        // where it stopped.
        if (std::fseek(file_, static_cast<long>(next_), SEEK_SET) != 0) atEnd_ = true;
        buffered_ = -1;
        std::string raw;
        while (!atEnd_ && static_cast<size_t>(n) >= offsets_.size()) {
            uint64_t at = next_;
            if (!readLine(raw)) {
                atEnd_ = true;
                break;
            }
            std::string stripped = raw;
            Strip(stripped);
            // The line carrying the mark is not indexed, so neither it nor what follows is shown.
            if (EndsText(stripped, raw)) {
                atEnd_ = true;
                break;
            }
            if (offsets_.size() == offsets_.capacity()) offsets_.reserve(offsets_.size() + kIndexStep);
            offsets_.push_back(at);
            next_ = static_cast<uint64_t>(std::ftell(file_));
            // The last line read is normally the one asked for, so keeping it spares a second
            // read.
            buffered_ = static_cast<long>(offsets_.size()) - 1;
            buffer_ = stripped;
        }
    }
    if (static_cast<size_t>(n) >= offsets_.size()) return std::nullopt;
    if (buffered_ != n) {
        buffer_.clear();
        if (std::fseek(file_, static_cast<long>(offsets_[static_cast<size_t>(n)]), SEEK_SET) == 0) {
            std::string raw;
            if (readLine(raw)) buffer_ = raw;  // an unreadable line is taken as empty
        }
        Strip(buffer_);
        buffered_ = n;
    }
    return buffer_;
}

long NotesText::count() {
    while (!atEnd_) line(indexed() + 1000);
    return indexed();
}

namespace {

void ShowRow(Screen& screen, NotesText& notes, int row, long n) {
    auto text = notes.line(n);
    std::string cells = text ? *text : std::string();
    if (cells.size() > static_cast<size_t>(kWidth)) cells.resize(kWidth);
    // Blanks fill the row, so a short or missing line wipes out what stood there.
    cells.resize(kWidth, ' ');
    screen.setAttribute(kTextAttribute);
    screen.printAt(kLeft, row, "%s", cells.c_str());
}

void ShowPage(Screen& screen, NotesText& notes, long top) {
    for (int r = 0; r < kTextRows; ++r) ShowRow(screen, notes, kFirstRow + r, top + r);
}

}  // namespace

void ShowReleaseNotes(Screen& screen, const support::Sheets& sheets, const std::string& path) {
    if (path.empty()) return;
    // Binary mode keeps byte offsets exact and leaves CR and Ctrl-Z for the reader to handle.
    // NotesText closes the file on return.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return;
    NotesText notes(file);
    sheets.open(screen, support::box::kReleaseNotes);
    screen.setCursorShape(0);
    long top = 0;
    ShowPage(screen, notes, top);
    for (;;) {
        screen.refresh();
        uint16_t k = screen.readKey();
        namespace key = support::key;
        // Moving a page is moving a line 22 times, so that a page keeps one
        // line of the page before on the screen.
        int steps = 0;
        switch (k) {
            case key::kEsc:
                return;
            case key::kHome:
                top = 0;
                ShowPage(screen, notes, top);
                break;
            case key::kEnd:
                top = std::max(0L, notes.count() - kTextRows);
                ShowPage(screen, notes, top);
                break;
            case key::kUp: steps = -1; break;
            case key::kDown: steps = 1; break;
            case key::kPgUp: steps = -22; break;
            case key::kPgDn: steps = 22; break;
            default: break;
        }
        long moved = top;
        // Stops at the top, because line -1 does not exist.
        for (; steps < 0 && notes.line(moved - 1); ++steps) --moved;
        // Moves on only while there is a line just below the window, so a text of 23 lines or
        // fewer does not scroll.
        for (; steps > 0 && notes.line(moved + kTextRows); --steps) ++moved;
        if (moved != top) {
            top = moved;
            ShowPage(screen, notes, top);
        }
    }
}

}  // namespace tidings::flow
