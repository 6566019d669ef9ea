// Fast PNG decoding: chunks walked with their CRCs checked, the joined IDAT
// stream inflated by libdeflate in one call into the tail of the image buffer
// itself, rows unfiltered into two small scratch rows and expanded to RGBA in
// front of the compressed rows still waiting. The walk is strict on purpose:
// whatever libpng might treat differently (a warning it ignores, a chunk it
// rejects, a stream zlib would refuse) makes it decline, so a file it takes
// gives exactly libpng's pixels.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "codec/png_fast.h"
#include "codec/png_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo {

namespace {

using namespace png_format;

// Bytes of slack after every buffer the row loops touch: the vector code reads
// and writes whole 4-byte pixels even where a row has 3-byte ones.
constexpr size_t kSlack = 16;

struct Palette {
  // RGBA for every possible sample or index. libpng gives indices past the
  // palette opaque black and entries past tRNS alpha 255.
  alignas(16) uint8_t rgba[256][4];
};

struct Plan {
  PngHeader header;
  Palette lut{};
  bool has_trns = false;
  uint16_t trans_rgb[3] = {0, 0, 0};
  std::vector<Span> idat;
};

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool valid_chunk_name(const uint8_t* type) {
  return is_letter(type[0]) && is_letter(type[1]) && is_letter(type[2]) && is_letter(type[3]);
}

bool is_critical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

bool is_grey(uint8_t color_type) { return color_type == kGrey || color_type == kGreyAlpha; }

// Grey samples and palette indices both become RGBA through a table.
void fill_grey_table(Plan& plan) {
  const int depth = plan.header.bit_depth;
  const int levels = 1 << depth;
  const int scale = 255 / (levels - 1);
  for (int s = 0; s < 256; ++s) {
    const uint8_t v = static_cast<uint8_t>(s < levels ? s * scale : 0);
    plan.lut.rgba[s][0] = plan.lut.rgba[s][1] = plan.lut.rgba[s][2] = v;
    plan.lut.rgba[s][3] = 255;
  }
}

bool read_palette(Plan& plan, const uint8_t* body, uint32_t length, int* entries) {
  if (length == 0 || length % 3 != 0 || length > 3 * 256) return false;
  // libpng keeps no more entries than the bit depth can index.
  *entries = std::min(static_cast<int>(length / 3), 1 << plan.header.bit_depth);
  for (int i = 0; i < 256; ++i) {
    const bool present = i < *entries;
    for (int c = 0; c < 3; ++c) plan.lut.rgba[i][c] = present ? body[i * 3 + c] : 0;
    plan.lut.rgba[i][3] = 255;
  }
  return true;
}

// Takes tRNS only when its value is one the image can hold: libpng masks
// larger ones in ways not worth copying.
bool read_transparency(Plan& plan, const uint8_t* body, uint32_t length, int palette_entries) {
  const PngHeader& h = plan.header;
  const uint32_t max_sample = (1u << h.bit_depth) - 1;
  switch (h.color_type) {
    case kPalette:
      if (palette_entries == 0 || length == 0 || length > static_cast<uint32_t>(palette_entries))
        return false;
      for (uint32_t i = 0; i < length; ++i) plan.lut.rgba[i][3] = body[i];
      return true;
    case kGrey: {
      if (length != 2) return false;
      const uint32_t grey = (uint32_t{body[0]} << 8) | body[1];
      if (grey > max_sample) return false;
      plan.lut.rgba[grey][3] = 0;
      return true;
    }
    case kRgb:
      if (length != 6) return false;
      for (int c = 0; c < 3; ++c) {
        plan.trans_rgb[c] = static_cast<uint16_t>((body[2 * c] << 8) | body[2 * c + 1]);
        if (plan.trans_rgb[c] > max_sample) return false;
      }
      plan.has_trns = true;
      return true;
    default: return false;  // images with an alpha channel take no tRNS
  }
}

// Walks every chunk up to IEND. False for anything the fast path leaves to libpng.
bool plan_decode(const uint8_t* data, size_t size, Plan& plan) {
  auto header = read_png_header(data, size);
  if (!header || !png_fast_reader_takes(*header)) return false;
  plan.header = *header;
  if (header->color_type == kGrey) fill_grey_table(plan);
  bool seen_plte = false, seen_trns = false, idat_closed = false;
  int palette_entries = 0;
  for (size_t pos = kHeaderEnd;;) {
    if (size - pos < 12) return false;  // no IEND
    const uint32_t length = read_be32(data + pos);
    const uint8_t* type = data + pos + 4;
    const uint8_t* body = data + pos + 8;
    if (length > kLibpngChunkLimit || size - pos - 12 < length || !valid_chunk_name(type)) return false;
    if (chunk_crc(data + pos, length) != read_be32(body + length)) return false;
    const uint32_t tag = read_be32(type);
    if (tag == kIdat) {
      if (idat_closed) return false;
      if (header->color_type == kPalette && !seen_plte) return false;
      plan.idat.push_back({pos + 8, length});
    } else {
      if (!plan.idat.empty()) idat_closed = true;
      if (tag == kIend) return idat_closed && length == 0;
      if (tag == kPlte) {
        if (seen_plte || seen_trns || idat_closed || is_grey(header->color_type)) return false;
        int entries = 0;
        if (!read_palette(plan, body, length, &entries)) return false;
        if (header->color_type == kPalette) palette_entries = entries;
        seen_plte = true;
      } else if (tag == kTrns) {
        if (seen_trns || idat_closed || !read_transparency(plan, body, length, palette_entries)) return false;
        seen_trns = true;
      } else if (is_critical(type)) {
        return false;  // IHDR again, or a critical chunk libpng does not know
      }
    }
    pos += 12 + static_cast<size_t>(length);
  }
}

// The IDAT chunks' data joined into one stream in place (libdeflate wants it
// whole), with the 12 bytes between neighbours kept so the file can be put
// back when the fast path declines after all.
class JoinedStream {
 public:
  JoinedStream(uint8_t* data, const std::vector<Span>& pieces) : data_(data), pieces_(pieces) {
    start_ = pieces.front().offset;
    size_t end = start_ + pieces.front().length;
    gaps_.resize(12 * (pieces.size() - 1));
    for (size_t i = 1; i < pieces.size(); ++i) {
      std::memcpy(&gaps_[12 * (i - 1)], data + pieces[i].offset - 12, 12);
      std::memmove(data + end, data + pieces[i].offset, pieces[i].length);
      end += pieces[i].length;
    }
    size_ = end - start_;
  }
  void restore() {
    size_t end = start_ + size_;
    for (size_t i = pieces_.size(); i-- > 1;) {
      end -= pieces_[i].length;
      std::memmove(data_ + pieces_[i].offset, data_ + end, pieces_[i].length);
      std::memcpy(data_ + pieces_[i].offset - 12, &gaps_[12 * (i - 1)], 12);
    }
  }
  const uint8_t* data() const { return data_ + start_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  const std::vector<Span>& pieces_;
  std::vector<uint8_t> gaps_;
  size_t start_ = 0, size_ = 0;
};

// zlib refuses back-references beyond the window the stream's header
// declares, libdeflate does not look: take only streams where that cannot
// matter.
bool window_covers(const uint8_t* stream, size_t size, uint64_t raw_size) {
  if (size < 2) return false;
  const unsigned window_log = (stream[0] >> 4) + 8;
  return window_log == 15 || raw_size <= (uint64_t{1} << window_log);
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

bool inflate(const JoinedStream& stream, uint8_t* out, size_t out_size) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  size_t in_used = 0, out_used = 0;
  const auto r = libdeflate_zlib_decompress_ex(d.get(), stream.data(), stream.size(), out, out_size, &in_used,
                                               &out_used);
  return r == LIBDEFLATE_SUCCESS && in_used == stream.size() && out_used == out_size;
}

// ---- row unfiltering ----

uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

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

__m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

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
      const __m128i one = _mm_set1_epi8(1);
      __m128i a = zero;
      for (size_t i = 0; i < n; i += bpp) {
        const __m128i b = load_pixel(prev + i);
        // _mm_avg_epu8 rounds up; PNG's average rounds down.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(avg, load_pixel(in + i));
        store_pixel(cur + i, a);
      }
      break;
    }
    default: {  // Paeth, in 16-bit lanes
      __m128i a = zero, c = zero;
      for (size_t i = 0; i < n; i += bpp) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel(prev + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load_pixel(in + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i take_a = _mm_cmpeq_epi16(pa, least), take_b = _mm_cmpeq_epi16(pb, least);
        __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        pred = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, pred));
        a = _mm_and_si128(_mm_add_epi16(pred, x), _mm_set1_epi16(0xff));
        store_pixel(cur + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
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

// `in`, `prev` and `cur` may be read and `cur` written up to kSlack bytes past
// n, except for 4-byte pixels. `cur` may lie before `in` in the same buffer:
// every byte is read before anything at or after it is written.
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

// ---- expansion to RGBA ----

void expand_rgb(const Plan& plan, const uint8_t* src, uint8_t* out, uint32_t width) {
  if (!plan.has_trns) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t px;
      std::memcpy(&px, src + 3 * x, 4);  // reads one byte of slack at the end
      px |= 0xff000000u;                 // little-endian: the fourth byte is alpha
      std::memcpy(out + 4 * x, &px, 4);
    }
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = src + 3 * x;
    const bool clear = p[0] == plan.trans_rgb[0] && p[1] == plan.trans_rgb[1] && p[2] == plan.trans_rgb[2];
    out[4 * x] = p[0];
    out[4 * x + 1] = p[1];
    out[4 * x + 2] = p[2];
    out[4 * x + 3] = clear ? 0 : 255;
  }
}

void expand_grey_alpha(const uint8_t* src, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = src[2 * x];
    out[4 * x + 3] = src[2 * x + 1];
  }
}

