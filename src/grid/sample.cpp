// Sampling on a grid: the native image, each cell's colour taken from its
// inner pixels between the boundaries as drawn (fitted to the edges, so
// uneven cells do not pick up their neighbours' colour).
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"
#include "image/helper_thread.h"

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
using Weights = std::array<uint8_t, kSamples * kSamples>;

// The four channels of a packed colour in 16-bit lanes, so that all four can
// be compared and counted at once in one 64-bit word without a carry or a
// borrow crossing from one lane into the next.
uint64_t spread_channels(uint32_t c) {
  uint64_t x = c;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

constexpr uint64_t kOnes = 0x0001000100010001ull;

// Per lane: all ones where a >= b. Bit 8 of a + 256 - b is set exactly then.
uint64_t lanes_at_least(uint64_t a, uint64_t b) { return (((a + (kOnes << 8) - b) >> 8) & kOnes) * 0xFFFF; }

uint32_t pack_lanes(uint64_t lanes) {
  return static_cast<uint32_t>(lanes & 0xFF) | static_cast<uint32_t>((lanes >> 16) & 0xFF) << 8 |
         static_cast<uint32_t>((lanes >> 32) & 0xFF) << 16 |
         static_cast<uint32_t>((lanes >> 48) & 0xFF) << 24;
}

// Each channel's median of a few samples that all count alike (small cells,
// whose every sample lies in the middle): the value at place n / 2 once
// sorted, which is the place total / 2 of the samples repeated alike.
// Sorted by insertion, lane by lane at once.
uint32_t even_channel_medians(const uint32_t* colours, int n) {
  std::array<uint64_t, kSamples> lanes;
  for (int i = 0; i < n; ++i) {
    uint64_t v = spread_channels(colours[i]);
    int j = i;
    for (; j > 0; --j) {
      // Keep each lane's smaller value below and carry the larger one up.
      const uint64_t above = lanes_at_least(v, lanes[j - 1]);
      const uint64_t low = (lanes[j - 1] & above) | (v & ~above);
      v = (v & above) | (lanes[j - 1] & ~above);
      lanes[j] = v;
      v = low;
    }
    lanes[0] = v;
  }
  return pack_lanes(lanes[n / 2]);
}

// The weighted median of each channel: the value at place total / 2 once
// every sample is repeated `weights` times and sorted. Found bit by bit,
// highest first, for the four channels at once: the median is the largest
// value with at most total / 2 weighted samples below it. Eight passes over
// the samples cost less than four selections over the repeated lists.
uint32_t channel_medians(const uint32_t* colours, const uint8_t* weights, int n) {
  // Each sample repeated as often as it counts (at most 3 each), so that the
  // passes below only add; each lane holds value + 256, so that
  // value + 256 - candidate has bit 8 set exactly when value >= candidate.
  std::array<uint64_t, 3 * kSamples * kSamples> lanes;
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t v = spread_channels(colours[i]) + (kOnes << 8);
    for (int w = 0; w < weights[i]; ++w) lanes[total++] = v;
  }
  // At most total / 2 below the candidate: at least total - total / 2 at or above it.
  const uint64_t needed = static_cast<uint64_t>(total - total / 2) * kOnes;
  uint64_t median = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const uint64_t candidate = median | (kOnes << bit);
    uint64_t at_least = 0;
    for (int i = 0; i < total; ++i) at_least += ((lanes[i] - candidate) >> 8) & kOnes;
    // Per lane, bit 15 of 0x8000 + at_least - needed is set when at_least >= needed.
    const uint64_t keep = ((((kOnes << 15) | at_least) - needed) >> 15) & kOnes;
    median |= keep << bit;
  }
  return pack_lanes(median);
}

// The colour of a cell's row `j`, for every column.
struct CellRowSampler {
  const RgbaImage& image;
  const std::vector<CellSpan>& columns;
  const std::vector<CellSpan>& rows;
  RgbaImage& out;

