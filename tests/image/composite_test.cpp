/*
 * Checks source-over blending of straight-alpha RGBA, first one pixel at a time and then for whole
 * images. The pixel tests go through a by-value wrapper, so each expectation compares all four
 * channels at once; the last test places a sprite partly off its canvas.
 */
#include "image/composite.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvo {
namespace {

std::array<uint8_t, 4> over(std::array<uint8_t, 4> dst, std::array<uint8_t, 4> src) {
  blend_pixel_over(dst.data(), src.data());
  return dst;
}

TEST(Composite, PartialAlphaOverOpaqueStaysOpaqueAndWhiteOverWhiteStaysWhite) {
  for (int a = 1; a < 255; ++a) {
    const uint8_t alpha = static_cast<uint8_t>(a);
    EXPECT_EQ(over({255, 255, 255, 255}, {255, 255, 255, alpha}),
              (std::array<uint8_t, 4>{255, 255, 255, 255}))
        << a;
    // Blending a colour over itself must give it back at every partial alpha; a rounding loss
    // would darken flat areas a little with each layer.
    EXPECT_EQ(over({10, 20, 30, 255}, {10, 20, 30, alpha}), (std::array<uint8_t, 4>{10, 20, 30, 255})) << a;
    EXPECT_EQ(over({0, 0, 0, 0}, {200, 100, 50, alpha}), (std::array<uint8_t, 4>{200, 100, 50, alpha})) << a;
  }
}

TEST(Composite, BlendedValuesRoundToNearest) {
  struct Case {
    std::array<uint8_t, 4> dst, src, expected;
  };
  // Black at alpha 128 over white keeps 255 * 127/255 = 127. Over a canvas of alpha 128 the result
  // is 128 + 128 * 127/255 = 191.75, hence 192.
  const Case cases[] = {
      {{0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},  // 128.0 exactly
      {{255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 255}},  // 127.0
      {{0, 0, 0, 255}, {255, 0, 0, 1}, {1, 0, 0, 255}},              // 1.0
      {{0, 0, 0, 255}, {100, 0, 0, 3}, {1, 0, 0, 255}},              // 1.18
      {{0, 0, 0, 128}, {0, 0, 0, 128}, {0, 0, 0, 192}},              // 191.75
      {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}},                    // alpha 0 leaves the canvas
      {{9, 9, 9, 7}, {1, 2, 3, 255}, {1, 2, 3, 255}},                // alpha 255 replaces it
  };
  for (const Case& c : cases) EXPECT_EQ(over(c.dst, c.src), c.expected);
}

TEST(Composite, PartsOutsideTheCanvasAreClipped) {
  RgbaImage canvas = RgbaImage::blank(3, 2);
  RgbaImage sprite = RgbaImage::blank(2, 2);
  // Red holds the pixel index plus one, so a 0 on the canvas means nothing was drawn there.
  for (uint32_t i = 0; i < 4; ++i) {
    sprite.data()[i * 4] = static_cast<uint8_t>(i + 1);
    sprite.data()[i * 4 + 3] = 255;
  }
  composite_over(canvas, sprite, 2, -1);
  // Only the sprite's bottom-left pixel (red 3) lands, at (2, 0).
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(canvas.pixel(x, y)[0], x == 2 && y == 0 ? 3 : 0) << x << y;
}

}  // namespace
}  // namespace kelvo
