// The neighbourhood walk shared by outline drawing and outline detection.
#pragma once

#include <algorithm>
#include <cstdint>

#include "processor/processor.h"

namespace kelvo {

// Calls `visit(nx, ny)` for each neighbour of (x, y) inside a w × h image:
// for Four left, right, up, down; for Eight column by column, top to bottom.
// The order is part of the outline rule, which walks rings in it.
template <class Visit>
void for_each_neighbor(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Connectivity conn, Visit visit) {
  if (conn == Connectivity::Four) {
    if (x > 0) visit(x - 1, y);
    if (x + 1 < w) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y + 1 < h) visit(x, y + 1);
    return;
  }
  const uint32_t x_lo = x > 0 ? x - 1 : 0, x_hi = std::min(x + 1, w - 1);
  const uint32_t y_lo = y > 0 ? y - 1 : 0, y_hi = std::min(y + 1, h - 1);
  for (uint32_t nx = x_lo; nx <= x_hi; ++nx)
    for (uint32_t ny = y_lo; ny <= y_hi; ++ny)
      if (nx != x || ny != y) visit(nx, ny);
}

}  // namespace kelvo
