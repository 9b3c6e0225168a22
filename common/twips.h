#pragma once
// Window places and sizes are stored in twips, the unit of the original
// window toolkit: 15 to a pixel at the usual 96 dots per inch.
#include <cmath>

namespace brv {

constexpr int kTwipsPerPixel = 15;

inline int TwipsToPixels(int twips) { return static_cast<int>(std::lround(twips / double(kTwipsPerPixel))); }
inline int PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

} // namespace brv
