// WebP through libwebp: decoding straight into the image buffer, and lossless
// encoding that keeps the colour of fully transparent pixels exactly.
#include <webp/decode.h>
#include <webp/encode.h>

#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

Result<RgbaImage> decode_webp_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes.ok()) return KelvoError::image(bytes.error().message());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes->data(), bytes->size(), &features) != VP8_STATUS_OK)
    return KelvoError::image("invalid WebP data");
  if (features.has_animation) return KelvoError::image("animated WebP images are not supported");
  if (auto limit =
          check_decode_limit(static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)))
    return KelvoError::image(*limit);
  RgbaImage image =
      RgbaImage::uninitialized(static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height));
  if (!WebPDecodeRGBAInto(bytes->data(), bytes->size(), image.data(), image.byte_size(),
                          static_cast<int>(image.width) * 4))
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
