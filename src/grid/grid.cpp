// Both axes together: each axis searched on its own, then checked against
// the other (most art has square cells), soft edges tried when the edges as
// measured give no sure grid, a sprite on a transparent canvas searched on
// its visible part; the verdict and the native size.
#include "grid/grid.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo {

using namespace grid_detail;

namespace {

GridFit identity_grid(const RgbaImage& image, float confidence) {
  GridFit g;
  g.native_width = image.width;
  g.native_height = image.height;
  g.confidence = confidence;
  return g;
}

GridFit combine(const RgbaImage& image, const AxisFit& x, const AxisFit& y, float confidence) {
  GridFit g;
  g.cell_width = static_cast<float>(x.cell);
  g.cell_height = static_cast<float>(y.cell);
  g.offset_x = static_cast<float>(x.offset);
  g.offset_y = static_cast<float>(y.offset);
  g.native_width = whole_cells(x.offset, x.cell, image.width);
  g.native_height = whole_cells(y.offset, y.cell, image.height);
  g.confidence = confidence;
  g.is_upscaled = x.cell > 1.0 || y.cell > 1.0;
  if (g.native_width == 0 || g.native_height == 0) return identity_grid(image, 0.0f);
  return g;
}

bool close(double a, double b, double share) { return std::abs(a - b) <= share * std::max(a, b); }

// Most art has square cells, and each axis is searched on its own, so when the
// two disagree the cell of each is tried on the other. A cell that explains
// both axes nearly as well as their own is taken for both, unless the two
// are whole multiples of each other: then sparse edges along one axis and an
// uneven stretch look the same, so the smaller cell is taken only when its
// axis is sure and the other is not; otherwise the answer stands and its
// confidence drops below one half.
// Uneven cells: one axis comes out a whole cell, the other a fraction a few
// percent off it (its boundaries wandered the other way). Most art has square
// cells, so the whole cell is tried on the other axis and kept when that
// axis is sure of it.
void square_up_uneven(const RgbaImage& image, const EdgeProfiles& profile, EdgeKind kind, AxisFit& x,
                      AxisFit& y) {
  if (!x.found || !y.found || !close(x.cell, y.cell, thresholds::kUnevenSnap)) return;
  auto whole = [](const AxisFit& f) { return f.cell == std::round(f.cell); };
  if (whole(x) == whole(y)) return;
  const bool x_whole = whole(x);
  AxisFit& other = x_whole ? y : x;
  const Axis axis = x_whole ? Axis::Y : Axis::X;
  const AxisFit tried =
      fit_axis_near({image, axis}, axis == Axis::X ? profile.x : profile.y, (x_whole ? x : y).cell, kind);
  if (tried.found && whole(tried) && axis_confidence(tried) >= thresholds::kSure) other = tried;
}

double settle_square_cells(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y) {
  square_up_uneven(image, edges, EdgeKind::AsMeasured, x, y);
  if (!x.found || !y.found || close(x.cell, y.cell, thresholds::kSameCell)) return 1.0;
  auto explains = [](const AxisFit& own, const AxisFit& other) {
    return other.found && fit_score(other) >= thresholds::kExplainsOther * fit_score(own);
  };
  const AxisFit y_on_x_cell = fit_axis_near({image, Axis::Y}, edges.y, x.cell);
  const AxisFit x_on_y_cell = fit_axis_near({image, Axis::X}, edges.x, y.cell);
  const bool x_cell_fits_y = explains(y, y_on_x_cell), y_cell_fits_x = explains(x, x_on_y_cell);

  const double ratio = std::max(x.cell, y.cell) / std::min(x.cell, y.cell);
  if (ratio >= 1.9 && close(ratio, std::round(ratio), thresholds::kSameCell)) {
    const bool x_smaller = x.cell < y.cell;
    const AxisFit& small = x_smaller ? x : y;
    AxisFit& large = x_smaller ? y : x;
    const AxisFit& large_on_small_cell = x_smaller ? y_on_x_cell : x_on_y_cell;
    // A sure axis and an unsure one with cells a whole multiple of it: the
    // unsure one saw too few edges to tell, the sure one decides.
    if (axis_confidence(small) >= thresholds::kSure && axis_confidence(large) < thresholds::kSure &&
        axis_confidence(large_on_small_cell) > axis_confidence(large)) {
      large = large_on_small_cell;
      return 1.0;
    }
    // Either cell explaining the other axis leaves the two readings open:
    // the smaller one's axis may show a fraction of its cell just as the
    // larger one's may show only every few edges.
    return x_cell_fits_y || y_cell_fits_x ? thresholds::kMultipleAcrossAxes : 1.0;
  }
  if (x_cell_fits_y && (!y_cell_fits_x || x.cell > y.cell)) {
    y = y_on_x_cell;
  } else if (y_cell_fits_x) {
    x = x_on_y_cell;
  }
  return 1.0;
}

// One axis alone pins a fractional cell down only to a range (over a few
// dozen cells several fractions put every boundary on the same pixels); when
// the two ranges overlap the cells are taken as square and the middle of the
// overlap, which both axes allow, is closer to the truth than either.
// Two fractional cells within a percent whose ranges miss each other are
// still far more likely one square cell measured a little off on each axis
// than art drawn so: the middle of the two is taken, known only to the
// range both together span.
void share_square_cell(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y) {
  if (!x.found || !y.found || x.cell == y.cell) return;
  double lo = std::max(x.cell_lo, y.cell_lo), hi = std::min(x.cell_hi, y.cell_hi);
  double cell = 0.5 * (lo + hi);
  if (lo > hi) {
    auto fractional = [](const AxisFit& f) { return f.cell != std::round(f.cell); };
    if (!fractional(x) || !fractional(y) || !close(x.cell, y.cell, thresholds::kSameCell)) return;
    cell = 0.5 * (x.cell + y.cell);
    lo = std::min(x.cell_lo, y.cell_lo), hi = std::max(x.cell_hi, y.cell_hi);
  }
  x = fit_axis_offset({image, Axis::X}, edges.x, cell);
  y = fit_axis_offset({image, Axis::Y}, edges.y, cell);
  // The overlap is what both axes allow: how closely the cell is known.
  x.cell_lo = y.cell_lo = lo, x.cell_hi = y.cell_hi = hi;
}

// A fractional cell is only known to the range of cells that put the edges
// on the same pixels; over a few cells that range is wider than a cell
// measured right may be off. Such a cell stands as the answer (the middle of
// its range) but is not one to rely on.
double precision_cap(const AxisFit& f) {
  if (!f.found || f.cell == std::round(f.cell)) return 1.0;
  const double spread = 0.5 * (f.cell_hi - f.cell_lo) / f.cell;
  const double t = std::clamp(
      (spread - thresholds::kPreciseCell) / (thresholds::kImpreciseCell - thresholds::kPreciseCell), 0.0,
      1.0);
  return 1.0 - t * (1.0 - thresholds::kImpreciseSure);
}

// A fractional cell on sharp edges is pinned down by edges exactly on its
// lines. When many edge tops lie a pixel or two off them, the boundaries
// wander (uneven cells) and the fit chased the wander: its mean cell is a
// guess to within the wander over the image, not to half a percent.
double wander_cap(const std::vector<float>& edges, const AxisFit& f) {
  if (!f.found || f.soft || f.cell == std::round(f.cell)) return 1.0;
  const PulseTrain tops = pulse_train(edges, EdgeKind::Peaks);
  return share_near_grid(tops, f.cell, f.offset, 0) < thresholds::kUnevenOn ? thresholds::kImpreciseSure
                                                                            : 1.0;
}

// A fractional cell found on soft edges is placed by curves through its
// centres; when a cell off by as much as a right answer may be off (turned
// about the middle of the image, so the two ends move most) explains the
// pixels as well, the image does not pin the cell down that closely.
double soft_precision_cap(const RgbaImage& image, Axis axis, const AxisFit& f) {
  if (!f.found || !f.soft || f.interpolated <= 0.0 || f.cell == std::round(f.cell)) return 1.0;
  const SampledLines lines = sample_lines({image, axis});
  const double middle = std::round((0.5 * lines.length - f.offset) / f.cell);
  for (double d : {-thresholds::kPreciseSoft, thresholds::kPreciseSoft}) {
    const double cell = f.cell * (1.0 + d);
    const double offset = f.offset + middle * (f.cell - cell);
    if (interpolation_contrast(lines, cell, offset) >= f.interpolated - thresholds::kCentresTie)
      return thresholds::kImpreciseSure;
  }
  return 1.0;
}

// Cells whole multiples of each other across the axes (3 and 6) where the
// smaller one explains the larger one's axis about as well: soft edges hide
// every other boundary as easily as sparse art does, so which is right
// cannot be told.
bool whole_multiples_fit(const RgbaImage& image, const EdgeProfiles& profile, EdgeKind kind, const AxisFit& x,
                         const AxisFit& y) {
  if (!x.found || !y.found) return false;
  const double ratio = std::max(x.cell, y.cell) / std::min(x.cell, y.cell);
  if (ratio < 1.9 || !close(ratio, std::round(ratio), thresholds::kSameCell)) return false;
  const bool x_larger = x.cell > y.cell;
  const AxisFit& large = x_larger ? x : y;
  const AxisFit small_on_large =
      fit_axis_near({image, x_larger ? Axis::X : Axis::Y}, x_larger ? profile.x : profile.y,
                    std::min(x.cell, y.cell), kind);
  return small_on_large.found && fit_score(small_on_large) >= thresholds::kExplainsOther * fit_score(large);
}

// The tops and bends of a native image's fine detail look like a grid of 2;
// its ramps, a pixel or two wide, are centred anywhere.
double soft_min_cell(EdgeKind kind) { return kind == EdgeKind::Ramps ? kMinCell : thresholds::kSoftMinCell; }

// A linear enlargement is straight between native centres, so curves
// through the centres of a whole fraction of its cell explain it as well as
// its own; an axis too short for the coarser grid to be tried on its own
// (coarsest_on_centres) can keep the fraction. When the other axis found a
// whole multiple of it, that cell is tried on this axis too (most art has
// square cells) and taken when its curves explain the pixels as well.
void coarsen_to_other_axis(const RgbaImage& image, const EdgeProfiles& profile, EdgeKind kind, AxisFit& x,
                           AxisFit& y) {
  if (!x.found || !y.found || close(x.cell, y.cell, thresholds::kSameCell)) return;
  const double ratio = std::max(x.cell, y.cell) / std::min(x.cell, y.cell);
  if (ratio < 1.9 || !close(ratio, std::round(ratio), thresholds::kSameCell)) return;
  const bool x_smaller = x.cell < y.cell;
  AxisFit& small = x_smaller ? x : y;
  const AxisFit& large = x_smaller ? y : x;
  if (!small.soft || small.interpolated <= 0.0) return;
  const Axis axis = x_smaller ? Axis::X : Axis::Y;
  const AxisFit tried =
      fit_axis_near({image, axis}, axis == Axis::X ? profile.x : profile.y, large.cell, kind);
  if (tried.found && close(tried.cell, large.cell, thresholds::kSameCell) &&
      tried.interpolated >= small.interpolated - thresholds::kCentresMultipleTie)
    small = tried;
}

// A linear enlargement is straight between native centres, so curves
// through the centres of a whole fraction of its cell explain it as well as
// its own, and one kind of soft edges can be as sure of cells of 4.5 as
// another is of the true 9. Of two answers equally sure, the one whose
// cells are a whole multiple of the other's on both axes is taken when its
// curves explain the pixels about as well: it needs the fewest native
// pixels (as coarsest_on_centres prefers along one axis).
bool coarser_on_centres(const AxisFit& nx, const AxisFit& ny, const AxisFit& x, const AxisFit& y) {
  auto multiple = [](double coarse, double fine) {
    const double ratio = coarse / fine;
    return ratio >= 1.9 && close(ratio, std::round(ratio), thresholds::kSameCell);
  };
  if (!nx.found || !ny.found || !multiple(nx.cell, x.cell) || !multiple(ny.cell, y.cell)) return false;
  return std::min(nx.interpolated, ny.interpolated) >=
         std::min(x.interpolated, y.interpolated) - thresholds::kCentresMultipleTie;
}

// What one kind of soft edges showed along each axis on its own.
struct SoftSearch {
  EdgeKind kind;
  const EdgeProfiles* profile;
  AxisFit x, y;
};

// Each kind of soft edges shows some cells better than others, and each
// axis may show a multiple or a fraction of the cell on its own: every cell
// found on either axis by any kind is tried on both axes with every kind,
// as a square cell (most art has square cells), and the pair both axes are
// surest of is taken when it is sure.
bool try_square_soft_cells(const RgbaImage& image, const std::vector<SoftSearch>& found, float& confidence,
                           AxisFit& x, AxisFit& y) {
  // The cells, those found most often first: a fully sure one ends the
  // search, which on a large soft image costs a few milliseconds a fit.
  struct Tried {
    double cell;
    int votes;
  };
  std::vector<Tried> cells;
  for (const SoftSearch& s : found)
    for (const AxisFit* f : {&s.x, &s.y}) {
      if (!f->found || f->cell < soft_min_cell(s.kind)) continue;
      auto same = std::find_if(cells.begin(), cells.end(),
                               [&](const Tried& t) { return close(t.cell, f->cell, thresholds::kSameCell); });
      if (same == cells.end())
        cells.push_back({f->cell, 1});
      else
        ++same->votes;
    }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Tried& a, const Tried& b) { return a.votes > b.votes; });
  bool taken = false;
  for (const Tried& tried : cells)
    for (const SoftSearch& s : found) {
      const double cell = tried.cell;
      if (cell < soft_min_cell(s.kind)) continue;
      // Ramp centres are quick to fit and try every cell; the other kinds,
      // slower on large images, the cells they found themselves.
      auto own = [&](const AxisFit& f) { return f.found && close(f.cell, cell, thresholds::kSameCell); };
      if (s.kind != EdgeKind::Ramps && !own(s.x) && !own(s.y)) continue;
      auto on_axis = [&](const AxisFit& f, Axis axis, const std::vector<float>& p) {
        return own(f) ? f : fit_axis_near({image, axis}, p, cell, s.kind);
      };
      const AxisFit fx = on_axis(s.x, Axis::X, s.profile->x), fy = on_axis(s.y, Axis::Y, s.profile->y);
      if (!fx.found || !fy.found || !close(fx.cell, fy.cell, thresholds::kSameCell)) continue;
      const double sure = std::min(axis_confidence(fx), axis_confidence(fy));
      if (sure < thresholds::kSure || sure <= confidence) continue;
      x = fx, y = fy;
      confidence = static_cast<float>(sure);
      taken = true;
      if (confidence >= 1.0f) return true;
    }
  return taken;
}

