// Bulk runs through the real kelvo-cli, killed with SIGKILL at random moments
// (seeded): every file must then hold either its original bytes or a
// complete image, the state and the manifest must read, and a revert must
// bring back every original byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "cli/run_cli.h"
#include "codec/image_io.h"
#include "json/json.h"
#include "support/pixel_art.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::read_bytes;
using testing::TempDir;

std::vector<std::string> invoke_args(const std::string& data_dir, const std::string& command,
                                     const Json& args) {
  return {"invoke", "--data-dir", data_dir, command, dump_compact(args)};
}

// Runs a command to its end and returns its last output line ({"ok":...} or {"error":...}).
Json invoke(const std::string& data_dir, const std::string& command, const Json& args) {
  const TempDir scratch;
  const std::vector<Json> lines =
      testing::kelvo_cli(invoke_args(data_dir, command, args), scratch).json_lines();
  return lines.empty() ? Json() : lines.back();
}

class KilledBulkRun : public ::testing::Test {
 protected:
  // Small enlarged sprites in PNG and BMP, plus one file that is no image.
  void make_originals(int count, uint32_t native) {
    for (int i = 0; i < count; ++i) {
      testing::ArtSpec recipe;
      recipe.native_w = recipe.native_h = native + static_cast<uint32_t>(i % 4);
      recipe.scale = 2 + static_cast<uint32_t>(i % 4);
      recipe.seed = static_cast<uint64_t>(i + 1);
      recipe.soft_edges = i % 2 == 0;
      recipe.noise = 2;
      const std::string name = "img" + std::to_string(i) + (i % 5 == 4 ? ".bmp" : ".png");
      ASSERT_TRUE(write_image(testing::make_enlarged_art(recipe), ws + "/" + name).ok());
      originals[ws + "/" + name] = read_bytes(ws + "/" + name);
    }
    testing::write_text(ws + "/notes.png", "not an image");
    originals[ws + "/notes.png"] = read_bytes(ws + "/notes.png");
  }
  Json run_args() const {
    Json paths = Json::array();
    for (const auto& [path, bytes] : originals) paths.push_back(path);
    return {{"paths", paths},
            {"workspacePath", ws},
            {"downscaleEnabled", true},
            {"alphaSettings", {{"low_cutoff", 100}, {"high_min", 100}, {"high_max", 255}}},
            {"mergeSettings", {{"threshold", 4.0}}},
            {"outlineSettings",
             {{"color", {17, 6, 2, 255}},
              {"connectivity", "eight"},
              {"thickness", 1},
              {"edge_transparent_cutoff", 0}}}};
  }
  void reset_workspace() {
    for (const auto& [path, bytes] : originals) testing::write_bytes(path, bytes);
    fs::remove_all(ws + "/.kelvo");
    for (const auto& e : fs::directory_iterator(ws))
      if (e.path().filename().string().ends_with(".tmp")) fs::remove(e.path());
    ASSERT_EQ(dump_compact(invoke(data, "init_workspace_command", {{"workspacePath", ws}})),
              R"({"ok":null})");
  }
  // What a killed run may leave: each file whole (original or a complete
  // image), the state readable, and every changed file covered by the
  // manifest with a backup that holds its original bytes.
  void check_consistent(const std::string& when) {
    SCOPED_TRACE(when);
    auto manager = WorkspaceManager::open(ws);
    EXPECT_TRUE(manager.ok()) << manager.error().display();
    std::optional<std::map<std::string, std::string>> manifest;
    if (has_batch_manifest(ws)) {  // the journal of a killed run, or the manifest of a whole one
      auto read = read_batch_manifest(ws);
      ASSERT_TRUE(read.ok()) << read.error().display();
      manifest = *read;
    }
    for (const auto& [path, original] : originals) {
      const Bytes now = read_bytes(path);
      if (now == original) continue;
      EXPECT_TRUE(load_image(path).ok()) << path << " is neither its original nor a complete image";
      ASSERT_TRUE(manifest && manifest->contains(path))
          << path << " was overwritten but is not in the manifest";
      EXPECT_EQ(read_bytes(cache_dir(ws) + "/" + manifest->at(path)), original) << path;
    }
  }
  void revert_and_check(const std::string& when) {
    SCOPED_TRACE(when);
    if (has_batch_manifest(ws)) {
      const Json reverted = invoke(data, "batch_revert_command", {{"workspacePath", ws}});
      ASSERT_TRUE(reverted.contains("ok")) << dump_compact(reverted);
      EXPECT_EQ(reverted["ok"]["failed"], 0) << dump_compact(reverted);
    }
    for (const auto& [path, original] : originals) EXPECT_EQ(read_bytes(path), original) << path;
  }

  TempDir dir;
  std::string ws = dir.file("ws"), data = dir.file("data");
  std::map<std::string, Bytes> originals;
};

TEST_F(KilledBulkRun, EveryFileIsWholeAndEveryOriginalComesBack) {
  fs::create_directories(ws);
  make_originals(24, 12);

  // An undisturbed run first, to learn how long a run takes.
  reset_workspace();
  const auto start = std::chrono::steady_clock::now();
  const Json done = invoke(data, "batch_process_command", run_args());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(dump_compact(done), R"({"ok":null})");
  check_consistent("after a complete run");
  revert_and_check("after a complete run");

  const int64_t span_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  for (uint32_t seed : {11u, 23u, 37u, 41u, 59u, 67u, 73u, 89u}) {
    reset_workspace();
    std::mt19937 random(seed);
    const int64_t delay_us = std::uniform_int_distribution<int64_t>(0, span_us)(random);
    testing::CliProcess run(invoke_args(data, "batch_process_command", run_args()),
                            testing::CliRead::Nothing);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    run.signal(SIGKILL);
    run.wait();
    const std::string when =
        "killed after " + std::to_string(delay_us) + " us (seed " + std::to_string(seed) + ")";
    check_consistent(when);
    revert_and_check(when);
  }
}

TEST_F(KilledBulkRun, ThousandSmallFilesRevertByteForByte) {
  fs::create_directories(ws);
  make_originals(1000, 4);
  reset_workspace();
  ASSERT_EQ(dump_compact(invoke(data, "batch_process_command", run_args())), R"({"ok":null})");
  size_t changed = 0;
  for (const auto& [path, original] : originals) changed += read_bytes(path) != original;
  EXPECT_GT(changed, 900u);
  // Every file the run changed is reverted; the rest (notes.png, which is
  // no image) are counted as already original.
  const Json reverted = invoke(data, "batch_revert_command", {{"workspacePath", ws}});
  EXPECT_EQ(reverted["ok"]["reverted"], changed) << dump_compact(reverted).substr(0, 300);
  EXPECT_EQ(reverted["ok"]["already_original"], 1001 - changed) << dump_compact(reverted).substr(0, 300);
  for (const auto& [path, original] : originals) ASSERT_EQ(read_bytes(path), original) << path;
}

}  // namespace
}  // namespace kelvo
