// The set commands as the page calls them: clean_set_command's record gives
// every frame at the set's one size and, for a frame whose own grid
// disagrees, what its own grid said; save_set_command writes by extension.
#include <gtest/gtest.h>

#include <random>

#include "codec/animation.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "fileio/fileio.h"
#include "support/commands.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// Cleans a small set of frames through the set commands and checks the shared cell and size, each
// frame's verdict on its own grid, saving by extension, a cell given by hand and the slicing of a
// sheet. The fixture writes four seeded poses to a temporary folder, one of them with a different
// cell; tests pass their paths in a JSON record, and the helpers parse the reply and decode the
// frames' PNG bytes for comparison.
class SetCommands : public ::testing::Test {
 protected:
  // Four poses of one sprite enlarged ×5 at different crop phases, the third
  // drawn with 8 px cells: the set's bad frame.
  std::vector<std::string> write_frames() {
    testing::ArtSpec recipe;
    recipe.native_w = 18, recipe.native_h = 22, recipe.seed = 12;
    const RgbaImage sprite = testing::make_native_sprite(recipe);
    std::mt19937_64 rng(8);
    std::vector<std::string> paths;
    for (int f = 0; f < 4; ++f) {
      const double cell = f == 2 ? 8 : 5;
      testing::Damage d = testing::random_damage(testing::Family::Clean, cell, cell, rng);
      // Overwrites the random crop with one that depends on the frame: left 0, 0.25, 0.5, 0.75 and
      // top 0, 0.15, 0.3, 0.45, so no two poses share a phase.
      d.crop_left = 0.25 * f, d.crop_top = 0.15 * f;
      paths.push_back(dir.file("pose_" + std::to_string(f) + ".png"));
      EXPECT_TRUE(write_image(testing::enlarge(sprite, cell, cell, d, 40 + f).image, paths.back()).ok());
    }
    return paths;
  }

  // Returns a null Json when the command fails, with the failure already recorded under the
  // command's name.
  Json ok(const std::string& name, const Json& args) {
    const Reply reply = commands.call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }

  // The reply carries the PNG as an array of byte values. They go through a file because
  // load_image takes a path; each call overwrites the same one.
  RgbaImage png_of(const Json& frame) {
    const auto bytes = frame["png"].get<std::vector<uint8_t>>();
    const std::string path = dir.file("frame.png");
    EXPECT_TRUE(write_file_atomic(path, bytes.data(), bytes.size()).ok());
    return *load_image(path);
  }

  testing::TempDir dir;
  testing::CommandRunner commands;
};

TEST_F(SetCommands, EveryFrameComesAtTheSetSizeAndADisagreeingFrameSaysWhatItsOwnGridFound) {
  const Json set = ok("clean_set_command", {{"inputPaths", write_frames()}, {"anchor", "bottom-centre"}});
  ASSERT_TRUE(set.is_object());
  // The 8 px frame must not pull the shared cell away from the 5 px of the other three.
  EXPECT_NEAR(set["cellWidth"].get<double>(), 5.0, 0.05);
  ASSERT_EQ(set["frames"].size(), 4u);
  for (size_t f = 0; f < 4; ++f) {
    const Json& frame = set["frames"][f];
    const RgbaImage image = png_of(frame);
    EXPECT_EQ(image.width, set["width"].get<uint32_t>()) << "frame " << f;
    EXPECT_EQ(image.height, set["height"].get<uint32_t>()) << "frame " << f;
    EXPECT_EQ(frame["disagrees"].get<bool>(), f == 2) << "frame " << f;
    ASSERT_TRUE(frame["own"].is_object());
    EXPECT_TRUE(frame["own"]["isUpscaled"].get<bool>()) << "frame " << f;
    EXPECT_NEAR(frame["own"]["cellWidth"].get<double>(), f == 2 ? 8.0 : 5.0, 0.1) << "frame " << f;
  }
}

TEST_F(SetCommands, SavingWritesTheFormatOfTheExtensionAndRefusesOthers) {
  const auto frames = write_frames();
  const std::string gif = dir.file("poses.gif");
  const Json saved = ok("save_set_command", {{"inputPaths", frames}, {"outputPath", gif}});
  const auto animation = load_animation(gif);
  ASSERT_TRUE(animation.ok()) << animation.error().display();
  EXPECT_EQ(animation.value().frames.size(), 4u);
  EXPECT_EQ(animation.value().width, saved["width"].get<uint32_t>());
  EXPECT_FALSE(saved["frames"][0].contains("png")) << "a save answers with the record alone";

  // A refusal must name the extensions that are accepted and leave no file behind.
  const Reply refused =
      commands.call("save_set_command", {{"inputPaths", frames}, {"outputPath", dir.file("poses.jpg")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find(".gif, .webp"), std::string::npos) << refused.text;
  EXPECT_FALSE(path_exists(dir.file("poses.jpg")));
}

// The set view's hand cell and "Slice sheet": a cell typed in replaces the
// one found, nonsense is refused, and one sheet comes back as its sprites.
TEST_F(SetCommands, AHandCellIsUsedAndASheetIsSliced) {
  const auto frames = write_frames();
  // Twice the cell found, so about half as many cells fit across the same frames; the narrower
  // width shows that the typed cell was used for sampling, not merely reported.
  const Json by_hand =
      ok("clean_set_command", {{"inputPaths", frames}, {"cellWidth", 10}, {"cellHeight", 10}});
  EXPECT_FLOAT_EQ(by_hand["cellWidth"].get<float>(), 10.0f);
  const Json found = ok("clean_set_command", {{"inputPaths", frames}});
  EXPECT_LT(by_hand["width"].get<uint32_t>(), found["width"].get<uint32_t>());
  // A cell of zero width, and a width without its height: both must be refused.
  for (const Json& bad : {Json{{"cellWidth", 0}, {"cellHeight", 4}}, Json{{"cellWidth", 4}}}) {
    Json args = bad;
    args["inputPaths"] = frames;
    EXPECT_FALSE(commands.call("clean_set_command", args).ok) << bad.dump();
  }

  // Three opaque 20 px squares, at x 5 to 24, 35 to 54 and 65 to 84, with 10 transparent columns
  // between neighbours, so the automatic slicing has clear gaps and must return three frames.
  RgbaImage sheet = RgbaImage::blank(90, 30);
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t y = 5; y < 25; ++y)
      for (uint32_t x = 5 + 30 * s; x < 25 + 30 * s; ++x)
        sheet.pixel(x, y)[0] = 200, sheet.pixel(x, y)[3] = 255;
  const std::string path = dir.file("sheet.png");
  ASSERT_TRUE(write_image(sheet, path).ok());
  const Json sliced = ok("clean_set_command", {{"inputPaths", {path}}, {"slice", "auto"}});
  EXPECT_EQ(sliced["frames"].size(), 3u);
}

}  // namespace
}  // namespace kelvo
