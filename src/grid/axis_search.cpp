// The per-axis search: candidate cells from the spectrum, each given its
// lattice and measured for flatness; the best one, then the largest whole
// multiple of it that still has nothing between its boundaries (sharp edges
// make every harmonic of a large cell as coherent as the cell itself); the
// fits of soft and uneven edges; and how sure an axis is.
//
// Harmonics (cell/2, cell/3) fit the image as well as the true cell, so among
// the candidates the largest one whose cells are still uniform inside wins:
// cells of twice the true size straddle colour steps and show it.
#include <algorithm>
#include <cmath>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

double ramp(double v, double lo, double hi) { return std::clamp((v - lo) / (hi - lo), 0.0, 1.0); }

// How much flatter the cells are than the same grid moved by half a cell:
// near 1 on the true grid, near 0 on a grid unrelated to the image.
double contrast(const AxisFit& f) { return std::max(0.0, 1.0 - f.spread / (f.shifted + 0.5)); }

// Cells of soft edges are also judged by how well curves through their
// centres explain the pixels: a smooth filter leaves no cell flat.
double explained(const AxisFit& f) { return f.soft ? std::max(contrast(f), f.interpolated) : contrast(f); }

double soft_contrast(const AxisFit& f) {
  return std::max(ramp(contrast(f), thresholds::kSoftFlatFrom, thresholds::kSoftFlatTo),
                  ramp(f.interpolated, thresholds::kCentresFrom, thresholds::kCentresTo));
}

}  // namespace

double axis_evidence(const AxisFit& fit) {
  if (!fit.found) return 0.0;
  // Edges that line up on the grid, cells flat where the same grid moved by
  // half a cell is not, and enough cells for both to mean something: a few
  // cells line up by chance on any image.
  const double lined_up =
      fit.ramps ? ramp(fit.coherence, thresholds::kRampsLinedUpFrom, thresholds::kRampsLinedUpTo)
                : ramp(fit.coherence, thresholds::kLinedUpFrom, thresholds::kLinedUpTo);
  // Cells of soft edges keep some of the blend of their neighbours inside,
  // so they are less flat on the true grid than sharp ones.
  const double flat =
      fit.soft ? soft_contrast(fit) : ramp(contrast(fit), thresholds::kFlatFrom, thresholds::kFlatTo);
  const double enough = ramp(fit.span_cells, thresholds::kEnoughCellsFrom, thresholds::kEnoughCellsTo);
  return lined_up * flat * enough;
}

double axis_confidence(const AxisFit& fit) {
  // A grid seen only on the outline of a sprite (two edges, whatever flat
  // inside) is a guess: any cell dividing their distance fits. It stays the
  // answer, but below the level to rely on.
  const double detailed =
      thresholds::kOutlineOnly + (1.0 - thresholds::kOutlineOnly) *
                                     ramp(fit.edge_lines, thresholds::kDetailedFrom, thresholds::kDetailedTo);
  return axis_evidence(fit) * detailed;
}

