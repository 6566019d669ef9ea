// The fast PNG path: a reader for plain non-interlaced images of at most 8
// bits per sample (the files Kelvo and most tools write) and the writer of
// every PNG Kelvo produces. Both use libdeflate for deflate and CRC-32, which
// inflates about twice and deflates about 1.5 times as fast as zlib here, and
// filter rows with our own vectorised code.
//
// The reader takes only files it can decode exactly as libpng does; anything
// else, and any irregularity at all, is left to libpng, which then decides
// whether the file is readable and words the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

// The fields of a PNG header (IHDR) that decide how a file is decoded.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t color_type = 0;
  uint8_t interlace = 0;
};

// The header of PNG bytes: the signature followed by a well-formed IHDR chunk
// with a correct CRC; nullopt otherwise.
std::optional<PngHeader> read_png_header(const uint8_t* data, size_t size);

// Whether the fast reader decodes images of this kind (non-interlaced, at most
// 8 bits per sample).
bool png_fast_reader_takes(const PngHeader& header);

// Bytes the fast reader allocates for such an image, beside the file bytes.
uint64_t png_fast_reader_bytes(const PngHeader& header);

// Decodes a plain, well-formed PNG to RGBA with the same pixels libpng gives.
// Returns nullopt for every file it does not take: the caller then hands the
// same bytes to libpng. The IDAT data may be joined in place during the call;
// the bytes are as they were whenever nullopt is returned.
std::optional<RgbaImage> decode_png_fast(uint8_t* data, size_t size);

// 8-bit RGBA PNG with adaptive row filters (per row the filter with the least
// sum of absolute differences), libdeflate at level 1, and no chunks beside
// IHDR, IDAT and IEND. Fails only for an image PNG cannot hold (an empty one)
// or when memory runs out.
Result<std::vector<uint8_t>> encode_png_fast(const RgbaImage& image);

}  // namespace kelvo
