// Doubts raised once a grid is chosen: checks that a grid whose edges line
// up may still be a multiple of the true cell or a grid that explains
// nothing of a smooth image. Each leaves the answer as it is and only lowers
// how sure it is, below the level to rely on.
#include <algorithm>
#include <cmath>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

bool is_whole(double cell) { return cell == std::round(cell); }

// A grid found on soft edges whose cells are no flatter than the same grid
// moved by half a cell, and whose centres do not explain the pixels either,
// has only its lined-up edges for it: on a smooth enlargement every fraction
// of the true cell lines up on the ramps between native pixels.
bool explains_nothing(const AxisFit& f) {
  if (!f.soft || f.shifted <= 0.0) return false;
  const double flatter = (f.shifted - f.spread) / (f.shifted + thresholds::kSpreadNoise);
  return flatter < thresholds::kExplainsNothing && f.interpolated < thresholds::kCentresFrom;
}

// A cell k times the true one holds k native pixels: its inside is far less
// flat than that of the grid of a k-th of it on the same lines, while on the
// true cell of sharp edges the parts are as flat as the whole. Not on soft
// edges: a smooth filter ramps across every cell, and a shorter stretch of
// a ramp is always flatter.
bool flatter_in_parts(const SampledLines& lines, const AxisFit& f) {
  if (f.soft || f.cell < 2.0 * kMinCell) return false;
  const double whole_spread = cell_spread(lines, f.cell, f.offset);
  if (whole_spread < thresholds::kPartsMinSpread) return false;
  for (int k = 2; k <= thresholds::kMostParts && f.cell / k >= kMinCell; ++k)
    if (cell_spread(lines, f.cell / k, f.offset) < thresholds::kPartsFlatter * whole_spread) return true;
  return false;
}

// A whole cell found on soft edges whose whole fraction (down to cells of
// 3, where curves through centres still tell) explains the pixels clearly
// better on curves through its centres is a multiple of the true cell.
bool centres_prefer_a_part(const SampledLines& lines, const AxisFit& f) {
  if (!f.soft || !is_whole(f.cell)) return false;
  const double own = centre_fit_of(lines, f.cell).contrast;
  for (int k = 2; k <= thresholds::kMostParts && f.cell / k >= thresholds::kCentresMinCell; ++k) {
    const double part = f.cell / k;
    if (!is_whole(part)) continue;
    if (centre_fit_of(lines, part).contrast > own + thresholds::kFractionBetter) return true;
  }
  return false;
}

}  // namespace

double doubt_cap(const RgbaImage& image, const AxisFit& x, const AxisFit& y) {
  if (!x.found || !y.found) return 1.0;
  const SampledLines lx = sample_lines({image, Axis::X}), ly = sample_lines({image, Axis::Y});
  const bool doubted = explains_nothing(x) || explains_nothing(y) || flatter_in_parts(lx, x) ||
                       flatter_in_parts(ly, y) || centres_prefer_a_part(lx, x) ||
                       centres_prefer_a_part(ly, y);
  return doubted ? thresholds::kImpreciseSure : 1.0;
}

}  // namespace kelvo::grid_detail