// A smooth enlargement of art with few or gentle edges shows no grid on any
// kind of edges, but its pixels still lie on curves through the cell
// centres: the cell that explains them best on either axis is tried on both.
// Only square cells are taken: user interfaces and gradients are explained
// as well by curves along one axis at a time, never by one cell on both.
AxisFit from_centres(const CentreFit& c) {
  AxisFit f;
  f.cell = f.cell_lo = f.cell_hi = c.cell;
  f.offset = std::max(normal_offset(c.offset, c.cell), 0.0);
  f.interpolated = c.contrast;
  f.span_cells = c.cells;
  f.soft = f.found = true;
  return f;
}

bool try_centre_search(const RgbaImage& image, float& confidence, AxisFit& x, AxisFit& y) {
  const SampledLines lx = sample_lines({image, Axis::X}), ly = sample_lines({image, Axis::Y});
  const CentreFit fx = centre_search(lx), fy = centre_search(ly);
  if (!fx.found && !fy.found) return false;
  // One axis's cell on the other: its rival there is what that axis found
  // on its own, unless that is the same cell.
  auto borrowed = [](const SampledLines& lines, const CentreFit& own, double cell) {
    if (own.found && close(own.cell, cell, thresholds::kSameCell)) return own;
    CentreFit f = centre_fit_of(lines, cell);
    // A cell near this one found on its own is the same peak: its rival is
    // this one's.
    const bool same_peak = own.found && close(own.cell, cell, thresholds::kCentreSearchNear);
    f.runner_up = !own.found ? 0.0 : same_peak ? own.runner_up : own.contrast;
    return f;
  };
  double best = confidence;
  bool taken = false;
  for (const CentreFit* from : {&fx, &fy}) {
    if (!from->found) continue;
    const CentreFit cx = borrowed(lx, fx, from->cell), cy = borrowed(ly, fy, from->cell);
    const double sure = std::min(centre_confidence(cx), centre_confidence(cy));
    if (sure > best) best = sure, x = from_centres(cx), y = from_centres(cy), taken = true;
  }
  if (taken) confidence = static_cast<float>(best);
  return taken;
}

