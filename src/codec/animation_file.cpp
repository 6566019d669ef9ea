// Loading and writing animations by file extension: GIF and WebP frame by
// frame, every other format as one still frame, APNG refused since no
// packaged library reads it (its first frame alone would silently drop the
// animation).
#include <cstring>

#include "codec/animation.h"
#include "codec/decoders.h"
#include "fileio/fileio.h"

namespace kelvo {

// Walks the chunk list: after the 8-byte signature each chunk is a 4-byte big-endian length, a
// 4-byte type, the data and a 4-byte CRC. The answer is settled at the first acTL, IDAT or IEND; a
// list that runs out before that counts as not animated.
bool is_animated_png(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t pos = 8;
  while (pos + 8 <= size) {
    const uint32_t length = (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) |
                            (uint32_t{data[pos + 2]} << 8) | data[pos + 3];
    const uint8_t* type = data + pos + 4;
    if (std::memcmp(type, "acTL", 4) == 0) return true;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
    // The loop condition keeps the subtraction from wrapping, and a length reaching past the
    // buffer ends the walk before pos can run away.
    if (length > size - pos - 8) return false;
    // The 12 covers length, type and CRC: an IHDR of 13 data bytes at 8 puts the next chunk at 33.
    pos += size_t{length} + 12;
  }
  return false;
}

namespace {

Result<Animation> decode_animation_file(ImageFormat format, const std::string& path) {
  if (format == ImageFormat::Gif || format == ImageFormat::WebP || format == ImageFormat::Png) {
    KELVO_TRY(auto file, read_image_file(path));
    if (format == ImageFormat::Gif) return decode_gif_animation(file.data(), file.size);
    if (format == ImageFormat::WebP) return decode_webp_animation(file.data(), file.size);
    if (is_animated_png(file.data(), file.size))
      return KelvoError::image(
          "animated PNG (APNG) is not supported; save the animation as GIF or WebP, or its frames as "
          "separate PNGs");
  }
  // A PNG that passed the check is read again here from its path, since decode_image takes no
  // bytes.
  KELVO_TRY(RgbaImage still, decode_image(format, path));
  Animation animation;
  // The size is taken before still is moved into the frame.
  animation.width = still.width;
  animation.height = still.height;
  animation.loop_count = 1;
  animation.frames.push_back(AnimationFrame{std::move(still), 0});
  return animation;
}

}  // namespace

Result<Animation> load_animation(const std::string& path) {
  auto format = format_for_path(path);
  if (!format)
    return KelvoError::processing("Failed to load " + path + ": the image format could not be determined");
  auto animation = decode_animation_file(*format, path);
  if (!animation.ok())
    return KelvoError::processing("Failed to load " + path + ": " + animation.error().message());
  return animation;
}

Status write_animation(const Animation& animation, const std::string& path) {
  auto format = format_for_path(path);
  // Starts as the refusal, so a format other than the two below, or an undetermined one, keeps
  // this error and returns before a folder is made.
  Result<std::vector<uint8_t>> bytes = KelvoError::image("an animation is written as .gif or .webp");
  if (format == ImageFormat::Gif) bytes = encode_gif_animation(animation);
  if (format == ImageFormat::WebP) bytes = encode_webp_animation(animation);
  if (!bytes.ok()) return bytes.error();
  KELVO_CHECK(create_folders(parent_folder(path)));
  auto written = write_file_atomic(path, bytes.value().data(), bytes.value().size());
  if (!written.ok()) return KelvoError::image(written.error().message());
  return ok_status();
}

}  // namespace kelvo
