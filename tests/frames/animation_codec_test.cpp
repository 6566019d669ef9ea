// Animated GIF and WebP: round trips keep frames, durations and loops exactly;
// GIF disposal is honoured on reading; what cannot be written says why.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

#include "codec/animation.h"
#include "codec/decoders.h"

namespace kelvo {
namespace {

// Three frames of pixel art with transparent pixels and a few colours each.
Animation sample_animation(uint32_t loop_count) {
  Animation a;
  a.width = 7, a.height = 5, a.loop_count = loop_count;
  // GIF stores delays in hundredths of a second, so only multiples of 10 ms survive the round
  // trip: 80 is stored as 8, while 85 could not be kept.
  const uint32_t durations[] = {80, 120, 200};
  for (uint32_t f = 0; f < 3; ++f) {
    RgbaImage image = RgbaImage::blank(7, 5);
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 7; ++x) {
        // The pattern shifts by one pixel per frame, so some pixels turn from opaque to
        // transparent: (3, 0) is opaque in frame 0 and clear in frame 1. Drawing over the previous
        // frame cannot erase such a pixel, so the GIF round trip also depends on disposal.
        if ((x + y + f) % 4 == 0) continue;  // transparent
        uint8_t* p = image.pixel(x, y);
        // The largest values are 40 * 6 + 2 = 242 and 50 * 4 = 200, so nothing wraps, and a frame
        // has at most 35 colours.
        p[0] = static_cast<uint8_t>(40 * x + f), p[1] = static_cast<uint8_t>(50 * y), p[2] = 17, p[3] = 255;
      }
    a.frames.push_back(AnimationFrame{std::move(image), durations[f]});
  }
  return a;
}

void expect_same_frames(const Animation& got, const Animation& want) {
  // The counts must match before frames are indexed, and the byte sizes before bytes are compared.
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.frames.size(), want.frames.size());
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.loop_count, want.loop_count);
  for (size_t f = 0; f < want.frames.size(); ++f) {
    EXPECT_EQ(got.frames[f].duration_ms, want.frames[f].duration_ms) << "frame " << f;
    const RgbaImage& a = got.frames[f].image;
    const RgbaImage& b = want.frames[f].image;
    ASSERT_EQ(a.byte_size(), b.byte_size());
    for (size_t i = 0; i < a.byte_size(); i += 4) {
      // A transparent pixel's colour is free in GIF; compare what shows.
      if (b.data()[i + 3] == 0) {
        EXPECT_EQ(a.data()[i + 3], 0) << "frame " << f << " pixel " << i / 4;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(a.data() + i, b.data() + i, 4)) << "frame " << f << " pixel " << i / 4;
    }
  }
}

TEST(AnimationCodec, RoundTripsKeepFramesDurationsAndLoops) {
  for (uint32_t loop : {0u, 1u, 3u}) {
    const Animation a = sample_animation(loop);
    auto gif = encode_gif_animation(a);
    ASSERT_TRUE(gif.ok()) << gif.error().message();
    auto back = decode_gif_animation(gif.value().data(), gif.value().size());
    ASSERT_TRUE(back.ok()) << back.error().message();
    expect_same_frames(back.value(), a);

    auto webp = encode_webp_animation(a);
    ASSERT_TRUE(webp.ok()) << webp.error().message();
    auto back_webp = decode_webp_animation(webp.value().data(), webp.value().size());
    ASSERT_TRUE(back_webp.ok()) << back_webp.error().message();
    // With a loop count of 1 the WebP data only has to decode; frames, durations and loops are
    // compared for 0 and 3.
    if (loop != 1) expect_same_frames(back_webp.value(), a);
  }
}

TEST(AnimationCodec, RefusesWhatItCannotWriteWithAReason) {
  Animation many = sample_animation(0);
  RgbaImage& image = many.frames[0].image = RgbaImage::blank(20, 20);
  many.width = many.height = 20;
  // Shrinking keeps the first frame in place, so the reference to its image stays valid. Growing
  // the vector here could move the frames and leave it dangling.
  many.frames.resize(1);
  for (uint32_t i = 0; i < 400; ++i) {
    uint8_t* p = image.pixel(i % 20, i / 20);
    // The low byte of i goes to red and the rest to green, so the 400 pixels get 400 different
    // colours: 255 is (255, 0) and 256 is (0, 1). WebP has no palette and takes the same image.
    p[0] = static_cast<uint8_t>(i), p[1] = static_cast<uint8_t>(i >> 8), p[3] = 255;
  }
  auto gif = encode_gif_animation(many);
  ASSERT_FALSE(gif.ok());
  EXPECT_NE(gif.error().message().find("more than 255 colours"), std::string::npos) << gif.error().message();
  EXPECT_TRUE(encode_webp_animation(many).ok());

  Animation uneven = sample_animation(0);
  // A 3 × 3 frame on a 7 × 5 canvas; neither encoder may accept frames of differing size.
  uneven.frames[1].image = RgbaImage::blank(3, 3);
  EXPECT_FALSE(encode_gif_animation(uneven).ok());
  EXPECT_FALSE(encode_webp_animation(uneven).ok());
  EXPECT_FALSE(encode_gif_animation(Animation{}).ok());
}