// Soft edges (blur from an upscaler) spread each step over two or three
// boundaries, which hides small cells. When the edges as measured give no
// sure grid, their peaks alone are tried; a native image's fine detail can
// look like a grid there too, so only a sure grid of cells from 2.5 up is
// taken from them, and a very sure one when its cells are not square.
bool try_soft_edges(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y,
                    float& confidence) {
  bool taken = false;
  const EdgeProfiles bends = bend_profiles(image), ramps = ramp_profiles(image);
  std::vector<SoftSearch> found;
  for (EdgeKind kind : {EdgeKind::Peaks, EdgeKind::Bends, EdgeKind::Ramps}) {
    const EdgeProfiles& profile = kind == EdgeKind::Bends ? bends : kind == EdgeKind::Ramps ? ramps : edges;
    AxisFit px = find_axis_grid({image, Axis::X}, profile.x, kind);
    AxisFit py = find_axis_grid({image, Axis::Y}, profile.y, kind);
    found.push_back({kind, &profile, px, py});
    // Soft edges hide more of one axis than of the other: when one is sure
    // and the other is not, the sure one's cell is tried on the other (most
    // art has square cells), and kept when it does better there.
    auto borrow = [&](const AxisFit& sure_axis, AxisFit& other, Axis axis, const std::vector<float>& p) {
      if (axis_confidence(sure_axis) < thresholds::kSure || axis_confidence(other) >= thresholds::kSure)
        return;
      const AxisFit tried = fit_axis_near({image, axis}, p, sure_axis.cell, kind);
      if (axis_confidence(tried) > axis_confidence(other)) other = tried;
    };
    borrow(px, py, Axis::Y, profile.y);
    borrow(py, px, Axis::X, profile.x);
    coarsen_to_other_axis(image, profile, kind, px, py);
    square_up_uneven(image, profile, kind, px, py);
    // Soft edges pin a fractional cell down less closely than sharp ones,
    // and a few hundredths off add up over dozens of cells: two axes that
    // agree within a percent share the middle of their cells.
    if (px.found && py.found && px.cell != py.cell && close(px.cell, py.cell, thresholds::kSameCell)) {
      // Their middle is a whole cell when it is as close to one as soft
      // edges pin a cell down: whole cells are by far the most common.
      double cell = 0.5 * (px.cell + py.cell);
      if (std::abs(cell - std::round(cell)) <= thresholds::kSoftIntegerSnap * cell) cell = std::round(cell);
      px = fit_axis_fixed({image, Axis::X}, profile.x, cell, kind);
      py = fit_axis_fixed({image, Axis::Y}, profile.y, cell, kind);
    }
    double sure = std::min(axis_confidence(px), axis_confidence(py));
    const bool square = close(px.cell, py.cell, thresholds::kSameCell);
    if (!square && whole_multiples_fit(image, profile, kind, px, py))
      sure = std::min(sure, thresholds::kMultipleAcrossAxes);
    if (!px.found || !py.found || sure < (square ? thresholds::kSure : thresholds::kSoftNotSquareSure) ||
        std::min(px.cell, py.cell) < soft_min_cell(kind))
      continue;
    if (sure <= confidence && !(taken && sure >= confidence && coarser_on_centres(px, py, x, y))) continue;
    x = px, y = py;
    confidence = static_cast<float>(sure);
    taken = true;
  }
  if (!taken) taken = try_square_soft_cells(image, found, confidence, x, y);
  if (!taken) taken = try_centre_search(image, confidence, x, y);
  return taken;
}

}  // namespace

