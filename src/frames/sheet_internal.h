// The pieces that slicing a sheet is built from, private to this library:
// the foreground of a sheet, its connected parts, and the rows and columns a
// sheet was laid out on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace kelvo::sheet {

// Which pixels are not the backdrop (1) and which are (0), row by row. The
// backdrop is transparency when most of the border is transparent, else the
// border's most common colour, with a tolerance for JPEG-like noise.
std::vector<uint8_t> foreground_mask(const RgbaImage& image);

struct Part {
  int64_t x0, y0, x1, y1;  // inclusive bounds
  size_t pixels;
};

// The parts of a mask whose pixels come within `reach` pixels of each other
// along both axes (1: 8-connected), in the order their first pixels are met.
std::vector<Part> connected_parts(const std::vector<uint8_t>& mask, uint32_t width, uint32_t height,
                                  uint32_t reach);

// Empty pixels between two parts' boxes along the axis that separates them
// most (0 when the boxes touch or overlap).
int64_t gap_between(const Part& a, const Part& b);
Part joined(const Part& a, const Part& b);

struct Span {
  int64_t first = 0, last = 0;  // inclusive
};

// The lanes (columns, or rows) of a sheet laid out on a grid of equal cells,
// read from which positions along the axis hold foreground: the most equal
// divisions of the whole axis (or also of the span its foreground covers:
// a sheet cropped to its content) whose every dividing line falls in an
// empty gutter and whose every lane holds something. One lane spanning the
// foreground when no division fits; none for an empty axis.
std::vector<Span> grid_lanes(const std::vector<uint8_t>& occupied, bool also_covered_span);

}  // namespace kelvo::sheet
