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

// Integer sums of the opaque pixels of a rectangle: count, R, G, B and their squares.
struct Sums {
  int32_t k, r, g, b, rr, gg, bb, pad;
};

// 2-D prefix sums over one "super block": the 2s × 2s region that holds the
// block (r, c) at every phase of the scale.
class SuperBlock {
 public:
  void build(const RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t size) {
    size_ = size;
    stride_ = size + 1;
    table_.assign(static_cast<size_t>(stride_) * stride_, Sums{});
    const uint32_t x_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + size, image.width));
    const uint32_t y_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + size, image.height));
    for (uint32_t j = 0; j < size; ++j) {
      Sums row{};
      const uint32_t y = y0 + j;
      const uint8_t* p = y < y_end && x0 < x_end ? image.pixel(x0, y) : nullptr;
      Sums* out = &table_[static_cast<size_t>(j + 1) * stride_ + 1];
      const Sums* above = &table_[static_cast<size_t>(j) * stride_ + 1];
      for (uint32_t i = 0; i < size; ++i) {
        if (p && x0 + i < x_end) {
          const uint8_t* q = p + static_cast<size_t>(i) * 4;
          if (q[3] > 128) {
            row.k += 1;
            row.r += q[0];
            row.g += q[1];
            row.b += q[2];
            row.rr += q[0] * q[0];
            row.gg += q[1] * q[1];
            row.bb += q[2] * q[2];
          }
        }
        out[i] = Sums{above[i].k + row.k,   above[i].r + row.r,   above[i].g + row.g,   above[i].b + row.b,
                      above[i].rr + row.rr, above[i].gg + row.gg, above[i].bb + row.bb, 0};
      }
    }
  }

  // Sums of the s × s block whose corner is at (ox, oy) inside this super block.
  Sums block(uint32_t ox, uint32_t oy, uint32_t s) const {
    const Sums& a = at(ox, oy);
    const Sums& b = at(ox + s, oy);
    const Sums& c = at(ox, oy + s);
    const Sums& d = at(ox + s, oy + s);
    return Sums{d.k - b.k - c.k + a.k,     d.r - b.r - c.r + a.r,
                d.g - b.g - c.g + a.g,     d.b - b.b - c.b + a.b,
                d.rr - b.rr - c.rr + a.rr, d.gg - b.gg - c.gg + a.gg,
                d.bb - b.bb - c.bb + a.bb, 0};
  }

 private:
  const Sums& at(uint32_t x, uint32_t y) const { return table_[static_cast<size_t>(y) * stride_ + x]; }
  uint32_t size_ = 0;
  uint32_t stride_ = 0;
  std::vector<Sums> table_;
};

// 1 / (3k²) for every pixel count a block of a super block can hold.
class TermScale {
 public:
  explicit TermScale(uint32_t max_k) : inverse_(max_k + 1, 0.0) {
    for (uint32_t k = 1; k <= max_k; ++k) inverse_[k] = 1.0 / (3.0 * k * static_cast<double>(k));
  }
  // Sum of squared deviations over the block's pixels and channels, / (3k).
  double term(const Sums& s) const {
    const int64_t k = s.k;
    const int64_t num =
        (k * s.rr - int64_t{s.r} * s.r) + (k * s.gg - int64_t{s.g} * s.g) + (k * s.bb - int64_t{s.b} * s.b);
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
      table.build(image, mx + scale * c, my + scale * r, 2 * scale);
      for (const PhaseClass* pc : users) {
        for (uint32_t py = pc->py_begin; py < pc->py_end; ++py) {
          for (uint32_t px = pc->px_begin; px < pc->px_end; ++px) {
            const Sums s = table.block(px, py, scale);
            if (s.k < 2) continue;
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