namespace {

// How sure a pair of axes is. An axis whose grid is seen on a sprite's
// outline alone stays below the level to rely on, since any cell dividing
// the outline's width fits it; but when the other axis, on detailed edges,
// is sure of the same cell, and that cell is large enough that an outline
// rarely falls on a whole number of them by chance, the outline confirms
// that cell rather than guesses it. Without this, the soft-edge search
// that unsure grids go on to was seen to replace such a right square
// cell by a sure wrong one (an uneven ×29 read as 14.3 × 29).
double square_confirmed_confidence(const AxisFit& x, const AxisFit& y) {
  const double cx = axis_confidence(x), cy = axis_confidence(y);
  const double plain = std::min(cx, cy);
  if (!x.found || !y.found || x.soft || y.soft || !close(x.cell, y.cell, thresholds::kSameCell) ||
      std::min(x.cell, y.cell) < thresholds::kOutlineConfirmedCell || std::max(cx, cy) < thresholds::kSure)
    return plain;
  return std::min(std::max(cx, cy), std::min(axis_evidence(x), axis_evidence(y)));
}

}  // namespace

namespace {

// The smallest rectangle holding every pixel that is not fully transparent.
struct Bounds {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1)
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Bounds visible_bounds(const RgbaImage& image) {
  Bounds b{image.width, image.height, 0, 0};
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixel(0, y);
    uint32_t first = 0;
    while (first < image.width && row[size_t{first} * 4 + 3] == 0) ++first;
    if (first == image.width) continue;
    uint32_t last = image.width;
    while (row[size_t{last - 1} * 4 + 3] == 0) --last;
    b.x0 = std::min(b.x0, first), b.x1 = std::max(b.x1, last);
    b.y0 = std::min(b.y0, y), b.y1 = y + 1;
  }
  return b;
}

