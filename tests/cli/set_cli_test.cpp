// `kelvo-cli set` as the real binary: a walk cycle enlarged at different
// phases comes out as frames of one size, as an animation and as a sheet
// whose JSON has the layout engines import.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "cli/run_cli.h"
#include "codec/animation.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "fileio/fileio.h"
#include "json/json.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::CliResult;
using testing::kelvo_cli;

// Each test gets its own temporary folder, which holds the inputs, the outputs and the captured
// streams of its runs.
class SetCli : public ::testing::Test {
 protected:
  // Four frames of one sprite enlarged ×5 at four crop phases.
  std::vector<std::string> write_walk_cycle() {
    testing::ArtSpec recipe;
    recipe.native_w = 16, recipe.native_h = 20, recipe.seed = 21;
    const RgbaImage sprite = testing::make_native_sprite(recipe);
    // The generator and the sprite have fixed seeds, so every run of the test draws the same
    // frames.
    std::mt19937_64 rng(4);
    std::vector<std::string> paths;
    for (int f = 0; f < 4; ++f) {
      testing::Damage d = testing::random_damage(testing::Family::Clean, 5, 5, rng);
      // Set margins and crops replace the random ones, so the crop phase steps evenly from frame
      // to frame: frame 0 has none, frame 3 has 0.6 at the left and 0.3 at the top.
      d.margin_left = d.margin_top = d.margin_right = d.margin_bottom = 1;
      d.crop_left = 0.2 * f, d.crop_top = 0.1 * f;
      const auto art = testing::enlarge(sprite, 5, 5, d, 30 + f);
      paths.push_back(dir.file("walk_" + std::to_string(f) + ".png"));
      // An ASSERT would not compile here, since it returns without a value and this method returns
      // the paths.
      EXPECT_TRUE(write_image(art.image, paths.back()).ok());
    }
    return paths;
  }
  testing::TempDir dir;
};

