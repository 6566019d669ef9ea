// Both axes together: the verdict, the native size and sampling on the grid.
#include "grid/grid.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "grid/grid_internal.h"

namespace kelvo {

using namespace grid_detail;

namespace {

// Below this the image is called not enlarged: the evidence of a grid is no
// stronger than what textures, photos and user interfaces show by chance.
constexpr float kVerdictConfidence = 0.25f;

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
double settle_square_cells(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y) {
  if (!x.found || !y.found || close(x.cell, y.cell, 0.01)) return 1.0;
  auto explains = [](const AxisFit& own, const AxisFit& other) {
    return other.found && fit_score(other) >= 0.9 * fit_score(own);
  };
  const AxisFit y_on_x_cell = fit_axis_near({image, Axis::Y}, edges.y, x.cell);
  const AxisFit x_on_y_cell = fit_axis_near({image, Axis::X}, edges.x, y.cell);
  const bool x_cell_fits_y = explains(y, y_on_x_cell), y_cell_fits_x = explains(x, x_on_y_cell);

  const double ratio = std::max(x.cell, y.cell) / std::min(x.cell, y.cell);
  if (ratio >= 1.9 && close(ratio, std::round(ratio), 0.01)) {
    const bool x_smaller = x.cell < y.cell;
    const AxisFit& small = x_smaller ? x : y;
    AxisFit& large = x_smaller ? y : x;
    const AxisFit& large_on_small_cell = x_smaller ? y_on_x_cell : x_on_y_cell;
    // A sure axis and an unsure one with cells a whole multiple of it: the
    // unsure one saw too few edges to tell, the sure one decides.
    if (axis_confidence(small) >= 0.5 && axis_confidence(large) < 0.5 &&
        axis_confidence(large_on_small_cell) > axis_confidence(large)) {
      large = large_on_small_cell;
      return 1.0;
    }
    return (x_smaller ? x_cell_fits_y : y_cell_fits_x) ? 0.4 : 1.0;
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
void share_square_cell(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y) {
  if (!x.found || !y.found || x.cell == y.cell) return;
  const double lo = std::max(x.cell_lo, y.cell_lo), hi = std::min(x.cell_hi, y.cell_hi);
  if (lo > hi) return;
  const double cell = 0.5 * (lo + hi);
  x = fit_axis_offset({image, Axis::X}, edges.x, cell);
  y = fit_axis_offset({image, Axis::Y}, edges.y, cell);
}

// Soft edges (blur from an upscaler) spread each step over two or three
// boundaries, which hides small cells. When the edges as measured give no
// sure grid, their peaks alone are tried; a native image's fine detail can
// look like a grid there too, so only a sure grid of cells from 2.5 up is
// taken from them, and a very sure one when its cells are not square.
void try_soft_edges(const RgbaImage& image, const EdgeProfiles& edges, AxisFit& x, AxisFit& y,
                    float& confidence) {
  const EdgeProfiles bends = bend_profiles(image);
  for (EdgeKind kind : {EdgeKind::Peaks, EdgeKind::Bends}) {
    const EdgeProfiles& profile = kind == EdgeKind::Bends ? bends : edges;
    AxisFit px = find_axis_grid({image, Axis::X}, profile.x, kind);
    AxisFit py = find_axis_grid({image, Axis::Y}, profile.y, kind);
    // Soft edges hide more of one axis than of the other: when one is sure
    // and the other is not, the sure one's cell is tried on the other (most
    // art has square cells), and kept when it does better there.
    auto borrow = [&](const AxisFit& sure_axis, AxisFit& other, Axis axis, const std::vector<float>& p) {
      if (axis_confidence(sure_axis) < 0.5 || axis_confidence(other) >= 0.5) return;
      const AxisFit tried = fit_axis_near({image, axis}, p, sure_axis.cell, kind);
      if (axis_confidence(tried) > axis_confidence(other)) other = tried;
    };
    borrow(px, py, Axis::Y, profile.y);
    borrow(py, px, Axis::X, profile.x);
    const double sure = std::min(axis_confidence(px), axis_confidence(py));
    const bool square = close(px.cell, py.cell, 0.01);
    if (!px.found || !py.found || sure < (square ? 0.5 : 0.9) || std::min(px.cell, py.cell) < 2.5) continue;
    if (sure <= confidence) continue;
    x = px, y = py;
    confidence = static_cast<float>(sure);
  }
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
  if (g.native_width == 0 || g.native_height == 0) return identity_grid(image, 0.0f);
  return g;
}

namespace {

GridFit find_grid_inside(const RgbaImage& image) {
  if (image.width < 4 || image.height < 4) return identity_grid(image, 0.0f);
  const EdgeProfiles edges = boundary_profiles(image);
  AxisFit x = find_axis_grid({image, Axis::X}, edges.x);
  AxisFit y = find_axis_grid({image, Axis::Y}, edges.y);
  share_square_cell(image, edges, x, y);
  const double doubt = settle_square_cells(image, edges, x, y);
  float confidence = static_cast<float>(std::min(axis_confidence(x), axis_confidence(y)));
  // Soft edges are tried when the edges gave too little to be sure, not when
  // a sure answer was doubted for fitting another just as well.
  if (confidence < 0.5f) try_soft_edges(image, edges, x, y, confidence);
  if (confidence >= 0.5f) confidence = static_cast<float>(doubt * confidence);
  if (!x.found || !y.found || confidence < kVerdictConfidence) return identity_grid(image, confidence);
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

namespace {

// The pixels of one cell that are sampled along one axis: its inner part,
// at most kSamples of them spread evenly.
constexpr int kSamples = 9;

struct CellSpan {
  std::array<uint32_t, kSamples> at{};
  int count = 0;
};

std::vector<CellSpan> cell_spans(double offset, double cell, uint32_t cells) {
  std::vector<CellSpan> spans(cells);
  for (uint32_t i = 0; i < cells; ++i) {
    int64_t start = cell_start(offset, cell, i), end = cell_start(offset, cell, i + 1);
    const int64_t len = end - start;
    // Skip the pixels next to a boundary, where soft edges and ringing sit.
    const int64_t margin = len >= 3 ? std::clamp<int64_t>(len / 4, 1, 3) : 0;
    start += margin, end -= margin;
    const int64_t inner = end - start;
    CellSpan& s = spans[i];
    s.count = static_cast<int>(std::min<int64_t>(inner, kSamples));
    for (int k = 0; k < s.count; ++k) {
      // Evenly spread, centred in the inner part.
      s.at[k] = static_cast<uint32_t>(start + (inner * (2 * k + 1)) / (2 * s.count));
    }
  }
  return spans;
}

uint32_t pack(const uint8_t* p) {
  if (p[3] == 0) return 0;  // every transparent pixel is the same colour
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t representative_colour(std::array<uint32_t, kSamples * kSamples>& colours, int n) {
  // Most cells of clean art hold one colour: a strict majority found by one
  // count needs no sort.
  const uint32_t middle = colours[n / 2];
  if (2 * static_cast<int>(std::count(colours.begin(), colours.begin() + n, middle)) > n) return middle;
  std::sort(colours.begin(), colours.begin() + n);
  int best = 0, best_run = 0;
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && colours[j] == colours[i]) ++j;
    if (j - i > best_run) best_run = j - i, best = i;
    i = j;
  }
  if (2 * best_run >= n) return colours[best];
  // No colour holds the majority (noise, JPEG): the median of each channel.
  uint32_t out = 0;
  std::array<uint8_t, kSamples * kSamples> channel{};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < n; ++i) channel[i] = static_cast<uint8_t>(colours[i] >> (8 * c));
    std::nth_element(channel.begin(), channel.begin() + n / 2, channel.begin() + n);
    out |= uint32_t{channel[n / 2]} << (8 * c);
  }
  return (out >> 24) == 0 ? 0 : out;
}

}  // namespace

RgbaImage sample_grid(const RgbaImage& image, const GridFit& grid) {
  if (!grid.is_upscaled || grid.native_width == 0 || grid.native_height == 0) {
    return image.crop(0, 0, image.width, image.height);
  }
  const auto columns = cell_spans(grid.offset_x, grid.cell_width, grid.native_width);
  const auto rows = cell_spans(grid.offset_y, grid.cell_height, grid.native_height);
  RgbaImage out = RgbaImage::uninitialized(grid.native_width, grid.native_height);
  std::array<uint32_t, kSamples * kSamples> colours{};
  for (uint32_t j = 0; j < grid.native_height; ++j) {
    for (uint32_t i = 0; i < grid.native_width; ++i) {
      int n = 0;
      for (int b = 0; b < rows[j].count; ++b) {
        for (int a = 0; a < columns[i].count; ++a)
          colours[n++] = pack(image.pixel(columns[i].at[a], rows[j].at[b]));
      }
      const uint32_t c = representative_colour(colours, n);
      uint8_t* o = out.pixel(i, j);
      o[0] = static_cast<uint8_t>(c), o[1] = static_cast<uint8_t>(c >> 8);
      o[2] = static_cast<uint8_t>(c >> 16), o[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return out;
}

}  // namespace kelvo
