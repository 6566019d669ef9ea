// Ramp centres: where the colour ramps of an image are centred, along both
// axes. A filter that enlarges smoothly spreads the step between two cells
// over a ramp (linear), or a bump with a lobe either side (cubic, Lanczos),
// or a bell (blur); every one of them is symmetric about the cell boundary,
// so the centre of the run of steps lies on it whatever the filter and the
// cell size, while the single steps inside the run are all alike and tell
// nothing. A texture or a photo has ramps centred anywhere.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// One channel of one line: runs of steps of one sign (single flat pixels
// inside a run are rounding on a shallow slope and do not end it; two in a
// row do), each put at the centre of its steps with its whole rise.
void add_line_ramps(const uint8_t* px, size_t stride, uint32_t count, float* profile) {
  if (count < 2) return;
  for (int c = 0; c < 4; ++c) {
    int sign = 0, flat = 0;
    double rise = 0.0, moment = 0.0;
    auto flush = [&] {
      if (rise > 0.0) {
        // Boundary b lies between pixels b − 1 and b.
        const double at = moment / rise;
        const auto lo = static_cast<uint32_t>(at);
        const auto t = static_cast<float>(at - lo);
        profile[lo] += static_cast<float>(rise) * (1.0f - t);
        if (lo + 1 < count) profile[lo + 1] += static_cast<float>(rise) * t;
      }
      sign = 0, rise = moment = 0.0;
    };
    for (uint32_t x = 0; x + 1 < count; ++x) {
      const int d = int{px[(x + 1) * stride + c]} - int{px[x * stride + c]};
      if (d == 0) {
        if (++flat >= 2) flush();
        continue;
      }
      flat = 0;
      const int s = d > 0 ? 1 : -1;
      if (s != sign) flush();
      sign = s;
      rise += std::abs(d);
      moment += std::abs(d) * static_cast<double>(x + 1);
    }
    flush();
  }
}

}  // namespace

EdgeProfiles ramp_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  EdgeProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w < 3 || h < 3) return profiles;
  const uint32_t row_step = std::max(1u, h / thresholds::kMaxProfileLines);
  const uint32_t column_step = std::max(1u, w / thresholds::kMaxProfileLines);
  const uint32_t columns = (w + column_step - 1) / column_step;
  // The sampled columns gathered row by row, each into a line of its own.
  std::vector<uint8_t> gathered(size_t{columns} * h * 4);
  std::vector<uint8_t> buffer(size_t{w} * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = premultiplied_row(image.pixel(0, y), w, buffer);
    if (y % row_step == 0) add_line_ramps(row, 4, w, profiles.x.data());
    for (uint32_t k = 0; k < columns; ++k)
      std::copy_n(row + size_t{k} * column_step * 4, 4, &gathered[(size_t{k} * h + y) * 4]);
  }
  for (uint32_t k = 0; k < columns; ++k)
    add_line_ramps(&gathered[size_t{k} * h * 4], 4, h, profiles.y.data());
  return profiles;
}

}  // namespace kelvo::grid_detail