GridFit find_grid_inside(const RgbaImage& image);

}  // namespace

// A sprite cut out at any phase and set on a transparent canvas has its
// outline where the cut fell, off its own grid, and margins of any width:
// the grid is searched on the visible part alone, where the cut lines are the
// image's edges and carry no step, and then laid over the whole canvas.
GridFit find_grid(const RgbaImage& image) {
  const Bounds b = visible_bounds(image);
  if (b.empty() || (b.x0 == 0 && b.y0 == 0 && b.x1 == image.width && b.y1 == image.height))
    return find_grid_inside(image);
  GridFit g = find_grid_inside(image.crop(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0));
  // Margins cut to the grid (a sheet padded by whole cells) lose the search
  // nothing, so when the visible part shows a grid but not surely, the whole
  // canvas is asked too, and its answer kept when it is sure. A visible part
  // that shows no grid at all is native art: asking the canvas again would
  // only give its margins a chance to invent a grid.
  if (g.is_upscaled && g.confidence < thresholds::kSure) {
    const GridFit whole = find_grid_inside(image);
    if (whole.confidence >= thresholds::kSure) return whole;
  }
  if (!g.is_upscaled) return identity_grid(image, g.confidence);
  // Offsets stay in (−0.5, cell − 0.5], reported no smaller than 0 (the same
  // first pixel), as the search keeps them.
  auto on_canvas = [](double offset, double cell, uint32_t origin, uint32_t length, float& out_offset,
                      uint32_t& out_cells) {
    double o = std::fmod(offset + origin, cell);
    if (o > cell - 0.5) o -= cell;
    o = std::max(o, 0.0);
    out_offset = static_cast<float>(o);
    out_cells = whole_cells(o, cell, length);
  };
  on_canvas(g.offset_x, g.cell_width, b.x0, image.width, g.offset_x, g.native_width);
  on_canvas(g.offset_y, g.cell_height, b.y0, image.height, g.offset_y, g.native_height);
  // A fractional cell is refined on the whole canvas: the visible part alone
  // has fewer boundaries to pin it down, and a few hundredths of a pixel
  // decide whether the last cell is whole. Outline edges off the grid weigh
  // nothing in an exact fit.
  if (g.cell_width != std::round(g.cell_width) || g.cell_height != std::round(g.cell_height)) {
    const EdgeProfiles edges = boundary_profiles(image);
    auto refine = [&](Axis axis, const std::vector<float>& profile, float& cell, float& offset,
                      uint32_t& cells, uint32_t length) {
      if (cell == std::round(cell)) return;
      const AxisFit f = fit_axis_near({image, axis}, profile, cell);
      if (!f.found || !close(f.cell, cell, thresholds::kRefineOnCanvas)) return;
      cell = static_cast<float>(f.cell), offset = static_cast<float>(f.offset);
      cells = whole_cells(f.offset, f.cell, length);
    };
    refine(Axis::X, edges.x, g.cell_width, g.offset_x, g.native_width, image.width);
    refine(Axis::Y, edges.y, g.cell_height, g.offset_y, g.native_height, image.height);
  }
  if (g.native_width == 0 || g.native_height == 0) return identity_grid(image, 0.0f);
  return g;
}

