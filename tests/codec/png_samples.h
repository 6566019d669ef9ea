// PNG files of every kind made in code with libpng's writer, and libpng's own
// decode of PNG bytes: the reference the fast reader must match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"

namespace kelvo::testing {

struct PngSample {
  uint32_t width = 1;
  uint32_t height = 1;
  int bit_depth = 8;
  int color_type = 6;
  int filter = -1;       // one row filter (0-4) for every row, or -1 for libpng's adaptive choice
  int palette_size = 0;  // entries of PLTE for colour type 3
  int trns_entries = 0;  // tRNS: alpha entries for a palette, any non-zero value for a colour key
  bool interlaced = false;
  uint32_t seed = 1;
};

std::string describe(const PngSample& s);

// The sample written by libpng. Pixels are random but come from a small set
// of values per row so that the colour key of tRNS really occurs.
std::vector<uint8_t> make_png(const PngSample& s);

// libpng's decode to 8-bit RGBA with the classic API (16-bit scaled, palette
// and grey expanded, tRNS to alpha, no gamma), or its error message.
struct LibpngResult {
  std::optional<RgbaImage> image;
  std::string error;
};
LibpngResult libpng_decode(const std::vector<uint8_t>& png);

// Rewrites the CRC of the chunk starting at `at` (its length field).
void fix_chunk_crc(std::vector<uint8_t>& png, size_t at);
// The length field of the chunk at `at`.
uint32_t chunk_length(const std::vector<uint8_t>& png, size_t at);
// Offset of the first chunk of this type, or npos.
size_t find_chunk(const std::vector<uint8_t>& png, const char* type);

// A PNG assembled from a header and the given (already filtered) row bytes,
// deflated by zlib: for streams no encoder writes.
std::vector<uint8_t> png_from_rows(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                   const std::vector<uint8_t>& filtered_rows);
// Replaces the body of the first chunk of this type (inserting the chunk
// before the first IDAT when there is none) and fixes its CRC.
void set_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body);

// libpng's level-1 encode with all five filters: what Kelvo's PNG writer
// used to be, and the size its output must not exceed.
std::vector<uint8_t> libpng_encode_level1(const RgbaImage& image);

}  // namespace kelvo::testing
