/*
 * Keeps a text screen in memory as pairs of character and attribute bytes and hands it to a
 * Backend on refresh. Text from the print functions and write passes through put, which acts on
 * control codes, feeds escape sequences to escape and scrolls inside the text window. explode
 * copies a box out of an image and sets the origin that printInWindow counts from. Drawing changes
 * cells_ only, so it shows at the next refresh, which readKey and explode call themselves.
 * detectColour sets colour_, on which the attribute mapping depends.
 */
#include <support/screen.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tidings::support {

void HeadlessBackend::show(const Image&, int, int, int shape) {
    ++shows_;
    shape_ = shape;
}

uint16_t HeadlessBackend::readKey() {
    // A script that runs out of keys ends in an exception instead of waiting for ever.
    if (keys_.empty()) throw KeysExhausted{};
    uint16_t k = keys_.front();
    keys_.pop_front();
    return k;
}

void HeadlessBackend::type(const std::string& text) {
    // The unsigned type keeps codes above 127 from being sign-extended into other key values.
    for (unsigned char c : text) push(c);
}

Screen::Screen(Backend& backend) : backend_(backend) {}

void Screen::initialise() {
    if (initialised_) return;
    initialised_ = true;
    printBuffer_.assign(kPrintBuffer, '\0');
}

void Screen::release() {
    // Swapping with an empty vector gives the memory back, which clear would not. Later drawing
    // goes through ensure and writes its warning.
    std::vector<char>().swap(printBuffer_);
    initialised_ = false;
}

void Screen::ensure() {
    if (initialised_) return;
    // initialise sets the flag before the warning is written, so the ensure inside put returns at
    // once and does not recurse.
    initialise();
    write("WARNING: VIDEO NOT INITIALIZED PROPERLY\n\a");
}

void Screen::detectColour(bool forceMono) {
    ensure();
    colour_ = backend_.colour() && !forceMono;
}

uint8_t Screen::mapAttribute(uint8_t attribute) const {
    if (colour_) return attribute;
    // A white background becomes plain reverse video, 112. Otherwise only the blink bit 0x80 and
    // the bright bit 8 survive, with foreground 7: 0x1E, yellow on blue, gives 0x0F.
    if (((attribute >> 4) & 7) == 7) return 112;
    return static_cast<uint8_t>((attribute & 0x88) | 7);
}

void Screen::monochrome(Image& image) const {
    if (colour_) return;
    for (size_t i = 0; i < kImageSize; i += 2) {
        // The bright bit is tested before the attribute is mapped, since a value such as 0x78
        // becomes 112 and loses it.
        if (!(image[i + 1] & 8) && (image[i] == 220 || image[i] == 223)) image[i] = ' ';
        image[i + 1] = mapAttribute(image[i + 1]);
    }
}

void Screen::monochromeScreen() {
    ensure();
    monochrome(cells_);
}

void Screen::showBytes(const uint8_t* source, int offset, size_t count) {
    ensure();
    if (offset < 0 || static_cast<size_t>(offset) >= kImageSize) return;
    count = std::min(count, kImageSize - static_cast<size_t>(offset));
    std::memcpy(cells_.data() + offset, source, count);
}

void Screen::saveBytes(uint8_t* destination, int offset, size_t count) {
    ensure();
    if (offset < 0 || static_cast<size_t>(offset) >= kImageSize) return;
    // When the count is cut at the end of the screen, the rest of destination is left as it was.
    count = std::min(count, kImageSize - static_cast<size_t>(offset));
    std::memcpy(destination, cells_.data() + offset, count);
}

Image Screen::saveImage() {
    ensure();
    return cells_;
}

uint8_t Screen::readByte(int offset) {
    ensure();
    return offset >= 0 && static_cast<size_t>(offset) < kImageSize ? cells_[static_cast<size_t>(offset)] : 0;
}

void Screen::writeByte(int offset, uint8_t value) {
    ensure();
    if (offset >= 0 && static_cast<size_t>(offset) < kImageSize) cells_[static_cast<size_t>(offset)] = value;
}

