// Edge profiles, the raw material of the period search: the colour step at
// every pixel boundary along both axes, and the colour bend at every pixel
// (what smooth resampling filters leave near cell centres).
#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// Colour times alpha, rounded, so every fully transparent pixel reads the
// same: round(c · a / 255) by the exact shift-and-add form.
inline uint8_t times_alpha(uint32_t c, uint32_t a) {
  const uint32_t t = c * a + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

void premultiply(const uint8_t* in, uint32_t count, uint8_t* out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Two pixels per half register as 16-bit lanes; the alpha lane is
  // multiplied by 255 so that it comes out unchanged.
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep_alpha = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i half = _mm_set1_epi16(128);
  auto two = [&](__m128i px) {
    __m128i a = _mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_or_si128(_mm_and_si128(a, colour_lanes), keep_alpha);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(px, a), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  const __m128i opaque_alpha = _mm_set1_epi32(255);
  for (; i + 4 <= count; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t{i} * 4));
    // Pixels that are fully transparent or fully opaque, the usual case in
    // sprites, need no multiply: clear the transparent ones.
    const __m128i alpha = _mm_srli_epi32(px, 24);
    const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
    const __m128i binary = _mm_or_si128(clear, _mm_cmpeq_epi32(alpha, opaque_alpha));
    if (_mm_movemask_epi8(binary) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{i} * 4), _mm_andnot_si128(clear, px));
      continue;
    }
    const __m128i lo = two(_mm_unpacklo_epi8(px, zero)), hi = two(_mm_unpackhi_epi8(px, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{i} * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* p = in + size_t{i} * 4;
    uint8_t* o = out + size_t{i} * 4;
    o[0] = times_alpha(p[0], p[3]), o[1] = times_alpha(p[1], p[3]), o[2] = times_alpha(p[2], p[3]);
    o[3] = p[3];
  }
}

bool opaque(const uint8_t* row, uint32_t count) {
  uint32_t i = 0;
  uint8_t all = 0xFF;
#if defined(__SSE2__)
  __m128i acc = _mm_set1_epi8(-1);
  for (; i + 4 <= count; i += 4)
    acc = _mm_and_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t{i} * 4)));
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), acc);
  all = bytes[3] & bytes[7] & bytes[11] & bytes[15];
#endif
  for (; i < count; ++i) all &= row[size_t{i} * 4 + 3];
  return all == 0xFF;
}

inline uint32_t step(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int c = 0; c < 4; ++c) sum += static_cast<uint32_t>(std::abs(a[c] - b[c]));
  return sum;
}

// profile[x] += the colour step between pixels x − 1 and x of a row.
void add_row_steps(const uint8_t* row, uint32_t width, float* profile) {
  uint32_t x = 1;
#if defined(__SSE2__)
  const __m128i low_bytes = _mm_set1_epi16(0x00FF), low_words = _mm_set1_epi32(0xFFFF);
  for (; x + 4 <= width; x += 4) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t{x} * 4));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t{x - 1} * 4));
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(cur, prev), _mm_subs_epu8(prev, cur));
    // The four byte differences of each pixel summed into its 32-bit lane.
    __m128i sum = _mm_add_epi16(_mm_and_si128(diff, low_bytes), _mm_srli_epi16(diff, 8));
    sum = _mm_add_epi32(_mm_and_si128(sum, low_words), _mm_srli_epi32(sum, 16));
    const __m128 old = _mm_loadu_ps(profile + x);
    _mm_storeu_ps(profile + x, _mm_add_ps(old, _mm_cvtepi32_ps(sum)));
  }
#endif
  for (; x < width; ++x) profile[x] += static_cast<float>(step(row + size_t{x} * 4, row + size_t{x - 1} * 4));
}

// out = the rounded mean of a and b, byte by byte (out may be a or b).
void average(const uint8_t* a, const uint8_t* b, size_t bytes, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(x, y));
  }
#endif
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

// The summed colour step between two lines of `count` pixels.
uint64_t line_steps(const uint8_t* a, const uint8_t* b, uint32_t count) {
  uint64_t sum = 0;
  uint32_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + size_t{i} * 4));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + size_t{i} * 4));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < count; ++i) sum += step(a + size_t{i} * 4, b + size_t{i} * 4);
  return sum;
}

}  // namespace

// A row in premultiplied colour: an opaque row is that already, any other is
// premultiplied into `buffer`.
const uint8_t* premultiplied_row(const uint8_t* row, uint32_t width, std::vector<uint8_t>& buffer) {
  if (opaque(row, width)) return row;
  premultiply(row, width, buffer.data());
  return buffer.data();
}

uint32_t whole_cells(double offset, double cell, uint32_t length) {
  if (cell <= 0.0) return 0;
  // Estimate, then correct by the exact pixel rule at both ends of the count.
  int64_t n = static_cast<int64_t>(std::floor((length + 0.5 - offset) / cell));
  n = std::max<int64_t>(n, 0);
  while (n > 0 && cell_start(offset, cell, n) > static_cast<int64_t>(length)) --n;
  while (cell_start(offset, cell, n + 1) <= static_cast<int64_t>(length)) ++n;
  return static_cast<uint32_t>(n);
}

