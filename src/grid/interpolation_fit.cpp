// Interpolation fit: how well the colours at the cell centres of a grid,
// interpolated, give back the pixels between them. A smooth resampling
// filter (linear, cubic, Lanczos) draws every pixel from the native pixels
// around it, so on the true grid the centres hold the native colours and a
// linear or cubic curve through them explains the rest to within rounding.
// The same grid moved by half a cell puts its centres on the blends between
// native pixels and explains far less; a whole multiple or a fraction of the
// true cell moved by half a cell lands on native centres as often as it did
// before, so neither stands out. Cells of a smooth enlargement are never
// flat inside, so this stands in for flatness there.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// The colour of a sampled line at a real position (pixel centres at whole
// numbers), linearly between the two pixels around it.
inline float at_position(const SampledLines& lines, uint32_t line, double position, int c) {
  const double clamped = std::clamp(position, 0.0, static_cast<double>(lines.length - 1));
  const auto left = static_cast<uint32_t>(clamped);
  const uint32_t right = std::min(left + 1, lines.length - 1);
  const auto t = static_cast<float>(clamped - left);
  return lines.at(left, line)[c] * (1.0f - t) + lines.at(right, line)[c] * t;
}

// Catmull-Rom through four values at t in [0, 1] between the middle two.
inline float cubic(float a, float b, float c, float d, float t) {
  return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

// Lanczos with three lobes at distance x (in cells).
inline double lanczos3(double x) {
  if (std::abs(x) < 1e-9) return 1.0;
  if (std::abs(x) >= 3.0) return 0.0;
  const double a = std::numbers::pi * x;
  return 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
}

constexpr int kLanczosSteps = 256;

struct Residuals {
  double linear = 0.0, cubic = 0.0, lanczos = 0.0;
  uint64_t count = 0;
};

// Residuals of three curves through the centres of one grid (linear, cubic
// and three-lobe Lanczos, the filters image tools enlarge with), on every
// pixel between centres that have three centres on either side.
Residuals centre_residuals(const SampledLines& lines, double cell, double offset, uint32_t curve_lines) {
  Residuals r;
  // Centre of cell i in pixel-index coordinates (pixel p's centre is p).
  auto centre = [&](int64_t i) { return offset + (static_cast<double>(i) + 0.5) * cell - 0.5; };
  const auto first = static_cast<int64_t>(std::ceil((0.5 - offset) / cell - 0.5));
  int64_t last = first;
  while (centre(last + 1) <= static_cast<double>(lines.length - 1)) ++last;
  if (last - first < 6) return r;
  std::vector<float> values(static_cast<size_t>(last - first + 1) * 4);
  // The Lanczos weights of the six centres around a pixel depend only on its
  // place between its two centres: a table of them in steps of 1/256 of a
  // cell (far finer than a pixel for any cell up to 64) spares the sines.
  // It is the same for every image, so it is made once.
  static const std::vector<std::array<float, 6>> table = [] {
    std::vector<std::array<float, 6>> t(kLanczosSteps + 1);
    for (int s = 0; s <= kLanczosSteps; ++s) {
      double sum = 0.0, w[6];
      for (int k = 0; k < 6; ++k) sum += w[k] = lanczos3(static_cast<double>(s) / kLanczosSteps - (k - 2));
      for (int k = 0; k < 6; ++k) t[s][k] = static_cast<float>(w[k] / sum);
    }
    return t;
  }();
  // A third of the sampled lines, as many cells and pixels per cell as the
  // flatness measure reads, tell the two grids apart as well: this runs on
  // every soft candidate.
  const uint32_t line_step =
      std::max(1u, lines.count / (curve_lines ? curve_lines : thresholds::kCentresLines));
  const int64_t cell_step = std::max<int64_t>(1, (last - first) / thresholds::kSpreadCells);
  for (uint32_t line = line_step / 2; line < lines.count; line += line_step) {
    for (int64_t i = first; i <= last; ++i)
      for (int c = 0; c < 4; ++c)
        values[static_cast<size_t>(i - first) * 4 + c] = at_position(lines, line, centre(i), c);
    for (int64_t i = first + 2; i + 3 <= last; i += cell_step) {
      const float* v = &values[static_cast<size_t>(i - first - 2) * 4];  // centres i − 2 .. i + 3
      const auto from = static_cast<uint32_t>(std::ceil(centre(i)));
      const auto to = static_cast<uint32_t>(std::ceil(centre(i + 1)));
      const uint32_t pixel_step = std::max(1u, (to - from) / thresholds::kSpreadPixels);
      for (uint32_t p = from; p < to; p += pixel_step) {
        const double t = std::clamp((p - centre(i)) / cell, 0.0, 1.0);
        const std::array<float, 6>& w = table[static_cast<size_t>(std::lround(t * kLanczosSteps))];
        const float* px = lines.at(p, line);
        const auto ft = static_cast<float>(t);
        for (int c = 0; c < 4; ++c) {
          const float a = v[4 + c], b = v[8 + c], d = v[12 + c], e = v[16 + c];
          float l = 0.0f;
          for (int k = 0; k < 6; ++k) l += w[k] * v[4 * k + c];
          r.linear += std::abs(px[c] - (b + (d - b) * ft));
          r.cubic += std::abs(px[c] - cubic(a, b, d, e, ft));
          r.lanczos += std::abs(px[c] - l);
        }
        ++r.count;
      }
    }
  }
  return r;
}

double best_residual(const Residuals& r) {
  return r.count ? std::min({r.linear, r.cubic, r.lanczos}) / static_cast<double>(r.count) : 0.0;
}

}  // namespace

double interpolation_contrast(const SampledLines& lines, double cell, double offset, uint32_t curve_lines) {
  if (lines.count == 0 || cell < thresholds::kCentresMinCell) return 0.0;
  const Residuals on_grid = centre_residuals(lines, cell, offset, curve_lines);
  const Residuals off_grid = centre_residuals(lines, cell, offset + cell / 2.0, curve_lines);
  // Too few cells for curves through their centres on either grid: no
  // evidence either way (an empty count is not a perfect fit).
  if (on_grid.count == 0 || off_grid.count == 0) return 0.0;
  const double on = best_residual(on_grid), shifted = best_residual(off_grid);
  // Half a level of rounding per channel is what any curve leaves; flat
  // colour, which every grid explains, counts for nothing.
  return std::max(0.0, 1.0 - (on + 0.5) / (shifted + 0.5));
}

}  // namespace kelvo::grid_detail