namespace {

// A grid's lattice and how well its edges line up; the offset is not yet
// clamped to the image.
AxisFit lattice_fit(const PulseTrain& t, double cell, Fit how) {
  AxisFit fit;
  const Lattice l = lattice_for(t, cell, how);
  fit.cell = l.cell;
  fit.cell_lo = std::min(l.lo, l.cell), fit.cell_hi = std::max(l.hi, l.cell);
  fit.offset = normal_offset(l.offset, l.cell);
  fit.coherence = coherence(t, 1.0 / fit.cell);
  fit.span_cells = static_cast<double>(t.last - t.first + 1) / fit.cell;
  fit.edge_lines = edge_lines(t, fit.cell, fit.offset);
  return fit;
}

// Adds the flatness of the cells, the costlier half of a measurement. Bends
// sit near the cell centres (or on both sides of a boundary), so a grid
// found on them is the one of the two, on them or half a cell away, whose
// cells are flatter.
AxisFit with_spreads(const SampledLines& view, AxisFit fit, EdgeKind kind = EdgeKind::AsMeasured) {
  if (kind == EdgeKind::Bends) {
    // A bend on pixel p is at its centre p + 0.5, and falls on one pixel or
    // two: the grid is tried on and half a cell away from the bends, each
    // at three nearby phases, and the flattest kept.
    const bool whole = fit.cell == std::round(fit.cell);
    double best = -1.0, best_offset = fit.offset;
    for (double half : {0.0, fit.cell / 2.0})
      for (double d : {0.0, 0.5, 1.0}) {
        double o = normal_offset(fit.offset + half + d, fit.cell);
        if (whole) o = normal_offset(std::round(o), fit.cell);
        const double spread = cell_spread(view, fit.cell, o);
        if (best < 0.0 || spread < best) best = spread, best_offset = o;
      }
    fit.offset = best_offset;
  }
  fit.spread = cell_spread(view, fit.cell, fit.offset);
  fit.shifted = cell_spread(view, fit.cell, fit.offset + fit.cell / 2.0);
  fit.soft = kind != EdgeKind::AsMeasured;
  fit.ramps = kind == EdgeKind::Ramps;
  if (fit.soft) fit.interpolated = interpolation_contrast(view, fit.cell, fit.offset);
  fit.offset = std::max(fit.offset, 0.0);
  fit.found = true;
  return fit;
}

AxisFit measured_fit(const SampledLines& view, const PulseTrain& t, double cell, Fit how = Fit::Quick,
                     EdgeKind kind = EdgeKind::AsMeasured) {
  return with_spreads(view, lattice_fit(t, cell, how), kind);
}

// Uneven cells (a generator that draws some columns a pixel wider or
// narrower, so boundaries wander by a pixel or two): the tops of the edges
// sit near the grid's lines but seldom on them, and the exact fit of a
// fractional cell chases the wander. Such a grid is taken as the whole cell
// its mean is close to, placed where most edge weight lies within the wander.
AxisFit even_out(const SampledLines& view, const PulseTrain& t, const PulseTrain& scored,
                 const std::vector<float>& edges, AxisFit fit, EdgeKind kind) {
  const double whole = std::round(fit.cell);
  if (whole < thresholds::kUnevenMinCell || std::abs(fit.cell - whole) > thresholds::kUnevenSnap * fit.cell)
    return fit;
  const auto cell = static_cast<int64_t>(whole);
  // The whole cell's grid where most edge weight lies within the wander.
  std::vector<double> folded(static_cast<size_t>(cell), 0.0);
  for (size_t x = t.first; x <= t.last; ++x) folded[x % static_cast<size_t>(cell)] += t.weight[x];
  double best = -1.0;
  int64_t offset = 0;
  for (int64_t r = 0; r < cell; ++r) {
    double sum = 0.0;
    for (int d = -thresholds::kUnevenWander; d <= thresholds::kUnevenWander; ++d)
      sum += (thresholds::kUnevenWander + 1 - std::abs(d)) *
             folded[static_cast<size_t>(((r + d) % cell + cell) % cell)];
    if (sum > best) best = sum, offset = r;
  }
  // Uneven when the exact fit leaves many edge tops off its lines, and the
  // whole cell, allowed the wander, explains the tops as well.
  const PulseTrain tops = pulse_train(edges, EdgeKind::Peaks);
  const double exact_on = share_near_grid(tops, fit.cell, fit.offset, 0);
  const double exact_near = share_near_grid(tops, fit.cell, fit.offset, thresholds::kUnevenWander);
  const double whole_near =
      share_near_grid(tops, whole, static_cast<double>(offset), thresholds::kUnevenWander);
  if (exact_on > thresholds::kUnevenOn || whole_near < thresholds::kUnevenNear ||
      whole_near < exact_near - 0.05)
    return fit;
  AxisFit even = fit;
  even.cell = even.cell_lo = even.cell_hi = whole;
  even.offset = static_cast<double>(offset);
  even.coherence = coherence(scored, 1.0 / whole);
  even.edge_lines = edge_lines(scored, whole, even.offset);
  return with_spreads(view, even, kind);
}

// A soft fit moved to another cell and phase found on the curves through
// the centres, its flatness measured there.
AxisFit moved_to(const SampledLines& view, const AxisFit& fit, double cell, double offset,
                 double interpolated) {
  AxisFit moved = fit;
  moved.cell = moved.cell_lo = moved.cell_hi = cell;
  moved.offset = normal_offset(offset, cell);
  moved.spread = cell_spread(view, cell, moved.offset);
  moved.shifted = cell_spread(view, cell, moved.offset + cell / 2.0);
  moved.interpolated = interpolated;
  moved.offset = std::max(moved.offset, 0.0);
  return moved;
}

// Soft edges (resampling filters, blur) put each cell boundary at the top of
// a wide bump: their tops tell the period but wander by a pixel either way.
// The bumps as measured are symmetric about the boundary, so the cell is
// refined and the offset taken on them, where every pixel of the bump counts.
// A smooth enlargement puts the native colours on the cell centres, so the
// grid whose centres explain the pixels best is the true one. Soft tops and
// bends place it to within a pixel and a percent of the cell; the whole cell
// nearby (by far the most common) and every phase of it are tried, and so
// are phases of the cell as found, on the curves through the centres.
AxisFit settle_on_centres(const SampledLines& view, AxisFit fit) {
  // Curves through centres tell nothing on cells too small for them.
  if (fit.cell < thresholds::kCentresMinCell) return fit;
  const double whole = std::round(fit.cell);
  std::vector<double> cells = {fit.cell};
  if (whole != fit.cell && whole >= kMinCell &&
      std::abs(whole - fit.cell) <= thresholds::kCentresWholeSnap * fit.cell)
    cells.push_back(whole);
  double best = fit.interpolated, best_cell = fit.cell, best_offset = fit.offset;
  for (double cell : cells) {
    const bool is_whole = cell == std::round(cell);
    // Around the found phase and half a cell from it (bends sit on both
    // sides of a step): whole pixels within the wander of soft tops, or
    // fractions of a cell.
    std::vector<double> offsets;
    const int steps = is_whole ? thresholds::kCentresPhases : 2 * thresholds::kCentresPhases;
    for (double half : {0.0, cell / 2.0})
      for (int k = -steps; k <= steps; ++k)
        offsets.push_back(is_whole ? std::round(fit.offset + half) + k : fit.offset + half + 0.5 * k);
    for (double offset : offsets) {
      const double c = interpolation_contrast(view, cell, offset);
      // The whole cell wins ties against a fraction: a fraction a percent
      // off it fits a smooth image nearly as well over a few dozen cells.
      // Among phases of one cell only a clearly better fit moves the grid
      // (ties would drift it to whichever phase was tried last).
      const bool whole_over_fraction = is_whole && best_cell != std::round(best_cell);
      if (c > best + (whole_over_fraction ? -thresholds::kCentresTie : thresholds::kCentresTie))
        best = c, best_cell = cell, best_offset = offset;
    }
  }
  // Ringing (Lanczos) and wide ramps move the tops and centres of soft edges
  // by a pixel or two at every boundary alike, so on large cells the period
  // they show can be a whole pixel off: the whole cells either side are tried
  // too, each at its own best phase, and taken when far better (a pixel
  // off, the curves through the centres drift off the native ones).
  if (std::round(fit.cell) >= thresholds::kCentresNeighbourCell)
    for (double cell : {std::round(fit.cell) - 1.0, std::round(fit.cell) + 1.0}) {
      if (cell > kMaxCell) continue;
      const CentreFit tried = centre_fit_of(view, cell);
      if (tried.contrast > best + thresholds::kCentresNeighbourBetter)
        best = tried.contrast, best_cell = cell, best_offset = tried.offset;
    }
  if (best_cell == fit.cell && best_offset == fit.offset) return fit;
  return moved_to(view, fit, best_cell, best_offset, best);
}

AxisFit edge_fit(const SampledLines& view, const PulseTrain& t, const std::vector<float>& edges,
                 EdgeKind kind, double cell) {
  if (kind == EdgeKind::AsMeasured)
    return even_out(view, t, t, edges, measured_fit(view, t, cell, Fit::Precise), kind);
  auto soft_snap = [](double c) {
    return std::abs(c - std::round(c)) <= thresholds::kSoftIntegerSnap * c ? std::round(c) : c;
  };
  if (kind == EdgeKind::Bends || kind == EdgeKind::Ramps) {
    AxisFit fit = lattice_fit(t, cell, Fit::Precise);
    const double snapped = soft_snap(fit.cell);
    if (snapped != fit.cell) fit = lattice_fit(t, snapped, Fit::FixedCell);
    return with_spreads(view, fit, kind);
  }
  const PulseTrain bumps = pulse_train(edges);
  const double f = refine_frequency(bumps, 1.0 / (cell * 1.01), 1.0 / (cell * 0.99));
  AxisFit fit = lattice_fit(bumps, soft_snap(1.0 / f), Fit::Precise);
  fit.coherence = coherence(t, 1.0 / fit.cell);
  fit.edge_lines = edge_lines(t, fit.cell, fit.offset);
  return even_out(view, bumps, t, edges, with_spreads(view, fit, kind), kind);
}

// A linear enlargement is straight between the native centres, so curves
// through the centres of a grid of half or a third of its cell (which hold
// the native centres among theirs) explain it exactly as well as its own.
// Among grids that explain the pixels as well, the coarsest is taken: it
// needs the fewest native pixels. A grid of cells too large explains far
// less than the true one on any filter, so no true cell is lost this way.
AxisFit coarsest_on_centres(const SampledLines& view, AxisFit fit) {
  if (fit.interpolated <= 0.0) return fit;
  for (int k = thresholds::kCentresMultiples; k >= 2; --k) {
    const double cell = k * fit.cell;
    if (cell > kMaxCell || whole_cells(0.0, cell, view.length) < thresholds::kCentresMultipleCells) continue;
    double best = -1.0, best_offset = fit.offset;
    for (int j = 0; j < k; ++j) {
      const double offset = fit.offset + j * fit.cell;
      const double c = interpolation_contrast(view, cell, offset);
      if (c > best) best = c, best_offset = offset;
    }
    if (best < fit.interpolated - thresholds::kCentresMultipleTie) continue;
    AxisFit coarse = moved_to(view, fit, cell, best_offset, best);
    coarse.span_cells = fit.span_cells / k;
    return coarse;
  }
  return fit;
}

AxisFit final_fit(const SampledLines& view, const PulseTrain& t, const std::vector<float>& edges,
                  EdgeKind kind, double cell) {
  const AxisFit fit = edge_fit(view, t, edges, kind, cell);
  return fit.soft ? coarsest_on_centres(view, settle_on_centres(view, fit)) : fit;
}

}  // namespace