namespace {

// The checks a chosen grid goes through before it is relied on; each only
// lowers how sure it is.
float after_checks(const RgbaImage& image, const EdgeProfiles& edges, const AxisFit& x, const AxisFit& y,
                   float confidence) {
  // Cells a few percent apart across the axes are almost never drawn so: one
  // axis measured a wandering or soft grid a little off. The answer stands,
  // but not as one to rely on.
  // A whole cell on one axis and a fraction close to it on the other is the
  // same mistake however close: the whole cell is by far the likelier.
  auto whole = [](const AxisFit& f) { return f.cell == std::round(f.cell); };
  const bool apart = whole(x) != whole(y) ? x.cell != y.cell : !close(x.cell, y.cell, thresholds::kSameCell);
  if (x.found && y.found && apart && close(x.cell, y.cell, thresholds::kNearlySquare))
    confidence = std::min(confidence, static_cast<float>(thresholds::kNearlySquareSure));
  confidence = std::min(confidence, static_cast<float>(std::min(precision_cap(x), precision_cap(y))));
  if (confidence >= thresholds::kSure)
    confidence = std::min(confidence, static_cast<float>(std::min(soft_precision_cap(image, Axis::X, x),
                                                                  soft_precision_cap(image, Axis::Y, y))));
  if (confidence >= thresholds::kSure)
    confidence =
        std::min(confidence, static_cast<float>(std::min(wander_cap(edges.x, x), wander_cap(edges.y, y))));
  if (confidence >= thresholds::kSure)
    confidence = std::min(confidence, static_cast<float>(doubt_cap(image, x, y)));
  return confidence;
}

GridFit find_grid_inside(const RgbaImage& image) {
  if (image.width < 4 || image.height < 4) return identity_grid(image, 0.0f);
  const EdgeProfiles edges = boundary_profiles(image);
  AxisFit x = find_axis_grid({image, Axis::X}, edges.x);
  AxisFit y = find_axis_grid({image, Axis::Y}, edges.y);
  share_square_cell(image, edges, x, y);
  const double doubt = settle_square_cells(image, edges, x, y);
  float confidence = static_cast<float>(std::min(axis_confidence(x), axis_confidence(y)));
  // A square cell that one axis sees in detail and the other on an outline
  // alone is taken when it passes every check; otherwise soft edges may
  // still find a surer grid.
  if (confidence < thresholds::kSure) {
    const auto confirmed = static_cast<float>(doubt * square_confirmed_confidence(x, y));
    const float checked = confirmed >= thresholds::kSure ? after_checks(image, edges, x, y, confirmed) : 0.0f;
    if (checked >= thresholds::kSure) return combine(image, x, y, checked);
  }
  // Soft edges are tried when the edges gave too little to be sure, not when
  // a sure answer was doubted for fitting another just as well.
  // The doubt belongs to the grid of the edges as measured, not to one
  // found on soft edges instead.
  const bool soft = confidence < thresholds::kSure && try_soft_edges(image, edges, x, y, confidence);
  if (!soft && confidence >= thresholds::kSure) confidence = static_cast<float>(doubt * confidence);
  confidence = after_checks(image, edges, x, y, confidence);
  if (!x.found || !y.found || confidence < thresholds::kVerdictConfidence)
    return identity_grid(image, confidence);
  return combine(image, x, y, confidence);
}

}  // namespace

GridFit fit_grid_with_cell(const RgbaImage& image, float cell_width, float cell_height) {
  cell_width = std::max(cell_width, 1.0f);
  cell_height = std::max(cell_height, 1.0f);
  if ((cell_width <= 1.0f && cell_height <= 1.0f) || image.width == 0 || image.height == 0) {
    return identity_grid(image, 0.0f);
  }
  const EdgeProfiles edges = boundary_profiles(image);
  auto axis = [&](Axis a, const std::vector<float>& profile, float cell) {
    if (cell <= 1.0f) {
      AxisFit identity;
      identity.found = true;
      return identity;
    }
    return fit_axis_offset({image, a}, profile, cell);
  };
  const AxisFit x = axis(Axis::X, edges.x, cell_width);
  const AxisFit y = axis(Axis::Y, edges.y, cell_height);
  auto sure = [](const AxisFit& f) { return f.cell <= 1.0 ? 1.0 : axis_confidence(f); };
  return combine(image, x, y, static_cast<float>(std::min(sure(x), sure(y))));
}

}  // namespace kelvo
