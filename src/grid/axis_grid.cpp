// The grid along one axis.
//
// Cell boundaries of enlarged art are where colour steps happen, so the edge
// profile is a train of pulses at offset + k·cell. Its Fourier sum at
// frequency 1/cell adds every pulse in phase: the share |S(f)| / ΣE (the
// coherence) is near 1 there and at the harmonics k/cell, while at 1/(2·cell)
// the pulses on odd and even boundaries cancel. The spectrum (zero-padded
// FFT) gives candidate periods; each is refined on the exact sum, and the
// phase of the sum gives the offset.
//
// Harmonics (cell/2, cell/3) fit the image as well as the true cell, so among
// the candidates the largest one whose cells are still uniform inside wins:
// cells of twice the true size straddle colour steps and show it.
#include <algorithm>
#include <complex>
#include <numbers>

#include "grid/grid.h"
#include "grid/grid_internal.h"

namespace kelvo::grid_detail {

namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// In-place radix-2 FFT; the length is a power of two.
void fft(std::vector<Complex>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -kTwoPi / static_cast<double>(len);
    const Complex wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      Complex w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// The edge profile with its noise floor removed: the lowest fifth of the
// boundaries is taken as the level that noise and texture give everywhere.
std::vector<double> pulses(const std::vector<float>& edges) {
  std::vector<float> sorted(edges.begin() + (edges.empty() ? 0 : 1), edges.end());
  std::vector<double> out(edges.size(), 0.0);
  if (sorted.empty()) return out;
  auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 5);
  std::nth_element(sorted.begin(), nth, sorted.end());
  const double floor = *nth;
  for (size_t i = 1; i < edges.size(); ++i) out[i] = std::max(0.0, edges[i] - floor);
  return out;
}

// Only the tops of the edge profile, each weighted by how far it stands out
// above the lower ground between it and the next higher point on either side
// (its prominence): a soft edge spreads one step over a few boundaries and
// only its top is where the cells meet, while ringing beside it and noise
// on its flanks stand out little.
std::vector<double> peaks_only(const std::vector<double>& pulses) {
  std::vector<double> peaks(pulses.size(), 0.0);
  const size_t n = pulses.size(), reach = static_cast<size_t>(2 * kMaxCell);
  for (size_t i = 1; i < n; ++i) {
    const double top = pulses[i];
    // The first boundary of a flat top stands for it.
    if (top <= pulses[i - 1] || (i + 1 < n && top < pulses[i + 1]) || top <= 0.0) continue;
    double left = top, right = top;
    for (size_t j = i; j-- > 1 && i - j <= reach && pulses[j] <= top;) left = std::min(left, pulses[j]);
    for (size_t j = i + 1; j < n && j - i <= reach && pulses[j] <= top; ++j) right = std::min(right, pulses[j]);
    if (i + 1 >= n) right = 0.0;
    peaks[i] = top - std::max(left, right);
  }
  return peaks;
}

struct PulseTrain {
  std::vector<double> weight;  // by boundary position
  double total = 0.0;
  size_t first = 0, last = 0;  // boundaries with any weight
};

PulseTrain pulse_train(const std::vector<float>& edges, EdgeKind kind = EdgeKind::AsMeasured) {
  PulseTrain t;
  switch (kind) {
    case EdgeKind::AsMeasured: t.weight = pulses(edges); break;
    case EdgeKind::Peaks: t.weight = peaks_only(pulses(edges)); break;
    case EdgeKind::Bends: t.weight = peaks_only(pulses(edges)); break;
  }
  bool any = false;
  for (size_t i = 0; i < t.weight.size(); ++i) {
    if (t.weight[i] <= 0.0) continue;
    t.total += t.weight[i];
    if (!any) t.first = i;
    t.last = i;
    any = true;
  }
  return t;
}

// Σ w[x]·e^(−2πi·f·x) over the boundaries that carry weight. This sum is
// most of the finder's work (every step of every frequency search takes one),
// so it runs four interleaved rotations in plain doubles: independent
// multiply chains the compiler can pair into vector registers.
Complex fourier_sum(const PulseTrain& t, double f) {
  constexpr int kLanes = 4;
  const double w = -kTwoPi * f;
  const double* weight = t.weight.data();
  double re[kLanes], im[kLanes], sum_re[kLanes] = {}, sum_im[kLanes] = {};
  for (int k = 0; k < kLanes; ++k) {
    re[k] = std::cos(w * static_cast<double>(t.first + k));
    im[k] = std::sin(w * static_cast<double>(t.first + k));
  }
  const double turn_re = std::cos(kLanes * w), turn_im = std::sin(kLanes * w);
  size_t x = t.first;
  for (; x + kLanes <= t.last + 1; x += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      sum_re[k] += weight[x + k] * re[k];
      sum_im[k] += weight[x + k] * im[k];
      const double r = re[k] * turn_re - im[k] * turn_im;
      im[k] = re[k] * turn_im + im[k] * turn_re;
      re[k] = r;
    }
  }
  for (int k = 0; x <= t.last; ++x, ++k) {
    sum_re[k] += weight[x] * re[k];
    sum_im[k] += weight[x] * im[k];
  }
  return {sum_re[0] + sum_re[1] + sum_re[2] + sum_re[3], sum_im[0] + sum_im[1] + sum_im[2] + sum_im[3]};
}

