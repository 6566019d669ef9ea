// Loading image files into RGBA, encoding PNG, and the rule by which commands
// write an RGBA image to a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

enum class ImageFormat { Png, Jpeg, Bmp, WebP, Gif, Tga, Pnm };

// The format named by a path's extension, letter case ignored.
std::optional<ImageFormat> format_for_path(const std::string& path);

// Decodes a file by its extension into 8-bit RGBA. Every failure is the
// processing error "Failed to load <path>: <cause>".
Result<RgbaImage> load_image(const std::string& path);

// Decodes file bytes of a known format; errors carry only the cause.
Result<RgbaImage> decode_image(ImageFormat format, const std::string& path);

// 8-bit RGBA PNG, zlib level 1, adaptive filters, no extra chunks.
Result<std::vector<uint8_t>> encode_png(const RgbaImage& image);

// Writes an image file: creates the missing parent folders (Io error), then
// writes 8-bit RGBA in the format of the extension (Image error for an unknown
// extension, a format that cannot hold RGBA, or a failed write). The target is
// replaced through a temporary file, so a failed write leaves it as it was.
Status write_image(const RgbaImage& image, const std::string& path);

// The same without creating folders: the output folder must exist.
Status write_image_file(const RgbaImage& image, const std::string& path);

// Codec entry points (one file per codec).
Result<RgbaImage> decode_png_file(const std::string& path);
Result<RgbaImage> decode_jpeg_file(const std::string& path);
Result<RgbaImage> decode_webp_file(const std::string& path);
Result<RgbaImage> decode_stb_file(const std::string& path);
Result<std::vector<uint8_t>> encode_bmp(const RgbaImage& image);
Result<std::vector<uint8_t>> encode_webp_lossless(const RgbaImage& image);

}  // namespace kelvo
