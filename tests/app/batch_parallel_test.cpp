// Bulk runs on several workers against the same run file after file.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "codec/image_io.h"
#include "support/pixel_art.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Records each event as one line, the name, a space and the payload, in order of arrival. The
// mutex lets several threads emit; the tests read the lines without it, once the run has returned.
class EventLog : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(name) + " " + payload);
    // Runs with the mutex still held, so the callback must not emit to this log.
    if (on_event) on_event(lines.back());
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_event;
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Maps each regular file, hidden folders included, to its bytes. Keys are relative to the folder,
// so snapshots of workspaces in different places can be compared.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      files[fs::relative(e.path(), folder).string()] = testing::read_bytes(e.path().string());
  return files;
}

// A workspace of enlarged sprites of several sizes, one file that is no image.
std::vector<std::string> make_workspace(const std::string& ws, int count) {
  EXPECT_TRUE(WorkspaceManager::open(ws)->init().ok());
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = 8 + 6 * (i % 4);  // uneven sizes: workers finish out of order
    recipe.scale = 3 + i % 3;
    // A different seed for each image; i = 5 gives native size 14, scale 5 and seed 6.
    recipe.seed = static_cast<uint64_t>(i + 1);
    recipe.soft_edges = true;
    paths.push_back(ws + "/img" + std::to_string(i) + ".png");
    EXPECT_TRUE(write_image(testing::make_enlarged_art(recipe), paths.back()).ok());
  }
  testing::write_text(ws + "/broken.png", "no image");
  // Puts the broken file third, among the good ones, so a failure falls in the middle of a run.
  // This needs a count of at least 2.
  paths.insert(paths.begin() + 2, ws + "/broken.png");
  return paths;
}

// Turns on downscaling, alpha, merge and outline together, so a comparison of runs covers them
// all.
BatchRequest every_step(std::vector<std::string> paths, const std::string& ws) {
  BatchRequest r;
  r.paths = std::move(paths);
  r.workspace = ws;
  r.downscale = true;
  r.settings.alpha = AlphaSettings{200, 200, 255};
  r.settings.merge = MergeSettings{3.0f};
  r.settings.outline = OutlineSettings{{17, 6, 2, 255}, Connectivity::Four, 1, 0};
  return r;
}

TEST(ParallelBulkRun, GivesTheFilesManifestAndEventsOfTheRunFileAfterFile) {
  TempDir dir;
  std::map<unsigned, std::map<std::string, std::vector<uint8_t>>> files;
  std::map<unsigned, std::vector<std::string>> events;
  // One worker gives the reference, three give the result under test, each in a fresh workspace
  // with the same images.
  for (unsigned jobs : {1u, 3u}) {
    const std::string ws = dir.file("ws" + std::to_string(jobs));
    fs::create_directories(ws);
    std::vector<std::string> paths = make_workspace(ws, 9);
    // Listed twice: the second pass works on the first pass's result and backs that up.
    paths.push_back(paths[0]);
    std::atomic<bool> cancel{false};
    EventLog log;
    ASSERT_TRUE(run_batch_parallel(every_step(paths, ws), jobs, cancel, log).ok());
    // The files, with the workspace's own path taken out of the manifest and state.
    files[jobs] = snapshot(ws);
    for (const char* text_file : {".kelvo/cache/batch_manifest.json", ".kelvo/state.json"}) {
      // The two workspaces end in ws1 and ws3, so paths inside these texts would differ even when
      // the runs agree. The rewritten text replaces the raw bytes in the snapshot.
      const std::string text = replace_all(testing::read_text(ws + "/" + text_file), ws, "WS");
      files[jobs][text_file] = std::vector<uint8_t>(text.begin(), text.end());
    }
    for (auto& line : log.lines) events[jobs].push_back(replace_all(line, ws, "WS"));
  }
  // The loop below walks only the first run's files, so an extra file from the second would go
  // unnoticed without this size check.
  ASSERT_EQ(files[1].size(), files[3].size());
  for (const auto& [name, bytes] : files[1]) EXPECT_TRUE(files[3][name] == bytes) << name;
  EXPECT_EQ(events[1], events[3]);
  // 9 images, the broken file and the repeated one make 11 listed files with two events each, plus
  // the summary: 23.
  ASSERT_EQ(events[3].size(), 2 * 11 + 1u);
  EXPECT_EQ(events[3].back(), R"(batch-complete {"processed":10,"failed":1,"cancelled":false})");
  const Json manifest = Json::parse(std::string(files[3][".kelvo/cache/batch_manifest.json"].begin(),
                                                files[3][".kelvo/cache/batch_manifest.json"].end()));
  // 11 listed files less the repeat leave 10 entries, so the broken file has one as well.
  EXPECT_EQ(manifest.size(), 10u);  // img0 listed twice keeps one entry: its second backup
}

TEST(ParallelBulkRun, CancelLetsTheFilesInProgressFinishAndStopsAtAPrefix) {
  TempDir dir;
  const std::string ws = dir.path().string();
  const std::vector<std::string> paths = make_workspace(ws, 15);
  const auto before = snapshot(ws);
  std::atomic<bool> cancel{false};
  EventLog log;
  log.on_event = [&](const std::string& line) {
    // The first finished file requests the cancel, while other workers may still be busy. How many
    // files complete therefore varies, and the checks below work from the count found in the log.
    if (line.find("\"done\"") != std::string::npos) cancel.store(true);
  };
  ASSERT_TRUE(run_batch_parallel(every_step(paths, ws), 3, cancel, log).ok());

  // Files 0..k-1 reported in order, then "cancelled" for file k, then the summary.
  size_t k = 0;
  for (; 2 * k + 1 < log.lines.size() && log.lines[2 * k].find("\"processing\"") != std::string::npos; ++k) {
    // The comma after the number keeps index 1 from matching 10 to 15.
    EXPECT_NE(log.lines[2 * k].find("\"index\":" + std::to_string(k) + ","), std::string::npos);
    EXPECT_NE(log.lines[2 * k + 1].find("\"index\":" + std::to_string(k) + ","), std::string::npos);
  }
  ASSERT_GE(k, 1u);
  ASSERT_LT(k, paths.size());
  // Two lines for each of the k files, then the cancelled line and the summary; with k = 4 that is
  // 10.
  ASSERT_EQ(log.lines.size(), 2 * k + 2);
  EXPECT_NE(log.lines[2 * k].find("\"status\":\"cancelled\""), std::string::npos) << log.lines[2 * k];
  EXPECT_NE(log.lines.back().find("\"cancelled\":true"), std::string::npos);

  const Json manifest = Json::parse(testing::read_text(batch_manifest_path(ws)));
  EXPECT_EQ(manifest.size(), k);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Checks both directions: files before k have an entry, even the broken one, and files from k
    // on have none.
    EXPECT_EQ(manifest.contains(paths[i]), i < k) << i;
    if (i >= k) {
      const std::string name = fs::path(paths[i]).filename().string();
      // The images lie directly in the workspace, so the bare file name is also the snapshot key.
      // Files from k on must still hold the bytes they had before the run.
      EXPECT_EQ(testing::read_bytes(paths[i]), before.at(name)) << name;
    }
  }
}

}  // namespace
}  // namespace kelvo
