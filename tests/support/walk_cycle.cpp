/*
 * Copies the sprite once per frame and recolours random pixels from the middle row down.
 */
#include "support/walk_cycle.h"

namespace kelvo::testing {

std::vector<RgbaImage> walk_cycle(const RgbaImage& sprite, uint32_t count, std::mt19937_64& rng) {
  std::vector<RgbaImage> frames;
  std::uniform_int_distribution<uint32_t> px(0, sprite.width - 1), py(sprite.height / 2, sprite.height - 1);
  for (uint32_t f = 0; f < count; ++f) {
    RgbaImage frame = sprite;
    for (int k = 0; k < 6; ++k) {
      uint8_t* p = frame.pixel(px(rng), py(rng));
      if (p[3] == 0) continue;  // the backdrop around the legs stays as it is
      // Red 200 becomes 55; green depends on the frame number and wraps at 256, so frame 7 gets
      // 24.
      p[0] = static_cast<uint8_t>(255 - p[0]), p[1] = static_cast<uint8_t>(40 * f);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace kelvo::testing
