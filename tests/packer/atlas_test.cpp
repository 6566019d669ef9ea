// The tight sheet packer: geometry over random sets, trimming, extrusion,
// duplicates, pages and determinism.
#include "packer/atlas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::set_pixel;
using testing::solid_image;

using Rgba = std::array<uint8_t, 4>;

// A sprite whose every pixel differs (so a misplaced or turned copy shows),
// inside a transparent margin of the given widths.
RgbaImage patterned(uint32_t w, uint32_t h, uint32_t seed, uint32_t left = 0, uint32_t top = 0,
                    uint32_t right = 0, uint32_t bottom = 0) {
  // w and h measure the opaque part alone; the margins come on top and stay transparent, so
  // trimming should find exactly w by h again.
  RgbaImage image = RgbaImage::blank(w + left + right, h + top + bottom);
  // The factors 7 and 13 are odd, so red and green do not repeat within 256 columns or rows. Blue
  // is the seed, which keeps pictures of different seeds apart, while equal size and seed give
  // equal pixels.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      set_pixel(image, x + left, y + top,
                Rgba{uint8_t(x * 7 + seed), uint8_t(y * 13 + seed * 3), uint8_t(seed), 255});
  return image;
}

// The frame's pixels read back from its page, turned upright again.
RgbaImage read_frame(const Atlas& atlas, const AtlasFrame& f) {
  // frame.w and frame.h are the upright size even when the frame is rotated, so the box on the
  // page is then h wide and w high. A 3 x 9 frame turned at (10, 20) has its upright (0, 0) at
  // (18, 20) and its upright (2, 8) at (10, 22).
  const RgbaImage& page = atlas.pages[f.page].image;
  RgbaImage out = RgbaImage::blank(f.frame.w, f.frame.h);
  for (uint32_t y = 0; y < f.frame.h; ++y) {
    for (uint32_t x = 0; x < f.frame.w; ++x) {
      // Turned a quarter turn clockwise: upright (x, y) lies at (h - 1 - y, x) of the placed box.
      const uint32_t px = f.rotated ? f.frame.x + (f.frame.h - 1 - y) : f.frame.x + x;
      const uint32_t py = f.rotated ? f.frame.y + x : f.frame.y + y;
      std::memcpy(out.pixel(x, y), page.pixel(px, py), 4);
    }
  }
  return out;
}

// The original picture rebuilt from the description: the frame's pixels at
// spriteSourceSize's offset on a transparent canvas of sourceSize.
RgbaImage restore(const Atlas& atlas, const AtlasFrame& f) {
  // Frames are turned upright first because the source offset is measured in the unturned picture.
  const RgbaImage pixels = read_frame(atlas, f);
  RgbaImage out = RgbaImage::blank(f.source_width, f.source_height);
  for (uint32_t y = 0; y < pixels.height; ++y)
    for (uint32_t x = 0; x < pixels.width; ++x)
      std::memcpy(out.pixel(f.source.x + x, f.source.y + y), pixels.pixel(x, y), 4);
  return out;
}

// The sides are 64-bit so that adding border or padding to them cannot wrap. Being half-open, two
// boxes that merely touch have x1 equal to the other's x0.
struct Box {
  uint64_t x0, y0, x1, y1;  // half-open
};

// The area a stored frame takes on its page: extrusion, then the padding on the far sides.
Box footprint(const AtlasFrame& f, const AtlasSettings& s) {
  // The box holds the picture and its extrusion on all four sides; the overlap check adds the
  // padding itself.
  const uint64_t w = f.rotated ? f.frame.h : f.frame.w, h = f.rotated ? f.frame.w : f.frame.h;
  return Box{uint64_t{f.frame.x} - s.extrude, uint64_t{f.frame.y} - s.extrude, f.frame.x + w + s.extrude,
             f.frame.y + h + s.extrude};
}

// v & (v - 1) clears the lowest set bit, which leaves 0 only for a single bit: 64 & 63 is 0, but
// 96 & 95 is 64. Zero would pass that test and is excluded first.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

