// The fast reader's chunk walk: the header, every chunk up to IEND with its
// CRC checked (the image data's beside the inflate), the palette and transparency turned into an RGBA table,
// and the IDAT data joined in place and inflated. The walk is strict on purpose: whatever libpng might treat
// differently (a warning it ignores, a chunk it rejects, a stream zlib would refuse) makes it decline, so a
// file it takes gives exactly libpng's pixels.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/png_reader_internal.h"

namespace kelvo {

namespace png_format {

namespace {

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

}  // namespace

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
    const uint32_t tag = read_be32(type);
    // The image data's CRCs are checked beside the inflate (idat_crcs_match).
    if (tag != kIdat && chunk_crc(data + pos, length) != read_be32(body + length)) return false;
    if (tag == kIdat) {
      if (idat_closed) return false;
      if (header->color_type == kPalette && !seen_plte) return false;
      plan.idat.push_back({pos + 8, length, read_be32(body + length)});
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

JoinedStream::JoinedStream(uint8_t* data, const std::vector<Span>& pieces) : data_(data), pieces_(pieces) {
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

void JoinedStream::restore() {
  size_t end = start_ + size_;
  for (size_t i = pieces_.size(); i-- > 1;) {
    end -= pieces_[i].length;
    std::memmove(data_ + pieces_[i].offset, data_ + end, pieces_[i].length);
    std::memcpy(data_ + pieces_[i].offset - 12, &gaps_[12 * (i - 1)], 12);
  }
}

bool idat_crcs_match(const JoinedStream& stream, const std::vector<Span>& pieces) {
  static constexpr uint8_t kName[4] = {'I', 'D', 'A', 'T'};
  const uint32_t after_name = libdeflate_crc32(0, kName, 4);
  const uint8_t* p = stream.data();
  for (const Span& piece : pieces) {
    if (libdeflate_crc32(after_name, p, piece.length) != piece.crc) return false;
    p += piece.length;
  }
  return true;
}

bool window_covers(const uint8_t* stream, size_t size, uint64_t raw_size) {
  if (size < 2) return false;
  const unsigned window_log = (stream[0] >> 4) + 8;
  return window_log == 15 || raw_size <= (uint64_t{1} << window_log);
}

namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool inflate(const JoinedStream& stream, uint8_t* out, size_t out_size) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  size_t in_used = 0, out_used = 0;
  const auto r = libdeflate_zlib_decompress_ex(d.get(), stream.data(), stream.size(), out, out_size, &in_used,
                                               &out_used);
  return r == LIBDEFLATE_SUCCESS && in_used == stream.size() && out_used == out_size;
}

}  // namespace png_format

using namespace png_format;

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

}  // namespace kelvo
