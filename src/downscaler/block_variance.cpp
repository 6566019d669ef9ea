#include "downscaler/block_variance.h"

#include <algorithm>
#include <cmath>

#include "downscaler/downscaler.h"
#include "downscaler/numeric.h"

namespace kelvo {

BlockGrid block_grid(uint32_t width, uint32_t height, uint32_t scale, uint32_t phase_x, uint32_t phase_y) {
  BlockGrid g;
  g.px = phase_x % scale;
  g.py = phase_y % scale;
  g.mx = width / 6;
  g.my = height / 6;
  const int64_t num_x = int64_t{width} - 2 * int64_t{g.mx} - g.px;
  const int64_t num_y = int64_t{height} - 2 * int64_t{g.my} - g.py;
  g.bx = num_x > 0 ? static_cast<uint32_t>(num_x / scale) : 0;
  g.by = num_y > 0 ? static_cast<uint32_t>(num_y / scale) : 0;
  if (g.bx <= 1 || g.by <= 1) return g;
  g.measurable = true;
  const uint32_t blocks = g.bx * g.by;  // 32-bit product, as the rule states
  const float root = std::ceil(std::sqrt(static_cast<float>(blocks) / 400.0f));
  g.step = std::max(float_to_u32(root), 1u);
  return g;
}

float calculate_block_variance(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y) {
  const BlockGrid g = block_grid(image.width, image.height, scale, phase_x, phase_y);
  if (!g.measurable) return kNoVariance;
  const bool exact_integer_sums = scale <= 256;
  float total = 0.0f;
  uint32_t counted = 0;
  for (uint32_t r = 0; r < g.by; r += g.step) {
    for (uint32_t c = 0; c < g.bx; c += g.step) {
      const uint64_t x0 = uint64_t{g.mx} + g.px + uint64_t{scale} * c;
      const uint64_t y0 = uint64_t{g.my} + g.py + uint64_t{scale} * r;
      const uint32_t x_end = static_cast<uint32_t>(std::min<uint64_t>(x0 + scale, image.width));
      const uint32_t y_end = static_cast<uint32_t>(std::min<uint64_t>(y0 + scale, image.height));
      // Float sums of values below 256 stay exact below 2^24, so for blocks of
      // up to 256 × 256 pixels integer sums give the very same means.
      uint32_t k = 0;
      float sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f;
      if (exact_integer_sums) {
        uint32_t r = 0, g = 0, b = 0;
        for (uint32_t y = static_cast<uint32_t>(y0); y < y_end; ++y) {
          const uint8_t* p = image.pixel(static_cast<uint32_t>(x0), y);
          for (uint32_t x = static_cast<uint32_t>(x0); x < x_end; ++x, p += 4) {
            const uint32_t in = p[3] > 128;
            k += in;
            r += in * p[0];
            g += in * p[1];
            b += in * p[2];
          }
        }
        sum_r = static_cast<float>(r);
        sum_g = static_cast<float>(g);
        sum_b = static_cast<float>(b);
      } else {
        for (uint32_t y = static_cast<uint32_t>(y0); y < y_end; ++y) {
          const uint8_t* p = image.pixel(static_cast<uint32_t>(x0), y);
          for (uint32_t x = static_cast<uint32_t>(x0); x < x_end; ++x, p += 4) {
            if (p[3] <= 128) continue;
            ++k;
            sum_r += p[0];
            sum_g += p[1];
            sum_b += p[2];
          }
        }
      }
      if (k < 2) continue;
      const float kf = static_cast<float>(k);
      const float mean_r = sum_r / kf, mean_g = sum_g / kf, mean_b = sum_b / kf;
      float squares = 0.0f;
      for (uint32_t y = static_cast<uint32_t>(y0); y < y_end; ++y) {
        const uint8_t* p = image.pixel(static_cast<uint32_t>(x0), y);
        for (uint32_t x = static_cast<uint32_t>(x0); x < x_end; ++x, p += 4) {
          if (p[3] <= 128) continue;
          const float dg = static_cast<float>(p[1]) - mean_g;
          const float dr = static_cast<float>(p[0]) - mean_r;
          const float db = static_cast<float>(p[2]) - mean_b;
          squares += dg * dg + dr * dr + db * db;
        }
      }
      total += squares / static_cast<float>(3 * k);
      ++counted;
    }
  }
  return counted > 0 ? total / static_cast<float>(counted) : kNoVariance;
}

namespace {

// The sums of every s × s block of one "super block", the 2s × 2s region
// that holds block (r, c) at every phase of the scale: block (px, py) starts
// px columns and py rows into it. Sliding windows, first down the columns,
// then along the rows, give all s² blocks in O(s²). Each quantity lives in a
// plane of its own so that the loops run over contiguous integers: the count
// of opaque pixels, the sums of R, G and B, and the sum of R² + G² + B².
class SuperBlock {
 public:
  static constexpr int kPlanes = 5;
  enum Plane { K, R, G, B, Q };

