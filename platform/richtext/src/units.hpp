#pragma once
// The document is laid out in pixels of a 96 dpi device, whatever the
// screen: a twip is 1/1440 inch, so 15 twips make one layout pixel.  Page
// sizes, indents and frame lines convert through here and nowhere else.
#include <cmath>

namespace richtext {

constexpr double kTwipsPerPixel = 15.0;
constexpr double kLayoutDpi = 96.0;

inline double TwipsToPixels(double twips) { return twips / kTwipsPerPixel; }
inline int PixelsToTwips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

}  // namespace richtext
