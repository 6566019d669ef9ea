// Header probes: PNG's IHDR, JPEG's frame header, libwebp's own feature probe,
// and stb_image's info pass (in the stb codec) for the formats stb decodes.
#include "codec/image_size.h"

#include <webp/decode.h>

#include <cstring>
#include <vector>

#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

// Takes 64-bit values so the range check runs before the narrowing casts: a PNG width of
// 0x80000000 is refused here, not wrapped or truncated.
Result<ImageSize> checked_image_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return KelvoError::image("invalid image dimensions " + std::to_string(width) + " x " +
                             std::to_string(height));
  return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

namespace {

// Each byte is widened before its shift, since 0x89 << 24 would not fit a signed int. The caller
// makes sure four bytes are there.
uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t big_endian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }

Result<ImageSize> png_size(const std::vector<uint8_t>& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return KelvoError::image("not a PNG file");
  // 24 bytes cover the signature (8), chunk length (4), type (4), width (4) and height (4). The
  // size test comes first, so the reads after it stay in bounds. The chunk's CRC is not checked.
  if (b.size() < 24 || big_endian32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
    return KelvoError::image("the PNG file does not start with its IHDR chunk");
  return checked_image_size(big_endian32(b.data() + 16), big_endian32(b.data() + 20));
}

bool is_frame_header(uint8_t marker) {
  // SOF0..SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Hops from marker to marker until a frame header turns up. A segment's length counts its own two
// bytes but not the marker: after FF D8 FF E0 00 10, the length 16 is read at offset 4, so the
// next marker is expected at 20.
Result<ImageSize> jpeg_size(const std::vector<uint8_t>& b) {
  if (b.size() < 2 || b[0] != 0xff || b[1] != 0xd8) return KelvoError::image("not a JPEG file");
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xff) return KelvoError::image("corrupt JPEG marker");
    while (at < b.size() && b[at] == 0xff) ++at;  // fill bytes
    if (at >= b.size()) break;
    const uint8_t marker = b[at++];
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    // Entropy-coded data follows a scan header and has no length to hop over, so the walk ends
    // here.
    if (marker == 0xd9 || marker == 0xda) break;                         // image data before a frame
    if (at + 2 > b.size()) break;
    const uint32_t length = big_endian16(b.data() + at);
    if (length < 2) return KelvoError::image("corrupt JPEG segment length");
    if (is_frame_header(marker)) {
      // Seven bytes hold the length (2), sample precision (1), height (2) and width (2); height
      // comes before width.
      if (at + 7 > b.size() || length < 7) break;
      return checked_image_size(big_endian16(b.data() + at + 5), big_endian16(b.data() + at + 3));
    }
    // This may land past the end of the data; the loop condition then ends the walk with the error
    // below.
    at += length;
  }
  return KelvoError::image("the JPEG file has no frame header");
}

Result<ImageSize> webp_size(const std::vector<uint8_t>& b) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK)
    return KelvoError::image("invalid WebP data");
  if (features.has_animation) return KelvoError::image("animated WebP images are not supported");
  // A negative int would become a huge unsigned value here and fail the range check.
  return checked_image_size(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height));
}

}  // namespace

// The extension alone picks the probe, so a PNG named .jpg fails with "not a JPEG file".
Result<ImageSize> read_image_size(const std::string& path) {
  const auto format = format_for_path(path);
  if (!format) return KelvoError::image("The image format could not be determined");
  auto bytes = read_file(path);
  if (!bytes.ok()) return KelvoError::image(bytes.error().message());
  switch (*format) {
    case ImageFormat::Png: return png_size(*bytes);
    case ImageFormat::Jpeg: return jpeg_size(*bytes);
    case ImageFormat::WebP: return webp_size(*bytes);
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tga:
    case ImageFormat::Pnm: return stb_image_size(bytes->data(), bytes->size());
  }
  return KelvoError::image("unsupported format");
}

}  // namespace kelvo
