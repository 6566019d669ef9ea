// BMP, GIF, TGA and PNM decoding through stb_image, and the 32-bit BMP writer
// (with alpha, which stb_image_write's BMP would drop).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (1 << 24)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>

#include "codec/image_io.h"
#include "codec/image_size.h"
#include "fileio/fileio.h"

namespace kelvo {

Result<RgbaImage> decode_stb_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes.ok()) return KelvoError::image(bytes.error().message());
  if (bytes->size() > static_cast<size_t>(INT32_MAX)) return KelvoError::image("file is too large");
  const auto* data = bytes->data();
  const int size = static_cast<int>(bytes->size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &w, &h, &channels)) {
    const char* reason = stbi_failure_reason();
    return KelvoError::image(reason ? reason : "unknown image format");
  }
  if (auto limit = check_decode_limit(static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
    return KelvoError::image(*limit);
  stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return KelvoError::image(reason ? reason : "corrupt image");
  }
  RgbaImage image = RgbaImage::uninitialized(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  std::memcpy(image.data(), pixels, image.byte_size());
  stbi_image_free(pixels);
  return image;
}

Result<ImageSize> stb_image_size(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return KelvoError::image("file is too large");
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels)) {
    const char* reason = stbi_failure_reason();
    return KelvoError::image(reason ? reason : "unknown image format");
  }
  return checked_image_size(static_cast<uint64_t>(std::max(w, 0)), static_cast<uint64_t>(std::max(h, 0)));
}

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

Result<std::vector<uint8_t>> encode_bmp(const RgbaImage& image) {
  constexpr uint32_t kFileHeader = 14, kInfoHeader = 108;  // BITMAPV4HEADER
  const uint64_t pixel_bytes = static_cast<uint64_t>(image.width) * image.height * 4;
  if (pixel_bytes + kFileHeader + kInfoHeader > UINT32_MAX || image.width > INT32_MAX ||
      image.height > INT32_MAX)
    return KelvoError::image("image is too large for BMP");
  std::vector<uint8_t> out;
  out.reserve(kFileHeader + kInfoHeader + pixel_bytes);
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<uint32_t>(kFileHeader + kInfoHeader + pixel_bytes));
  put32(out, 0);
  put32(out, kFileHeader + kInfoHeader);
  put32(out, kInfoHeader);
  put32(out, image.width);
  put32(out, image.height);  // positive: rows bottom-up
  put16(out, 1);             // planes
  put16(out, 32);            // bits per pixel
  put32(out, 3);             // BI_BITFIELDS
  put32(out, static_cast<uint32_t>(pixel_bytes));
  put32(out, 2835);  // 72 dpi
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0x00ff0000);                      // red mask
  put32(out, 0x0000ff00);                      // green mask
  put32(out, 0x000000ff);                      // blue mask
  put32(out, 0xff000000);                      // alpha mask
  put32(out, 0x73524742);                      // 'sRGB'
  for (int i = 0; i < 12; ++i) put32(out, 0);  // endpoints and gamma, unused for sRGB
  for (uint32_t row = image.height; row-- > 0;) {
    const uint8_t* p = image.pixel(0, row);
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(p[3]);
    }
  }
  return out;
}

}  // namespace kelvo