void expand_indexed(const Plan& plan, const uint8_t* src, uint8_t* out, uint32_t width) {
  const int depth = plan.header.bit_depth;
  if (depth == 8) {
    for (uint32_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, plan.lut.rgba[src[x]], 4);
    return;
  }
  const unsigned mask = (1u << depth) - 1, per_byte = 8 / depth;
  for (uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8 - depth * (x % per_byte + 1);
    std::memcpy(out + 4 * x, plan.lut.rgba[(src[x / per_byte] >> shift) & mask], 4);
  }
}

void expand_row(const Plan& plan, const uint8_t* src, uint8_t* out) {
  const uint32_t width = plan.header.width;
  switch (plan.header.color_type) {
    case kRgb: expand_rgb(plan, src, out, width); break;
    case kGreyAlpha: expand_grey_alpha(src, out, width); break;
    default: expand_indexed(plan, src, out, width); break;
  }
}

struct Layout {
  size_t row_bytes;    // bytes of one unfiltered row
  size_t raw_size;     // height × (1 + row_bytes): the inflated stream
  size_t image_size;   // width × height × 4
  size_t buffer_size;  // the image buffer, large enough to hold the stream at its tail
};

Layout layout_for(const PngHeader& h) {
  Layout l;
  l.row_bytes = static_cast<size_t>(png_row_bytes(h));
  l.raw_size = static_cast<size_t>(h.height) * (l.row_bytes + 1);
  l.image_size = static_cast<size_t>(h.width) * h.height * 4;
  l.buffer_size = std::max(l.image_size, l.raw_size) + kSlack;
  return l;
}

