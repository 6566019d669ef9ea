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
  // Cells of uneven width are sampled between the boundaries as drawn.
  const EdgeProfiles edges = boundary_profiles(image);
  const auto columns =
      cell_spans(fitted_boundaries(edges.x, grid.offset_x, grid.cell_width, grid.native_width));
  const auto rows =
      cell_spans(fitted_boundaries(edges.y, grid.offset_y, grid.cell_height, grid.native_height));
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
