// Fast PNG encoding: every row filtered five ways with vector code, the
// filter whose bytes have the least sum of absolute values kept (the
// heuristic libpng uses), the whole filtered image deflated by libdeflate in
// one call, and IDAT split into chunks of at most 1 MiB so that readers with
// a per-chunk limit take the file.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/png_fast.h"
#include "codec/png_filters_internal.h"
#include "codec/png_format_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo {

namespace {

using namespace png_format;

constexpr int kCompressionLevel = 1;
// Below this many filtered bytes libdeflate's stored blocks can come out a
// few bytes longer than zlib's fixed codes; both are tried, which costs
// microseconds at this size.
constexpr size_t kSmallImage = 4096;
constexpr size_t kIdatChunk = size_t{1} << 20;
constexpr size_t kBpp = 4;
// Leading zero bytes before each padded row stand for the pixel left of the
// first one.
constexpr size_t kPad = 16;

#if defined(__SSE2__)
__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sum of the filtered bytes read as signed values, made positive.
uint64_t sum_abs(__m128i acc) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}
__m128i abs_bytes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }

// Paeth predictor of 8 pixels' bytes in 16-bit lanes.
__m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
  const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i take_a = _mm_cmpeq_epi16(pa, least), take_b = _mm_cmpeq_epi16(pb, least);
  const __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
  return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, pred));
}
#endif

uint32_t abs_signed(uint8_t v) { return v < 128 ? v : 256u - v; }

// The four predicted filters of one row, and each filter's cost. `cur` and
// `prev` point kPad bytes into padded rows; `out[f]` receive n bytes (plus
// up to 15 of slack).
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* const out[5], uint64_t cost[5]) {
  size_t i = 0;
  for (int f = 0; f < 5; ++f) cost[f] = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[5] = {zero, zero, zero, zero, zero};
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load(cur + i), a = load(cur + i - kBpp), b = load(prev + i), c = load(prev + i - kBpp);
    const __m128i sub = _mm_sub_epi8(x, a), up = _mm_sub_epi8(x, b);
    const __m128i avg = _mm_sub_epi8(x, floor_average_bytes(a, b));
    const __m128i lo =
        paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i pae = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    store(out[1] + i, sub);
    store(out[2] + i, up);
    store(out[3] + i, avg);
    store(out[4] + i, pae);
    acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(abs_bytes(x), zero));
    acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(abs_bytes(sub), zero));
    acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(abs_bytes(up), zero));
    acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(abs_bytes(avg), zero));
    acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(abs_bytes(pae), zero));
  }
  for (int f = 0; f < 5; ++f) cost[f] = sum_abs(acc[f]);
#endif
  for (; i < n; ++i) {
    const uint8_t x = cur[i], a = cur[i - kBpp], b = prev[i], c = prev[i - kBpp];
    const uint8_t v[5] = {x, static_cast<uint8_t>(x - a), static_cast<uint8_t>(x - b),
                          static_cast<uint8_t>(x - ((a + b) >> 1)), static_cast<uint8_t>(x - paeth(a, b, c))};
    for (int f = 1; f < 5; ++f) out[f][i] = v[f];
    for (int f = 0; f < 5; ++f) cost[f] += abs_signed(v[f]);
  }
}

// Filter byte and filtered bytes of every row, one after another.
void filter_image(const RgbaImage& image, uint8_t* stream) {
  const size_t n = static_cast<size_t>(image.width) * kBpp;
  const size_t stride = kPad + n + 16;
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[6 * stride]());
  uint8_t* prev = scratch.get() + kPad;  // all zero: the row above the first
  uint8_t* cur = prev + stride;
  uint8_t* out[5] = {nullptr, cur + stride, cur + 2 * stride, cur + 3 * stride, cur + 4 * stride};
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(cur, image.pixel(0, y), n);
    out[0] = cur;
    uint64_t cost[5];
    filter_row(cur, prev, n, out, cost);
    const int best = static_cast<int>(std::min_element(cost, cost + 5) - cost);  // first of equals
    uint8_t* row = stream + y * (n + 1);
    row[0] = static_cast<uint8_t>(best);
    std::memcpy(row + 1, out[best], n);
    std::swap(prev, cur);
  }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put_chunk_header(std::vector<uint8_t>& png, size_t at, uint32_t length, uint32_t tag) {
  write_be32(&png[at], length);
  write_be32(&png[at + 4], tag);
}
void put_chunk_crc(std::vector<uint8_t>& png, size_t at, uint32_t length) {
  write_be32(&png[at + 8 + length], chunk_crc(&png[at], length));
}

std::vector<uint8_t> assemble(const RgbaImage& image, const uint8_t* zlib, size_t zlib_size) {
  const size_t chunks = std::max<size_t>(1, (zlib_size + kIdatChunk - 1) / kIdatChunk);
  std::vector<uint8_t> png(kHeaderEnd + zlib_size + 12 * chunks + 12);
  std::memcpy(png.data(), kSignature, 8);
  put_chunk_header(png, 8, 13, kIhdr);
  write_be32(&png[16], image.width);
  write_be32(&png[20], image.height);
  png[24] = 8;      // bit depth
  png[25] = kRgba;  // colour type; compression, filter and interlace methods stay 0
  put_chunk_crc(png, 8, 13);
  size_t at = kHeaderEnd;
  for (size_t done = 0; done < zlib_size;) {
    const uint32_t length = static_cast<uint32_t>(std::min(kIdatChunk, zlib_size - done));
    put_chunk_header(png, at, length, kIdat);
    std::memcpy(&png[at + 8], zlib + done, length);
    put_chunk_crc(png, at, length);
    done += length;
    at += 12 + length;
  }
  put_chunk_header(png, at, 0, kIend);
  put_chunk_crc(png, at, 0);
  return png;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png_fast(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return KelvoError::image("an empty image cannot be stored as PNG");
  if (image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    return KelvoError::image("the image is too large for PNG");
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) return KelvoError::image("out of memory");
  const size_t raw_size = static_cast<size_t>(image.height) * (static_cast<size_t>(image.width) * kBpp + 1);
  // Fresh pages are costly here: both buffers come from the huge-page
  // allocator and only the pages written are ever touched.
  PixelBuffer filtered = PixelBuffer::uninitialized(raw_size);
  filter_image(image, filtered.data());
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw_size);
  PixelBuffer zlib = PixelBuffer::uninitialized(bound);
  const size_t zlib_size =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), raw_size, zlib.data(), bound);
  if (zlib_size == 0) return KelvoError::image("compression failed");
  if (raw_size <= kSmallImage) {
    uLongf small_size = compressBound(static_cast<uLong>(raw_size));
    std::vector<uint8_t> small(small_size);
    if (compress2(small.data(), &small_size, filtered.data(), static_cast<uLong>(raw_size), 1) == Z_OK &&
        small_size < zlib_size)
      return assemble(image, small.data(), small_size);
  }
  return assemble(image, zlib.data(), zlib_size);
}

}  // namespace kelvo
