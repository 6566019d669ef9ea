// The editor's own commands: the grid step 1 proposes, its preview of a grid
// given by hand, and "Restore original".
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "image/composite.h"
#include "support/commands.h"
#include "support/pixel_art.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class EditorCommands : public ::testing::Test {
 protected:
  Reply call(const std::string& name, const Json& args) { return commands.call(name, args); }
  Json ok(const std::string& name, const Json& args) {
    const Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }
  // A 32 × 32 sprite drawn with 5.5 px cells.
  std::string fractional_file(const std::string& path) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 30;
    recipe.seed = 5;
    EXPECT_TRUE(write_image(testing::enlarge_by_cell(testing::make_native_sprite(recipe), 5.5), path).ok());
    return path;
  }
  RgbaImage png_of(const Json& reply) {
    const auto bytes = reply["png"].get<std::vector<uint8_t>>();
    const std::string path = dir.file("reply.png");
    EXPECT_TRUE(write_file_atomic(path, bytes.data(), bytes.size()).ok());
    return *load_image(path);
  }

  testing::TempDir dir;
  testing::CommandRunner commands;
};

// Generators draw fake transparency: squares of two greys, here two cells
// wide. On the image as it is, the squares are the strongest grid; asked with
// the backdrop settings the editor opens with, step 1 proposes the sprite's
// own cells, as the chain that previews and saves it finds them.
TEST_F(EditorCommands, StepOneProposesTheGridOfTheSpritePastItsBackdrop) {
  testing::ArtSpec recipe;
  recipe.native_w = 20, recipe.native_h = 18, recipe.scale = 6, recipe.phase_x = 3, recipe.phase_y = 1;
  recipe.soft_edges = true, recipe.seed = 13;
  const RgbaImage sprite = testing::make_enlarged_art(recipe);
  RgbaImage image = RgbaImage::uninitialized(sprite.width, sprite.height);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t grey = (x / 12 + y / 12) % 2 ? 204 : 255;
      uint8_t* p = image.pixel(x, y);
      p[0] = p[1] = p[2] = grey, p[3] = 255;
    }
  composite_over(image, sprite, 0, 0);
  const std::string input = dir.file("checkered.png");
  ASSERT_TRUE(write_image(image, input).ok());

  const Json past = ok("detect_native_grid_command",
                       {{"inputPath", input}, {"backdropSettings", {{"min_piece_cells", 2}}}});
  EXPECT_EQ(past["cell_width"], 6.0);
  EXPECT_EQ(past["cell_height"], 6.0);
  EXPECT_EQ(past["image_width"], image.width);
  // Switched off (null), the image is read as it is.
  const Json as_is = ok("detect_native_grid_command", {{"inputPath", input}, {"backdropSettings", nullptr}});
  EXPECT_EQ(as_is, ok("detect_native_grid_command", {{"inputPath", input}}));
}

TEST_F(EditorCommands, AHandGivenGridPreviewsThroughTheSamplingOfDownscaleGrid) {
  const std::string input = fractional_file(dir.file("hero.png"));
  const Json found = ok("detect_native_grid_command", {{"inputPath", input}});
  EXPECT_EQ(found["source"], "grid_finder");
  EXPECT_EQ(found["native_width"], 32);
  EXPECT_EQ(found["image_width"], 176);

  ok("downscale_grid_command", {{"inputPath", input}, {"outputPath", dir.file("native.png")}});
  const RgbaImage written = *load_image(dir.file("native.png"));
  const Json args = {{"inputPath", input},
                     {"cellWidth", found["cell_width"]},
                     {"cellHeight", found["cell_height"]},
                     {"offsetX", found["offset_x"]},
                     {"offsetY", found["offset_y"]}};
  const Json preview = ok("preview_grid_command", args);
  EXPECT_TRUE(same_pixels(png_of(preview), written));
  EXPECT_EQ(preview["width"], written.width);
  EXPECT_EQ(preview["grid"]["native_width"], 32);

  // Without offsets they are fitted to the cell; a new cell changes the size.
  Json fitted = ok("preview_grid_command", {{"inputPath", input}, {"cellWidth", 11}, {"cellHeight", 11}});
  EXPECT_EQ(fitted["grid"]["cell_width"], 11.0);
  EXPECT_LE(fitted["width"].get<int>(), 16);
  EXPECT_GE(fitted["width"].get<int>(), 15);

  for (const Json& bad :
       {Json{{"cellWidth", 0.5}, {"cellHeight", 5.5}}, Json{{"cellWidth", 5.5}, {"cellHeight", 5000}},
        Json{{"cellWidth", 5.5}, {"cellHeight", 5.5}, {"offsetX", 1}}}) {
    Json with_input = bad;
    with_input["inputPath"] = input;
    const Reply reply = call("preview_grid_command", with_input);
    EXPECT_FALSE(reply.ok) << bad.dump();
    EXPECT_NE(reply.text.find("Invalid parameter"), std::string::npos) << reply.text;
  }
}

