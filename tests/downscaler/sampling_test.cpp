/*
 * Checks which source pixels survive trimming, phase sampling, resizing and padding, and then the
 * steps that chain these together. Many test images store each pixel's coordinates as its colour,
 * so a result shows directly where it was read from. The last two tests run the automatic scale
 * search on trimmed art made of 4-pixel cells.
 */
#include <gtest/gtest.h>

#include "downscaler/downscaler.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::set_pixel;

// Every pixel carries its own coordinates, so sampled positions can be read back.
RgbaImage coordinate_image(uint32_t w, uint32_t h) {
  // Coordinates are kept in one byte, so they are unique only up to 256 pixels a side. Alpha 255
  // makes the whole image count as content.
  RgbaImage img = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      set_pixel(img, x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
  return img;
}

TEST(AutoTrim, CropsToContentOrLeavesOneTransparentPixel) {
  RgbaImage empty = RgbaImage::blank(64, 64);
  RgbaImage trimmed = auto_trim(empty);
  EXPECT_EQ(trimmed.width, 1u);
  EXPECT_EQ(trimmed.height, 1u);
  EXPECT_EQ(get_pixel(trimmed, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  // Alpha 1 is already content: only fully transparent pixels are trimmed.
  set_pixel(empty, 10, 20, {5, 6, 7, 1});
  trimmed = auto_trim(empty);
  EXPECT_EQ(trimmed.width, 1u);
  EXPECT_EQ(get_pixel(trimmed, 0, 0), (std::array<uint8_t, 4>{5, 6, 7, 1}));

  // The content now spans (10, 20) to (30, 25) inclusive, so 21 × 6, and this pixel lands at (20,
  // 5).
  set_pixel(empty, 30, 25, {1, 1, 1, 255});
  trimmed = auto_trim(empty);
  EXPECT_EQ(trimmed.width, 21u);
  EXPECT_EQ(trimmed.height, 6u);
  EXPECT_EQ(get_pixel(trimmed, 20, 5), (std::array<uint8_t, 4>{1, 1, 1, 255}));
}

// The in-place form moves rows inside the image's own buffer, where a row's
// destination can overlap its source: it must give the copying form's pixels.
TEST(AutoTrim, InPlaceGivesTheCopysPixels) {
  struct Box {
    uint32_t x0, y0, x1, y1;  // content, inclusive
  };
  // The boxes trim the left side alone, the top alone, both ends, down to a single pixel, and
  // nothing at all.
  const Box boxes[] = {{1, 0, 30, 19},   {0, 1, 30, 19}, {1, 1, 29, 18}, {7, 3, 9, 4},
                       {30, 19, 30, 19}, {0, 0, 30, 19}, {0, 5, 0, 5}};
  for (const Box& b : boxes) {
    RgbaImage img = coordinate_image(31, 20);
    // Only alpha is cleared; the colours outside the box remain, so trimming can't go by colour.
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x)
        if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) img.pixel(x, y)[3] = 0;
    // Must come first, because the in-place call changes img.
    const RgbaImage copied = auto_trim(img);
    auto_trim_in_place(img);
    EXPECT_TRUE(same_pixels(img, copied)) << b.x0 << "," << b.y0 << " to " << b.x1 << "," << b.y1;
    EXPECT_EQ(img.width, b.x1 - b.x0 + 1);
  }
}

TEST(DownsampleWithPhase, ReadsBlockCentres) {
  const RgbaImage ten = coordinate_image(10, 10);
  // Phase 3 leaves 7 pixels, room for one block of 4. It covers 3 to 6 and is read at 3 + 4 / 2 =
  // 5.
  RgbaImage out = downsample_with_phase(ten, 4, 3, 3);
  ASSERT_EQ(out.width, 1u);
  ASSERT_EQ(out.height, 1u);
  EXPECT_EQ(get_pixel(out, 0, 0)[0], 5);
  EXPECT_EQ(get_pixel(out, 0, 0)[1], 5);

  out = downsample_with_phase(ten, 4, 7, 0);  // remW = 3 < 4
  EXPECT_TRUE(same_pixels(out, ten));

  // The centre of a block of 3 is at offset 1, so the positions read are 1, 4, 7 and 10.
  out = downsample_with_phase(coordinate_image(12, 12), 3, 0, 0);
  ASSERT_EQ(out.width, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get_pixel(out, i, 0)[0], 1 + 3 * i);
    EXPECT_EQ(get_pixel(out, 0, i)[1], 1 + 3 * i);
  }
}

TEST(DownscaleToDimensions, CopiesOrSamplesNearest) {
  const RgbaImage img = coordinate_image(100, 50);
  // A target larger both ways, or with a zero side, returns the image as it is.
  EXPECT_TRUE(same_pixels(downscale_to_dimensions(img, 200, 100), img));
  EXPECT_TRUE(same_pixels(downscale_to_dimensions(img, 0, 10), img));
  const RgbaImage out = downscale_to_dimensions(img, 50, 100);
  ASSERT_EQ(out.width, 50u);
  ASSERT_EQ(out.height, 100u);
  // Sampling at pixel centres: output row j reads (j + 0.5) / 2 rounded down, so rows repeat in
  // pairs, while column i reads (i + 0.5) · 2 = 2i + 1.
  for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(get_pixel(out, 0, j)[1], j / 2);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(get_pixel(out, i, 0)[0], 1 + 2 * i);
}