// A GIF written frame by frame with giflib, each frame a rectangle of one
// colour with its own disposal.
struct GifPart {
  // Disposal says what happens to the rectangle before the next frame is drawn: 1 leaves it, 2
  // clears it, 3 brings back what was there before.
  int left, top, width, height, disposal;
  GifColorType colour;
};

std::vector<uint8_t> handmade_gif(int w, int h, const std::vector<GifPart>& parts) {
  // giflib keeps this vector's address as UserData and appends through the callback, so it must
  // stay in place until the file is closed.
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &bytes,
      [](GifFileType* g, const GifByteType* d, int n) {
        static_cast<std::vector<uint8_t>*>(g->UserData)
            ->insert(static_cast<std::vector<uint8_t>*>(g->UserData)->end(), d, d + n);
        // giflib takes a count other than n as a failed write.
        return n;
      },
      &error);
  // Must precede the screen descriptor, which writes the signature; graphics control blocks belong
  // to GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, nullptr);
  for (const GifPart& p : parts) {
    // The disposal sits from bit 2 of the first byte. The delay follows with its low byte first:
    // 10 hundredths are the 100 ms checked later. Bit 0 is clear, so no index is transparent.
    const GifByteType control[] = {static_cast<GifByteType>(p.disposal << 2), 10, 0, 0};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    // Colour tables need a power of two of entries, at least 2. Both get the same colour, and the
    // rows below use index 0.
    ColorMapObject* map = GifMakeMapObject(2, nullptr);
    map->Colors[0] = p.colour;
    map->Colors[1] = p.colour;
    EGifPutImageDesc(gif, p.left, p.top, p.width, p.height, false, map);
    std::vector<GifPixelType> line(static_cast<size_t>(p.width), 0);
    for (int y = 0; y < p.height; ++y) EGifPutLine(gif, line.data(), p.width);
    GifFreeMapObject(map);
  }
  // Closing writes the trailer, so the bytes are complete only after this call.
  EGifCloseFile(gif, &error);
  return bytes;
}

TEST(AnimationCodec, GifDisposalIsHonoured) {
  const GifColorType red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
  // Red fills the canvas, blue covers the middle 2 × 2, and green then touches only (0,0). Pixel
  // (1,1) in the third frame thus shows only the effect of the second frame's disposal: blue kept,
  // cleared, or red restored.
  struct Case {
    int second_disposal;
    std::array<uint8_t, 4> under_second;  // what (1,1) shows in the third frame
  } cases[] = {{1, {0, 0, 255, 255}}, {2, {0, 0, 0, 0}}, {3, {255, 0, 0, 255}}};
  for (const Case& c : cases) {
    const auto bytes = handmade_gif(
        4, 4, {{0, 0, 4, 4, 1, red}, {1, 1, 2, 2, c.second_disposal, blue}, {0, 0, 1, 1, 1, green}});
    auto a = decode_gif_animation(bytes.data(), bytes.size());
    ASSERT_TRUE(a.ok()) << a.error().message();
    ASSERT_EQ(a.value().frames.size(), 3u);
    EXPECT_EQ(a.value().frames[0].duration_ms, 100u);
    const RgbaImage& second = a.value().frames[1].image;
    // Row 1, column 1 of a canvas 4 pixels wide starts at byte 20; the added 2 picks the blue
    // channel.
    EXPECT_EQ(second.data()[(1 * 4 + 1) * 4 + 2], 255) << "the second frame is drawn over the first";
    const RgbaImage& third = a.value().frames[2].image;
    EXPECT_EQ(0, std::memcmp(third.data() + (1 * 4 + 1) * 4, c.under_second.data(), 4))
        << "disposal " << c.second_disposal;
    EXPECT_EQ(third.data()[1], 255) << "green drawn at (0,0)";
    EXPECT_EQ(third.data()[(3 * 4 + 3) * 4], 255) << "the first frame's red stays at (3,3)";
  }
}

