#include <algorithm>
#include <cmath>
#include <cstring>

#include "downscaler/block_variance_internal.h"
#include "downscaler/downscaler.h"
#include "downscaler/numeric_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The opaque pixels of a block and the sums of their R, G and B, as floats.
struct BlockTotals {
  uint32_t k = 0;
  float r = 0.0f, g = 0.0f, b = 0.0f;
};

BlockTotals read_totals(const RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t x_end, uint32_t y_end,
                        bool exact_integer_sums) {
  BlockTotals t;
  if (exact_integer_sums) {
    // Float sums of values below 256 stay exact below 2^24, so for blocks of
    // up to 256 × 256 pixels integer sums give the very same means.
    uint32_t r = 0, g = 0, b = 0;
    for (uint32_t y = y0; y < y_end; ++y) {
      const uint8_t* p = image.pixel(x0, y);
      for (uint32_t x = x0; x < x_end; ++x, p += 4) {
        const uint32_t in = p[3] > 128;
        t.k += in;
        r += in * p[0];
        g += in * p[1];
        b += in * p[2];
      }
    }
    t.r = static_cast<float>(r);
    t.g = static_cast<float>(g);
    t.b = static_cast<float>(b);
    return t;
  }
  for (uint32_t y = y0; y < y_end; ++y) {
    const uint8_t* p = image.pixel(x0, y);
    for (uint32_t x = x0; x < x_end; ++x, p += 4) {
      if (p[3] <= 128) continue;
      ++t.k;
      t.r += p[0];
      t.g += p[1];
      t.b += p[2];
    }
  }
  return t;
}

// One measured block: its pixels and the means of its opaque ones.
struct MeasuredBlock {
  uint32_t x0, y0, x_end, y_end, k;
  float mean_r, mean_g, mean_b;
};

// The sum over a block's opaque pixels and channels of the squared
// deviation from the means, pixel by pixel in 32-bit floats as the rule states.
float block_squares(const RgbaImage& image, const MeasuredBlock& m) {
  float squares = 0.0f;
  for (uint32_t y = m.y0; y < m.y_end; ++y) {
    const uint8_t* p = image.pixel(m.x0, y);
    for (uint32_t x = m.x0; x < m.x_end; ++x, p += 4) {
      if (p[3] <= 128) continue;
      const float dg = static_cast<float>(p[1]) - m.mean_g;
      const float dr = static_cast<float>(p[0]) - m.mean_r;
      const float db = static_cast<float>(p[2]) - m.mean_b;
      squares += dg * dg + dr * dr + db * db;
    }
  }
  return squares;
}

#if defined(__SSE2__)
// block_squares of four blocks of one size at once, one in each lane: every
// lane does the very float operations, in the same order, that
// block_squares does for its block (a transparent pixel adds +0, which
// leaves a sum of squares as it is), so each comes out the same to the bit.
void block_squares_x4(const RgbaImage& image, const MeasuredBlock* m, float* out) {
  const __m128 mean_r = _mm_setr_ps(m[0].mean_r, m[1].mean_r, m[2].mean_r, m[3].mean_r);
  const __m128 mean_g = _mm_setr_ps(m[0].mean_g, m[1].mean_g, m[2].mean_g, m[3].mean_g);
  const __m128 mean_b = _mm_setr_ps(m[0].mean_b, m[1].mean_b, m[2].mean_b, m[3].mean_b);
  const __m128i byte = _mm_set1_epi32(0xff), half = _mm_set1_epi32(128);
  const uint32_t width = m[0].x_end - m[0].x0, height = m[0].y_end - m[0].y0;
  __m128 squares = _mm_setzero_ps();
  for (uint32_t dy = 0; dy < height; ++dy) {
    const uint8_t* rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = image.pixel(m[i].x0, m[i].y0 + dy);
    for (uint32_t dx = 0; dx < width; ++dx) {
      uint32_t px[4];
      for (int i = 0; i < 4; ++i) std::memcpy(&px[i], rows[i] + size_t{dx} * 4, 4);
      const __m128i v = _mm_setr_epi32(static_cast<int>(px[0]), static_cast<int>(px[1]),
                                       static_cast<int>(px[2]), static_cast<int>(px[3]));
      const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(v, 24), half);
      const __m128 dr = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(v, byte)), mean_r);
      const __m128 dg = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), byte)), mean_g);
      const __m128 db = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), byte)), mean_b);
      const __m128 term = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dg, dg), _mm_mul_ps(dr, dr)), _mm_mul_ps(db, db));
      squares = _mm_add_ps(squares, _mm_and_ps(term, _mm_castsi128_ps(opaque)));
    }
  }
  _mm_storeu_ps(out, squares);
}
#endif

