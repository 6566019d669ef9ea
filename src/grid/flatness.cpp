// Flatness: the colour spread inside the cells of a candidate grid, measured
// on a few lines sampled once per axis. Cells of the true grid are flat
// inside (one native pixel each), while the same grid moved by half a cell
// straddles every colour step; the two spreads together say how well a grid
// explains the image whatever its edges look like.
#include <algorithm>
#include <cmath>

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// Premultiplied channels of one pixel as floats.
inline void channels(const uint8_t* p, float* out) {
  const float a = p[3] / 255.0f;
  out[0] = p[0] * a, out[1] = p[1] * a, out[2] = p[2] * a, out[3] = p[3];
}

}  // namespace

SampledLines sample_lines(const AxisView& view) {
  SampledLines s;
  s.length = view.length();
  const uint32_t lines = view.lines();
  if (s.length == 0 || lines == 0) return s;
  const uint32_t line_step = std::max(1u, lines / thresholds::kSpreadLines);
  for (uint32_t line = line_step / 2; line < lines; line += line_step) ++s.count;
  s.px.resize(size_t{s.count} * s.length * 4);
  float* out = s.px.data();
  for (uint32_t line = line_step / 2; line < lines; line += line_step) {
    for (uint32_t along = 0; along < s.length; ++along, out += 4) channels(view.at(along, line), out);
  }
  return s;
}

double cell_spread(const SampledLines& lines, double cell, double offset) {
  const uint32_t cells = whole_cells(offset, cell, lines.length);
  if (cells == 0 || lines.count == 0) return 0.0;
  const uint32_t cell_step = std::max(1u, cells / thresholds::kSpreadCells);
  double total = 0.0;
  uint64_t counted = 0;
  for (uint32_t line = 0; line < lines.count; ++line) {
    for (uint32_t i = 0; i < cells; i += cell_step) {
      int64_t start = cell_start(offset, cell, i), end = cell_start(offset, cell, i + 1);
      const int64_t len = end - start;
      const int64_t margin = len >= 4 ? std::min<int64_t>(3, len / 4) : 0;
      start += margin, end -= margin;
      const int64_t stride =
          std::max<int64_t>(1, (end - start + thresholds::kSpreadPixels - 1) / thresholds::kSpreadPixels);
      const float* px[thresholds::kSpreadPixels];
      int k = 0;
      bool visible = false;
      for (int64_t at = start; at < end && k < static_cast<int>(thresholds::kSpreadPixels);
           at += stride, ++k) {
        px[k] = lines.at(static_cast<uint32_t>(at), line);
        visible = visible || px[k][3] != 0.0f;
      }
      if (k < 2 || !visible) continue;
      float spread = 0.0f;
      for (int c = 0; c < 4; ++c) {
        float mean = 0.0f;
        for (int j = 0; j < k; ++j) mean += px[j][c];
        mean /= static_cast<float>(k);
        float dev = 0.0f;
        for (int j = 0; j < k; ++j) dev += std::abs(px[j][c] - mean);
        spread += dev / static_cast<float>(k);
      }
      total += spread;
      ++counted;
    }
  }
  return counted ? total / static_cast<double>(counted) : 0.0;
}

}  // namespace kelvo::grid_detail