TEST_F(EditorCommands, RestoreOriginalPutsTheRecordedBytesBackAsAVersion) {
  const std::string ws = dir.file("ws");
  fs::create_directories(ws + "/sub");
  const std::string image = fractional_file(ws + "/sub/hero.png");
  const auto original = testing::read_bytes(image);
  const Json where = {{"workspacePath", ws}, {"relativePath", "sub/hero.png"}};
  ok("init_workspace_command", {{"workspacePath", ws}});
  EXPECT_EQ(ok("original_backup_command", where)["available"], false);

  // The save: back up, name the original, then overwrite.
  const Json backup = ok("backup_original_command", where);
  Json record = where;
  record["backupName"] = backup;
  ok("record_original_command", record);
  testing::write_text(image, "edited bytes");
  EXPECT_EQ(ok("original_backup_command", where)["available"], true);
  // A later save names its own backup: the first original stays.
  const Json second = ok("backup_original_command", where);
  record["backupName"] = second;
  ok("record_original_command", record);

  ok("restore_original_command", where);
  EXPECT_EQ(testing::read_bytes(image), original);
  const Json saved = Json::parse(testing::read_text(ws + "/.kelvo/state.json"));
  const Json& versions = saved["sources"]["sub/hero.png"]["versions"];
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1]["version_type"], "original");
  EXPECT_EQ(versions[1]["parent"], "v1");
  EXPECT_EQ(versions[1]["cache_path"], backup);
  EXPECT_EQ(saved["sources"]["sub/hero.png"]["current_version"], versions[1]["id"]);
  // What the restore replaced is in the cache as well.
  bool edited_kept = false;
  for (const auto& e : fs::directory_iterator(ws + "/.kelvo/cache"))
    edited_kept = edited_kept || testing::read_text(e.path().string()) == "edited bytes";
  EXPECT_TRUE(edited_kept);
}

TEST_F(EditorCommands, RestoreOriginalRefusesWhatIsNotTheRecordedOriginalOfAFileInside) {
  const std::string ws = dir.file("ws");
  fs::create_directories(ws);
  const std::string image = fractional_file(ws + "/hero.png");
  testing::write_text(dir.file("outside.png"), "outside");
  ok("init_workspace_command", {{"workspacePath", ws}});

  // Outside the workspace, or into its own folder: refused before anything is read.
  for (const char* relative : {"../outside.png", ".kelvo/state.json", ""}) {
    const Reply reply = call("restore_original_command", {{"workspacePath", ws}, {"relativePath", relative}});
    EXPECT_FALSE(reply.ok) << relative;
  }
  EXPECT_EQ(testing::read_text(dir.file("outside.png")), "outside");

  // A backup of other content is never named the original, and a file saved
  // before its original was named has none to restore.
  const Json where = {{"workspacePath", ws}, {"relativePath", "hero.png"}};
  testing::write_text(ws + "/.kelvo/cache/0000000000000000_original.png", "not the original");
  Json record = where;
  record["backupName"] = "0000000000000000_original.png";
  ok("record_original_command", record);
  EXPECT_EQ(ok("original_backup_command", where)["available"], false);
  const Reply refused = call("restore_original_command", where);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("No original"), std::string::npos) << refused.text;
  EXPECT_TRUE(fs::exists(image));
}

// Naming and restoring the original rewrite state.json and the image: while a
// bulk run or revert holds the workspace they are refused and change nothing,
// and they go through once it is released.
TEST_F(EditorCommands, RecordAndRestoreOriginalWaitForNoOneWhileTheWorkspaceIsHeld) {
  const std::string ws = dir.file("ws");
  fs::create_directories(ws);
  const std::string image = fractional_file(ws + "/hero.png");
  const Json where = {{"workspacePath", ws}, {"relativePath", "hero.png"}};
  ok("init_workspace_command", {{"workspacePath", ws}});
  const auto original = testing::read_bytes(image);
  Json record = where;
  record["backupName"] = ok("backup_original_command", where);
  {
    auto held = WorkspaceLock::acquire(ws, WorkspaceLock::Use::Exclusive);
    ASSERT_TRUE(held.ok());
    const std::string state = testing::read_text(ws + "/.kelvo/state.json");
    const Reply refused = call("record_original_command", record);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(kWorkspaceBusy), std::string::npos) << refused.text;
    EXPECT_EQ(testing::read_text(ws + "/.kelvo/state.json"), state);
  }
  ok("record_original_command", record);
  testing::write_text(image, "edited bytes");
  {
    auto held = WorkspaceLock::acquire(ws, WorkspaceLock::Use::Exclusive);
    ASSERT_TRUE(held.ok());
    const std::string state = testing::read_text(ws + "/.kelvo/state.json");
    const Reply refused = call("restore_original_command", where);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find(kWorkspaceBusy), std::string::npos) << refused.text;
    EXPECT_EQ(testing::read_text(image), "edited bytes");
    EXPECT_EQ(testing::read_text(ws + "/.kelvo/state.json"), state);
  }
  ok("restore_original_command", where);
  EXPECT_EQ(testing::read_bytes(image), original);
}

}  // namespace
}  // namespace kelvo