// block_squares of every block of one row of blocks, four at a time where
// they are of one size.
void row_squares(const RgbaImage& image, const std::vector<MeasuredBlock>& blocks, std::vector<float>& out) {
  out.resize(blocks.size());
  size_t i = 0;
#if defined(__SSE2__)
  auto same_size = [&](size_t j) {
    return blocks[j].x_end - blocks[j].x0 == blocks[i].x_end - blocks[i].x0 &&
           blocks[j].y_end - blocks[j].y0 == blocks[i].y_end - blocks[i].y0;
  };
  for (; i + 4 <= blocks.size() && same_size(i + 1) && same_size(i + 2) && same_size(i + 3); i += 4)
    block_squares_x4(image, &blocks[i], &out[i]);
#endif
  for (; i < blocks.size(); ++i) out[i] = block_squares(image, blocks[i]);
}

// The rule's block variance; `totals(x0, y0, x_end, y_end)` gives each
// block's opaque count and channel sums. The blocks' terms are added in
// the rule's order, row by row.
template <typename Totals>
float block_variance(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y,
                     const Totals& totals) {
  const BlockGrid g = block_grid(image.width, image.height, scale, phase_x, phase_y);
  if (!g.measurable) return kNoVariance;
  float total = 0.0f;
  uint32_t counted = 0;
  std::vector<MeasuredBlock> blocks;
  std::vector<float> squares;
  for (uint32_t r = 0; r < g.by; r += g.step) {
    blocks.clear();
    for (uint32_t c = 0; c < g.bx; c += g.step) {
      const uint64_t x0 = uint64_t{g.mx} + g.px + uint64_t{scale} * c;
      const uint64_t y0 = uint64_t{g.my} + g.py + uint64_t{scale} * r;
      const auto x_end = static_cast<uint32_t>(std::min<uint64_t>(x0 + scale, image.width));
      const auto y_end = static_cast<uint32_t>(std::min<uint64_t>(y0 + scale, image.height));
      const BlockTotals t = totals(static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), x_end, y_end);
      if (t.k < 2) continue;
      const auto kf = static_cast<float>(t.k);
      blocks.push_back(MeasuredBlock{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), x_end, y_end, t.k,
                                     t.r / kf, t.g / kf, t.b / kf});
    }
    row_squares(image, blocks, squares);
    for (size_t i = 0; i < blocks.size(); ++i) {
      total += squares[i] / static_cast<float>(3 * blocks[i].k);
      ++counted;
    }
  }
  return counted > 0 ? total / static_cast<float>(counted) : kNoVariance;
}

}  // namespace

float calculate_block_variance(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y) {
  const bool exact_integer_sums = scale <= 256;
  return block_variance(image, scale, phase_x, phase_y,
                        [&](uint32_t x0, uint32_t y0, uint32_t x_end, uint32_t y_end) {
                          return read_totals(image, x0, y0, x_end, y_end, exact_integer_sums);
                        });
}

namespace {

// Quantities summed over blocks, each in a plane of its own so that the loops
// run over contiguous integers: the count of opaque pixels, the sums of R, G
// and B, and the sum of R² + G² + B².
constexpr int kPlanes = 5;
enum Plane { K, R, G, B, Q };

// One band of 2s rows across the sampled width: the rows that hold block row
// r at every phase py. For each py it keeps the column sums over the s rows
// starting py rows into the band, computed once for all blocks of the band.
class Band {
 public:
  // Rows [y0, y0 + 2s), columns [x0, x0 + width); pixels outside the image
  // count as not opaque. When the band starts s rows below the previous one,
  // the s rows they share are kept rather than read again.
  void build(const RgbaImage& image, uint32_t x0, uint32_t width, uint32_t y0, uint32_t s, bool follows) {
    const uint32_t rows = 2 * s;
    width_ = width;
    for (auto& p : pixels_) p.resize(static_cast<size_t>(rows) * width);
    for (auto& p : columns_) p.resize(static_cast<size_t>(s) * width);
    uint32_t first_new = 0;
    if (follows) {
      for (auto& p : pixels_) std::copy(p.begin() + static_cast<size_t>(s) * width, p.end(), p.begin());
      first_new = s;
    }
    const uint32_t x_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x0} + width, image.width));
    const uint32_t inside = x0 < x_end ? x_end - x0 : 0;
    for (uint32_t j = first_new; j < rows; ++j) {
      const size_t row = static_cast<size_t>(j) * width;
      const uint32_t y = y0 + j;
      const uint32_t count = y < image.height ? inside : 0;
      const uint8_t* p = count ? image.pixel(x0, y) : nullptr;
      int32_t *k = &pixels_[K][row], *r = &pixels_[R][row], *g = &pixels_[G][row], *b = &pixels_[B][row],
              *q = &pixels_[Q][row];
      for (uint32_t i = 0; i < count; ++i, p += 4) {
        const int32_t in = p[3] > 128;
        const int32_t rv = in * p[0], gv = in * p[1], bv = in * p[2];
        k[i] = in;
        r[i] = rv;
        g[i] = gv;
        b[i] = bv;
        q[i] = rv * rv + gv * gv + bv * bv;
      }
      for (int c = 0; c < kPlanes; ++c)
        std::fill(pixels_[c].begin() + row + count, pixels_[c].begin() + row + width, 0);
    }
    for (int c = 0; c < kPlanes; ++c) {
      const int32_t* px = pixels_[c].data();
      int32_t* col = columns_[c].data();
      for (uint32_t i = 0; i < width; ++i) col[i] = px[i];
      for (uint32_t y = 1; y < s; ++y) {
        const int32_t* in = px + static_cast<size_t>(y) * width;
        for (uint32_t i = 0; i < width; ++i) col[i] += in[i];
      }
      for (uint32_t py = 1; py < s; ++py) {
        int32_t* cur = col + static_cast<size_t>(py) * width;
        const int32_t* prev = cur - width;
        const int32_t* enter = px + static_cast<size_t>(py + s - 1) * width;
        const int32_t* leave = px + static_cast<size_t>(py - 1) * width;
        for (uint32_t i = 0; i < width; ++i) cur[i] = prev[i] + enter[i] - leave[i];
      }
    }
  }

  // Column sums of plane c over the s rows starting py rows into the band.
  const int32_t* columns(int c, uint32_t py) const {
    return columns_[c].data() + static_cast<size_t>(py) * width_;
  }

 private:
  uint32_t width_ = 0;
  std::vector<int32_t> pixels_[kPlanes], columns_[kPlanes];
};