double coherence(const PulseTrain& t, double f) { return std::abs(fourier_sum(t, f)) / t.total; }

// The frequency in [lo, hi] where the coherence peaks (golden-section search).
double refine_frequency(const PulseTrain& t, double lo, double hi) {
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = lo, b = hi;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = coherence(t, c), fd = coherence(t, d);
  for (int i = 0; i < 16; ++i) {
    if (fc >= fd) {
      b = d, d = c, fd = fc;
      c = b - g * (b - a);
      fc = coherence(t, c);
    } else {
      a = c, c = d, fc = fd;
      d = a + g * (b - a);
      fd = coherence(t, d);
    }
  }
  return fc >= fd ? c : d;
}

// Cells within this share of an integer are that integer: enlargements by
// whole factors are by far the most common, and a fit this close cannot tell
// them apart from the fractional neighbour anyway.
constexpr double kIntegerSnap = 0.004;

double snap_cell(double cell) {
  const double whole = std::round(cell);
  return std::abs(cell - whole) <= kIntegerSnap * cell ? whole : cell;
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
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / cell)) - 1;
  double sum = 0.0;
  for (;; ++k) {
    const int64_t b = cell_start(offset, cell, k);
    if (b > static_cast<int64_t>(t.last)) break;
    if (b >= static_cast<int64_t>(t.first)) sum += t.weight[static_cast<size_t>(b)];
  }
  return sum;
}

struct Lattice {
  double cell, offset;
  double lo = cell, hi = cell;  // the cells that fit as well as `cell`
};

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
constexpr double kEqualFit = 0.01;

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
    for (int j = -12; j <= 12; ++j) {
      const double o = offset + 0.05 * j;
      tried.push_back({c, o, weight_on_grid(t, c, o)});
      best = std::max(best, tried.back().weight);
    }
  }
  // Noise and ringing move a little weight on or off any boundary, so fits
  // within a small share of the best count as equal.
  double sum_cell = 0.0, sum_offset = 0.0, lo = cell, hi = cell;
  int ties = 0;
  for (const Tried& f : tried) {
    if (f.weight < best * (1.0 - kEqualFit)) continue;
    if (ties == 0) lo = hi = f.cell;
    sum_cell += f.cell, sum_offset += f.offset, ++ties;
    lo = std::min(lo, f.cell), hi = std::max(hi, f.cell);
  }
  if (ties == 0) return {cell, offset};
  return {sum_cell / ties, sum_offset / ties, lo, hi};
}

// How closely a candidate is fitted: candidates are compared on the phase of
// the Fourier sum; the chosen one (or a cell the user gives) gets the fitted
// lattice.
enum class Fit { Quick, Precise, FixedCell };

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

struct Candidate {
  double cell;
  double coherence;
};