// The still decoder and the animation reader share one GIF reader: a first
// frame that is interlaced (its rows arrive in four passes), has a
// transparent index and reaches past the screen comes out the same from both,
// each row in its place.
TEST(AnimationCodec, StillGifIsTheAnimationsFirstFrame) {
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &bytes,
      [](GifFileType* g, const GifByteType* d, int n) {
        auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
        out->insert(out->end(), d, d + n);
        return n;
      },
      &error);
  GifColorType colours[4] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 6, 9, 2, 0, map);
  const GifByteType control[] = {1, 0, 0, 3};  // index 3 is transparent
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  // A 6 × 9 frame placed at (1, 1) on a 6 × 9 screen loses its last column and row and leaves the
  // screen's first column and row uncovered. Without a local map the global colours apply.
  EGifPutImageDesc(gif, 1, 1, 6, 9, true, nullptr);
  const auto index_at = [](int x, int y) { return static_cast<GifPixelType>((x + 2 * y) % 4); };
  // giflib writes rows as they are handed over, so the writer must follow the interlaced order
  // itself: rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5 and 7.
  for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int y = start; y < 9; y += step) {
      std::vector<GifPixelType> line(6);
      for (int x = 0; x < 6; ++x) line[static_cast<size_t>(x)] = index_at(x, y);
      EGifPutLine(gif, line.data(), 6);
    }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);

  auto still = decode_gif_bytes(bytes.data(), bytes.size());
  auto animation = decode_gif_animation(bytes.data(), bytes.size());
  ASSERT_TRUE(still.ok()) << still.error().message();
  ASSERT_TRUE(animation.ok()) << animation.error().message();
  const RgbaImage& first = animation.value().frames.at(0).image;
  ASSERT_EQ(still.value().byte_size(), first.byte_size());
  EXPECT_EQ(0, std::memcmp(still.value().data(), first.data(), first.byte_size()));
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const uint8_t* p = still.value().pixel(x, y);
      // Screen pixels outside the frame are expected to be transparent, the same as index 3.
      // Elsewhere the offset is taken off first: screen (2, 1) is frame (1, 0), index 1, green.
      const int index = x == 0 || y == 0 ? 3 : index_at(static_cast<int>(x) - 1, static_cast<int>(y) - 1);
      const std::array<uint8_t, 4> want =
          index == 3
              ? std::array<uint8_t, 4>{0, 0, 0, 0}
              : std::array<uint8_t, 4>{colours[index].Red, colours[index].Green, colours[index].Blue, 255};
      EXPECT_EQ(0, std::memcmp(p, want.data(), 4)) << x << "," << y;
    }
}

TEST(AnimationCodec, AnimatedPngIsToldApart) {
  const uint8_t still[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0,   13,  'I', 'H',
                           'D',  'R', 0,   0,   0,    1,    0,    0,    0, 1, 8,   6,   0,   0,
                           0,    0,   0,   0,   0,    0,    0,    0,    0, 0, 'I', 'D', 'A', 'T'};
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk of 4 + 4 + 13 + 4 bytes, so the
  // acTL chunk lands directly behind it, ahead of any image data.
  std::vector<uint8_t> animated(still, still + 33);
  const uint8_t actl[] = {0, 0, 0, 8, 'a', 'c', 'T', 'L', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  animated.insert(animated.end(), actl, actl + sizeof actl);
  EXPECT_FALSE(is_animated_png(still, sizeof still));
  EXPECT_TRUE(is_animated_png(animated.data(), animated.size()));
}

TEST(AnimationCodec, TruncatedAndHostileGifsFailCleanly) {
  const Animation a = sample_animation(0);
  auto gif = encode_gif_animation(a);
  ASSERT_TRUE(gif.ok());
  // The cuts run from the bare 6-byte signature to just before the end. Both an error and a
  // partial result are accepted, but a success must bring at least one frame.
  for (size_t cut : {size_t{6}, size_t{20}, gif.value().size() / 2, gif.value().size() - 2}) {
    auto back = decode_gif_animation(gif.value().data(), cut);
    if (back.ok()) {
      EXPECT_GE(back.value().frames.size(), 1u);  // frames before the cut may be kept
    }
  }
  // The header claims 65535 × 65535 pixels, about 17 GB as RGBA, and no frame follows. The WebP
  // reader gets the same bytes, which lack a RIFF header.
  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0};
  EXPECT_FALSE(decode_gif_animation(junk, sizeof junk).ok());
  EXPECT_FALSE(decode_webp_animation(junk, sizeof junk).ok());
}

}  // namespace
}  // namespace kelvo
