// Header probes: PNG's IHDR, JPEG's frame header, libwebp's own feature probe,
// GIF's logical screen (the size the GIF reader draws on), and for PNM, BMP and
// TGA the header readers of their codecs. BMP, GIF, TGA and PNM are told apart
// by content, as the loader does.
#include "codec/image_size.h"

#include <webp/decode.h>

#include <cstring>

#include "codec/decoders.h"

namespace kelvo {

Result<ImageSize> checked_image_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return KelvoError::image("invalid image dimensions " + std::to_string(width) + " x " +
                             std::to_string(height));
  return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

namespace {

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t big_endian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }
uint32_t little_endian16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

Result<ImageSize> png_size(const uint8_t* d, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < 8 || std::memcmp(d, kSignature, 8) != 0) return KelvoError::image("not a PNG file");
  if (size < 24 || big_endian32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0)
    return KelvoError::image("the PNG file does not start with its IHDR chunk");
  return checked_image_size(big_endian32(d + 16), big_endian32(d + 20));
}

bool is_frame_header(uint8_t marker) {
  // SOF0..SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

Result<ImageSize> jpeg_size(const uint8_t* d, size_t size) {
  if (size < 2 || d[0] != 0xff || d[1] != 0xd8) return KelvoError::image("not a JPEG file");
  size_t at = 2;
  while (at + 1 < size) {
    if (d[at] != 0xff) return KelvoError::image("corrupt JPEG marker");
    while (at < size && d[at] == 0xff) ++at;  // fill bytes
    if (at >= size) break;
    const uint8_t marker = d[at++];
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda) break;                         // image data before a frame
    if (at + 2 > size) break;
    const uint32_t length = big_endian16(d + at);
    if (length < 2) return KelvoError::image("corrupt JPEG segment length");
    if (is_frame_header(marker)) {
      if (at + 7 > size || length < 7) break;
      return checked_image_size(big_endian16(d + at + 5), big_endian16(d + at + 3));
    }
    at += length;
  }
  return KelvoError::image("the JPEG file has no frame header");
}

Result<ImageSize> webp_size(const uint8_t* d, size_t size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(d, size, &features) != VP8_STATUS_OK) return KelvoError::image("invalid WebP data");
  if (features.has_animation) return KelvoError::image("animated WebP images are not supported");
  return checked_image_size(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height));
}

Result<ImageSize> bmp_gif_tga_pnm_size(const uint8_t* d, size_t size) {
  if (size >= 10 && std::memcmp(d, "GIF8", 4) == 0)
    return checked_image_size(little_endian16(d + 6), little_endian16(d + 8));
  if (size >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return pnm_image_size(d, size);
  return stb_image_size(d, size);
}

}  // namespace

Result<ImageSize> read_image_size(const std::string& path) {
  const auto format = format_for_path(path);
  if (!format) return KelvoError::image("The image format could not be determined");
  KELVO_TRY(FileBytes file, read_image_file(path));
  const uint8_t* d = file.data();
  switch (*format) {
    case ImageFormat::Png: return png_size(d, file.size);
    case ImageFormat::Jpeg: return jpeg_size(d, file.size);
    case ImageFormat::WebP: return webp_size(d, file.size);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tga:
    case ImageFormat::Pnm: return bmp_gif_tga_pnm_size(d, file.size);
  }
  return KelvoError::image("unsupported format");
}

}  // namespace kelvo
