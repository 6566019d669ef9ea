// Facts of the PNG format shared by the fast reader and writer.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "codec/png_fast.h"

namespace kelvo::png_format {

inline constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The signature and the IHDR chunk.
inline constexpr size_t kHeaderEnd = 33;
// libpng refuses chunks longer than this (its default allocation limit for a
// chunk); the fast reader leaves such files to it.
inline constexpr uint32_t kLibpngChunkLimit = 8000000;

constexpr uint32_t chunk_tag(const char (&name)[5]) {
  return (uint32_t{static_cast<uint8_t>(name[0])} << 24) | (uint32_t{static_cast<uint8_t>(name[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(name[2])} << 8) | uint32_t{static_cast<uint8_t>(name[3])};
}
inline constexpr uint32_t kIhdr = chunk_tag("IHDR");
inline constexpr uint32_t kPlte = chunk_tag("PLTE");
inline constexpr uint32_t kTrns = chunk_tag("tRNS");
inline constexpr uint32_t kIdat = chunk_tag("IDAT");
inline constexpr uint32_t kIend = chunk_tag("IEND");

enum ColorType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };
enum RowFilter : uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

inline uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The CRC of a chunk starting at `chunk` (its length field): over type and data.
inline uint32_t chunk_crc(const uint8_t* chunk, uint32_t length) {
  return libdeflate_crc32(0, chunk + 4, size_t{length} + 4);
}

inline int channels(uint8_t color_type) {
  switch (color_type) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

// The combinations of colour type and bit depth PNG allows, sizes within
// 2^31 - 1, and the two interlace methods.
inline bool valid_png_header(const PngHeader& h) {
  if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu) return false;
  if (h.interlace > 1) return false;
  const uint8_t d = h.bit_depth;
  switch (h.color_type) {
    case kGrey: return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case kPalette: return d == 1 || d == 2 || d == 4 || d == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba: return d == 8 || d == 16;
    default: return false;
  }
}

inline uint64_t png_row_bytes(const PngHeader& h) {
  return (uint64_t{h.width} * channels(h.color_type) * h.bit_depth + 7) / 8;
}

// The distance, in bytes, to the "left" byte of the row filters.
inline size_t png_filter_bpp(const PngHeader& h) {
  const size_t bits = static_cast<size_t>(channels(h.color_type)) * h.bit_depth;
  return bits < 8 ? 1 : bits / 8;
}

struct Span {
  size_t offset;
  uint32_t length;
  uint32_t crc = 0;  // the CRC the chunk's trailer gives
};

}  // namespace kelvo::png_format