EdgeProfiles boundary_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  EdgeProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w < 2 && h < 2) return profiles;
  const uint32_t row_step = std::max(1u, h / thresholds::kMaxProfileLines);

  // Every row against the one before gives the steps along y, rows spread
  // evenly give the steps along x. Each is measured on pixels averaged in
  // pairs along the boundaries it looks for (two rows for the steps along x,
  // two columns for those along y): a boundary between cells stays where it
  // is, while noise and JPEG speckle drop by a third.
  auto row_buffer = [w] { return std::vector<uint8_t>(size_t{w} * 4); };
  std::vector<uint8_t> rows[2] = {row_buffer(), row_buffer()}, smooth[2] = {row_buffer(), row_buffer()};
  std::vector<uint8_t> pair = row_buffer();
  const uint32_t smooth_width = w >= 2 ? w - 1 : w;
  const uint8_t* ready = nullptr;  // the row after a measured pair, premultiplied already
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* current = ready ? ready : premultiplied_row(image.pixel(0, y), w, rows[y & 1]);
    ready = nullptr;
    if (y % row_step == 0) {
      if (y + 1 < h) ready = premultiplied_row(image.pixel(0, y + 1), w, rows[(y + 1) & 1]);
      average(current, ready ? ready : current, size_t{w} * 4, pair.data());
      add_row_steps(pair.data(), w, profiles.x.data());
    }
    uint8_t* flat = smooth[y & 1].data();
    if (w >= 2) {
      average(current, current + 4, size_t{smooth_width} * 4, flat);
    } else {
      std::copy_n(current, 4, flat);
    }
    if (y > 0) profiles.y[y] = static_cast<float>(line_steps(flat, smooth[(y + 1) & 1].data(), smooth_width));
  }
  return profiles;
}

EdgeProfiles boundary_profiles_at(const RgbaImage& image, const std::vector<char>& want_x,
                                  const std::vector<char>& want_y) {
  const uint32_t w = image.width, h = image.height;
  // Wanted rows close together cost as much one by one as all rows in one
  // pass, which shares each row between both axes.
  const auto rows_wanted = static_cast<size_t>(std::count(want_y.begin(), want_y.end(), 1));
  if (rows_wanted * thresholds::kPartialProfileShare > h) return boundary_profiles(image);
  EdgeProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w < 2 && h < 2) return profiles;
  auto row_buffer = [w] { return std::vector<uint8_t>(size_t{w} * 4); };
  std::vector<uint8_t> rows[2] = {row_buffer(), row_buffer()}, smooth[2] = {row_buffer(), row_buffer()};
  std::vector<uint8_t> pair = row_buffer();
  // Along x: the same evenly spread row pairs as boundary_profiles, summed
  // in the same order, so every entry comes out the same.
  if (std::find(want_x.begin(), want_x.end(), 1) != want_x.end()) {
    const uint32_t row_step = std::max(1u, h / thresholds::kMaxProfileLines);
    for (uint32_t y = 0; y < h; y += row_step) {
      const uint8_t* current = premultiplied_row(image.pixel(0, y), w, rows[0]);
      const uint8_t* next = y + 1 < h ? premultiplied_row(image.pixel(0, y + 1), w, rows[1]) : current;
      average(current, next, size_t{w} * 4, pair.data());
      add_row_steps(pair.data(), w, profiles.x.data());
    }
  }
  // Along y: only the wanted boundaries, each from the two rows around it,
  // smoothed in column pairs as boundary_profiles does.
  const uint32_t smooth_width = w >= 2 ? w - 1 : w;
  auto smoothed = [&](uint32_t y, int slot) {
    const uint8_t* row = premultiplied_row(image.pixel(0, y), w, rows[slot]);
    uint8_t* flat = smooth[slot].data();
    if (w >= 2) {
      average(row, row + 4, size_t{smooth_width} * 4, flat);
    } else {
      std::copy_n(row, 4, flat);
    }
    return flat;
  };
  int64_t have = -1;  // the row whose smoothed copy is in smooth[have & 1]
  for (uint32_t y = 1; y < h && y < want_y.size(); ++y) {
    if (!want_y[y]) continue;
    if (have != static_cast<int64_t>(y) - 1) smoothed(y - 1, static_cast<int>((y - 1) & 1));
    const uint8_t* flat = smoothed(y, static_cast<int>(y & 1));
    profiles.y[y] = static_cast<float>(line_steps(flat, smooth[(y + 1) & 1].data(), smooth_width));
    have = y;
  }
  return profiles;
}

EdgeProfiles bend_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  EdgeProfiles profiles{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w < 3 || h < 3) return profiles;
  const uint32_t row_step = std::max(1u, h / thresholds::kMaxProfileLines);
  auto row_buffer = [w] { return std::vector<uint8_t>(size_t{w} * 4); };
  std::vector<uint8_t> rows[3] = {row_buffer(), row_buffer(), row_buffer()};
  std::vector<uint8_t> mean = row_buffer();
  const uint8_t* line[3] = {};
  for (uint32_t y = 0; y < h; ++y) {
    line[y % 3] = premultiplied_row(image.pixel(0, y), w, rows[y % 3]);
    const uint8_t* current = line[y % 3];
    if (y % row_step == 0) {
      // Along x: each pixel against the mean of its left and right ones.
      average(current, current + 8, size_t{w - 2} * 4, mean.data());
      for (uint32_t x = 1; x + 1 < w; ++x)
        profiles.x[x] += static_cast<float>(step(mean.data() + size_t{x - 1} * 4, current + size_t{x} * 4));
    }
    if (y >= 2) {
      // Along y: the row before against the mean of its two neighbours.
      average(line[(y - 2) % 3], current, size_t{w} * 4, mean.data());
      profiles.y[y - 1] = static_cast<float>(line_steps(mean.data(), line[(y - 1) % 3], w));
    }
  }
  return profiles;
}

}  // namespace kelvo::grid_detail