AxisFit find_axis_grid(const AxisView& image, const std::vector<float>& edges, EdgeKind kind) {
  const PulseTrain t = pulse_train(edges, kind);
  if (t.total <= 0.0) return {};
  const SampledLines view = sample_lines(image);
  const double span = static_cast<double>(t.last - t.first + 1);
  const double max_cell = std::min<double>(kMaxCell, span / 2.0);
  if (max_cell < kMinCell) return {};

  // The candidate whose edges line up best and whose cells are flat where the
  // same grid moved by half a cell is not: the true cell or one of its
  // fractions (cell/2, cell/3 line up just as well). The score is at most
  // the coherence, so candidates, strongest first, stop counting once their
  // coherence is below the best score.
  auto score = [](const AxisFit& f) { return fit_score(f); };
  constexpr double kTie = 1e-6;
  std::vector<AxisFit> fits;
  AxisFit base;
  double best_score = 0.0;
  for (const Candidate& c : spectral_candidates(t, max_cell)) {
    const double cell = snap_cell(c.cell);
    if (cell < kMinCell - 1e-9 || cell > max_cell + 1e-9) continue;
    if (c.coherence < best_score * (1.0 - kTie)) break;
    const bool seen = std::any_of(fits.begin(), fits.end(),
                                  [&](const AxisFit& f) { return std::abs(f.cell - cell) <= 0.01 * cell; });
    // A whole fraction of a cell already measured that lines up no better
    // cannot do better than that cell: its cells are as flat, and among
    // equal fits the larger cell wins anyway. Unless that cell explained
    // nothing (cells no flatter than the grid moved by half of one, as a
    // multiple of the true cell is when it is even): then the fraction is
    // the true cell and must be measured.
    const bool fraction_of_measured = std::any_of(fits.begin(), fits.end(), [&](const AxisFit& f) {
      const double k = f.cell / cell;
      return k >= 1.9 && std::abs(k - std::round(k)) <= 0.01 * k && f.coherence >= 0.98 * c.coherence &&
             fit_score(f) > 0.0;
    });
    if (seen || fraction_of_measured) continue;
    fits.push_back(measured_fit(view, t, cell, Fit::Quick, kind));
    // Among equal scores the largest cell: a sprite with few edges fits every
    // fraction of its cell exactly as well.
    const double s = score(fits.back());
    const bool tie = s >= best_score * (1.0 - kTie) && fits.back().cell > base.cell;
    if (s > best_score * (1.0 + kTie) || tie) best_score = std::max(best_score, s), base = fits.back();
  }
  if (best_score <= 0.0) return {};

  // Then the largest whole multiple that lines up as well with nothing
  // between its boundaries: sharp edges make every harmonic of a large cell
  // as coherent as the cell itself.
  for (int k = static_cast<int>(max_cell / base.cell); k >= 2; --k) {
    const double guess = k * base.cell;
    // Most multiples do not line up at all; a single sum tells.
    if (coherence(t, 1.0 / guess) < thresholds::kMultipleQuickCoherence * base.coherence) continue;
    const double f = refine_frequency(t, 1.0 / std::min(guess * 1.02, max_cell), 1.0 / (guess * 0.98));
    const double cell = snap_cell(1.0 / f);
    if (cell > max_cell + 1e-9 || coherence(t, 1.0 / cell) < thresholds::kMultipleCoherence * base.coherence)
      continue;
    AxisFit multiple = lattice_fit(t, cell, Fit::Quick);
    const double offset = std::max(multiple.offset, 0.0);
    bool empty_between = true;
    for (int parts = 2; parts <= k && empty_between; parts = parts < 6 ? parts + 1 : k) {
      empty_between = between_to_on(t, multiple.cell, offset, parts) <= thresholds::kBetweenLimit;
      if (parts == k) break;
    }
    if (!empty_between) continue;
    multiple = with_spreads(view, multiple, kind);
    if (explained(multiple) >= thresholds::kMultipleContrast * explained(base) &&
        multiple.spread <= thresholds::kMultipleSpread * base.spread + thresholds::kMultipleSpreadSlack) {
      return final_fit(view, t, edges, kind, multiple.cell);
    }
  }
  return final_fit(view, t, edges, kind, base.cell);
}

