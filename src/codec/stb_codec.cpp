// BMP and TGA decoding through stb_image, after checking that the file holds
// all the pixel data its header announces (stb would read the rest as
// zeros); GIF and PNM go to their own readers. And the 32-bit BMP writer
// (with alpha, which stb_image_write's BMP would drop).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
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

#include <cstring>

#include "codec/decoders.h"

namespace kelvo {

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

struct Dimensions {
  uint64_t width = 0, height = 0;
  // Bytes stb allocates beside our image: its own RGBA output, and for TGA
  // the image in the file's own layout before conversion.
  uint64_t working = 0;
};

const char* const kTruncated = "The image data ends early: the file is truncated";
const char* const kNoPixels = "The image has no pixels";

// stb reads past the end of a short BMP as zeros; the header says how many
// pixel bytes must be there.
Result<Dimensions> check_bmp(const uint8_t* d, size_t size) {
  if (size < 26) return KelvoError::image(kTruncated);
  const uint32_t offset = le32(d + 10), info_size = le32(d + 14);
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = 0;
  if (info_size == 12) {
    width = le16(d + 18);
    height = le16(d + 20);
    bpp = le16(d + 24);
  } else {
    if (size < 34) return KelvoError::image(kTruncated);
    width = static_cast<int32_t>(le32(d + 18));
    height = static_cast<int32_t>(le32(d + 22));
    bpp = le16(d + 28);
    compression = le32(d + 30);
  }
  if (width <= 0 || height == 0) return KelvoError::image(kNoPixels);
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height < 0 ? -height : height);
  // Uncompressed rows (plain or with channel masks) are padded to 4 bytes.
  if ((compression == 0 || compression == 3 || compression == 6) && bpp > 0 && bpp <= 32) {
    const uint64_t row = (w * bpp + 31) / 32 * 4;
    if (uint64_t{offset} + row * h > size) return KelvoError::image(kTruncated);
  }
  return Dimensions{w, h, w * h * 4};
}

// The same for TGA, whose run-length packets are walked to count the pixels
// the file really holds.
Result<Dimensions> check_tga(const uint8_t* d, size_t size) {
  if (size < 18) return KelvoError::image(kTruncated);
  const uint32_t id_length = d[0], map_type = d[1], type = d[2];
  const uint32_t map_length = le16(d + 5), map_entry_bits = d[7];
  const uint64_t w = le16(d + 12), h = le16(d + 14);
  const uint32_t pixel_bytes = (d[16] + 7u) / 8;
  const Dimensions dims{w, h, w * h * 4 + w * h * 4};
  const bool known =
      map_type <= 1 && (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
  if (!known || pixel_bytes == 0) return dims;  // not a TGA stb takes: it says why
  if (w == 0 || h == 0) return KelvoError::image(kNoPixels);
  uint64_t pos = 18 + id_length + (map_type == 1 ? uint64_t{map_length} * ((map_entry_bits + 7) / 8) : 0);
  const uint64_t pixels = w * h;
  if (type < 9) {
    if (pos + pixels * pixel_bytes > size) return KelvoError::image(kTruncated);
  } else {
    for (uint64_t count = 0; count < pixels;) {
      if (pos >= size) return KelvoError::image(kTruncated);
      const uint8_t packet = d[pos++];
      const uint64_t run = (packet & 0x7f) + 1u;
      pos += (packet & 0x80) ? pixel_bytes : run * pixel_bytes;
      count += run;
    }
    if (pos > size) return KelvoError::image(kTruncated);
  }
  return dims;
}

bool is_pnm(const uint8_t* d, size_t size) { return size >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6'; }
bool is_gif(const uint8_t* d, size_t size) { return size >= 6 && std::memcmp(d, "GIF8", 4) == 0; }
bool is_bmp(const uint8_t* d, size_t size) { return size >= 2 && d[0] == 'B' && d[1] == 'M'; }

Result<RgbaImage> decode_with_stb(const uint8_t* data, size_t size, const Dimensions& dims) {
  if (size > static_cast<size_t>(INT32_MAX)) return KelvoError::image("file is too large");
  const int length = static_cast<int>(size);
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) {
    const char* reason = stbi_failure_reason();
    return KelvoError::image(reason ? reason : "unknown image format");
  }
  if (w <= 0 || h <= 0) return KelvoError::image(kNoPixels);
  if (auto limit = check_decode_budget(dims.width, dims.height, size + dims.working))
    return KelvoError::image(*limit);
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return KelvoError::image(reason ? reason : "corrupt image");
  }
  RgbaImage image = RgbaImage::uninitialized(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  std::memcpy(image.data(), pixels, image.byte_size());
  stbi_image_free(pixels);
  return image;
}

}  // namespace

Result<RgbaImage> decode_stb_file(const std::string& path) {
  KELVO_TRY(auto file, read_image_file(path));
  return decode_bmp_gif_tga_pnm_bytes(file.data(), file.size);
}

// The format is told by content, as stb did for all four before.
Result<RgbaImage> decode_bmp_gif_tga_pnm_bytes(const uint8_t* data, size_t size) {
  if (size == 0) return KelvoError::image("The file is empty");
  if (is_gif(data, size)) return decode_gif_bytes(data, size);
  if (is_pnm(data, size)) return decode_pnm_bytes(data, size);
  auto dims = is_bmp(data, size) ? check_bmp(data, size) : check_tga(data, size);
  if (!dims.ok()) return dims.error();
  return decode_with_stb(data, size, *dims);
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
