// Sampling on a grid: the native image, each cell's colour taken from its
// inner pixels between the boundaries as drawn (fitted to the edges, so
// uneven cells do not pick up their neighbours' colour).
#include <algorithm>
#include <array>

#include "grid/grid.h"
#include "grid/grid_internal.h"

namespace kelvo {

using namespace grid_detail;

namespace {

// The pixels of one cell that are sampled along one axis: its inner part,
// at most kSamples of them spread evenly.
constexpr int kSamples = 9;

struct CellSpan {
  std::array<uint32_t, kSamples> at{};
  int count = 0;
  // The middle samples, at[centre] onwards: nearest the native pixel a
  // smooth filter interpolated through.
  int centre = 0, centre_count = 0;
};

std::vector<CellSpan> cell_spans(const std::vector<int64_t>& bounds) {
  const size_t cells = bounds.empty() ? 0 : bounds.size() - 1;
  std::vector<CellSpan> spans(cells);
  for (size_t i = 0; i < cells; ++i) {
    int64_t start = bounds[i], end = bounds[i + 1];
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
    // A quarter off each side, so the middle stays centred.
    s.centre = s.count / 4;
    s.centre_count = s.count - 2 * s.centre;
  }
  return spans;
}

uint32_t pack(const uint8_t* p) {
  if (p[3] == 0) return 0;  // every transparent pixel is the same colour
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

using Samples = std::array<uint32_t, kSamples * kSamples>;

// `colours` holds n samples of the cell, `middle` the m in its middle.
uint32_t representative_colour(Samples& colours, int n, Samples& middle_colours, int m) {
  // Most cells of clean art hold one colour: a strict majority found by one
  // count needs no sort.
  const uint32_t middle = colours[n / 2];
  if (2 * static_cast<int>(std::count(colours.begin(), colours.begin() + n, middle)) > n) return middle;
  // A colour on at least half of the samples holds one of the two middle
  // places once they are sorted, so those two are the only candidates; when
  // both hold exactly half, the smaller one is taken, as the first of two
  // equal runs in sorted order would be. Two selections cost less than a
  // sort, and the median below does not depend on the order.
  const int upper = n / 2, lower = (n - 1) / 2;
  std::nth_element(colours.begin(), colours.begin() + upper, colours.begin() + n);
  const uint32_t high = colours[upper];
  const uint32_t low = lower == upper ? high : *std::max_element(colours.begin(), colours.begin() + upper);
  auto holds_half = [&](uint32_t c) {
    return 2 * static_cast<int>(std::count(colours.begin(), colours.begin() + n, c)) >= n;
  };
  if (holds_half(low)) return low;
  if (low != high && holds_half(high)) return high;
  // No colour holds the majority (noise, JPEG, a resampling filter): the
  // median of each channel, the middle of the cell counted thrice: a
  // filter's blend with the neighbours is least there, while the rest still
  // averages out noise and block artefacts.
  uint32_t out = 0;
  std::array<uint8_t, kSamples * kSamples * 3> channel{};
  const int total = n + 2 * m;
  for (int c = 0; c < 4; ++c) {
    int k = 0;
    for (int i = 0; i < n; ++i) channel[k++] = static_cast<uint8_t>(colours[i] >> (8 * c));
    for (int i = 0; i < m; ++i) {
      const auto v = static_cast<uint8_t>(middle_colours[i] >> (8 * c));
      channel[k++] = v, channel[k++] = v;
    }
    std::nth_element(channel.begin(), channel.begin() + total / 2, channel.begin() + total);
    out |= uint32_t{channel[total / 2]} << (8 * c);
  }
  return (out >> 24) == 0 ? 0 : out;
}

}  // namespace

RgbaImage sample_grid(const RgbaImage& image, const GridFit& grid) {
  if (!grid.is_upscaled || grid.native_width == 0 || grid.native_height == 0) {
    return image.crop(0, 0, image.width, image.height);
  }
  // Cells of uneven width are sampled between the boundaries as drawn; only
  // the edges near the grid's lines are measured, which is all the fit reads.
  const EdgeProfiles edges = boundary_profiles_at(
      image, boundaries_read(image.width, grid.offset_x, grid.cell_width, grid.native_width),
      boundaries_read(image.height, grid.offset_y, grid.cell_height, grid.native_height));
  const auto columns =
      cell_spans(fitted_boundaries(edges.x, grid.offset_x, grid.cell_width, grid.native_width));
  const auto rows =
      cell_spans(fitted_boundaries(edges.y, grid.offset_y, grid.cell_height, grid.native_height));
  RgbaImage out = RgbaImage::uninitialized(grid.native_width, grid.native_height);
  Samples colours{}, middle{};
  for (uint32_t j = 0; j < grid.native_height; ++j) {
    const CellSpan& row = rows[j];
    for (uint32_t i = 0; i < grid.native_width; ++i) {
      const CellSpan& column = columns[i];
      int n = 0, m = 0;
      for (int b = 0; b < row.count; ++b) {
        const bool middle_row = b >= row.centre && b < row.centre + row.centre_count;
        for (int a = 0; a < column.count; ++a) {
          colours[n] = pack(image.pixel(column.at[a], row.at[b]));
          if (middle_row && a >= column.centre && a < column.centre + column.centre_count)
            middle[m++] = colours[n];
          ++n;
        }
      }
      const uint32_t c = representative_colour(colours, n, middle, m);
      uint8_t* o = out.pixel(i, j);
      o[0] = static_cast<uint8_t>(c), o[1] = static_cast<uint8_t>(c >> 8);
      o[2] = static_cast<uint8_t>(c >> 16), o[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return out;
}

}  // namespace kelvo