AxisFit fit_axis_near(const AxisView& image, const std::vector<float>& edges, double cell, EdgeKind kind) {
  const PulseTrain t = pulse_train(edges, kind);
  if (t.total <= 0.0) return {};
  return final_fit(sample_lines(image), t, edges, kind, cell);
}

double fit_score(const AxisFit& fit) { return fit.found ? fit.coherence * explained(fit) : 0.0; }

AxisFit fit_axis_fixed(const AxisView& image, const std::vector<float>& edges, double cell, EdgeKind kind) {
  const PulseTrain t = pulse_train(edges, kind);
  if (t.total <= 0.0) return {};
  // Soft tops wander; the offset is taken on the bumps as measured.
  const PulseTrain placed = kind == EdgeKind::Peaks ? pulse_train(edges) : PulseTrain{};
  // Bumps are symmetric about the boundary, so the phase of their Fourier
  // sum places a fractional grid more closely than their tops can.
  AxisFit fit =
      kind == EdgeKind::Peaks ? lattice_fit(placed, cell, Fit::Quick) : lattice_fit(t, cell, Fit::FixedCell);
  fit.coherence = coherence(t, 1.0 / cell);
  fit.edge_lines = edge_lines(t, cell, fit.offset);
  return with_spreads(sample_lines(image), fit, kind);
}

AxisFit fit_axis_offset(const AxisView& image, const std::vector<float>& edges, double cell) {
  const PulseTrain t = pulse_train(edges);
  AxisFit fit;
  fit.cell = cell;
  fit.found = true;
  if (t.total <= 0.0) return fit;
  return measured_fit(sample_lines(image), t, cell, Fit::FixedCell);
}

}  // namespace kelvo::grid_detail