TEST(PackAtlas, RandomSetsStayInsideTheirPagesWithoutOverlap) {
  // A fixed seed replays the same rounds on every run, so a failing round can be repeated.
  std::mt19937 rng(22);
  for (int round = 0; round < 60; ++round) {
    AtlasSettings s;
    s.padding = rng() % 4;
    s.border = rng() % 3;
    s.extrude = rng() % 3;
    s.allow_rotation = rng() % 2;
    s.power_of_two = rng() % 4 == 0;
    s.square = rng() % 4 == 0;
    s.trim = rng() % 2;
    // Limits start at 64 so that any sprite fits: at most 40 + 2 of margin, 4 of extrusion, 4 of
    // border and 3 of padding make 53. A refusal is therefore a failure here.
    s.max_width = 64 + rng() % 200;
    s.max_height = 64 + rng() % 200;
    const size_t count = 1 + rng() % 80;
    std::vector<Sprite> sprites;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 40;
      sprites.push_back(
          Sprite{"s" + std::to_string(i), patterned(w, h, uint32_t(rng() % 5), rng() % 3, rng() % 3)});
    }
    SCOPED_TRACE("round " + std::to_string(round));
    auto atlas = pack_atlas(sprites, s);
    ASSERT_TRUE(atlas.ok()) << atlas.error().display();
    for (const AtlasPage& page : atlas->pages) {
      // A square page is bound by the smaller of the two limits on both sides.
      const uint32_t max_w = s.square ? std::min(s.max_width, s.max_height) : s.max_width;
      const uint32_t max_h = s.square ? max_w : s.max_height;
      EXPECT_LE(page.width, max_w);
      EXPECT_LE(page.height, max_h);
      EXPECT_TRUE(!s.power_of_two || (power_of_two(page.width) && power_of_two(page.height)));
      EXPECT_TRUE(!s.square || page.width == page.height);
    }
    // Page and box of each rectangle checked so far in this round; later frames are compared
    // against them.
    std::vector<std::pair<uint32_t, Box>> stored;
    for (size_t i = 0; i < atlas->frames.size(); ++i) {
      const AtlasFrame& f = atlas->frames[i];
      ASSERT_LT(f.page, atlas->pages.size());
      const Box b = footprint(f, s);
      EXPECT_GE(b.x0, s.border);
      EXPECT_GE(b.y0, s.border);
      // Only the border is required at the far edges; padding is demanded between sprites, not
      // against the page's edge.
      EXPECT_LE(b.x1 + s.border, atlas->pages[f.page].width);
      EXPECT_LE(b.y1 + s.border, atlas->pages[f.page].height);
      EXPECT_TRUE(same_pixels(restore(*atlas, f), sprites[i].picture)) << f.name;
      // A frame that points at another one shares its rectangle and would overlap it by design, so
      // only frames that point at themselves are compared.
      if (f.same_as != i) continue;
      for (const auto& [page, other] : stored) {
        if (page != f.page) continue;
        // One axis with a wide enough gap is sufficient. With padding 2, a box ending at x = 10
        // clears one that starts at 12 but not one at 11.
        const bool apart = b.x1 + s.padding <= other.x0 || other.x1 + s.padding <= b.x0 ||
                           b.y1 + s.padding <= other.y0 || other.y1 + s.padding <= b.y0;
        EXPECT_TRUE(apart) << f.name << " overlaps another sprite or its padding";
      }
      stored.emplace_back(f.page, b);
    }
  }
}

TEST(PackAtlas, TrimmingRecordsOffsetsThatRestoreTheFrame) {
  // Margins of 3 left, 1 top, 0 right, 5 bottom around a 4 x 6 picture; and one with none.
  std::vector<Sprite> sprites = {{"margin", patterned(4, 6, 1, 3, 1, 0, 5)}, {"full", patterned(5, 5, 2)}};
  // No opaque pixel gives this one a bounding box, so trimming has to handle it as a special case.
  RgbaImage empty = RgbaImage::blank(9, 7);
  sprites.push_back({"empty", empty});
  AtlasSettings s;
  s.trim = true;
  auto atlas = pack_atlas(sprites, s);
  ASSERT_TRUE(atlas.ok()) << atlas.error().display();
  // Frames come in the order of the input sprites, whatever order they were placed in.
  const AtlasFrame& margin = atlas->frames[0];
  EXPECT_TRUE(margin.trimmed);
  EXPECT_EQ(margin.source.x, 3u);
  EXPECT_EQ(margin.source.y, 1u);
  EXPECT_EQ(margin.frame.w, 4u);
  EXPECT_EQ(margin.frame.h, 6u);
  // The untrimmed size includes the margins: 3 + 4 + 0 wide and 1 + 6 + 5 high.
  EXPECT_EQ(margin.source_width, 7u);
  EXPECT_EQ(margin.source_height, 12u);
  EXPECT_FALSE(atlas->frames[1].trimmed);
  // A fully transparent sprite keeps one pixel, so engines still get a frame.
  EXPECT_TRUE(atlas->frames[2].trimmed);
  // A product of 1 holds only when both sides are 1.
  EXPECT_EQ(atlas->frames[2].frame.w * atlas->frames[2].frame.h, 1u);
  for (size_t i = 0; i < sprites.size(); ++i)
    EXPECT_TRUE(same_pixels(restore(*atlas, atlas->frames[i]), sprites[i].picture)) << sprites[i].name;

  // Without --trim the picture is kept whole.
  auto whole = pack_atlas(sprites, AtlasSettings{});
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(whole->frames[0].trimmed);
  EXPECT_EQ(whole->frames[0].frame.w, 7u);
}

