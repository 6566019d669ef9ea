// Edge strength at every pixel boundary, the raw material of the period search.
#include <algorithm>
#include <cstdlib>

#include "grid/grid_internal.h"

namespace kelvo::grid_detail {

namespace {

// Past this many rows (columns) the profile of a large image is measured on
// evenly spread lines: enough to see every cell boundary, and it keeps the
// finder well below the cost of decoding the file.
constexpr uint32_t kMaxProfileLines = 384;

// Colour times alpha, so every fully transparent pixel reads the same.
inline void premultiply(const uint8_t* p, int16_t* out) {
  const uint32_t a = p[3];
  out[0] = static_cast<int16_t>((p[0] * a * 257 + 32768) >> 16);
  out[1] = static_cast<int16_t>((p[1] * a * 257 + 32768) >> 16);
  out[2] = static_cast<int16_t>((p[2] * a * 257 + 32768) >> 16);
  out[3] = static_cast<int16_t>(a);
}

inline int step(const int16_t* a, const int16_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) + std::abs(a[3] - b[3]);
}

}  // namespace

uint32_t whole_cells(double offset, double cell, uint32_t length) {
  if (cell <= 0.0) return 0;
  // Estimate, then correct by the exact pixel rule at both ends of the count.
  int64_t n = static_cast<int64_t>(std::floor((length + 0.5 - offset) / cell));
  n = std::max<int64_t>(n, 0);
  while (n > 0 && cell_start(offset, cell, n) > static_cast<int64_t>(length)) --n;
  while (cell_start(offset, cell, n + 1) <= static_cast<int64_t>(length)) ++n;
  return static_cast<uint32_t>(n);
}

EdgeProfiles boundary_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  EdgeProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w < 2 && h < 2) return profiles;
  const uint32_t row_step = std::max(1u, h / kMaxProfileLines);
  const uint32_t col_step = std::max(1u, w / kMaxProfileLines);

  std::vector<int16_t> previous(static_cast<size_t>(w) * 4), current(previous.size());
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = image.pixel(0, y);
    const bool full_row = y % row_step == 0;
    if (full_row) {
      for (uint32_t x = 0; x < w; ++x) premultiply(row + size_t{x} * 4, &current[size_t{x} * 4]);
      for (uint32_t x = 1; x < w; ++x) {
        profiles.x[x] += static_cast<float>(step(&current[size_t{x} * 4], &current[size_t{x - 1} * 4]));
      }
    } else {
      for (uint32_t x = 0; x < w; x += col_step) premultiply(row + size_t{x} * 4, &current[size_t{x} * 4]);
    }
    if (y > 0) {
      int64_t sum = 0;
      for (uint32_t x = 0; x < w; x += col_step)
        sum += step(&current[size_t{x} * 4], &previous[size_t{x} * 4]);
      profiles.y[y] = static_cast<float>(sum);
    }
    std::swap(previous, current);
  }
  return profiles;
}

}  // namespace kelvo::grid_detail