TEST(DownscaleManualPreview, TrimsOnlyWhenAsked) {
  RgbaImage img = RgbaImage::blank(40, 40);
  for (uint32_t y = 10; y < 30; ++y)
    for (uint32_t x = 10; x < 30; ++x) set_pixel(img, x, y, {1, 2, 3, 255});
  // The target exceeds the image and so changes nothing: the width tells only whether trimming
  // took place.
  EXPECT_EQ(downscale_manual_preview(img, 100, 100, true).width, 20u);
  EXPECT_EQ(downscale_manual_preview(img, 100, 100, false).width, 40u);
  EXPECT_EQ(downscale_manual_preview(img, 10, 10, true).width, 10u);
}

TEST(PadToMultiple, CentresContentWithTheOddPixelRightAndBelow) {
  const RgbaImage content = testing::solid_image(20, 17, {9, 8, 7, 255});
  // 20 grows to 32 with 6 pixels on either side; 17 grows to 32 with 7 above and 8 below. The
  // content fills x 6 to 25 and y 7 to 23.
  auto padded = pad_to_multiple(content, 16);
  ASSERT_TRUE(padded.ok());
  ASSERT_EQ(padded->width, 32u);
  ASSERT_EQ(padded->height, 32u);
  EXPECT_EQ(get_pixel(*padded, 5, 7)[3], 0);
  EXPECT_EQ(get_pixel(*padded, 6, 7), (std::array<uint8_t, 4>{9, 8, 7, 255}));
  EXPECT_EQ(get_pixel(*padded, 25, 23), (std::array<uint8_t, 4>{9, 8, 7, 255}));
  EXPECT_EQ(get_pixel(*padded, 26, 24)[3], 0);

  const RgbaImage exact = testing::solid_image(32, 16, {1, 1, 1, 255});
  EXPECT_TRUE(same_pixels(*pad_to_multiple(exact, 16), exact));
  EXPECT_EQ(pad_to_multiple(exact, 0).error().display(),
            "Invalid parameter: canvas_multiple must be at least 1");
  // Both sides would round up to 4294967295, a canvas that must be refused rather than allocated.
  EXPECT_EQ(pad_to_multiple(exact, 4294967295u).error().kind(), ErrorKind::InvalidParameter);
}

TEST(DownscaleStep, FollowsTheSettings) {
  RgbaImage img = RgbaImage::blank(60, 60);
  // Bands of 4 pixels with distinct reds: the last, 13 · 20 = 260, wraps to 4 and still differs
  // from its neighbour's 240.
  for (uint32_t y = 4; y < 56; ++y)
    for (uint32_t x = 4; x < 56; ++x) set_pixel(img, x, y, {static_cast<uint8_t>(x / 4 * 20), 0, 0, 255});
  EXPECT_TRUE(same_pixels(apply_downscale_step(img, std::nullopt), img));
  EXPECT_TRUE(same_pixels(apply_downscale_step(img, PreviewDownscaleSettings{false, true, 10, 10}), img));
  EXPECT_EQ(apply_downscale_step(img, PreviewDownscaleSettings{true, true, 10, 10}).width, 10u);
  // Only one target: the automatic decision runs on the trimmed image.
  const RgbaImage detected =
      apply_downscale_step(img, PreviewDownscaleSettings{true, true, 10, std::nullopt});
  const ScaleDecision d = find_optimal_scale(auto_trim(img));
  // Equals (52 - phase) / scale rounded down. With scale 4 and phase 1 the remainder 0 is below 1,
  // so 13 blocks become 12, as 51 / 4 does.
  EXPECT_EQ(detected.width, 52 / d.scale - (52 % d.scale < d.phase_x ? 1 : 0));
}

TEST(DownscaleImage, TrimsSamplesAndPadsAnImage) {
  RgbaImage img = RgbaImage::blank(100, 90);
  // The content is 80 × 68, that is 20 × 17 cells of 4 pixels; the reds and greens of neighbouring
  // cells differ even after wrapping at 256.
  for (uint32_t y = 10; y < 78; ++y)
    for (uint32_t x = 10; x < 90; ++x)
      set_pixel(img, x, y,
                {static_cast<uint8_t>((x - 10) / 4 * 37), static_cast<uint8_t>((y - 10) / 4 * 53), 9, 255});
  auto r = downscale_image(img, DownscalerSettings{true, true, 16});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->result.original_size, (std::array<uint32_t, 2>{100, 90}));
  EXPECT_EQ(r->result.scale_factor, 4.0f);
  EXPECT_TRUE(r->result.grid_detected);
  EXPECT_EQ(r->result.final_size, (std::array<uint32_t, 2>{32, 32}));  // 20 × 17 padded
  EXPECT_EQ(r->image.width, 32u);
  EXPECT_EQ(r->image.height, 32u);
  // Padding 20 × 17 to 32 × 32 starts the content at (6, 7), where the first cell has red and
  // green 0.
  EXPECT_EQ(get_pixel(r->image, 6, 7), (std::array<uint8_t, 4>{0, 0, 9, 255}));
  EXPECT_EQ(downscale_image(img, DownscalerSettings{false, true, 0}).error().kind(),
            ErrorKind::InvalidParameter);
}

}  // namespace
}  // namespace kelvo
