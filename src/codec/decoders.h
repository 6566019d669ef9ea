// The decoders behind load_image, working on the file's bytes in memory. The
// file loaders read the whole file once and call these; the fuzz targets
// call them directly. Errors carry only the cause.
//
// Every decoder checks the memory limit against everything its decode holds
// (the file bytes, the library's own buffers and the image) before it
// allocates any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/image_io.h"
#include "error/error.h"
#include "image/image.h"

namespace kelvo {

// A whole image file in memory.
struct FileBytes {
  PixelBuffer buffer;
  size_t size = 0;
  uint8_t* data() { return buffer.data(); }
};

// Reads a whole image file. An empty file and one larger than the memory
// limit are refused before anything is read.
Result<FileBytes> read_image_file(const std::string& path);

// Fails when decoding a width × height image needs more than the memory limit:
// the RGBA image plus `working_bytes` held by the decode beside it.
std::optional<std::string> check_decode_budget(uint64_t width, uint64_t height, uint64_t working_bytes);

// Decodes by format. PNG bytes may be changed during the call.
Result<RgbaImage> decode_image_bytes(ImageFormat format, uint8_t* data, size_t size);

// PNG: the fast reader when it takes the file, libpng otherwise.
Result<RgbaImage> decode_png_bytes(uint8_t* data, size_t size);
// PNG through libpng alone.
Result<RgbaImage> decode_png_with_libpng(const uint8_t* data, size_t size);
Result<RgbaImage> decode_jpeg_bytes(const uint8_t* data, size_t size);
Result<RgbaImage> decode_webp_bytes(const uint8_t* data, size_t size);
// BMP, GIF, TGA and PNM, told apart by their content.
Result<RgbaImage> decode_bmp_gif_tga_pnm_bytes(const uint8_t* data, size_t size);
Result<RgbaImage> decode_gif_bytes(const uint8_t* data, size_t size);
Result<RgbaImage> decode_pnm_bytes(const uint8_t* data, size_t size);

}  // namespace kelvo