  void build(const RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t s) {
    const uint32_t size = 2 * s;
    scale_ = s;
    for (auto& p : pixels_) p.resize(static_cast<size_t>(size) * size);
    for (auto& p : columns_) p.resize(static_cast<size_t>(s) * size);
    for (auto& p : blocks_) p.resize(static_cast<size_t>(s) * s);
    // Pixels outside the image count as not opaque.
    const uint32_t x_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + size, image.width));
    const uint32_t y_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + size, image.height));
    for (uint32_t j = 0; j < size; ++j) {
      const size_t row = static_cast<size_t>(j) * size;
      const uint32_t y = y0 + j;
      const uint32_t inside = y < y_end && x0 < x_end ? x_end - x0 : 0;
      const uint8_t* p = inside ? image.pixel(x0, y) : nullptr;
      for (uint32_t i = 0; i < inside; ++i, p += 4) {
        const int32_t in = p[3] > 128;
        const int32_t r = in * p[0], g = in * p[1], b = in * p[2];
        pixels_[K][row + i] = in;
        pixels_[R][row + i] = r;
        pixels_[G][row + i] = g;
        pixels_[B][row + i] = b;
        pixels_[Q][row + i] = r * r + g * g + b * b;
      }
      for (int c = 0; c < kPlanes; ++c)
        std::fill(pixels_[c].begin() + row + inside, pixels_[c].begin() + row + size, 0);
    }
    for (int c = 0; c < kPlanes; ++c) {
      const int32_t* px = pixels_[c].data();
      int32_t* col = columns_[c].data();
      // Column sums of s rows for each starting row py.
      for (uint32_t i = 0; i < size; ++i) col[i] = px[i];
      for (uint32_t y = 1; y < s; ++y)
        for (uint32_t i = 0; i < size; ++i) col[i] += px[static_cast<size_t>(y) * size + i];
      for (uint32_t py = 1; py < s; ++py) {
        int32_t* cur = col + static_cast<size_t>(py) * size;
        const int32_t* prev = cur - size;
        const int32_t* enter = px + static_cast<size_t>(py + s - 1) * size;
        const int32_t* leave = px + static_cast<size_t>(py - 1) * size;
        for (uint32_t i = 0; i < size; ++i) cur[i] = prev[i] + enter[i] - leave[i];
      }
      // Row sums of s columns for each starting column px.
      int32_t* out = blocks_[c].data();
      for (uint32_t py = 0; py < s; ++py) {
        const int32_t* in = col + static_cast<size_t>(py) * size;
        int32_t* b = out + static_cast<size_t>(py) * s;
        int32_t sum = 0;
        for (uint32_t i = 0; i < s; ++i) sum += in[i];
        b[0] = sum;
        for (uint32_t x = 1; x < s; ++x) b[x] = b[x - 1] + in[x + s - 1] - in[x - 1];
      }
    }
  }

  // The plane `c` of the blocks of row py, indexed by px.
  const int32_t* blocks(Plane c, uint32_t py) const {
    return blocks_[c].data() + static_cast<size_t>(py) * scale_;
  }

 private:
  uint32_t scale_ = 0;
  std::vector<int32_t> pixels_[kPlanes], columns_[kPlanes], blocks_[kPlanes];
};

// 1 / (3k²) for every pixel count a block can hold.
std::vector<double> term_scales(uint32_t max_k) {
  std::vector<double> inverse(max_k + 1, 0.0);
  for (uint32_t k = 1; k <= max_k; ++k) inverse[k] = 1.0 / (3.0 * k * static_cast<double>(k));
  return inverse;
}