// The sums of every s × s block of one "super block", the 2s × 2s region
// that holds block (r, c) at every phase of the scale: block (px, py) starts
// px columns and py rows into it. Sliding windows along the band's column
// sums give all s² blocks in O(s²).
class SuperBlock {
 public:
  void build(const Band& band, uint32_t offset, uint32_t s) {
    scale_ = s;
    for (int c = 0; c < kPlanes; ++c) {
      blocks_[c].resize(static_cast<size_t>(s) * s);
      int32_t* out = blocks_[c].data();
      for (uint32_t py = 0; py < s; ++py) {
        const int32_t* in = band.columns(c, py) + offset;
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
  std::vector<int32_t> blocks_[kPlanes];
};

// Adds the blocks of row py, columns [px_begin, px_end), to the phases'
// totals: each block's sum of squared deviations over its pixels and
// channels, / (3k), for blocks of two or more opaque pixels. The numerator
// k·ΣQ − ΣR² − ΣG² − ΣB² stays below 2^53, so doubles hold it exactly.
void add_block_terms(const SuperBlock& sb, uint32_t py, uint32_t px_begin, uint32_t px_end, double* totals,
                     uint32_t* counts) {
  const int32_t* k = sb.blocks(K, py);
  const int32_t* r = sb.blocks(R, py);
  const int32_t* g = sb.blocks(G, py);
  const int32_t* b = sb.blocks(B, py);
  const int32_t* q = sb.blocks(Q, py);
  // Branch-free, so that the loop vectorises; blocks of fewer than two
  // opaque pixels add nothing.
  for (uint32_t px = px_begin; px < px_end; ++px) {
    const int32_t n = k[px];
    const bool counted = n >= 2;
    const double kk = static_cast<double>(counted ? n : 1);
    const double rr = r[px], gg = g[px], bb = b[px];
    const double num = kk * q[px] - rr * rr - gg * gg - bb * bb;
    totals[px] += counted ? num / (3.0 * kk * kk) : 0.0;
    counts[px] += counted;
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
  Band band;
  SuperBlock table;
  const uint32_t mx = image.width / 6, my = image.height / 6;
  // Where super blocks lie close together (a stride of one or two blocks) a
  // band's column sums serve all of them; sparse ones get a band of their own.
  bool dense = false;
  for (const PhaseClass& pc : classes) dense = dense || pc.step <= 2;
  const uint32_t band_width = scale * max_bx + scale;  // every super block of a row
  std::vector<const PhaseClass*> users;
  uint32_t last_band = UINT32_MAX;
  for (uint32_t r = 0; r < max_by; ++r) {
    bool band_needed = false;
    for (const PhaseClass& pc : classes) band_needed = band_needed || (r < pc.by && r % pc.step == 0);
    if (!band_needed) continue;
    if (dense) {
      band.build(image, mx, band_width, my + scale * r, scale, last_band != UINT32_MAX && last_band + 1 == r);
      last_band = r;
    }
    for (uint32_t c = 0; c < max_bx; ++c) {
      users.clear();
      for (const PhaseClass& pc : classes)
        if (r < pc.by && c < pc.bx && r % pc.step == 0 && c % pc.step == 0) users.push_back(&pc);
      if (users.empty()) continue;
      if (dense) {
        table.build(band, scale * c, scale);
      } else {
        band.build(image, mx + scale * c, 2 * scale, my + scale * r, scale, false);
        table.build(band, 0, scale);
      }
      for (const PhaseClass* pc : users) {
        for (uint32_t py = pc->py_begin; py < pc->py_end; ++py) {
          const size_t row = static_cast<size_t>(py) * scale;
          add_block_terms(table, py, pc->px_begin, pc->px_end, totals.data() + row, counts.data() + row);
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
