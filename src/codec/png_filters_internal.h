// The arithmetic of PNG's row filters, shared by the reader (which undoes
// them) and the writer (which applies them), so the two cannot drift apart:
// the Paeth predictor, and in SSE2 the 16-bit absolute value and the
// rounding-down byte average the Average filter needs.
#pragma once

#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::png_format {

// The Paeth predictor of one byte from its left (a), upper (b) and upper-left
// (c) neighbours; ties go to a, then b, as PNG specifies.
inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

#if defined(__SSE2__)
inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// (a + b) >> 1 per byte. _mm_avg_epu8 rounds up; PNG's average rounds down,
// which is one less exactly where a + b is odd.
inline __m128i floor_average_bytes(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
#endif

}  // namespace kelvo::png_format
