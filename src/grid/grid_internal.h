// Pieces of the grid finder shared by its source files (not part of the
// library's interface; tests may use them).
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "image/image.h"

namespace kelvo::grid_detail {

// Which way a measurement runs: along x (columns of cells) or along y (rows).
enum class Axis { X, Y };

// One axis of an image seen as lines of pixels: `length` pixels along the
// axis, `lines` lines across it.
struct AxisView {
  const RgbaImage& image;
  Axis axis;
  uint32_t length() const { return axis == Axis::X ? image.width : image.height; }
  uint32_t lines() const { return axis == Axis::X ? image.height : image.width; }
  const uint8_t* at(uint32_t along, uint32_t line) const {
    return axis == Axis::X ? image.pixel(along, line) : image.pixel(line, along);
  }
};

// The first pixel of cell i: cells hold the pixels whose centre lies in
// [offset + i·cell, offset + (i + 1)·cell).
inline int64_t cell_start(double offset, double cell, int64_t i) {
  return static_cast<int64_t>(std::ceil(offset + static_cast<double>(i) * cell - 0.5));
}

// Number of whole cells from cell 0 on inside `length` pixels.
uint32_t whole_cells(double offset, double cell, uint32_t length);

// Edge strength at every pixel boundary along both axes: entry b of `x` sums,
// over the rows, the colour step between pixels b − 1 and b (premultiplied
// colour, so transparent pixels are alike whatever colour they carry).
// Entry 0 is 0. Large images are measured on evenly spread rows and columns.
struct EdgeProfiles {
  std::vector<float> x, y;
};
EdgeProfiles boundary_profiles(const RgbaImage& image);

// The entries of boundary_profiles at the boundaries marked in `want_x`
// and `want_y` (the steps along y at those rows only, the steps along x on
// the same rows as there), the same to the last bit; the others are 0.
// Sampling reads only the boundaries near the grid's lines.
EdgeProfiles boundary_profiles_at(const RgbaImage& image, const std::vector<char>& want_x,
                                  const std::vector<char>& want_y);

// The best grid along one axis.
struct AxisFit {
  double cell = 1.0;
  double cell_lo = 1.0, cell_hi = 1.0;  // the cells that fit the edges as well
  double offset = 0.0;
  double coherence = 0.0;   // how well edges line up on the grid, 0..1
  double spread = 0.0;      // colour spread inside cells on the grid
  double shifted = 0.0;     // the same with the grid moved half a cell
  double span_cells = 0.0;  // cells between the first and the last edge
  double edge_lines = 0.0;  // boundaries that carry an edge, by weight
  bool soft = false;        // found on soft edges, whose cells are never quite flat
  bool ramps = false;       // found on ramp centres (see ramp_profiles)
  // How much better curves through the cell centres explain the pixels than
  // through the centres of the grid moved by half a cell (soft edges only).
  double interpolated = 0.0;
  bool found = false;
};

// Which edges the search reads: all of them; only the tops of the profile
// (what is left of soft edges once their spill is dropped); or the tops of a
// profile of bends (curvature) instead of steps, which a resampling filter
// leaves near the cell centres rather than on the boundaries.
// A profile of ramp centres (see ramp_profiles) is read as measured, in
// the soft-edge search.
enum class EdgeKind { AsMeasured, Peaks, Bends, Ramps };

// Colour bends at every pixel along both axes: entry p of `x` sums, over
// evenly spread rows, how far pixel p lies from the mean of its two
// neighbours. A filter that enlarges smoothly (linear, cubic, Lanczos) bends
// the colour most near the cell centres, once per cell, even where its steps
// are too gentle to show.
EdgeProfiles bend_profiles(const RgbaImage& image);

// Where colour ramps are centred along both axes (ramp_profile.cpp): each
// run of steps of one sign along a line of one channel is a ramp, and its
// whole rise is put at the centre of its steps (split between the two
// nearest pixel boundaries). A resampling filter (linear, cubic, Lanczos)
// or a blur turns a step between two cells into a ramp or a bump that is
// symmetric about the cell boundary however wide it is, so the centres fall
// on the boundaries even where no single step stands out.
EdgeProfiles ramp_profiles(const RgbaImage& image);

// A row in premultiplied colour: an opaque row is that already, any other is
// premultiplied into `buffer` (of at least width · 4 bytes).
const uint8_t* premultiplied_row(const uint8_t* row, uint32_t width, std::vector<uint8_t>& buffer);

// ---- Spectrum and peaks (spectrum.cpp) ----

using Complex = std::complex<double>;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// An edge profile as a train of pulses by boundary position.
struct PulseTrain {
  std::vector<double> weight;  // by boundary position
  double total = 0.0;
  size_t first = 0, last = 0;  // boundaries with any weight
};
PulseTrain pulse_train(const std::vector<float>& edges, EdgeKind kind = EdgeKind::AsMeasured);

// Σ w[x]·e^(−2πi·f·x) over the boundaries that carry weight, and its share of
// the total weight (the coherence at f).
Complex fourier_sum(const PulseTrain& t, double f);
double coherence(const PulseTrain& t, double f);

// The frequency in [lo, hi] where the coherence peaks.
double refine_frequency(const PulseTrain& t, double lo, double hi);

// Peaks of the coherence spectrum for cells from 2 up to `max_cell`,
// strongest first.
struct Candidate {
  double cell;
  double coherence;
};
std::vector<Candidate> spectral_candidates(const PulseTrain& t, double max_cell);

// ---- Lattice fit (lattice.cpp) ----

double snap_cell(double cell);
double normal_offset(double offset, double cell);

// The grid of a cell size on a pulse train, and the cells that fit as well.
struct Lattice {
  double cell, offset;
  double lo = cell, hi = cell;
};

// How closely a candidate is fitted: candidates are compared on the phase of
// the Fourier sum; the chosen one (or a cell the user gives) gets the fitted
// lattice.
enum class Fit { Quick, Precise, FixedCell };
Lattice lattice_for(const PulseTrain& t, double cell, Fit fit);

double weight_on_grid(const PulseTrain& t, double cell, double offset);
double whole_cell_offset(const PulseTrain& t, int64_t cell);
Lattice fractional_lattice(const PulseTrain& t, double cell, double offset, bool fixed_cell);
double strongest_near(const PulseTrain& t, double line, double radius);
double between_to_on(const PulseTrain& t, double cell, double offset, int parts);
double edge_lines(const PulseTrain& t, double cell, double offset);
double share_near_grid(const PulseTrain& t, double cell, double offset, int radius);

// ---- The per-axis search (axis_search.cpp) ----

// Searches cells from 2 to 64 pixels along one axis.
AxisFit find_axis_grid(const AxisView& view, const std::vector<float>& edges,
                       EdgeKind kind = EdgeKind::AsMeasured);

// The grid of a cell size close to `cell` (refined within a fraction of a
// percent) along one axis.
AxisFit fit_axis_near(const AxisView& view, const std::vector<float>& edges, double cell,
                      EdgeKind kind = EdgeKind::AsMeasured);

// The grid of exactly `cell` along one axis, on the edges of a kind.
AxisFit fit_axis_fixed(const AxisView& view, const std::vector<float>& edges, double cell, EdgeKind kind);

// How well a grid explains its axis, 0..1: edges lined up on it times cells
// flatter than the same grid moved by half a cell.
double fit_score(const AxisFit& fit);

// The offset of a known cell size along one axis.
AxisFit fit_axis_offset(const AxisView& view, const std::vector<float>& edges, double cell);

// ---- Flatness (flatness.cpp) ----

// A few evenly spread lines along one axis, premultiplied, as floats: what
// the flatness of cells is measured on. Made once per axis, so the many
// candidate grids compared do not walk the image (its columns in particular)
// again.
struct SampledLines {
  uint32_t length = 0, count = 0;
  std::vector<float> px;  // count lines of length pixels of 4 channels
  const float* at(uint32_t along, uint32_t line) const { return &px[(size_t{line} * length + along) * 4]; }
};
SampledLines sample_lines(const AxisView& view);

// Mean colour spread (mean absolute deviation, summed over premultiplied
// channels) inside the cells of a grid along one axis, on the sampled lines.
double cell_spread(const SampledLines& lines, double cell, double offset);

// How much better linear or cubic curves through the colours at the cell
// centres explain the pixels between them than the same curves on the grid
// moved by half a cell, 0..1 (interpolation_fit.cpp): near 1 on the true grid
// of a smooth enlargement, near 0 on harmonics, multiples and unrelated grids.
// `curve_lines` of the sampled lines are read (0: kCentresLines); a quick
// scan over many grids reads fewer.
double interpolation_contrast(const SampledLines& lines, double cell, double offset,
                              uint32_t curve_lines = 0);

// The whole cell whose curves through the centres explain a smooth
// enlargement best along one axis (centre_search.cpp), for images whose
// edges show no grid: the largest cell that explains the pixels nearly as
// well as any, its phase, how well it explains them, and how well the best
// other cell does (not a fraction of it, nor within a pixel of it).
struct CentreFit {
  double cell = 0.0, offset = 0.0;
  double contrast = 0.0, runner_up = 0.0;
  double cells = 0.0;  // whole cells along the axis
  bool found = false;
};
CentreFit centre_search(const SampledLines& lines);
// The best phase of one cell on the curves through its centres.
CentreFit centre_fit_of(const SampledLines& lines, double cell);
// How sure a centre fit is, 0..1: it explains the pixels clearly, better
// than any other cell, over enough cells.
double centre_confidence(const CentreFit& fit);

// The first pixel of cells 0 to `cells` along one axis (cells + 1 entries),
// each boundary moved to the strongest edge within the wander of uneven
// cells of where the even grid puts it, when that edge is clearly stronger:
// generators draw some columns a pixel wider or narrower than others.
std::vector<int64_t> fitted_boundaries(const std::vector<float>& edges, double offset, double cell,
                                       uint32_t cells);

// Which entries of an edge profile of `length` boundaries fitted_boundaries
// reads for the same grid: those within its reach of the even boundaries.
std::vector<char> boundaries_read(uint32_t length, double offset, double cell, uint32_t cells);

// How sure one axis is, 0..1, from its coherence and spreads.
double axis_confidence(const AxisFit& fit);
// The same before a grid seen on a sprite's outline alone is held below the
// level to rely on: what the axis's edges and cells say of the grid.
double axis_evidence(const AxisFit& fit);

// The most a chosen grid may be sure of after the checks of doubts.cpp: 1,
// or below the level to rely on when the grid may be a multiple of the true
// one or explains nothing of a smooth image.
double doubt_cap(const RgbaImage& image, const AxisFit& x, const AxisFit& y);

// The colour sample_grid gives a cell from its n samples (packed R | G << 8 |
// B << 16 | A << 24, transparent ones as 0): the colour on more than half of
// them, else the smaller of two on half each, else each channel's median
// with every sample counted `weights[i]` times (3 in the cell's middle, else 1).
uint32_t cell_colour(const uint32_t* colours, const uint8_t* weights, int n);

}  // namespace kelvo::grid_detail
