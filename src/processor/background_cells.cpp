// The sprite's edge settled per cell of the enlarged art: once the grid is
// known, each cell on the edge is either sprite or backdrop as a whole, by
// how much of it the removal found to be sprite (the coverage its un-blended
// alpha gives). A blend the halo step could not tell from the sprite then
// goes with the mostly empty cell it lies in, a sprite cell that lost its soft
// rim keeps it, and the edge is drawn along the cell boundaries, which is what
// the downscale samples and what the grid finder reads.
#include <algorithm>
#include <cmath>
#include <vector>

#include "grid/grid.h"
#include "processor/backdrop.h"

namespace kelvo {

namespace {

// A cell at least this much sprite is kept whole.
constexpr float kKeepCoverage = 0.5f;

// The pixel ranges of the cells along one axis: cell i starts at the first
// pixel whose centre lies at or after offset + i·cell, counting the partial
// cells at both ends.
std::vector<uint32_t> cell_starts(float offset, float cell, uint32_t length) {
  std::vector<uint32_t> starts{0};
  const double first = std::fmod(static_cast<double>(offset), static_cast<double>(cell));
  for (double at = first; at + 0.5 < static_cast<double>(length); at += cell) {
    const auto start = static_cast<uint32_t>(std::max(0.0, std::ceil(at - 0.5)));
    if (start > starts.back()) starts.push_back(start);
  }
  starts.push_back(length);
  return starts;
}

}  // namespace

uint32_t settle_edge_cells(RgbaImage& image, const GridFit& grid) {
  if (!grid.is_upscaled || grid.cell_width < kMinCell || grid.cell_height < kMinCell) return 0;
  const std::vector<uint32_t> xs = cell_starts(grid.offset_x, grid.cell_width, image.width);
  const std::vector<uint32_t> ys = cell_starts(grid.offset_y, grid.cell_height, image.height);
  uint32_t settled = 0;
  for (size_t j = 0; j + 1 < ys.size(); ++j)
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      const uint32_t x0 = xs[i], x1 = xs[i + 1], y0 = ys[j], y1 = ys[j + 1];
      uint64_t alpha_sum = 0;
      uint32_t partial = 0;
      std::array<uint64_t, 3> colour{};
      uint32_t solid = 0;
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
          const uint8_t* p = image.pixel(x, y);
          alpha_sum += p[3];
          partial += p[3] != 255;
          if (p[3] == 255) {
            for (int c = 0; c < 3; ++c) colour[c] += p[c];
            ++solid;
          }
        }
      const uint32_t n = (x1 - x0) * (y1 - y0);
      if (partial == 0 || alpha_sum == 0) continue;  // wholly sprite or wholly clear
      ++settled;
      const float coverage = static_cast<float>(alpha_sum) / (255.0f * static_cast<float>(n));
      const bool keep = coverage >= kKeepCoverage;
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
          uint8_t* p = image.pixel(x, y);
          if (!keep) {
            std::fill_n(p, 4, uint8_t{0});
          } else if (p[3] != 255) {
            // The un-blended colour where one was found, else the cell's own.
            if (p[3] == 0 && solid > 0)
              for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(colour[c] / solid);
            p[3] = 255;
          }
        }
    }
  return settled;
}

}  // namespace kelvo
