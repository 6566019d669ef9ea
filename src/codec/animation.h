// Animations: every frame of an animated GIF or WebP, composed onto the
// canvas as a viewer shows it, with its duration and the loop count; and
// animated GIF and lossless animated WebP written from such frames.
//
// Shared rules:
// - Frames are whole canvases (every frame the canvas size), already composed:
//   disposal, offsets and transparency of the file are applied on reading, so
//   callers never see partial frames.
// - Durations are in milliseconds; a loop count of 0 means forever.
// - A still image (any format load_image reads) is an animation of one frame.
// - The memory limit of the decoders covers all frames together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

struct AnimationFrame {
  RgbaImage image;
  uint32_t duration_ms = 100;
};

struct Animation {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t loop_count = 0;
  std::vector<AnimationFrame> frames;
};

// Decoders of the file's bytes; errors carry only the cause.
Result<Animation> decode_gif_animation(const uint8_t* data, size_t size);
Result<Animation> decode_webp_animation(const uint8_t* data, size_t size);

// Whether PNG bytes hold an animation (an acTL chunk before the image data).
bool is_animated_png(const uint8_t* data, size_t size);

// Loads every frame of a file by its extension. APNG is refused with a
// message that says what to do instead. Errors read
// "Failed to load <path>: <cause>" as load_image's do.
Result<Animation> load_animation(const std::string& path);

// Animated GIF: a colour table per frame holding its exact colours (pixel art
// is never dithered); a pixel is transparent when its alpha is below 128.
// A frame with more than 255 opaque colours is refused with a message
// suggesting a colour limit.
Result<std::vector<uint8_t>> encode_gif_animation(const Animation& animation);

// Lossless animated WebP keeping the colour of every pixel exactly.
Result<std::vector<uint8_t>> encode_webp_animation(const Animation& animation);

// Writes an animation by the extension of `path` (.gif or .webp), replacing
// the file atomically; other extensions are refused.
Status write_animation(const Animation& animation, const std::string& path);

}  // namespace kelvo