// Peaks of the coherence spectrum for cells from 2 up to `max_cell`.
std::vector<Candidate> spectral_candidates(const PulseTrain& t, double max_cell) {
  size_t n = 64;
  while (n < 4 * t.weight.size()) n <<= 1;
  std::vector<Complex> spectrum(n, Complex(0.0, 0.0));
  for (size_t i = 0; i < t.weight.size(); ++i) spectrum[i] = t.weight[i];
  fft(spectrum);

  const size_t k_lo = static_cast<size_t>(std::ceil(static_cast<double>(n) / max_cell));
  const size_t k_hi = n / 2;
  auto level = [&](size_t k) { return std::abs(spectrum[k]) / t.total; };
  // Local maxima of the padded spectrum; a noisy profile has hundreds, so
  // only those that can still be strong once refined are refined (the
  // fourfold padding loses at most about a tenth of a peak's height).
  std::vector<size_t> maxima;
  double highest = 0.0;
  for (size_t k = std::max<size_t>(k_lo, 1); k <= k_hi; ++k) {
    const double c = level(k);
    const bool left = k == k_lo || c >= level(k - 1);
    const bool right = k == k_hi || c > level(k + 1);
    if (!left || !right) continue;
    maxima.push_back(k);
    highest = std::max(highest, c);
  }
  std::erase_if(maxima, [&](size_t k) { return level(k) < 0.6 * std::max(0.15, 0.45 * highest); });
  std::sort(maxima.begin(), maxima.end(), [&](size_t a, size_t b) { return level(a) > level(b); });

  std::vector<Candidate> peaks;
  double best = 0.0;
  for (size_t k : maxima) {
    // The peak between bins from the parabola through the three around it:
    // with fourfold padding that is good to a few hundredths of a bin, and
    // the chosen cell is fitted exactly later.
    const double a = level(k - 1), b = level(k), c = k + 1 <= n / 2 ? level(k + 1) : b;
    const double bend = a - 2.0 * b + c;
    const double shift = bend < 0.0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
    const double f = std::clamp((static_cast<double>(k) + shift) / n, 1.0 / max_cell, 0.5);
    peaks.push_back({1.0 / f, coherence(t, f)});
    best = std::max(best, peaks.back().coherence);
  }
  // Keep the strong peaks only; weak ones are texture, noise or sidelobes.
  std::erase_if(peaks, [&](const Candidate& c) { return c.coherence < std::max(0.15, 0.45 * best); });
  std::sort(peaks.begin(), peaks.end(),
            [](const Candidate& a, const Candidate& b) { return a.coherence > b.coherence; });
  if (peaks.size() > 10) peaks.resize(10);
  return peaks;
}

// Premultiplied channels of one pixel as floats.
inline void channels(const uint8_t* p, float* out) {
  const float a = p[3] / 255.0f;
  out[0] = p[0] * a, out[1] = p[1] * a, out[2] = p[2] * a, out[3] = p[3];
}

// Edges between the boundaries of a cell, relative to those on them, above
// which the cell is too large.
constexpr double kBetweenLimit = 0.3;

constexpr uint32_t kSpreadLines = 24;
constexpr uint32_t kSpreadCells = 64;
constexpr uint32_t kSpreadPixels = 16;

}  // namespace

