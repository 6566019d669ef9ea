#include "packer/packer.h"

#include <gtest/gtest.h>

#include "codec/image_io.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::solid_image;
using testing::TempDir;

class PackerTest : public ::testing::Test {
 protected:
  std::string sprite(const std::string& name, uint32_t w, uint32_t h,
                     std::array<uint8_t, 4> c = {1, 2, 3, 255}) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_image(solid_image(w, h, c), path).ok());
    return path;
  }
  PackerSettings settings(uint32_t max_width, SortOrder order = SortOrder::None) {
    return PackerSettings{max_width, 2, 3, 1, {0, 0, 0, 0}, order, false};
  }
  TempDir dir;
};

TEST_F(PackerTest, LaysOutRowsWithPaddingAndBorders) {
  const std::vector<std::string> in = {sprite("a.png", 16, 16), sprite("b.png", 16, 16),
                                       sprite("c.png", 16, 16)};
  auto r = pack_sprites(in, dir.file("sheet.png"), settings(40));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->width, 40u);
  EXPECT_EQ(r->height, 41u);
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(dump_compact(write_json(*r)),
            "{\"sprite_sheet\":\"" + dir.file("sheet.png") +
                "\",\"width\":40,\"height\":41,\"items\":{\"a\":{\"x\":1,\"y\":1,\"w\":16,\"h\":16},"
                "\"b\":{\"x\":19,\"y\":1,\"w\":16,\"h\":16},\"c\":{\"x\":1,\"y\":22,\"w\":16,\"h\":16}}}");
  auto sheet = load_image(dir.file("sheet.png"));
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet->height, 41u);
  EXPECT_EQ(get_pixel(*sheet, 1, 22), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(get_pixel(*sheet, 0, 0)[3], 0);
}

TEST_F(PackerTest, ClipsATooWideSprite) {
  auto r = pack_sprites({sprite("wide.png", 50, 4)}, dir.file("s.png"), settings(20));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->width, 20u);
  EXPECT_EQ(r->items[0].second.x, 1u);
  EXPECT_EQ(r->items[0].second.w, 50u);
  EXPECT_EQ(load_image(dir.file("s.png"))->width, 20u);
}

TEST_F(PackerTest, SortsStablyByTheChosenKey) {
  const std::vector<std::string> in = {sprite("run2.png", 4, 8), sprite("alpha.png", 4, 32),
                                       sprite("Zeta.png", 4, 16), sprite("run.png", 4, 16)};
  auto names = [&](SortOrder order) {
    std::string out;
    const auto packed = pack_sprites(in, dir.file("s.png"), settings(1000, order));
    for (const auto& [name, where] : packed->items) out += name + " ";
    return out;
  };
  EXPECT_EQ(names(SortOrder::Height), "alpha Zeta run run2 ");
  EXPECT_EQ(names(SortOrder::Name), "Zeta alpha run run2 ");
  EXPECT_EQ(names(SortOrder::None), "run2 alpha Zeta run ");
  EXPECT_EQ(names(SortOrder::Width), "run2 alpha Zeta run ");
}

TEST_F(PackerTest, DuplicateNamesKeepTheLaterSpriteAndMetadataSitsBesideTheSheet) {
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  std::filesystem::create_directories(dir.file("out"));
  const std::vector<std::string> in = {sprite("a/idle.png", 4, 4), sprite("b/idle.png", 6, 6)};
  PackerSettings s = settings(100);
  s.export_metadata = true;
  auto r = pack_sprites(in, dir.file("out/sheet.png"), s);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].second.w, 6u);
  EXPECT_EQ(r->sprite_sheet, dir.file("out/sheet.png"));
  const std::string meta = testing::read_text(dir.file("out/sheet.json"));
  EXPECT_EQ(
      meta,
      "{\n  \"sprite_sheet\": \"sheet.png\",\n  \"width\": 100,\n  \"height\": 10,\n  \"items\": {\n"
      "    \"idle\": {\n      \"x\": 7,\n      \"y\": 1,\n      \"w\": 6,\n      \"h\": 6\n    }\n  }\n}");
}

TEST_F(PackerTest, BlendsOverTheBackground) {
  PackerSettings s = settings(10);
  s.background_color = {255, 255, 255, 255};
  RgbaImage spr = RgbaImage::blank(3, 1);
  testing::set_pixel(spr, 1, 0, {0, 0, 0, 255});
  testing::set_pixel(spr, 2, 0, {0, 0, 0, 100});
  ASSERT_TRUE(write_image(spr, dir.file("mix.png")).ok());
  ASSERT_TRUE(pack_sprites({dir.file("mix.png")}, dir.file("s.png"), s).ok());
  auto sheet = *load_image(dir.file("s.png"));
  EXPECT_EQ(get_pixel(sheet, 1, 1), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(get_pixel(sheet, 2, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  const auto mixed = get_pixel(sheet, 3, 1);
  EXPECT_EQ(mixed[3], 255);
  EXPECT_NEAR(mixed[0], 155, 1);
}

TEST_F(PackerTest, Failures) {
  EXPECT_EQ(pack_sprites({}, dir.file("s.png"), settings(10)).error().display(),
            "Invalid parameter: No input files provided");
  const std::string good = sprite("g.png", 2, 2);
  auto missing = pack_sprites({good, dir.file("nope.png")}, dir.file("s.png"), settings(10));
  EXPECT_EQ(missing.error().display().rfind("Processing error: Failed to load " + dir.file("nope.png"), 0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
  EXPECT_EQ(pack_sprites({good}, dir.file("no/folder/s.png"), settings(10)).error().kind(), ErrorKind::Image);
  auto huge = pack_sprites({good}, dir.file("s.png"), settings(4294967295u));
  EXPECT_EQ(huge.error().kind(), ErrorKind::InvalidParameter);
}

TEST(SpriteName, IsTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(sprite_name("sprites/hero_idle.png"), "hero_idle");
  EXPECT_EQ(sprite_name("a.b.png"), "a.b");
  EXPECT_EQ(sprite_name("dir/"), "unknown");
  EXPECT_EQ(sprite_name(std::string("bad\xff.png")), "unknown");
}

}  // namespace
}  // namespace kelvo
