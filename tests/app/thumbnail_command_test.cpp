// The folder list's thumbnails: one entry per path in order, shrunk without
// blur, and null for a file that cannot be shown.
#include <gtest/gtest.h>

#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "support/commands.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

class ThumbnailCommand : public ::testing::Test {
 protected:
  RgbaImage decoded(const Json& bytes_json) {
    const auto bytes = bytes_json.get<std::vector<uint8_t>>();
    const std::string path = dir.file("reply.png");
    EXPECT_TRUE(write_file_atomic(path, bytes.data(), bytes.size()).ok());
    return *load_image(path);
  }
  std::string sprite(const std::string& name, uint32_t width, uint32_t height, double cell) {
    testing::ArtSpec recipe;
    recipe.native_w = width;
    recipe.native_h = height;
    recipe.seed = 3;
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_image(testing::enlarge_by_cell(testing::make_native_sprite(recipe), cell), path).ok());
    return path;
  }

  testing::TempDir dir;
  testing::CommandRunner commands;
};

TEST_F(ThumbnailCommand, EachPathGetsItsPictureOrNullInOrder) {
  testing::ArtSpec recipe;
  recipe.seed = 3;
  const RgbaImage native = testing::make_native_sprite(recipe);
  const std::string big = dir.file("big.png");
  ASSERT_TRUE(write_image(testing::enlarge_by_cell(native, 4.0), big).ok());
  const std::string small = sprite("small.png", 10, 6, 1.0);
  const uint32_t box = native.width;  // the sprite fills the box at its native size
  const std::string wide = sprite("wide.png", 50, 10, 4.0);
  const std::string broken = dir.file("broken.png");
  const std::string header_only = "\x89PNG\r\n\x1a\n not really";
  ASSERT_TRUE(
      write_file_atomic(broken, reinterpret_cast<const uint8_t*>(header_only.data()), header_only.size())
          .ok());

  const Reply reply = commands.call(
      "thumbnails_command",
      {{"paths", {big, broken, small, dir.file("missing.png"), wide, dir.file("notes.txt")}}, {"size", box}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json list = Json::parse(reply.text);
  ASSERT_EQ(list.size(), 6u);
  // Four-pixel cells sampled at their centres give back the native sprite.
  EXPECT_TRUE(same_pixels(decoded(list[0]), native));
  EXPECT_TRUE(list[1].is_null());
  // Smaller than the box: kept at its size, never enlarged.
  const RgbaImage small_thumb = decoded(list[2]);
  EXPECT_TRUE(same_pixels(small_thumb, *load_image(small)));
  EXPECT_TRUE(list[3].is_null());
  // The shape is kept: the long side fills the box, the short one is rounded.
  const RgbaImage wide_source = *load_image(wide);
  const RgbaImage wide_thumb = decoded(list[4]);
  EXPECT_EQ(wide_thumb.width, box);
  EXPECT_EQ(wide_thumb.height, (wide_source.height * box + wide_source.width / 2) / wide_source.width);
  EXPECT_TRUE(list[5].is_null());
}

TEST_F(ThumbnailCommand, TheDefaultBoxIsTwiceTheListSlot) {
  const std::string tall = sprite("tall.png", 8, 40, 4.0);
  const RgbaImage source = *load_image(tall);
  ASSERT_GT(source.height, 64u);
  const Json list = Json::parse(commands.call("thumbnails_command", {{"paths", {tall}}}).text);
  const RgbaImage thumb = decoded(list[0]);
  EXPECT_EQ(thumb.height, 64u);
  EXPECT_EQ(thumb.width, (source.width * 64 + source.height / 2) / source.height);
}

TEST_F(ThumbnailCommand, RefusesAnEmptyBoxAndOverlongCalls) {
  struct Case {
    Json args;
    const char* key;
  };
  const Case cases[] = {
      {{{"paths", {"a.png"}}, {"size", 0}}, "`size`"},
      {{{"paths", {"a.png"}}, {"size", 513}}, "`size`"},
      {{{"paths", std::vector<std::string>(257, "a.png")}}, "`paths`"},
      {{{"paths", "a.png"}}, "`paths`"},
  };
  for (const Case& c : cases) {
    const Reply reply = commands.call("thumbnails_command", c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_NE(reply.text.find(c.key), std::string::npos) << reply.text;
  }
  // No paths is an empty answer, not an error.
  EXPECT_EQ(commands.call("thumbnails_command", {{"paths", Json::array()}}).text, "[]");
}

}  // namespace
}  // namespace kelvo
