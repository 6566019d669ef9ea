// The size of an image file read from its header, without decoding pixels:
// lets a caller refuse work that would exceed the memory limit before it
// allocates anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "error/error.h"

namespace kelvo {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The width and height a decode of the file by its extension would give.
// Errors (unknown extension, unreadable file, bad header) carry only the cause.
Result<ImageSize> read_image_size(const std::string& path);

// Inside the codec library: a size both non-zero and below 2^31 in each
// direction, or the error naming it; and the probe of the formats stb_image
// reads, kept in the stb codec's file beside its one copy of stb_image.
Result<ImageSize> checked_image_size(uint64_t width, uint64_t height);
Result<ImageSize> stb_image_size(const uint8_t* data, size_t size);

}  // namespace kelvo
