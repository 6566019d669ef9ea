// Lattice fit: the offset (and, for fractional cells, the exact cell) of a
// grid of a given cell size on an axis's pulse train, and the measures of how
// its edges lie on it: the weight between its boundaries, how many
// boundaries carry an edge, the share of edges near its lines.
//
// Whole-pixel cells take the residue of the boundaries with the most edge
// weight; fractional cells start from the phase of the Fourier sum and are
// fitted to the rounded pixel boundaries.
#include <algorithm>
#include <cmath>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

// Cells within kIntegerSnap of an integer are that integer.
double snap_cell(double cell) {
  const double whole = std::round(cell);
  return std::abs(cell - whole) <= thresholds::kIntegerSnap * cell ? whole : cell;
}

// Offsets are kept in (−0.5, cell − 0.5], so that cell 0 starts at pixel 0
// or later, and reported no smaller than 0.
double normal_offset(double offset, double cell) {
  offset = std::fmod(offset, cell);
  if (offset < 0.0) offset += cell;
  if (offset > cell - 0.5) offset -= cell;
  return offset;
}

// The pulse weight on the boundaries of a grid, within the pulses' span.
double weight_on_grid(const PulseTrain& t, double cell, double offset) {
  if (!(cell > 0.0)) return 0.0;
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / cell)) - 1;
  double sum = 0.0;
  for (;; ++k) {
    const int64_t b = cell_start(offset, cell, k);
    if (b > static_cast<int64_t>(t.last)) break;
    if (b >= static_cast<int64_t>(t.first)) sum += t.weight[static_cast<size_t>(b)];
  }
  return sum;
}

// Whole-pixel cells: the residue of the boundaries that carries the most edge
// weight.
double whole_cell_offset(const PulseTrain& t, int64_t cell) {
  std::vector<double> folded(static_cast<size_t>(cell), 0.0);
  for (size_t x = t.first; x <= t.last; ++x) folded[x % static_cast<size_t>(cell)] += t.weight[x];
  return static_cast<double>(std::max_element(folded.begin(), folded.end()) - folded.begin());
}

// Fractional cells: the pixel boundaries are the rounded multiples of the
// cell, so the cell and offset that put the most edge weight exactly on the
// rounded boundaries are searched close to the spectral estimate; among equal
// fits the middle one is taken.
Lattice fractional_lattice(const PulseTrain& t, double cell, double offset, bool fixed_cell) {
  // The spectral estimate is good to about a cell over the whole span; steps
  // move the last boundary by a quarter pixel.
  const double span = static_cast<double>(t.last - t.first + 1);
  const double range = std::max(0.009 * cell, 0.5 * cell * cell / span);
  const double step = 0.25 * cell / span;
  const int cell_steps = fixed_cell ? 0 : static_cast<int>(std::ceil(range / step));
  struct Tried {
    double cell, offset, weight;
  };
  std::vector<Tried> tried;
  double best = 0.0;
  for (int i = -cell_steps; i <= cell_steps; ++i) {
    const double c = cell + step * i;
    // Over a span of a cell or two the range reaches down to nothing; cells
    // below the smallest are no grid (and one of 0 would never end a count).
    if (c < kMinCell) continue;
    for (int j = -12; j <= 12; ++j) {
      const double o = offset + 0.05 * j;
      tried.push_back({c, o, weight_on_grid(t, c, o)});
      best = std::max(best, tried.back().weight);
    }
  }
  // Fits within a small share of the best count as equal; the range of
  // cells the image allows takes in those within a larger share, as noise
  // and JPEG take that much weight off the true grid's boundaries.
  double sum_cell = 0.0, sum_offset = 0.0;
  int ties = 0;
  for (const Tried& f : tried) {
    if (f.weight < best * (1.0 - thresholds::kEqualFit)) continue;
    sum_cell += f.cell, sum_offset += f.offset, ++ties;
  }
  if (ties == 0) return {cell, offset};
  const double mean = sum_cell / ties;
  double lo = mean, hi = mean;
  for (const Tried& f : tried)
    if (f.weight >= best * (1.0 - thresholds::kAllowedFit))
      lo = std::min(lo, f.cell), hi = std::max(hi, f.cell);
  return {mean, sum_offset / ties, lo, hi};
}

namespace {

// Upscalers are told factors like 5.5 or 3⅓ far more often than any other
// fraction, and such a factor repeats its pattern of pixel widths exactly
// (5, 6, 5, 6 …), so the fit finds a range of cells around it that put every
// edge on the same pixels. When the range holds a half, third or quarter, that
// is the cell: the middle of the range is a few hundredths off, enough to move
// the boundaries that fall exactly between two pixels to the wrong one.
Lattice snap_to_simple_fraction(const PulseTrain& t, const Lattice& l) {
  for (int parts : {2, 3, 4}) {
    const double simple = std::round(l.cell * parts) / parts;
    if (simple == std::round(simple) || simple < l.lo || simple > l.hi ||
        std::abs(simple - l.cell) > thresholds::kSimpleFractionSnap * l.cell)
      continue;
    const Lattice placed = fractional_lattice(t, simple, l.offset, true);
    return {simple, normal_offset(placed.offset, simple), l.lo, l.hi};
  }
  return l;
}

}  // namespace