// Three runs over the same inputs, one for each kind of output. The size found in the first run is
// what the animation and the sheet are then measured against, so the order of the blocks matters.
TEST_F(SetCli, AWalkCycleComesOutOneSizeAsFramesAnimationAndSheet) {
  auto inputs = write_walk_cycle();
  auto args = inputs;
  args.insert(args.begin(), "set");
  args.insert(args.end(), {"--no-merge", "--no-outline", "--out-dir", dir.file("frames")});
  CliResult r = kelvo_cli(args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  uint32_t w = 0, h = 0;
  for (int f = 0; f < 4; ++f) {
    auto frame = load_image(dir.file("frames/walk_" + std::to_string(f) + ".png"));
    ASSERT_TRUE(frame.ok());
    // The first frame sets the size that the other three must share.
    if (f == 0) w = frame.value().width, h = frame.value().height;
    EXPECT_EQ(frame.value().width, w);
    EXPECT_EQ(frame.value().height, h);
  }
  // The sprite is 16 native pixels wide and has a margin of one on each side, which makes 18; one
  // pixel either way is accepted because the frames were cropped at different phases.
  EXPECT_NEAR(w, 18, 1);

  args = inputs;
  args.insert(args.begin(), "set");
  args.insert(args.end(), {"-o", dir.file("walk.gif")});
  r = kelvo_cli(args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto gif = load_animation(dir.file("walk.gif"));
  ASSERT_TRUE(gif.ok()) << gif.error().display();
  EXPECT_EQ(gif.value().frames.size(), 4u);
  EXPECT_EQ(gif.value().width, w);

  args = inputs;
  args.insert(args.begin(), "set");
  args.insert(args.end(), {"--sheet", dir.file("walk_sheet.png")});
  r = kelvo_cli(args, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the image's path was given; the JSON lands beside it under the same name with its own
  // extension.
  auto text = read_text_file(dir.file("walk_sheet.json"));
  ASSERT_TRUE(text.ok());
  std::string error;
  auto parsed = parse_json(text.value(), &error);
  ASSERT_TRUE(parsed) << error;
  // A reference into `parsed`, which has to stay alive for as long as `j` is used.
  const Json& j = parsed->value;
  ASSERT_TRUE(j["frames"].is_array());
  ASSERT_EQ(j["frames"].size(), 4u);
  // Mostly the type of each entry is checked, because an importer depends on it: a coordinate
  // written as 18.0 or "18" would fail here.
  for (const Json& f : j["frames"]) {
    for (const char* key : {"filename"}) EXPECT_TRUE(f[key].is_string()) << key;
    for (const char* key : {"frame", "spriteSourceSize"})
      for (const char* k : {"x", "y", "w", "h"})
        EXPECT_TRUE(f[key][k].is_number_integer()) << key << "." << k;
    for (const char* k : {"w", "h"}) EXPECT_TRUE(f["sourceSize"][k].is_number_integer());
    EXPECT_TRUE(f["rotated"].is_boolean());
    EXPECT_TRUE(f["trimmed"].is_boolean());
    EXPECT_TRUE(f["duration"].is_number_integer());
    EXPECT_EQ(f["frame"]["w"], w);
  }
  const Json& meta = j["meta"];
  EXPECT_EQ(meta["image"], "walk_sheet.png");
  // The frames stand in one row without gaps, so at a width of 18 the sheet is 72 wide and as high
  // as a single frame.
  EXPECT_EQ(meta["size"]["w"], 4 * w);
  EXPECT_EQ(meta["size"]["h"], h);
  ASSERT_EQ(meta["frameTags"].size(), 1u);
  EXPECT_EQ(meta["frameTags"][0]["from"], 0);
  // The tag's end is inclusive: four frames run from 0 to 3.
  EXPECT_EQ(meta["frameTags"][0]["to"], 3);
  auto sheet = load_image(dir.file("walk_sheet.png"));
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet.value().width, 4 * w);
}

// Each row pairs a command with words its message must contain, so a request refused for some
// other reason does not pass. Status 2 is the one for usage errors.
TEST_F(SetCli, BadRequestsAreUsageErrors) {
  auto inputs = write_walk_cycle();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"set", inputs[0]}, "exactly one of"},
      {{"set", inputs[0], "-o", dir.file("x.png")}, ".gif or .webp"},
      {{"set", inputs[0], "--sheet", dir.file("x.gif")}, "a sheet is a .png"},
      {{"set", inputs[0], "--anchor", "middle", "--out-dir", dir.file("o")}, "--anchor"},
      {{"set", inputs[0], "--slice", "3", "--out-dir", dir.file("o")}, "--slice"},
      {{"set", inputs[0], "-o", inputs[1]}, ".gif or .webp"},
  };
  for (const Case& c : cases) {
    const CliResult r = kelvo_cli(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // An existing animation is replaced only with --force.
  ASSERT_TRUE(write_file_atomic(dir.file("exists.gif"), "x").ok());
  // The file holds a single "x" and is no GIF: its existence alone is enough for the refusal. The
  // same command with --force then succeeds.
  EXPECT_EQ(kelvo_cli({"set", inputs[0], "-o", dir.file("exists.gif")}, dir).status, 2);
  EXPECT_EQ(kelvo_cli({"set", inputs[0], "-o", dir.file("exists.gif"), "--force"}, dir).status, 0);
}

TEST_F(SetCli, FramesAreNamedByTheirFilesAndTwoOfOneNameAreRefusedBeforeAnyIsWritten) {
  auto inputs = write_walk_cycle();
  // A space in a still's name once made its frame "hero_walk.png.png".
  ASSERT_TRUE(copy_file_atomic(inputs[0], dir.file("hero walk.png")).ok());
  // Two inputs with different names: the space must survive in the written file, and the neighbour
  // keeps its own name.
  CliResult r = kelvo_cli(
      {"set", dir.file("hero walk.png"), inputs[1], "--no-outline", "--out-dir", dir.file("named")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(path_exists(dir.file("named/hero walk.png")));
  EXPECT_TRUE(path_exists(dir.file("named/walk_1.png")));
  EXPECT_FALSE(path_exists(dir.file("named/hero_walk.png.png")));

  // Frames of one file name, from two folders or one file given twice:
  // the second once replaced the first (with --force) or was refused after
  // the first was written.
  std::filesystem::create_directories(dir.file("b"));
  // The copy has the second frame's pixels under the first frame's name, so the two inputs clash
  // by name and not by content.
  ASSERT_TRUE(copy_file_atomic(inputs[1], dir.file("b/walk_0.png")).ok());
  const std::vector<std::vector<std::string>> cases = {
      {"set", inputs[0], dir.file("b/walk_0.png"), "--force", "--out-dir", dir.file("twice")},
      {"set", inputs[0], inputs[0], "--slice", "auto", "--out-dir", dir.file("twice")},
  };
  // Both cases name the same output folder, and it must still be missing after each: the clash has
  // to be found before the folder is even created. As the first case shows, --force does not lift
  // the refusal.
  for (const auto& args : cases) {
    r = kelvo_cli(args, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
    EXPECT_FALSE(path_exists(dir.file("twice"))) << r.err;
  }
}

TEST_F(SetCli, ASheetIsSlicedIntoItsSprites) {
  // Three blocks of 20 × 30 pixels with 20 empty columns between them: block 1 covers x from 50 to
  // 69 and block 2 starts at 90.
  RgbaImage sheet = RgbaImage::blank(120, 40);
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t y = 5; y < 35; ++y)
      for (uint32_t x = 10 + s * 40; x < 30 + s * 40; ++x) {
        // Red tells the blocks apart (0, 80, 160), and blue climbs with the row from 20 to 136,
        // which still fits a byte.
        uint8_t* p = sheet.pixel(x, y);
        p[0] = static_cast<uint8_t>(80 * s), p[1] = 100, p[2] = static_cast<uint8_t>(y * 4), p[3] = 255;
      }
  ASSERT_TRUE(write_image(sheet, dir.file("sheet.png")).ok());
  const CliResult r = kelvo_cli(
      {"set", dir.file("sheet.png"), "--slice", "auto", "--no-outline", "--out-dir", dir.file("parts")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(path_exists(dir.file("parts/sheet_" + std::to_string(k) + ".png"))) << k;
  // Numbering starts at 0, so a sheet_3 would mean that a sprite was split or an empty area taken
  // for one.
  EXPECT_FALSE(path_exists(dir.file("parts/sheet_3.png")));
}

}  // namespace
}  // namespace kelvo