// Adds the blocks of row py, columns [px_begin, px_end), to the phases'
// totals: each block's sum of squared deviations over its pixels and
// channels, / (3k), for blocks of two or more opaque pixels. The numerator
// k·ΣQ − ΣR² − ΣG² − ΣB² stays below 2^53, so doubles hold it exactly.
void add_block_terms(const SuperBlock& sb, uint32_t py, uint32_t px_begin, uint32_t px_end,
                     const std::vector<double>& inverse, double* totals, uint32_t* counts) {
  const int32_t* k = sb.blocks(SuperBlock::K, py);
  const int32_t* r = sb.blocks(SuperBlock::R, py);
  const int32_t* g = sb.blocks(SuperBlock::G, py);
  const int32_t* b = sb.blocks(SuperBlock::B, py);
  const int32_t* q = sb.blocks(SuperBlock::Q, py);
  for (uint32_t px = px_begin; px < px_end; ++px) {
    if (k[px] < 2) continue;
    const double rr = r[px], gg = g[px], bb = b[px];
    const double num = static_cast<double>(k[px]) * q[px] - rr * rr - gg * gg - bb * bb;
    totals[px] += num * inverse[static_cast<size_t>(k[px])];
    ++counts[px];
  }
}

// Phases that sample the same blocks: a rectangle of phases sharing the block
// counts and the stride.
struct PhaseClass {
  uint32_t px_begin, px_end, py_begin, py_end;
  uint32_t bx, by, step;
};

std::vector<PhaseClass> phase_classes(const RgbaImage& image, uint32_t scale) {
  // bx depends on px only and takes at most two values; likewise by on py.
  std::vector<std::pair<uint32_t, uint32_t>> x_runs, y_runs;  // (begin, end) of equal counts
  auto runs = [&](bool horizontal) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t begin = 0, last = 0;
    for (uint32_t p = 0; p < scale; ++p) {
      const BlockGrid g =
          block_grid(image.width, image.height, scale, horizontal ? p : 0, horizontal ? 0 : p);
      const uint32_t count = horizontal ? g.bx : g.by;
      if (p > 0 && count != last) {
        out.emplace_back(begin, p);
        begin = p;
      }
      last = count;
    }
    out.emplace_back(begin, scale);
    return out;
  };
  x_runs = runs(true);
  y_runs = runs(false);
  std::vector<PhaseClass> classes;
  for (const auto& [y0, y1] : y_runs) {
    for (const auto& [x0, x1] : x_runs) {
      const BlockGrid g = block_grid(image.width, image.height, scale, x0, y0);
      if (!g.measurable) continue;
      classes.push_back(PhaseClass{x0, x1, y0, y1, g.bx, g.by, g.step});
    }
  }
  return classes;
}

}  // namespace

std::vector<double> block_variances_all_phases(const RgbaImage& image, uint32_t scale) {
  const size_t phases = static_cast<size_t>(scale) * scale;
  std::vector<double> totals(phases, 0.0);
  std::vector<uint32_t> counts(phases, 0);
  const std::vector<PhaseClass> classes = phase_classes(image, scale);
  uint32_t max_bx = 0, max_by = 0;
  for (const PhaseClass& c : classes) {
    max_bx = std::max(max_bx, c.bx);
    max_by = std::max(max_by, c.by);
  }
  const std::vector<double> inverse = term_scales(scale * scale);
  SuperBlock table;
  const uint32_t mx = image.width / 6, my = image.height / 6;
  std::vector<const PhaseClass*> users;
  for (uint32_t r = 0; r < max_by; ++r) {
    for (uint32_t c = 0; c < max_bx; ++c) {
      users.clear();
      for (const PhaseClass& pc : classes)
        if (r < pc.by && c < pc.bx && r % pc.step == 0 && c % pc.step == 0) users.push_back(&pc);
      if (users.empty()) continue;
      table.build(image, mx + scale * c, my + scale * r, scale);
      for (const PhaseClass* pc : users) {
        for (uint32_t py = pc->py_begin; py < pc->py_end; ++py) {
          const size_t row = static_cast<size_t>(py) * scale;
          add_block_terms(table, py, pc->px_begin, pc->px_end, inverse, totals.data() + row,
                          counts.data() + row);
        }
      }
    }
  }
  std::vector<double> out(phases);
  for (size_t i = 0; i < phases; ++i)
    out[i] = counts[i] > 0 ? totals[i] / counts[i] : static_cast<double>(kNoVariance);
  return out;
}

}  // namespace kelvo
