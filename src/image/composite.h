// Source-over compositing of an RGBA image onto a canvas, in 32-bit floats
// rounded to the nearest 8-bit value, with the parts outside the canvas
// clipped. Used for canvas padding and sprite sheets.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace kelvo {

// Composites `source` onto `canvas` with its top-left corner at (x, y).
void composite_over(RgbaImage& canvas, const RgbaImage& source, int64_t x, int64_t y);

// One pixel of the rule: `dst` is changed in place.
void blend_pixel_over(uint8_t* dst, const uint8_t* src);

}  // namespace kelvo