TEST(PackAtlas, ExtrusionRepeatsTheEdgePixels) {
  for (bool rotate : {false, true}) {
    AtlasSettings s;
    s.extrude = 2;
    s.padding = 1;
    s.allow_rotation = rotate;
    // A tall sprite beside a wide one invites a quarter turn when allowed.
    auto atlas = pack_atlas(
        {{"tall", patterned(3, 9, 1)}, {"wide", patterned(9, 3, 2)}, {"dot", patterned(1, 1, 3)}}, s);
    ASSERT_TRUE(atlas.ok()) << atlas.error().display();
    for (const AtlasFrame& f : atlas->frames) {
      const RgbaImage& page = atlas->pages[f.page].image;
      // The loops below walk the box as it lies on the page, so a turned frame swaps its sides
      // here.
      const uint32_t w = f.rotated ? f.frame.h : f.frame.w, h = f.rotated ? f.frame.w : f.frame.h;
      const int64_t e = s.extrude;
      // Offsets start below zero, so they are signed; added to the frame's origin in 64 bits, they
      // give the page position of the extruded pixels.
      for (int64_t dy = -e; dy < int64_t{h} + e; ++dy) {
        for (int64_t dx = -e; dx < int64_t{w} + e; ++dx) {
          // Clamping finds the nearest pixel of the picture itself. For a width of 3 and extrusion
          // 2, dx from -2 to 4 compares with columns 0, 0, 0, 1, 2, 2, 2; corners clamp on both
          // axes and so repeat the corner pixel.
          const uint32_t ex = uint32_t(std::clamp<int64_t>(dx, 0, w - 1)),
                         ey = uint32_t(std::clamp<int64_t>(dy, 0, h - 1));
          ASSERT_EQ(get_pixel(page, uint32_t(f.frame.x + dx), uint32_t(f.frame.y + dy)),
                    get_pixel(page, f.frame.x + ex, f.frame.y + ey))
              << f.name << " at " << dx << "," << dy << (rotate ? " with rotation" : "");
        }
      }
    }
  }
}

TEST(PackAtlas, IdenticalSpritesShareOneRectangle) {
  // The same pixels, once with a different transparent margin: identical after trimming.
  const std::vector<Sprite> sprites = {{"a", patterned(6, 4, 1)},
                                       {"b", patterned(6, 4, 2)},
                                       {"a_again", patterned(6, 4, 1)},
                                       {"a_margin", patterned(6, 4, 1, 2, 2, 1, 1)}};
  AtlasSettings s;
  s.trim = true;
  auto atlas = pack_atlas(sprites, s);
  ASSERT_TRUE(atlas.ok());
  const auto& f = atlas->frames;
  // same_as is the index of the first sprite with these pixels; a sprite with a rectangle of its
  // own names itself.
  EXPECT_EQ(f[2].same_as, 0u);
  EXPECT_EQ(f[3].same_as, 0u);
  EXPECT_EQ(f[1].same_as, 1u);
  for (size_t i : {2, 3}) {
    EXPECT_EQ(f[i].frame.x, f[0].frame.x);
    EXPECT_EQ(f[i].frame.y, f[0].frame.y);
  }
  // Sharing covers only the rectangle: each duplicate keeps its own offset, or this one would be
  // restored without its margin.
  EXPECT_EQ(f[3].source.x, 2u);
  EXPECT_TRUE(same_pixels(restore(*atlas, f[3]), sprites[3].picture));
  // Two stored pictures of 24 pixels fill the sheet.
  EXPECT_EQ(uint64_t{atlas->pages[0].width} * atlas->pages[0].height, 48u);
}

