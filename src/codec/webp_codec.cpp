// WebP through libwebp: decoding straight into the image buffer, and lossless
// encoding that keeps the colour of fully transparent pixels exactly.
#include <webp/decode.h>
#include <webp/encode.h>

#include "codec/decoders.h"

namespace kelvo {

Result<RgbaImage> decode_webp_file(const std::string& path) {
  KELVO_TRY(auto file, read_image_file(path));
  return decode_webp_bytes(file.data(), file.size);
}

Result<RgbaImage> decode_webp_bytes(const uint8_t* data, size_t size) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return KelvoError::image("invalid WebP data");
  if (features.has_animation) return KelvoError::image("animated WebP images are not supported");
  const uint64_t width = static_cast<uint32_t>(features.width),
                 height = static_cast<uint32_t>(features.height);
  // A lossless stream is decoded into a full ARGB plane of its own before it
  // reaches our buffer; a lossy one with alpha holds an alpha plane.
  const uint64_t planes = features.format == 2 ? width * height * 4 : features.has_alpha ? width * height : 0;
  if (auto limit = check_decode_budget(width, height, size + planes + width * 64))
    return KelvoError::image(*limit);
  RgbaImage image = RgbaImage::uninitialized(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (!WebPDecodeRGBAInto(data, size, image.data(), image.byte_size(), static_cast<int>(image.width) * 4))
    return KelvoError::image("invalid WebP data");
  return image;
}

Result<std::vector<uint8_t>> encode_webp_lossless(const RgbaImage& image) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    return KelvoError::image("image is too large for WebP");
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1))
    return KelvoError::image("WebP encoder setup failed");
  config.exact = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return KelvoError::image("WebP encoder setup failed");
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  if (!WebPPictureImportRGBA(&picture, image.data(), static_cast<int>(image.width) * 4)) {
    WebPPictureFree(&picture);
    return KelvoError::image("out of memory");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  bool ok = WebPEncode(&config, &picture) != 0;
  int code = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return KelvoError::image("WebP encoding failed (error " + std::to_string(code) + ")");
  }
  std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace kelvo