void Screen::fillCells(int offset, uint8_t character, uint8_t attribute, size_t count) {
    ensure();
    for (size_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(offset) + 2 * i;
        // A fill stops at the end of the screen, but one that passes the end of a row runs on into
        // the next.
        if (offset < 0 || at + 1 >= kImageSize) break;
        cells_[at] = character;
        cells_[at + 1] = attribute;
    }
}

void Screen::clearImage(Image& image, uint8_t attribute) const {
    uint8_t mapped = mapAttribute(attribute);
    for (size_t i = 0; i < kImageSize; i += 2) {
        image[i] = ' ';
        image[i + 1] = mapped;
    }
}

void Screen::clearScreen(uint8_t attribute) {
    ensure();
    clearImage(cells_, attribute);
}

void Screen::explode(const Image* sheet, int x1, int y1, int x2, int y2, int column, int row, bool shadow) {
    ensure();
    const int w = x2 - x1 + 1, h = y2 - y1 + 1;
    if (w <= 0 || h <= 0) return;
    // Taken first, so that a rectangle of the screen may overlap where it lands.
    const Image source = sheet ? *sheet : cells_;
    auto copy = [&](int sx, int sy, int cw, int ch) {
        for (int y = 0; y < ch; ++y) {
            int fromRow = y1 + sy + y, toRow = row + sy + y;
            if (fromRow < 0 || fromRow >= kRows || toRow < 0 || toRow >= kRows) continue;
            for (int x = 0; x < cw; ++x) {
                int fromColumn = x1 + sx + x, toColumn = column + sx + x;
                if (fromColumn < 0 || fromColumn >= kColumns || toColumn < 0 || toColumn >= kColumns) continue;
                int from = CellOffset(fromColumn, fromRow), to = CellOffset(toColumn, toRow);
                cells_[to] = source[from];
                cells_[to + 1] = source[from + 1];
            }
        }
    };
    // Four quarters around the centre; they overlap by one when a side is odd.
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    // For w = 5, hw is 3, so the left quarters cover columns 0 to 2 and the right ones 2 to 4.
    copy(0, 0, hw, hh);
    copy(w - hw, 0, hw, hh);
    copy(0, h - hh, hw, hh);
    copy(w - hw, h - hh, hw, hh);
    if (shadow) {
        const int right = column + w - 1, below = row + h;
        auto darken = [&](int x, int y) {
            // Only the three foreground bits stay, so shadowed text turns dim on black.
            if (x >= 0 && x < kColumns && y >= 0 && y < kRows) cells_[CellOffset(x, y) + 1] &= 7;
        };
        // The shadow starts two columns in below the box and one row down beside it. The side is
        // two cells wide, or one when only the last screen column is free.
        if (below <= kRows - 1)
            for (int x = column + 2; x <= std::min(right, kColumns - 1); ++x) darken(x, below);
        if (right < kColumns - 1) {
            int width = right == kColumns - 2 ? 1 : 2;
            for (int y = row + 1; y <= std::min(below, kRows - 1); ++y)
                for (int x = right + 1; x <= right + width; ++x) darken(x, y);
        }
    }
    refresh();
    pause(10);
    setOrigin(column, row);
}

void Screen::setOrigin(int column, int row) {
    originColumn_ = column;
    originRow_ = row;
}

void Screen::setTextWindow(int left, int top, int right, int bottom) {
    ensure();
    // left_ and top_ are set first because they are the lower bounds for right_ and bottom_. The
    // window thus holds at least one cell.
    left_ = std::clamp(left, 0, kColumns - 1);
    top_ = std::clamp(top, 0, kRows - 1);
    right_ = std::clamp(right, left_, kColumns - 1);
    bottom_ = std::clamp(bottom, top_, kRows - 1);
    gotoXY(left_, top_);
}