  void sample_row(uint32_t j) const {
    Samples colours{};
    Weights weights{};
    const CellSpan& row = rows[j];
    uint8_t* o = out.pixel(0, j);
    for (const CellSpan& column : columns) {
      int n = 0;
      for (int b = 0; b < row.count; ++b) {
        const bool middle_row = b >= row.centre && b < row.centre + row.centre_count;
        const uint8_t* line = image.pixel(0, row.at[b]);
        for (int a = 0; a < column.count; ++a) {
          colours[n] = pack(line + size_t{column.at[a]} * 4);
          const bool middle = middle_row && a >= column.centre && a < column.centre + column.centre_count;
          weights[n++] = middle ? 3 : 1;
        }
      }
      const uint32_t c = cell_colour(colours.data(), weights.data(), n);
      o[0] = static_cast<uint8_t>(c), o[1] = static_cast<uint8_t>(c >> 8);
      o[2] = static_cast<uint8_t>(c >> 16), o[3] = static_cast<uint8_t>(c >> 24);
      o += 4;
    }
  }
};

// Below this many pixels the edges near the grid's lines are measured on
// the calling thread alone.
constexpr size_t kPixelsForSharedEdges = size_t{1} << 18;

// boundary_profiles_at shared with a helper thread: the steps along x as
// one piece, those along y in pieces of rows, each piece few enough rows to
// be measured on its own (more, and boundary_profiles_at measures every
// row). Each entry comes out the same to the last bit whichever piece
// measures it, so the result does not depend on the sharing.
EdgeProfiles edges_near_lines(const RgbaImage& image, const std::vector<char>& want_x,
                              const std::vector<char>& want_y) {
  const size_t rows_wanted = static_cast<size_t>(std::count(want_y.begin(), want_y.end(), 1));
  const size_t piece_rows = image.height / thresholds::kPartialProfileShare;
  if (size_t{image.width} * image.height < kPixelsForSharedEdges || rows_wanted == 0 || piece_rows == 0)
    return boundary_profiles_at(image, want_x, want_y);
  std::vector<std::vector<char>> pieces;  // rows of y wanted by each piece
  size_t taken = piece_rows;
  for (size_t y = 0; y < want_y.size(); ++y) {
    if (!want_y[y]) continue;
    if (taken == piece_rows) pieces.emplace_back(want_y.size(), 0), taken = 0;
    pieces.back()[y] = 1, ++taken;
  }
  const std::vector<char> no_x(want_x.size(), 0), no_y(want_y.size(), 0);
  std::vector<EdgeProfiles> measured(pieces.size() + 1);
  std::atomic<size_t> next{0};
  run_with_helper([&] {
    for (size_t job = next++; job < measured.size(); job = next++)
      measured[job] = job == 0 ? boundary_profiles_at(image, want_x, no_y)
                               : boundary_profiles_at(image, no_x, pieces[job - 1]);
  });
  EdgeProfiles edges{std::move(measured[0].x), std::vector<float>(image.height, 0.0f)};
  for (size_t p = 0; p < pieces.size(); ++p)
    for (size_t y = 0; y < pieces[p].size() && y < edges.y.size(); ++y)
      if (pieces[p][y]) edges.y[y] = measured[p + 1].y[y];
  return edges;
}

// Below this many samples a second thread costs more to start than it saves.
constexpr size_t kSamplesForHelper = size_t{1} << 16;
// Rows handed out at a time: few enough to share evenly, enough to keep the
// shared counter out of the way.
constexpr uint32_t kRowsPerTake = 4;

