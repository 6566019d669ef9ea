// The colour merge's table of colours: the palette library's RGB table (one
// count per colour, then each colour's replacement in the same slot).
#pragma once

#include <cstdint>

#include "image/image.h"
#include "palette/color_table.h"

namespace kelvo {

using ColorTable = RgbTable<uint32_t>;

ColorTable count_opaque_colours(const RgbaImage& image);
// Gives every pixel with alpha above 0 the RGB stored for its colour.
void repaint_opaque(RgbaImage& image, const ColorTable& table);

}  // namespace kelvo