void Screen::gotoXY(int column, int row) {
    ensure();
    // The limits are those of the screen, not of the text window.
    cursorColumn_ = std::clamp(column, 0, kColumns - 1);
    cursorRow_ = std::clamp(row, 0, kRows - 1);
}

void Screen::vprint(const char* format, va_list args) {
    ensure();
    int n = std::vsnprintf(printBuffer_.data(), printBuffer_.size(), format, args);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, which can exceed the buffer, so it is cut to what
    // was stored.
    size_t length = std::min(static_cast<size_t>(n), printBuffer_.size() - 1);
    for (size_t i = 0; i < length; ++i) put(static_cast<uint8_t>(printBuffer_[i]));
}

void Screen::printAt(int column, int row, const char* format, ...) {
    gotoXY(column, row);
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void Screen::printInWindow(int column, int row, const char* format, ...) {
    gotoXY(originColumn_ + column, originRow_ + row);
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void Screen::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void Screen::write(const std::string& bytes) {
    for (unsigned char c : bytes) put(c);
}

void Screen::scrollWindow() {
    // Going from the top down, each row is read before it is overwritten. A one-row window skips
    // the loop and is just blanked.
    for (int y = top_; y < bottom_; ++y)
        std::memmove(cells_.data() + CellOffset(left_, y), cells_.data() + CellOffset(left_, y + 1),
                     static_cast<size_t>(2 * (right_ - left_ + 1)));
    fillCells(CellOffset(left_, bottom_), ' ', attribute_, static_cast<size_t>(right_ - left_ + 1));
}

void Screen::newLine() {
    cursorColumn_ = left_;
    if (cursorRow_ >= bottom_) {
        cursorRow_ = bottom_;
        scrollWindow();
    } else {
        ++cursorRow_;
    }
}

namespace {

// ANSI colour numbers in the PC's order (red and blue swap places).
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> Parameters(const std::string& text) {
    std::vector<int> out;
    size_t at = 0;
    // Testing with <= adds an entry for an empty last field: empty text gives a single -1, and
    // "5;" gives 5 and -1.
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(end > at ? std::atoi(text.substr(at, end - at).c_str()) : -1);
        at = end + 1;
    }
    return out;
}

}  // namespace

// State 1 follows the escape character and expects a bracket; state 2 collects digits and
// semicolons until another character ends the sequence. The state lives in the object, so a
// sequence may be split over several writes.
void Screen::escape(uint8_t c) {
    if (escapeState_ == 1) {
        escapeState_ = c == '[' ? 2 : 0;
        escapeParameters_.clear();
        return;
    }
    if ((c >= '0' && c <= '9') || c == ';') {
        // Characters beyond 32 are dropped, but the sequence still ends as usual.
        if (escapeParameters_.size() < 32) escapeParameters_.push_back(static_cast<char>(c));
        return;
    }
    escapeState_ = 0;
    std::vector<int> p = Parameters(escapeParameters_);
    auto arg = [&](size_t i, int fallback) { return i < p.size() && p[i] >= 0 ? p[i] : fallback; };
    switch (c) {
    case 'H':
    case 'f':  // rows and columns from 1, inside the text window
        // The row comes first: with the window at the screen's top left corner, 3;5H goes to
        // column 4 and row 2, counted from 0.
        gotoXY(std::min(left_ + arg(1, 1) - 1, right_), std::min(top_ + arg(0, 1) - 1, bottom_));
        break;
    case 'A': gotoXY(cursorColumn_, std::max(top_, cursorRow_ - arg(0, 1))); break;
    case 'B': gotoXY(cursorColumn_, std::min(bottom_, cursorRow_ + arg(0, 1))); break;
    case 'C': gotoXY(std::min(right_, cursorColumn_ + arg(0, 1)), cursorRow_); break;
    case 'D': gotoXY(std::max(left_, cursorColumn_ - arg(0, 1)), cursorRow_); break;
    case 'J':
        // The whole window is cleared, whatever the parameter.
        for (int y = top_; y <= bottom_; ++y)
            fillCells(CellOffset(left_, y), ' ', attribute_, static_cast<size_t>(right_ - left_ + 1));
        gotoXY(left_, top_);
        break;
    case 'K':
        fillCells(CellOffset(cursorColumn_, cursorRow_), ' ', attribute_,
                  static_cast<size_t>(right_ - cursorColumn_ + 1));
        break;
    case 'm':
        for (size_t i = 0; i < p.size(); ++i) {
            // A missing value counts as 0, so a bare m resets the attribute. Values apply in
            // order: starting from 7, 1;33;44 gives 15, then 14, then 0x1E.
            int v = p[i] < 0 ? 0 : p[i];
            if (v == 0) attribute_ = 7;
            else if (v == 1) attribute_ |= 8;
            else if (v == 5) attribute_ |= 0x80;
            else if (v >= 30 && v <= 37) attribute_ = static_cast<uint8_t>((attribute_ & 0xF8) | kAnsiColour[v - 30]);
            else if (v >= 40 && v <= 47)
                attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | kAnsiColour[v - 40] << 4);
        }
        break;
    default:
        break;  // a sequence we do not know is dropped whole
    }
}

