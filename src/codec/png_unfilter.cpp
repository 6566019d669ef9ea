// Undoing PNG's row filters. None and Up are byte-parallel; Sub, Average and
// Paeth depend on the pixel to the left, so for 3- and 4-byte pixels SSE2
// (and SSE4.1 for Paeth, chosen at run time) works one whole pixel at a time,
// and every other pixel size takes the plain byte loop.
#include <cstring>

#include "codec/png_filters_internal.h"
#include "codec/png_reader_internal.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kelvo::png_format {

namespace {

void unfilter_generic(uint8_t filter, const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n,
                      size_t bpp) {
  switch (filter) {
    case kFilterNone: std::memmove(cur, in, n); break;
    case kFilterSub:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(in[i] + (i >= bpp ? cur[i - bpp] : 0));
      break;
    case kFilterUp:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<uint8_t>(in[i] + prev[i]);
      break;
    case kFilterAverage:
      for (size_t i = 0; i < n; ++i)
        cur[i] = static_cast<uint8_t>(in[i] + (((i >= bpp ? cur[i - bpp] : 0) + prev[i]) >> 1));
      break;
    default:
      for (size_t i = 0; i < n; ++i)
        cur[i] =
            static_cast<uint8_t>(in[i] + (i >= bpp ? paeth(cur[i - bpp], prev[i], prev[i - bpp]) : prev[i]));
      break;
  }
}

#if defined(__SSE2__)
// Sub, Average and Paeth carry a dependency from pixel to pixel, so the
// vector code works on one 3- or 4-byte pixel at a time (the three channels
// of a 3-byte pixel plus one byte that the next pixel overwrites).
__m128i load_pixel(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
void store_pixel(uint8_t* p, __m128i v) {
  const int x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Paeth in 16-bit lanes, shaped for a short dependency chain through the
// left pixel `a` (the loop runs at its latency): everything that does not
// depend on it is computed first, and the sum is taken with a byte add,
// whose wrap-around keeps each lane's high byte zero.
void unfilter_paeth_sse2(const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n, size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += bpp) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(load_pixel(in + i), zero);
    const __m128i e = _mm_sub_epi16(b, c), pa = abs16(e);
    const __m128i d = _mm_sub_epi16(a, c);
    const __m128i pb = abs16(d), pc = abs16(_mm_add_epi16(d, e));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    const __m128i pred = _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
    a = _mm_add_epi8(pred, x);
    store_pixel(cur + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// The same with SSSE3's absolute value and SSE4.1's blend.
__attribute__((target("sse4.1"))) void unfilter_paeth_sse41(const uint8_t* in, const uint8_t* prev,
                                                            uint8_t* cur, size_t n, size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += bpp) {
    const __m128i b = _mm_cvtepu8_epi16(load_pixel(prev + i));
    const __m128i x = _mm_cvtepu8_epi16(load_pixel(in + i));
    const __m128i e = _mm_sub_epi16(b, c), pa = _mm_abs_epi16(e);
    const __m128i d = _mm_sub_epi16(a, c);
    const __m128i pb = _mm_abs_epi16(d), pc = _mm_abs_epi16(_mm_add_epi16(d, e));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    a = _mm_add_epi8(_mm_blendv_epi8(a, b_or_c, not_a), x);
    store_pixel(cur + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

void unfilter_paeth(const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n, size_t bpp) {
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41)
    unfilter_paeth_sse41(in, prev, cur, n, bpp);
  else
    unfilter_paeth_sse2(in, prev, cur, n, bpp);
}

void unfilter_pixels(uint8_t filter, const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n,
                     size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  switch (filter) {
    case kFilterSub: {
      __m128i a = zero;
      for (size_t i = 0; i < n; i += bpp) {
        a = _mm_add_epi8(a, load_pixel(in + i));
        store_pixel(cur + i, a);
      }
      break;
    }
    case kFilterAverage: {
      __m128i a = zero;
      for (size_t i = 0; i < n; i += bpp) {
        a = _mm_add_epi8(floor_average_bytes(a, load_pixel(prev + i)), load_pixel(in + i));
        store_pixel(cur + i, a);
      }
      break;
    }
    default: unfilter_paeth(in, prev, cur, n, bpp); break;
  }
}

void unfilter_up(const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
  }
  for (; i < n; ++i) cur[i] = static_cast<uint8_t>(in[i] + prev[i]);
}
#endif

}  // namespace

void unfilter_row(uint8_t filter, const uint8_t* in, const uint8_t* prev, uint8_t* cur, size_t n,
                  size_t bpp) {
  if (filter == kFilterNone) {
    std::memmove(cur, in, n);
    return;
  }
#if defined(__SSE2__)
  if (filter == kFilterUp) {
    unfilter_up(in, prev, cur, n);
    return;
  }
  if (bpp == 3 || bpp == 4) {
    unfilter_pixels(filter, in, prev, cur, n, bpp);
    return;
  }
#endif
  unfilter_generic(filter, in, prev, cur, n, bpp);
}

}  // namespace kelvo::png_format