// The colour on at least half of the samples, if any; when two hold half
// each, the smaller one, as the first of two equal runs in sorted order.
// Such a colour appears among any n - ceil(n / 2) + 1 of the samples, so in
// a few samples only those of the first n / 2 + 1 need counting.
std::optional<uint32_t> colour_on_half(const uint32_t* colours, int n) {
  auto count = [&](uint32_t c) { return static_cast<int>(std::count(colours, colours + n, c)); };
  constexpr int kCountedUpTo = 16;
  if (n <= kCountedUpTo) {
    std::optional<uint32_t> found;
    for (int i = 0; i <= n / 2; ++i) {
      int times = 0;
      for (int j = 0; j < n; ++j) times += colours[j] == colours[i];
      if (2 * times > n) return colours[i];  // most cells of clean art: one colour throughout
      if (2 * times == n && (!found || colours[i] < *found)) found = colours[i];
    }
    return found;
  }
  // Most cells of clean art hold one colour: a strict majority found by one
  // count needs no sort.
  const uint32_t middle = colours[n / 2];
  if (2 * count(middle) > n) return middle;
  // Otherwise such a colour holds one of the two middle places once the
  // samples are sorted, so those two are the only candidates. Two selections
  // on a copy cost less than a sort; the samples keep their order, which
  // pairs them with their weights.
  Samples sorted;
  std::copy(colours, colours + n, sorted.begin());
  const int upper = n / 2, lower = (n - 1) / 2;
  std::nth_element(sorted.begin(), sorted.begin() + upper, sorted.begin() + n);
  const uint32_t high = sorted[upper];
  const uint32_t low = lower == upper ? high : *std::max_element(sorted.begin(), sorted.begin() + upper);
  if (2 * count(low) >= n) return low;
  if (low != high && 2 * count(high) >= n) return high;
  return std::nullopt;
}

}  // namespace

namespace grid_detail {

uint32_t cell_colour(const uint32_t* colours, const uint8_t* weights, int n) {
  if (n == 0) return 0;  // a cell narrower than a pixel (a cell size below 1 given by hand)
  if (const std::optional<uint32_t> half = colour_on_half(colours, n)) return *half;
  // No colour holds the majority (noise, JPEG, a resampling filter): the
  // median of each channel, the middle of the cell counted thrice: a
  // filter's blend with the neighbours is least there, while the rest still
  // averages out noise and block artefacts.
  const bool even =
      n <= kSamples && std::all_of(weights, weights + n, [&](uint8_t w) { return w == weights[0]; });
  const uint32_t out = even ? even_channel_medians(colours, n) : channel_medians(colours, weights, n);
  return (out >> 24) == 0 ? 0 : out;
}

}  // namespace grid_detail

RgbaImage sample_grid(const RgbaImage& image, const GridFit& grid) {
  if (!grid.is_upscaled || grid.native_width == 0 || grid.native_height == 0) {
    return image.crop(0, 0, image.width, image.height);
  }
  // Cells of uneven width are sampled between the boundaries as drawn; only
  // the edges near the grid's lines are measured, which is all the fit reads.
  const EdgeProfiles edges =
      edges_near_lines(image, boundaries_read(image.width, grid.offset_x, grid.cell_width, grid.native_width),
                       boundaries_read(image.height, grid.offset_y, grid.cell_height, grid.native_height));
  const auto columns =
      cell_spans(fitted_boundaries(edges.x, grid.offset_x, grid.cell_width, grid.native_width));
  const auto rows =
      cell_spans(fitted_boundaries(edges.y, grid.offset_y, grid.cell_height, grid.native_height));
  RgbaImage out = RgbaImage::uninitialized(grid.native_width, grid.native_height);
  const CellRowSampler sampler{image, columns, rows, out};
  size_t samples = 0;
  for (const CellSpan& c : columns) samples += static_cast<size_t>(c.count);
  size_t row_samples = 0;
  for (const CellSpan& r : rows) row_samples += static_cast<size_t>(r.count);
  samples *= row_samples;
  if (samples < kSamplesForHelper) {
    for (uint32_t j = 0; j < grid.native_height; ++j) sampler.sample_row(j);
    return out;
  }
  // Each row of cells is written by one thread only, so the result does not
  // depend on how the rows were shared.
  std::atomic<uint32_t> next{0};
  run_with_helper([&] {
    for (;;) {
      const uint32_t first = next.fetch_add(kRowsPerTake, std::memory_order_relaxed);
      if (first >= grid.native_height) return;
      const uint32_t last = std::min(first + kRowsPerTake, grid.native_height);
      for (uint32_t j = first; j < last; ++j) sampler.sample_row(j);
    }
  });
  return out;
}

}  // namespace kelvo
