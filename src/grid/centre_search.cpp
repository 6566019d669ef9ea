// Centre search: the cell of a smooth enlargement found from its pixels
// alone, for images whose edges are too gentle or too few to show a grid
// (a Lanczos or linear enlargement of a sprite with large flat areas). Every
// whole cell from 3 up is tried at a spread of phases, and the one whose
// curves through the cell centres explain the pixels best (see
// interpolation_fit.cpp) is kept, then refined to a fraction of a pixel.
// Fractions of the true cell explain a smooth image as well as the cell
// itself (their centres include the native ones), multiples do not, so among
// cells that explain it as well the largest wins.
#include <algorithm>
#include <cmath>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

double ramp(double v, double lo, double hi) { return std::clamp((v - lo) / (hi - lo), 0.0, 1.0); }

// The best phase of a cell: a spread of phases, then halving steps around
// the best down to `finest` pixels.
CentreFit best_phase(const SampledLines& lines, double cell, uint32_t curve_lines, double finest) {
  CentreFit best;
  best.cell = cell;
  best.contrast = -1.0;
  auto score = [&](double offset) {
    offset = normal_offset(offset, cell);
    const double c = interpolation_contrast(lines, cell, offset, curve_lines);
    if (c > best.contrast) best.offset = offset, best.contrast = c;
  };
  double step = std::max(1.0, std::floor(cell / thresholds::kCentreSearchPhases));
  for (double o = 0.0; o < cell - 0.25; o += step) score(o);
  while (step > finest) {
    step /= 2.0;
    const double centre = best.offset;
    score(centre - step), score(centre + step);
  }
  best.cells = static_cast<double>(lines.length) / cell;
  best.found = best.contrast > 0.0;
  return best;
}

// Cell `a` is a whole multiple (2 and up) of cell `b`.
bool multiple_of(double a, double b) {
  const double k = a / b;
  return k >= 1.9 && std::abs(k - std::round(k)) <= 0.05 * k;
}

// Cells `a` and `b` (a ≥ b) are the same peak of the fit.
bool near(double a, double b) { return std::abs(a - b) <= std::max(1.5, thresholds::kCentreSearchNear * a); }

// Every cell but those near the chosen one and its whole fractions is a
// rival: a multiple that explains the pixels as well would have been chosen.
bool rival(double chosen, double other) {
  return !near(std::max(chosen, other), std::min(chosen, other)) &&
         (other > chosen || !multiple_of(chosen, other));
}

}  // namespace

CentreFit centre_fit_of(const SampledLines& lines, double cell) {
  return best_phase(lines, cell, 0, thresholds::kCentrePhaseFine);
}

CentreFit centre_search(const SampledLines& lines) {
  std::vector<CentreFit> scanned;
  const double top = std::min(static_cast<double>(kMaxCell),
                              static_cast<double>(lines.length) / thresholds::kCentreSearchMinCells);
  for (double cell = thresholds::kCentresMinCell; cell <= top; cell += 1.0)
    scanned.push_back(
        best_phase(lines, cell, thresholds::kCentreSearchLines, thresholds::kCentrePhaseCoarse));
  if (scanned.empty()) return {};
  const CentreFit* best = &scanned.front();
  for (const CentreFit& s : scanned)
    if (s.contrast > best->contrast) best = &s;
  if (best->contrast < thresholds::kCentreSearchFrom) return {};
  // The largest cell that explains the pixels nearly as well as the best,
  // and that the best is a whole fraction of: fractions of the true cell fit
  // a smooth image as well as the cell. Cells next to the best are the same
  // peak of the fit, which is broad on large cells.
  double whole = best->cell;
  for (auto s = scanned.rbegin(); s != scanned.rend() && s->cell > best->cell; ++s)
    if (s->contrast >= best->contrast - thresholds::kCentresMultipleTie && multiple_of(s->cell, best->cell)) {
      whole = s->cell;
      break;
    }
  // Refined on every sampled line, and on fractions of a pixel around it: a
  // fraction is kept only when it explains the pixels clearly better (whole
  // cells are by far the most common).
  CentreFit fit = centre_fit_of(lines, whole);
  const CentreFit whole_fit = fit;
  // Coarse steps over half a pixel either way (a fractional cell lies
  // between two whole ones), then fine steps around the best of them.
  const int coarse = std::max(thresholds::kCentreSearchSteps,
                              static_cast<int>(std::ceil(0.5 / (whole * thresholds::kCentreSearchCoarse))));
  for (auto [share, steps] : {std::pair{thresholds::kCentreSearchCoarse, coarse},
                              std::pair{thresholds::kCentreSearchFine, thresholds::kCentreSearchSteps}}) {
    const double around = fit.cell;
    for (int k = -steps; k <= steps; ++k) {
      const double cell = around * (1.0 + share * k);
      if (k == 0 || cell < thresholds::kCentresMinCell || cell > kMaxCell) continue;
      const CentreFit tried = centre_fit_of(lines, cell);
      if (tried.contrast > fit.contrast) fit = tried;
    }
  }
  if (fit.contrast < whole_fit.contrast + thresholds::kCentresTie) fit = whole_fit;
  for (const CentreFit& s : scanned)
    if (rival(fit.cell, s.cell)) fit.runner_up = std::max(fit.runner_up, s.contrast);
  return fit;
}

double centre_confidence(const CentreFit& fit) {
  if (!fit.found) return 0.0;
  return ramp(fit.contrast, thresholds::kCentresFrom, thresholds::kCentresTo) *
         ramp(fit.contrast - fit.runner_up, thresholds::kCentreMarginFrom, thresholds::kCentreMarginTo) *
         ramp(fit.cells, thresholds::kEnoughCellsFrom, thresholds::kEnoughCellsTo);
}

}  // namespace kelvo::grid_detail
