// kelvo-cli's --grid and --cell, run as the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "cli/run_cli.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "json/json.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::CliResult;
using testing::kelvo_cli;

// Runs the real binary on one generated sprite whose cell size is known, and checks what it
// reports and writes against the native image that the sprite was enlarged from. Each test calls
// write_art() first: it saves the enlarged picture for the command to read and fills `art`, whose
// `native` member is the expected answer. Until that call `art` holds nothing to compare with. The
// temporary folder serves for input, outputs and the program runs.
class CliGrid : public ::testing::Test {
 protected:
  // A sprite enlarged by 4.5 across and 3 down on a flat backdrop: the fixed
  // rule cannot express it, the grid finder can.
  std::string write_art() {
    // Fixed seeds keep the sprite and its damage the same on each run, so a failure can be
    // repeated.
    testing::ArtSpec recipe;
    recipe.native_w = 18, recipe.native_h = 14, recipe.seed = 3;
    std::mt19937_64 rng(3);
    const testing::Damage damage = testing::random_damage(testing::Family::Backdrop, 4.5, 3, rng);
    // The factors 4.5 and 3 must match those given to random_damage, and the tests repeat them in
    // their expected values and --cell arguments, so change them together.
    art = testing::enlarge(testing::make_native_sprite(recipe), 4.5, 3, damage, 3);
    const std::string path = dir.file("art.png");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper returns a
    // string.
    EXPECT_TRUE(write_image(art.image, path).ok());
    return path;
  }

  testing::TempDir dir;
  testing::EnlargedCase art;
};

TEST_F(CliGrid, DetectReportsTheGridAsTextAndAsTheCommandsRecord) {
  const std::string path = write_art();
  CliResult r = kelvo_cli({"detect", "--grid", path}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 is a prefix test. Only "4." is fixed, since the measured width may come
  // out slightly off 4.5.
  EXPECT_EQ(r.out.rfind(path + ": cell 4.", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("x3, offset "), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("native " + std::to_string(art.native.width) + "x" + std::to_string(art.native.height)),
      std::string::npos)
      << r.out;

  r = kelvo_cli({"detect", "--grid", "--json", path}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json line = Json::parse(r.out);
  EXPECT_EQ(line["path"], path);
  // Half a percent of 4.5 is 0.0225, so widths from 4.4775 to 4.5225 pass, while the whole-number
  // height must be exact.
  EXPECT_NEAR(line["cell_width"].get<double>(), 4.5, 0.005 * 4.5);
  EXPECT_EQ(line["cell_height"], 3.0);
  EXPECT_EQ(line["native_width"], art.native.width);
  EXPECT_TRUE(line["is_upscaled"].get<bool>());
}

TEST_F(CliGrid, DownscaleAndCleanWriteTheNativeImage) {
  const std::string path = write_art();
  CliResult r = kelvo_cli({"downscale", "--grid", path, "-o", dir.file("down.png")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto down = load_image(dir.file("down.png"));
  ASSERT_TRUE(down.ok());
  EXPECT_TRUE(testing::same_art(*down, art.native));

  // The chain with nothing after the downscale step changes nothing else.
  r = kelvo_cli({"clean", "--grid", "--no-background", "--no-alpha", "--no-merge", "--no-outline", path, "-o",
                 dir.file("clean.png")},
                dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto clean = load_image(dir.file("clean.png"));
  ASSERT_TRUE(clean.ok());
  EXPECT_TRUE(testing::same_art(*clean, art.native));
}

TEST_F(CliGrid, CellByHandOverridesTheFinder) {
  const std::string path = write_art();
  // Twice the true cell across: half as many columns, same rows.
  CliResult r = kelvo_cli({"downscale", "--cell", "9x3", path, "-o", dir.file("coarse.png")}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  auto coarse = load_image(dir.file("coarse.png"));
  ASSERT_TRUE(coarse.ok());
  EXPECT_EQ(coarse->height, art.native.height);
  // For 18 native columns the bound is 18 / 2 + 1 = 10; the extra one leaves room for a partial
  // column at an edge.
  EXPECT_LE(coarse->width, art.native.width / 2 + 1);

  r = kelvo_cli({"detect", "--cell", "4.5x3", "--json", path}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["native_height"], art.native.height);
}

TEST_F(CliGrid, BadCellsAndConflictingOptionsAreUsageErrors) {
  const std::string path = write_art();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"detect", "--cell", "0", path},
        {"detect", "--cell", "4x", path},
        {"downscale", "--cell", "abc", path, "-o", dir.file("x.png")},
        {"downscale", "--grid", "--size", "8x8", path, "-o", dir.file("y.png")},
        {"clean", "--cell", "4", "--size", "8x8", path, "-o", dir.file("z.png")}}) {
    const CliResult r = kelvo_cli(args, dir);
    // Each argument list has at least four entries, so indexing the first three is in range.
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << " " << args[2] << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("y.png")));
}

}  // namespace
}  // namespace kelvo
