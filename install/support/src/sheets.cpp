/*
 * Copies the built-in screen images into memory that can be changed, so that monochrome can
 * recolour them once detectColour has run and open can draw a Box's rectangle with a shadow.
 */
#include <support/sheets.hpp>

#include <cstring>

namespace tidings::support {

Sheets::Sheets() : images_(static_cast<size_t>(kSheetCount)) {
    for (int i = 0; i < kSheetCount; ++i) std::memcpy(images_[static_cast<size_t>(i)].data(), kSheetBytes[i], kImageSize);
}

void Sheets::monochrome(const Screen& screen) {
    for (auto& image : images_) screen.monochrome(image);
}

void Sheets::open(Screen& screen, const Box& b) const {
    screen.explode(&images_[static_cast<size_t>(b.sheet)], b.x1, b.y1, b.x2, b.y2, b.column, b.row, true);
}

}  // namespace tidings::support