TEST(PackAtlas, PageLimitSplitsIntoPages) {
  std::vector<Sprite> sprites;
  for (uint32_t i = 0; i < 10; ++i) sprites.push_back({"t" + std::to_string(i), patterned(32, 32, i)});
  AtlasSettings s;
  // A 64 x 64 page holds two by two tiles of 32, so ten tiles need three pages.
  s.max_width = s.max_height = 64;
  auto atlas = pack_atlas(sprites, s);
  ASSERT_TRUE(atlas.ok());
  ASSERT_EQ(atlas->pages.size(), 3u);  // four a page, then two
  EXPECT_EQ(atlas->pages[0].width, 64u);
  // The last page shrinks to its two tiles. The area is compared because they may lie side by side
  // or one above the other.
  EXPECT_EQ(atlas->pages[2].width * atlas->pages[2].height, 2u * 32 * 32);
  std::vector<int> per_page(3);
  for (const AtlasFrame& f : atlas->frames) ++per_page[f.page];
  EXPECT_EQ(per_page, (std::vector<int>{4, 4, 2}));

  // A sprite larger than any page is refused by name, before any page is made.
  sprites.push_back({"banner", patterned(65, 8, 1)});
  // One pixel wider than the page is enough, and a quarter turn would not help as the height limit
  // is 64 too.
  auto refused = pack_atlas(sprites, s);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("banner"), std::string::npos) << refused.error().message();
}

TEST(PackAtlas, SameSpritesGiveTheSameSheet) {
  std::mt19937 rng(7);
  std::vector<Sprite> sprites;
  for (int i = 0; i < 120; ++i)
    sprites.push_back({"s" + std::to_string(i), patterned(4 + rng() % 30, 4 + rng() % 30, uint32_t(i))});
  // Rotation and padding give the packer more choices to make, and every one has to come out the
  // same in both runs.
  AtlasSettings s;
  s.padding = 1;
  s.allow_rotation = true;
  auto first = pack_atlas(sprites, s), second = pack_atlas(sprites, s);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_EQ(first->pages.size(), second->pages.size());
  for (size_t p = 0; p < first->pages.size(); ++p)
    EXPECT_TRUE(same_pixels(first->pages[p].image, second->pages[p].image));
  for (size_t i = 0; i < sprites.size(); ++i) {
    EXPECT_EQ(first->frames[i].frame.x, second->frames[i].frame.x);
    EXPECT_EQ(first->frames[i].frame.y, second->frames[i].frame.y);
    EXPECT_EQ(first->frames[i].rotated, second->frames[i].rotated);
  }
}

TEST(PackAtlas, RefusesSettingsThatLeaveNoRoom) {
  const std::vector<Sprite> one = {{"a", solid_image(4, 4, {1, 2, 3, 255})}};
  struct Case {
    const char* what;
    AtlasSettings s;
  };
  std::vector<Case> cases(4);
  cases[0] = {"border past half the sheet", {}};
  // Doubled in 32 bits, 2147483648 wraps to 0 and the border would seem to vanish.
  cases[0].s.border = 2147483648u;
  cases[1] = {"padding as large as the sheet", {}};
  // The largest 32-bit value: adding even 1 to it in 32 bits gives 0.
  cases[1].s.padding = 4294967295u;
  cases[2] = {"extrusion past the sheet", {}};
  cases[2].s.extrude = 4294967295u;
  // With the limits at their maximum too, only a sum that does not wrap shows the excess: in 32
  // bits, 4 plus twice the extrusion comes to 2.
  cases[2].s.max_width = cases[2].s.max_height = 4294967295u;
  cases[3] = {"no size", {}};
  // One side of zero is enough to be refused; the height keeps its default.
  cases[3].s.max_width = 0;
  for (const Case& c : cases) {
    auto r = pack_atlas(one, c.s);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParameter) << c.what;
  }
  // An empty list is an error of its own, even with default settings, rather than an atlas without
  // pages.
  EXPECT_EQ(pack_atlas({}, AtlasSettings{}).error().display(), "Invalid parameter: No input files provided");
}

}  // namespace
}  // namespace kelvo
