// The folder list's thumbnails: one entry per path in order, shrunk without
// blur, and null for a file that cannot be shown.
#include <gtest/gtest.h>

#include <set>

#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "support/commands.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// Standard base64 (RFC 4648), padding required; a stray character fails.
std::vector<uint8_t> base64_decoded(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  EXPECT_EQ(text.size() % 4, 0u);
  for (size_t i = 0; i + 3 < text.size(); i += 4) {
    uint32_t group = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const size_t value = c == '=' ? 0 : digits.find(c);
      EXPECT_NE(value, std::string::npos) << c;
      pads += c == '=';
      group = (group << 6) | static_cast<uint32_t>(value == std::string::npos ? 0 : value);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pads < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (pads < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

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

// The list asks for data URLs: the same PNG as the byte form, base64 with
// its padding for every length of file, and null still for a file that
// cannot be shown.
TEST_F(ThumbnailCommand, DataUrlsCarryTheSamePicturesAsBytes) {
  std::vector<std::string> paths;
  for (uint32_t width = 3; width <= 14; ++width) {
    paths.push_back(sprite("w" + std::to_string(width) + ".png", width, 3, 1.0));
  }
  paths.push_back(dir.file("missing.png"));
  const Json bytes = Json::parse(commands.call("thumbnails_command", {{"paths", paths}}).text);
  const Reply reply = commands.call("thumbnails_command", {{"paths", paths}, {"as", "dataUrl"}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json urls = Json::parse(reply.text);
  ASSERT_EQ(urls.size(), paths.size());
  const std::string prefix = "data:image/png;base64,";
  std::set<size_t> tails;
  for (size_t i = 0; i + 1 < paths.size(); ++i) {
    const auto url = urls[i].get<std::string>();
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const auto png = bytes[i].get<std::vector<uint8_t>>();
    EXPECT_EQ(base64_decoded(url.substr(prefix.size())), png) << paths[i];
    tails.insert(png.size() % 3);
  }
  EXPECT_EQ(tails.size(), 3u) << "files of every length modulo 3, so that each padding is met";
  EXPECT_TRUE(urls.back().is_null());
  EXPECT_EQ(commands.call("thumbnails_command", {{"paths", paths}, {"as", "bytes"}}).text, bytes.dump());
  const Reply unknown = commands.call("thumbnails_command", {{"paths", paths}, {"as", "jpeg"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.text.find("`as`"), std::string::npos) << unknown.text;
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
