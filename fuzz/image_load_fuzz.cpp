// Image loading of every format from memory: the first byte picks the
// decoder (as the file extension does), the rest is the file. Every input
// must decode or fail with an error: no crash, no read out of bounds, no
// allocation past the memory limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo;
  if (size < 1) return 0;
  static constexpr ImageFormat kFormats[] = {ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::Bmp,
                                             ImageFormat::WebP, ImageFormat::Gif,  ImageFormat::Tga,
                                             ImageFormat::Pnm};
  const ImageFormat format = kFormats[data[0] % 7];
  std::vector<uint8_t> bytes(data + 1, data + size);
  auto image = decode_image_bytes(format, bytes.data(), bytes.size());
  if (image.ok() && (image->width == 0 || image->height == 0 || image->byte_size() > kMaxDecodedBytes)) {
    std::fprintf(stderr, "decoded an empty or oversized image\n");
    std::abort();
  }
  return 0;
}