void Screen::put(uint8_t c) {
    ensure();
    // This comes before the control codes, so that one inside a sequence does not act on the
    // screen.
    if (escapeState_) {
        escape(c);
        return;
    }
    switch (c) {
    case '\n': newLine(); return;
    case '\a': beep(); return;
    case '\f':
        for (int y = top_; y <= bottom_; ++y)
            fillCells(CellOffset(left_, y), ' ', attribute_, static_cast<size_t>(right_ - left_ + 1));
        gotoXY(left_, top_);
        return;
    case '\b':
        if (cursorColumn_ > left_) --cursorColumn_;
        return;
    case '\r':
        // Back to the window's first column, so that a line can be blanked by
        // writing over it.
        cursorColumn_ = left_;
        return;
    case 27: escapeState_ = 1; return;
    default: break;
    }
    if (cursorColumn_ > right_) newLine();
    int at = CellOffset(cursorColumn_, cursorRow_);
    cells_[static_cast<size_t>(at)] = c;
    cells_[static_cast<size_t>(at) + 1] = attribute_;
    // The wrap waits for the next character, so that a line that fills the
    // window and then ends in a line feed does not leave an empty line.
    ++cursorColumn_;
}

std::pair<int, int> Screen::cursorLines(int shape) const {
    switch (shape) {
    case 0: return {32, 0};
    case 2: return colour_ ? std::pair{4, 7} : std::pair{6, 12};
    default: return colour_ ? std::pair{6, 7} : std::pair{11, 12};
    }
}

void Screen::setCursorShape(int shape) {
    ensure();
    // The new shape reaches the backend at the next refresh.
    shape_ = std::clamp(shape, 0, 2);
}

uint16_t Screen::readKey() {
    ensure();
    // Pending changes are shown before the wait for a key begins.
    refresh();
    lastKey_ = backend_.readKey();
    return lastKey_;
}

void Screen::beep() { backend_.beep(); }

void Screen::pause(int milliseconds) { backend_.pause(milliseconds); }

void Screen::refresh() { backend_.show(cells_, cursorColumn_, cursorRow_, shape_); }

std::string Screen::rowText(int row) const { return rowText(row, 0, kColumns); }

std::string Screen::rowText(int row, int column, int width) const {
    std::string out;
    // Columns past the right edge are left out, so the result can be shorter than width.
    for (int x = column; x < column + width && x < kColumns; ++x) out.push_back(static_cast<char>(characterAt(x, row)));
    return out;
}

void ExitScreen(Screen& screen) {
    // The whole screen again, so that the carriage return stays in column 0
    // whatever window an error box left behind.
    screen.setTextWindow(0, 0, kColumns - 1, kRows - 1);
    screen.gotoXY(0, 24);
    screen.setCursorShape(1);
    screen.setAttribute(7);
    screen.put('\r');
    screen.refresh();
}

}  // namespace tidings::support
