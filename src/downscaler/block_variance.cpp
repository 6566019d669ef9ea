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

// Integer sums of the opaque pixels of a rectangle: count, R, G, B and their
// squares, as eight lanes that the compiler turns into vector additions.
struct Sums {
  int32_t v[8];
  int32_t k() const { return v[0]; }
};

inline void add(Sums& a, const Sums& b) {
  for (int i = 0; i < 8; ++i) a.v[i] += b.v[i];
}
inline void add_sub(Sums& a, const Sums& plus, const Sums& minus) {
  for (int i = 0; i < 8; ++i) a.v[i] += plus.v[i] - minus.v[i];
}

// The sums of every s × s block of one "super block", the 2s × 2s region
// that holds block (r, c) at every phase of the scale: block (px, py) starts
// px columns and py rows into it. Sliding windows, first down the columns,
// then along the rows, give all s² blocks in O(s²).
class SuperBlock {
 public:
  void build(const RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t s) {
    const uint32_t size = 2 * s;
    pixels_.resize(static_cast<size_t>(size) * size);
    columns_.resize(static_cast<size_t>(s) * size);
    blocks_.resize(static_cast<size_t>(s) * s);
    // Pixels outside the image count as not opaque.
    const uint32_t x_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + size, image.width));
    const uint32_t y_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + size, image.height));
    for (uint32_t j = 0; j < size; ++j) {
      Sums* out = &pixels_[static_cast<size_t>(j) * size];
      const uint32_t y = y0 + j;
      const uint32_t inside = y < y_end && x0 < x_end ? x_end - x0 : 0;
      const uint8_t* p = inside ? image.pixel(x0, y) : nullptr;
      for (uint32_t i = 0; i < inside; ++i, p += 4) {
        const int32_t in = p[3] > 128;
        const int32_t r = in * p[0], g = in * p[1], b = in * p[2];
        out[i] = Sums{{in, r, g, b, r * r, g * g, b * b, 0}};
      }
      for (uint32_t i = inside; i < size; ++i) out[i] = Sums{};
    }
    // Column sums of s rows for each starting row py.
    for (uint32_t i = 0; i < size; ++i) columns_[i] = at(i, 0, size);
    for (uint32_t y = 1; y < s; ++y)
      for (uint32_t i = 0; i < size; ++i) add(columns_[i], at(i, y, size));
    for (uint32_t py = 1; py < s; ++py) {
      Sums* row = &columns_[static_cast<size_t>(py) * size];
      const Sums* prev = row - size;
      for (uint32_t i = 0; i < size; ++i) {
        row[i] = prev[i];
        add_sub(row[i], at(i, py + s - 1, size), at(i, py - 1, size));
      }
    }
    // Row sums of s columns for each starting column px.
    for (uint32_t py = 0; py < s; ++py) {
      const Sums* col = &columns_[static_cast<size_t>(py) * size];
      Sums* out = &blocks_[static_cast<size_t>(py) * s];
      out[0] = col[0];
      for (uint32_t i = 1; i < s; ++i) add(out[0], col[i]);
      for (uint32_t px = 1; px < s; ++px) {
        out[px] = out[px - 1];
        add_sub(out[px], col[px + s - 1], col[px - 1]);
      }
    }
    scale_ = s;
  }

  const Sums& block(uint32_t px, uint32_t py) const { return blocks_[static_cast<size_t>(py) * scale_ + px]; }

 private:
  const Sums& at(uint32_t x, uint32_t y, uint32_t size) const {
    return pixels_[static_cast<size_t>(y) * size + x];
  }
  uint32_t scale_ = 0;
  std::vector<Sums> pixels_, columns_, blocks_;
};

// 1 / (3k²) for every pixel count a block of a super block can hold.
class TermScale {
 public:
  explicit TermScale(uint32_t max_k) : inverse_(max_k + 1, 0.0) {
    for (uint32_t k = 1; k <= max_k; ++k) inverse_[k] = 1.0 / (3.0 * k * static_cast<double>(k));
  }
  // Sum of squared deviations over the block's pixels and channels, / (3k).
  double term(const Sums& s) const {
    const int64_t k = s.v[0];
    int64_t num = 0;
    for (int c = 1; c <= 3; ++c) num += k * s.v[c + 3] - int64_t{s.v[c]} * s.v[c];
    return static_cast<double>(num) * inverse_[static_cast<size_t>(k)];
  }

 private:
  std::vector<double> inverse_;
};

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
  const TermScale terms(scale * scale);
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
          for (uint32_t px = pc->px_begin; px < pc->px_end; ++px) {
            const Sums& s = table.block(px, py);
            if (s.k() < 2) continue;
            const size_t i = static_cast<size_t>(py) * scale + px;
            totals[i] += terms.term(s);
            ++counts[i];
          }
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
