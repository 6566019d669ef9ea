/*
 * Runs the two grid commands through a real Dispatcher on files in a temporary folder. The fixture
 * draws a sprite, enlarges it by a known factor and saves it, so the JSON reply and the written
 * picture can be compared with the known artwork. The other inputs are a picture that was never
 * enlarged, a path with no file, a call lacking an argument and an output name with an unknown
 * extension.
 */
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "app/dispatcher.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

class GridCommands : public ::testing::Test {
 protected:
  // Turns the callback reply into a return value. The lambda holds the local promise by reference,
  // which works because get() waits for the reply before the function returns; a command that
  // never replied would hang the test here.
  Reply call(const std::string& name, const Json& args) {
    std::promise<Reply> promise;
    dispatcher.dispatch(name, args, {}, [&](Reply r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }

  // A 16 × 16 sprite enlarged by 5 at a crop phase, written as PNG.
  std::string enlarged_file(testing::EnlargedCase& art) {
    // All seeds are fixed, so every call draws the same picture. The case goes back through `art`
    // because tests need its crop offset and native size, which they read from there instead of
    // assuming 16.
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 16;
    recipe.seed = 7;
    std::mt19937_64 rng(7);
    const testing::Damage damage = testing::random_damage(testing::Family::Backdrop, 5, 5, rng);
    art = testing::enlarge(testing::make_native_sprite(recipe), 5, 5, damage, 7);
    const std::string path = dir.file("hero_x5.png");
    // EXPECT and not ASSERT: a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(write_image(art.image, path).ok());
    return path;
  }

  // Members are built in this order and destroyed in reverse. The dispatcher is made from the
  // table, state and sink, so it has to stay last.
  testing::TempDir dir;
  AppState state;
  NullSink sink;
  CommandTable table = build_command_table();
  Dispatcher dispatcher{table, state, sink};
};

TEST_F(GridCommands, DetectGridReturnsTheRecordWithItsKeysInOrder) {
  testing::EnlargedCase art;
  const std::string path = enlarged_file(art);
  const Reply reply = call("detect_grid_command", {{"inputPath", path}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json result = Json::parse(reply.text);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so an object type that sorted its keys would fail
  // here.
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cell_width", "cell_height", "offset_x", "offset_y",
                                            "native_width", "native_height", "confidence", "is_upscaled"}));
  EXPECT_EQ(result["cell_width"], 5.0);
  EXPECT_EQ(result["cell_height"], 5.0);
  EXPECT_EQ(result["offset_x"], art.offset_x);
  EXPECT_EQ(result["native_width"], art.native.width);
  EXPECT_EQ(result["native_height"], art.native.height);
  EXPECT_TRUE(result["is_upscaled"].get<bool>());
  // Comparing JSON numbers ignores whether they are integers or floats, so the equality checks
  // above would also accept a float; this one does not.
  EXPECT_TRUE(result["native_width"].is_number_unsigned());
}

TEST_F(GridCommands, DownscaleGridWritesTheNativeImageAndReturnsTheSameRecord) {
  testing::EnlargedCase art;
  const std::string path = enlarged_file(art);
  const std::string out = dir.file("new/folder/hero.png");
  const Reply reply = call("downscale_grid_command", {{"inputPath", path}, {"outputPath", out}});
  ASSERT_TRUE(reply.ok) << reply.text;
  // Compares the whole reply text, so key order and number formatting must agree as well as the
  // values.
  EXPECT_EQ(reply.text, call("detect_grid_command", {{"inputPath", path}}).text);
  auto written = load_image(out);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(testing::same_art(*written, art.native));
}

TEST_F(GridCommands, AnImageThatIsNotEnlargedIsWrittenUnchanged) {
  const RgbaImage photo = testing::make_photo_like(90, 70, 3);
  const std::string path = dir.file("photo.png");
  ASSERT_TRUE(write_image(photo, path).ok());
  const Reply reply =
      call("downscale_grid_command", {{"inputPath", path}, {"outputPath", dir.file("out.png")}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json result = Json::parse(reply.text);
  // A cell of 1.0 with offset 0.0 is how the record says "not enlarged"; the native size is then
  // the full 90 by 70, and the command still succeeds and writes its output.
  EXPECT_EQ(result["cell_width"], 1.0);
  EXPECT_EQ(result["offset_x"], 0.0);
  EXPECT_EQ(result["native_width"], 90);
  EXPECT_EQ(result["native_height"], 70);
  EXPECT_FALSE(result["is_upscaled"].get<bool>());
  auto written = load_image(dir.file("out.png"));
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(same_pixels(*written, photo));
}

TEST_F(GridCommands, FailuresArriveAsTheEngineReportsThem) {
  const std::string missing = dir.file("missing.png");
  Reply reply = call("detect_grid_command", {{"inputPath", missing}});
  EXPECT_FALSE(reply.ok);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the reason after the path open.
  EXPECT_EQ(reply.text.rfind("Processing error: Failed to load " + missing + ": ", 0), 0u) << reply.text;

  reply = call("downscale_grid_command", {{"inputPath", missing}, {"outputPath", dir.file("o.png")}});
  EXPECT_EQ(reply.text.rfind("Processing error: Failed to load ", 0), 0u) << reply.text;
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.png")));

  // The input file is missing too, yet the error names outputPath: arguments are decoded before
  // the file is read.
  reply = call("downscale_grid_command", {{"inputPath", missing}});
  EXPECT_EQ(reply.text,
            "invalid args `outputPath` for command `downscale_grid_command`: command "
            "downscale_grid_command missing required key outputPath");

  testing::EnlargedCase art;
  const std::string path = enlarged_file(art);
  // The input loads this time, so the failure concerns the output name and carries the "Image
  // error" prefix instead of "Processing error".
  reply = call("downscale_grid_command", {{"inputPath", path}, {"outputPath", dir.file("hero.unknown")}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text.rfind("Image error: ", 0), 0u) << reply.text;
}

}  // namespace
}  // namespace kelvo