// Every output row ends no later than the next compressed row starts (the
// stream is at the buffer's tail and output rows are never shorter than input
// rows plus their filter byte, except for RGBA, where the buffer is one byte
// per row longer), so rows expand in place front to back.
bool unfilter_and_expand(const Plan& plan, const Layout& l, uint8_t* buffer) {
  const uint8_t* raw = buffer + l.buffer_size - kSlack - l.raw_size;
  for (uint32_t y = 0; y < plan.header.height; ++y)
    if (raw[y * (l.row_bytes + 1)] > kFilterPaeth) return false;
  const size_t stride = l.row_bytes + kSlack;
  std::unique_ptr<uint8_t[]> rows(new uint8_t[2 * stride]());
  uint8_t* prev = rows.get();
  uint8_t* cur = prev + stride;
  const size_t bpp = png_filter_bpp(plan.header);
  for (uint32_t y = 0; y < plan.header.height; ++y) {
    const uint8_t* in = raw + y * (l.row_bytes + 1);
    uint8_t* out = buffer + static_cast<size_t>(y) * plan.header.width * 4;
    if (plan.header.color_type == kRgba) {
      // Already RGBA: unfilter straight into place, the row above as reference.
      unfilter_row(in[0], in + 1, prev, out, l.row_bytes, bpp);
      prev = out;
      continue;
    }
    unfilter_row(in[0], in + 1, prev, cur, l.row_bytes, bpp);
    expand_row(plan, cur, out);
    std::swap(prev, cur);
  }
  return true;
}

}  // namespace

std::optional<PngHeader> read_png_header(const uint8_t* data, size_t size) {
  if (size < kHeaderEnd || std::memcmp(data, kSignature, 8) != 0) return std::nullopt;
  if (read_be32(data + 8) != 13 || read_be32(data + 12) != kIhdr) return std::nullopt;
  if (chunk_crc(data + 8, 13) != read_be32(data + 29)) return std::nullopt;
  PngHeader h;
  h.width = read_be32(data + 16);
  h.height = read_be32(data + 20);
  h.bit_depth = data[24];
  h.color_type = data[25];
  h.interlace = data[28];
  const uint8_t compression = data[26], filter_method = data[27];
  if (!valid_png_header(h) || compression != 0 || filter_method != 0) return std::nullopt;
  return h;
}

bool png_fast_reader_takes(const PngHeader& header) { return header.interlace == 0 && header.bit_depth <= 8; }

uint64_t png_fast_reader_bytes(const PngHeader& header) {
  const uint64_t row_bytes = png_row_bytes(header);
  const uint64_t raw = uint64_t{header.height} * (row_bytes + 1);
  const uint64_t image = uint64_t{header.width} * header.height * 4;
  return std::max(raw, image) + kSlack + 2 * (row_bytes + kSlack) + sizeof(Plan);
}

std::optional<RgbaImage> decode_png_fast(uint8_t* data, size_t size) {
  Plan plan;
  if (!plan_decode(data, size, plan)) return std::nullopt;
  const Layout l = layout_for(plan.header);
  JoinedStream stream(data, plan.idat);
  if (!window_covers(stream.data(), stream.size(), l.raw_size)) {
    stream.restore();
    return std::nullopt;
  }
  PixelBuffer buffer = PixelBuffer::uninitialized(l.buffer_size);
  uint8_t* raw = buffer.data() + l.buffer_size - kSlack - l.raw_size;
  // The last row's vector reads run into the slack: keep it defined.
  std::memset(buffer.data() + l.buffer_size - kSlack, 0, kSlack);
  if (!inflate(stream, raw, l.raw_size) || !unfilter_and_expand(plan, l, buffer.data())) {
    stream.restore();
    return std::nullopt;
  }
  return RgbaImage{plan.header.width, plan.header.height, std::move(buffer)};
}

}  // namespace kelvo