SampledLines sample_lines(const AxisView& view) {
  SampledLines s;
  s.length = view.length();
  const uint32_t lines = view.lines();
  if (s.length == 0 || lines == 0) return s;
  const uint32_t line_step = std::max(1u, lines / kSpreadLines);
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
  const uint32_t cell_step = std::max(1u, cells / kSpreadCells);
  double total = 0.0;
  uint64_t counted = 0;
  for (uint32_t line = 0; line < lines.count; ++line) {
    for (uint32_t i = 0; i < cells; i += cell_step) {
      int64_t start = cell_start(offset, cell, i), end = cell_start(offset, cell, i + 1);
      const int64_t len = end - start;
      const int64_t margin = len >= 4 ? std::min<int64_t>(3, len / 4) : 0;
      start += margin, end -= margin;
      const int64_t stride = std::max<int64_t>(1, (end - start + kSpreadPixels - 1) / kSpreadPixels);
      const float* px[kSpreadPixels];
      int k = 0;
      bool visible = false;
      for (int64_t at = start; at < end && k < static_cast<int>(kSpreadPixels); at += stride, ++k) {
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

namespace {

double ramp(double v, double lo, double hi) { return std::clamp((v - lo) / (hi - lo), 0.0, 1.0); }

}  // namespace

double axis_confidence(const AxisFit& fit) {
  if (!fit.found) return 0.0;
  // Edges that line up on the grid, cells flat where the same grid moved by
  // half a cell is not, and enough cells for both to mean something: a few
  // cells line up by chance on any image.
  const double lined_up = ramp(fit.coherence, 0.3, 0.7);
  // Cells of soft edges keep some of the blend of their neighbours inside,
  // so they are less flat on the true grid than sharp ones.
  const double flat = fit.soft ? ramp(1.0 - fit.spread / (fit.shifted + 0.5), 0.05, 0.25)
                               : ramp(1.0 - fit.spread / (fit.shifted + 0.5), 0.1, 0.5);
  const double enough = ramp(fit.span_cells, 3.0, 8.0);
  // A grid seen only on the outline of a sprite (two edges, whatever flat
  // inside) is a guess: any cell dividing their distance fits. It stays the
  // answer, but below the level to rely on.
  const double detailed = 0.45 + 0.55 * ramp(fit.edge_lines, 2.4, 2.7);
  return lined_up * flat * enough * detailed;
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
  fit.offset = std::max(fit.offset, 0.0);
  fit.found = true;
  return fit;
}

AxisFit measured_fit(const SampledLines& view, const PulseTrain& t, double cell, Fit how = Fit::Quick,
                     EdgeKind kind = EdgeKind::AsMeasured) {
  return with_spreads(view, lattice_fit(t, cell, how), kind);
}

// How much flatter the cells are than the same grid moved by half a cell:
// near 1 on the true grid, near 0 on a grid unrelated to the image.
double contrast(const AxisFit& f) { return std::max(0.0, 1.0 - f.spread / (f.shifted + 0.5)); }

// Soft edges (resampling filters, blur) put each cell boundary at the top of
// a wide bump: their peaks tell the period but wander by a pixel either way.
// The bumps as measured are symmetric about the boundary, so the cell is
// refined and the offset taken on them, where every pixel of the bump counts.
constexpr double kSoftIntegerSnap = 0.008;

constexpr double kUnevenMinCell = 4.0;
constexpr double kUnevenSnap = 0.03;
constexpr int kUnevenWander = 2;
constexpr double kUnevenNear = 0.8;
constexpr double kUnevenOn = 0.8;

// The share of a train's weight within `radius` pixels of the boundaries of a
// grid.
double share_near_grid(const PulseTrain& t, double cell, double offset, int radius) {
  if (t.total <= 0.0) return 0.0;
  std::vector<char> near(t.weight.size(), 0);
  int64_t k = static_cast<int64_t>(std::floor((static_cast<double>(t.first) - offset) / cell)) - 1;
  for (;; ++k) {
    const int64_t b = cell_start(offset, cell, k);
    if (b - radius > static_cast<int64_t>(t.last)) break;
    for (int64_t x = std::max<int64_t>(0, b - radius); x <= b + radius && x < static_cast<int64_t>(near.size()); ++x)
      near[static_cast<size_t>(x)] = 1;
  }
  double sum = 0.0;
  for (size_t x = t.first; x <= t.last; ++x) sum += near[x] ? t.weight[x] : 0.0;
  return sum / t.total;
}

// Uneven cells (a generator that draws some columns a pixel wider or
// narrower, so boundaries wander by a pixel or two): the tops of the edges
// sit near the grid's lines but seldom on them, and the exact fit of a
// fractional cell chases the wander. Such a grid is taken as the whole cell
// its mean is close to, placed where most edge weight lies within the wander.
AxisFit even_out(const SampledLines& view, const PulseTrain& t, const std::vector<float>& edges, AxisFit fit) {
  const double whole = std::round(fit.cell);
  if (whole < kUnevenMinCell || std::abs(fit.cell - whole) > kUnevenSnap * fit.cell) return fit;
  const auto cell = static_cast<int64_t>(whole);
  // The whole cell's grid where most edge weight lies within the wander.
  std::vector<double> folded(static_cast<size_t>(cell), 0.0);
  for (size_t x = t.first; x <= t.last; ++x) folded[x % static_cast<size_t>(cell)] += t.weight[x];
  double best = -1.0;
  int64_t offset = 0;
  for (int64_t r = 0; r < cell; ++r) {
    double sum = 0.0;
    for (int d = -kUnevenWander; d <= kUnevenWander; ++d)
      sum += (kUnevenWander + 1 - std::abs(d)) * folded[static_cast<size_t>(((r + d) % cell + cell) % cell)];
    if (sum > best) best = sum, offset = r;
  }
  // A first cell cut by no more than the wander is still a whole cell.
  if (offset > cell - 1 - kUnevenWander) offset = 0;
  // Uneven when the exact fit leaves many edge tops off its lines, and the
  // whole cell, allowed the wander, explains the tops as well.
  const PulseTrain tops = pulse_train(edges, EdgeKind::Peaks);
  const double exact_on = share_near_grid(tops, fit.cell, fit.offset, 0);
  const double exact_near = share_near_grid(tops, fit.cell, fit.offset, kUnevenWander);
  const double whole_near = share_near_grid(tops, whole, static_cast<double>(offset), kUnevenWander);
  if (exact_on > kUnevenOn || whole_near < kUnevenNear || whole_near < exact_near - 0.05) return fit;
  AxisFit even = fit;
  even.cell = even.cell_lo = even.cell_hi = whole;
  even.offset = static_cast<double>(offset);
  even.coherence = coherence(t, 1.0 / whole);
  even.edge_lines = edge_lines(t, whole, even.offset);
  return with_spreads(view, even);
}

AxisFit final_fit(const SampledLines& view, const PulseTrain& t, const std::vector<float>& edges, EdgeKind kind,
                  double cell) {
  if (kind == EdgeKind::AsMeasured) return even_out(view, t, edges, measured_fit(view, t, cell, Fit::Precise));
  if (kind != EdgeKind::Peaks) return measured_fit(view, t, cell, Fit::Precise, kind);
  const PulseTrain bumps = pulse_train(edges);
  const double f = refine_frequency(bumps, 1.0 / (cell * 1.01), 1.0 / (cell * 0.99));
  double soft = 1.0 / f;
  if (std::abs(soft - std::round(soft)) <= kSoftIntegerSnap * soft) soft = std::round(soft);
  AxisFit fit = lattice_fit(bumps, soft, Fit::Precise);
  fit.coherence = coherence(t, 1.0 / fit.cell);
  fit.edge_lines = edge_lines(t, fit.cell, fit.offset);
  return with_spreads(view, fit, kind);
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
    // equal fits the larger cell wins anyway.
    const bool fraction_of_measured = std::any_of(fits.begin(), fits.end(), [&](const AxisFit& f) {
      const double k = f.cell / cell;
      return k >= 1.9 && std::abs(k - std::round(k)) <= 0.01 * k && f.coherence >= 0.98 * c.coherence;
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
    if (coherence(t, 1.0 / guess) < 0.3 * base.coherence) continue;
    const double f = refine_frequency(t, 1.0 / std::min(guess * 1.02, max_cell), 1.0 / (guess * 0.98));
    const double cell = snap_cell(1.0 / f);
    if (cell > max_cell + 1e-9 || coherence(t, 1.0 / cell) < 0.6 * base.coherence) continue;
    AxisFit multiple = lattice_fit(t, cell, Fit::Quick);
    const double offset = std::max(multiple.offset, 0.0);
    bool empty_between = true;
    for (int parts = 2; parts <= k && empty_between; parts = parts < 6 ? parts + 1 : k) {
      empty_between = between_to_on(t, multiple.cell, offset, parts) <= kBetweenLimit;
      if (parts == k) break;
    }
    if (!empty_between) continue;
    multiple = with_spreads(view, multiple, kind);
    if (contrast(multiple) >= 0.75 * contrast(base) && multiple.spread <= 1.5 * base.spread + 0.5) {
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

double fit_score(const AxisFit& fit) { return fit.found ? fit.coherence * contrast(fit) : 0.0; }

AxisFit fit_axis_offset(const AxisView& image, const std::vector<float>& edges, double cell) {
  const PulseTrain t = pulse_train(edges);
  AxisFit fit;
  fit.cell = cell;
  fit.found = true;
  if (t.total <= 0.0) return fit;
  return measured_fit(sample_lines(image), t, cell, Fit::FixedCell);
}

}  // namespace kelvo::grid_detail