// The grid of a cell size: whole-pixel cells get a whole-pixel offset.
Lattice lattice_for(const PulseTrain& t, double cell, Fit fit) {
  if (cell == std::round(cell)) return {cell, whole_cell_offset(t, static_cast<int64_t>(cell))};
  const Complex s = fourier_sum(t, 1.0 / cell);
  const double phase_offset = normal_offset(std::abs(s) > 0.0 ? -std::arg(s) / kTwoPi * cell : 0.0, cell);
  if (fit == Fit::Quick) return {cell, phase_offset};
  const bool fixed_cell = fit == Fit::FixedCell;
  Lattice l = fractional_lattice(t, cell, phase_offset, fixed_cell);
  if (!fixed_cell) l.cell = snap_cell(l.cell);
  if (l.cell == std::round(l.cell)) return {l.cell, whole_cell_offset(t, static_cast<int64_t>(l.cell))};
  if (!fixed_cell) l = snap_to_simple_fraction(t, l);
  return l;
}

// The strongest pulse near each boundary of a grid of `cell` / `parts`,
// grouped by its place among the `parts` (0: on the grid of `cell`), with, as
// the level of noise and texture, the points halfway between (which lie
// inside cells whichever grid is true). Means are clipped at the median of
// the nonzero pulses on the grid, so that a few very strong edges do not
// decide alone. The result is the busiest place between the boundaries
// relative to the boundaries: a true cell has no more than noise anywhere
// between them; a cell `parts` times too large has as much on every place,
// and a cell that only looks larger (bricks drawn every few cells) has as
// much on one of them.
double strongest_near(const PulseTrain& t, double line, double radius) {
  double strongest = 0.0;
  for (int64_t x = static_cast<int64_t>(std::ceil(line - radius)); x <= line + radius; ++x) {
    if (x >= static_cast<int64_t>(t.first) && x <= static_cast<int64_t>(t.last))
      strongest = std::max(strongest, t.weight[static_cast<size_t>(x)]);
  }
  return strongest;
}

double between_to_on(const PulseTrain& t, double cell, double offset, int parts) {
  const double fine = cell / parts;
  const double radius = std::min(0.75, fine / 4.0);
  auto strongest_near = [&](double line) { return grid_detail::strongest_near(t, line, radius); };
  std::vector<std::vector<double>> places(parts);
  std::vector<double> noise;
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / fine));
  for (;; ++k) {
    const double line = offset + static_cast<double>(k) * fine;
    if (line - radius > static_cast<double>(t.last)) break;
    if (line + radius < static_cast<double>(t.first)) continue;
    places[((k % parts) + parts) % parts].push_back(strongest_near(line));
    noise.push_back(strongest_near(line + fine / 2.0));
  }
  std::vector<double> nonzero;
  for (double v : places[0])
    if (v > 0.0) nonzero.push_back(v);
  if (nonzero.empty()) return 1.0;
  std::nth_element(nonzero.begin(), nonzero.begin() + nonzero.size() / 2, nonzero.end());
  const double cap = nonzero[nonzero.size() / 2];
  auto clipped_mean = [cap](const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += std::min(x, cap);
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  };
  const double floor = clipped_mean(noise);
  const double signal = clipped_mean(places[0]) - floor;
  if (signal <= 0.0) return 1.0;
  double busiest = 0.0;
  for (int p = 1; p < parts; ++p) busiest = std::max(busiest, clipped_mean(places[p]) - floor);
  return busiest / signal;
}

// How many boundaries of a grid carry an edge, counted by weight (the
// participation ratio (Σs)² / Σs² of their strengths above the level inside
// cells): about 2 when only the outline of a flat sprite shows, whatever
// the cell, and near the number of boundaries on detailed art.
double edge_lines(const PulseTrain& t, double cell, double offset) {
  const double radius = std::min(0.75, cell / 4.0);
  std::vector<double> on;
  double inside = 0.0;
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / cell));
  for (;; ++k) {
    const double line = offset + static_cast<double>(k) * cell;
    if (line - radius > static_cast<double>(t.last)) break;
    if (line + radius < static_cast<double>(t.first)) continue;
    on.push_back(strongest_near(t, line, radius));
    inside += strongest_near(t, line + cell / 2.0, radius);
  }
  if (on.empty()) return 0.0;
  inside /= static_cast<double>(on.size());
  double sum = 0.0, squares = 0.0;
  for (double v : on) {
    const double s = std::max(0.0, v - inside);
    sum += s, squares += s * s;
  }
  return squares > 0.0 ? sum * sum / squares : 0.0;
}

// The share of a train's weight within `radius` pixels of the boundaries of a
// grid.
double share_near_grid(const PulseTrain& t, double cell, double offset, int radius) {
  if (t.total <= 0.0) return 0.0;
  std::vector<char> near(t.weight.size(), 0);
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / cell)) - 1;
  for (;; ++k) {
    const int64_t b = cell_start(offset, cell, k);
    if (b - radius > static_cast<int64_t>(t.last)) break;
    for (int64_t x = std::max<int64_t>(0, b - radius);
         x <= b + radius && x < static_cast<int64_t>(near.size()); ++x)
      near[static_cast<size_t>(x)] = 1;
  }
  double sum = 0.0;
  for (size_t x = t.first; x <= t.last; ++x) sum += near[x] ? t.weight[x] : 0.0;
  return sum / t.total;
}

}  // namespace kelvo::grid_detail
