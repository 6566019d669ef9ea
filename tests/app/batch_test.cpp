// Bulk runs driven in-process: what sits on disk while a run is under way,
// and a cancel that arrives right after the run was requested.
#include "app/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/batch_manifest.h"
#include "app/dispatcher.h"
#include "codec/image_io.h"
#include "enlarge.h"
#include "support/pixel_art.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

namespace kelvo {
namespace {

using testing::TempDir;

// Writes a few small enlarged sprites into `folder` and returns their paths.
std::vector<std::string> make_images(const std::string& folder, int count, uint32_t native = 8,
                                     uint32_t scale = 3) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    testing::ArtSpec recipe;
    recipe.native_w = recipe.native_h = native;
    recipe.scale = scale;
    recipe.seed = static_cast<uint64_t>(i + 1);
    paths.push_back(folder + "/img" + std::to_string(i) + ".png");
    EXPECT_TRUE(write_image(testing::make_enlarged_art(recipe), paths.back()).ok());
  }
  return paths;
}

// The manifest as it is on disk now, or null when there is none.
Json manifest_on_disk(const std::string& workspace) {
  if (!has_batch_manifest(workspace)) return Json();
  auto manifest = read_batch_manifest(workspace);
  return manifest.ok() ? write_json(*manifest) : Json();
}

// Checks, at every event, that the manifest on disk already covers each file
// the run may have overwritten: every file before the current one, and the
// current one from its "done" on.
class ManifestWatcher : public EventSink {
 public:
  explicit ManifestWatcher(std::string workspace) : workspace_(std::move(workspace)) {}
  void emit(std::string_view name, const std::string& payload_json) override {
    if (name != "batch-progress") return;
    const Json event = Json::parse(payload_json);
    const Json manifest = manifest_on_disk(workspace_);
    ASSERT_TRUE(manifest.is_object()) << "no manifest at " << payload_json;
    const size_t covered = event["index"].get<size_t>() + (event["status"] == "done" ? 1 : 0);
    EXPECT_GE(manifest.size(), covered) << payload_json;
    if (event["status"] == "done") {
      EXPECT_TRUE(manifest.contains(event["current_file"])) << payload_json;
    }
    ++events;
  }
  int events = 0;

 private:
  std::string workspace_;
};

TEST(BulkRun, ManifestOnDiskCoversEveryOverwrittenFileAtEveryStep) {
  TempDir dir;
  const std::string ws = dir.path().string();
  ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok());
  // A manifest of an earlier run is replaced as soon as the new run starts.
  testing::write_text(batch_manifest_path(ws), R"({"/elsewhere/old.png": "0000000000000000_original.png"})");
  BatchRequest request;
  request.paths = make_images(ws, 4);
  request.workspace = ws;
  request.settings.alpha = AlphaSettings{128, 128, 255};
  std::atomic<bool> cancel{false};
  ManifestWatcher watcher(ws);
  ASSERT_TRUE(run_batch(request, cancel, watcher).ok());
  EXPECT_EQ(watcher.events, 8);
  const Json manifest = manifest_on_disk(ws);
  EXPECT_EQ(manifest.size(), 4u);
  EXPECT_FALSE(manifest.contains("/elsewhere/old.png"));
}

// Records every event of a run, in order.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload_json) override {
    events.push_back({std::string(name), Json::parse(payload_json)});
  }
  std::vector<std::pair<std::string, Json>> events;
};

TEST(BulkRun, ReadOnlyFilesFailAndLinkedFilesAreWrittenThroughTheirLink) {
  TempDir dir;
  const std::string ws = dir.path().string();
  ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok());
  const std::vector<std::string> paths = make_images(ws, 3);
  ::chmod(paths[0].c_str(), 0444);
  ::chmod(paths[1].c_str(), 0640);
  const std::string link = ws + "/link.png";
  std::filesystem::create_symlink(paths[2], link);
  const auto locked = testing::read_bytes(paths[0]);
  const auto linked = testing::read_bytes(paths[2]);

  BatchRequest request;
  request.paths = {paths[0], paths[1], link};
  request.workspace = ws;
  request.downscale = true;
  std::atomic<bool> cancel{false};
  RecordingSink sink;
  ASSERT_TRUE(run_batch(request, cancel, sink).ok());

  ASSERT_EQ(sink.events.size(), 7u);
  EXPECT_EQ(sink.events[1].second["status"], "error");
  EXPECT_EQ(sink.events[1].second["error"], "Image error: " + paths[0] + ": Permission denied");
  EXPECT_EQ(dump_compact(sink.events[6].second), R"({"processed":2,"failed":1,"cancelled":false})");
  EXPECT_EQ(testing::read_bytes(paths[0]), locked);
  struct stat st {};
  ::stat(paths[1].c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(testing::read_bytes(paths[2]), linked);
}

// The plan's rules on one list: a file listed twice or reached through a
// link runs once, the PNG a JPEG's result goes to is not run on its own (even
// listed before the JPEG), and a second JPEG that would write the same PNG
// is refused.
TEST(BulkRun, EachRealFileRunsOnceAndNoTwoEntriesWriteOneFile) {
  TempDir dir;
  const std::string ws = dir.path().string();
  ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok());
  const std::vector<std::string> pngs = make_images(ws, 1);
  testing::ArtSpec recipe;
  recipe.native_w = recipe.native_h = 8;
  recipe.scale = 3;
  const std::string jpg = ws + "/a.jpg", jpeg = ws + "/a.jpeg", png_of_jpg = ws + "/a.png";
  const auto jpeg_bytes = testing::encode_jpeg(testing::make_enlarged_art(recipe), 90);
  testing::write_bytes(jpg, jpeg_bytes);
  testing::write_bytes(jpeg, jpeg_bytes);
  const std::string link = ws + "/link.png";
  std::filesystem::create_symlink(pngs[0], link);

  BatchRequest request;
  request.paths = {png_of_jpg, jpg, jpeg, pngs[0], pngs[0], link};
  request.workspace = ws;
  request.downscale = true;
  std::atomic<bool> cancel{false};
  RecordingSink sink;
  ASSERT_TRUE(run_batch_parallel(request, 2, cancel, sink).ok());

  std::vector<std::string> statuses;
  for (const auto& [name, event] : sink.events)
    if (name == "batch-progress" && event["status"] != "processing") statuses.push_back(event["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"done", "done", "error", "done", "done", "done"}));
  EXPECT_EQ(sink.events[5].second["error"],
            "Refused: " + png_of_jpg + " is written from " + jpg + " in this run already");
  EXPECT_EQ(dump_compact(sink.events.back().second), R"({"processed":5,"failed":1,"cancelled":false})");
  auto manifest = read_batch_manifest(ws);
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->size(), 2u);  // the JPEG's new PNG and the one PNG run
  EXPECT_EQ(manifest->at(png_of_jpg), kCreatedByRun);
  EXPECT_TRUE(manifest->contains(pngs[0]));
  EXPECT_TRUE(std::filesystem::exists(png_of_jpg));
}

class CompletionSink : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    if (name == "batch-complete") complete.push_back(Json::parse(payload_json));
  }
  std::vector<Json> complete;

 private:
  std::mutex mutex_;
};

TEST(BulkRun, CancelSentRightAfterTheRequestIsNeverLost) {
  TempDir dir;
  const std::string ws = dir.path().string();
  // Enough work that the run cannot end before the cancel arrives, however
  // the threads are scheduled: a lost cancel shows as a run that did it all.
  const std::vector<std::string> paths = make_images(ws, 40, 32, 8);
  AppState state;
  state.batch_cancel->store(true);  // left over from an earlier cancel
  CompletionSink sink;
  CommandTable table = build_command_table();
  Dispatcher dispatcher(table, state, sink);
  const Json run = {{"paths", paths}, {"downscaleEnabled", true}};
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    dispatcher.dispatch("batch_process_command", run, {}, [](Reply) {});
    dispatcher.dispatch("batch_cancel_command", Json::object(), {}, [](Reply) {});
    dispatcher.wait_idle();
  }
  ASSERT_EQ(sink.complete.size(), static_cast<size_t>(kTrials));
  for (const Json& complete : sink.complete) {
    EXPECT_TRUE(complete["cancelled"].get<bool>()) << dump_compact(complete);
    EXPECT_LT(complete["processed"].get<int>() + complete["failed"].get<int>(),
              static_cast<int>(paths.size()));
  }
}

// Every listed file goes to exactly one shard, in list order, and whatever
// ends up writing the same file (the same path twice, a link to it, a JPEG and
// the PNG its result goes to) goes to the same shard.
TEST(BulkRunShards, EveryFileGoesToOneShardAndFilesWrittenTogetherStayTogether) {
  TempDir dir;
  const std::string ws = dir.file("ws");
  std::filesystem::create_directories(ws);
  std::vector<std::string> list = make_images(ws, 7);
  testing::write_text(ws + "/photo.jpg", "jpeg");
  std::filesystem::create_symlink(ws + "/img2.png", ws + "/link.png");
  list.insert(list.begin() + 3, ws + "/photo.jpg");
  list.push_back(ws + "/photo.png");  // not there yet: the JPEG's result
  list.push_back(ws + "/link.png");
  list.push_back(ws + "/img0.png");
  list.push_back(ws + "/missing.png");

  for (uint32_t count : {1u, 2u, 3u, 5u, 13u}) {
    std::map<std::string, uint32_t> shard_of;
    std::vector<std::string> dealt;
    for (uint32_t k = 1; k <= count; ++k) {
      const std::vector<std::string> taken = paths_of_shard(list, BatchShard{k, count});
      // In list order: the shard's entries are a subsequence of the list.
      size_t at = 0;
      for (const std::string& path : taken) {
        while (at < list.size() && list[at] != path) ++at;
        EXPECT_LT(at++, list.size()) << path;
      }
      for (const std::string& path : taken) {
        shard_of.emplace(path, k);
        dealt.push_back(path);
      }
    }
    EXPECT_EQ(dealt.size(), list.size()) << count;  // each entry once, duplicates included
    EXPECT_EQ(shard_of.size(), list.size() - 1) << count;
    EXPECT_EQ(shard_of[ws + "/photo.png"], shard_of[ws + "/photo.jpg"]) << count;
    EXPECT_EQ(shard_of[ws + "/link.png"], shard_of[ws + "/img2.png"]) << count;
    // Nine distinct files are dealt out one by one: no shard takes two more than another.
    std::map<uint32_t, size_t> sizes;
    for (uint32_t k = 1; k <= count; ++k) sizes[k] = 0;
    for (const auto& [path, k] : shard_of) ++sizes[k];
    size_t least = SIZE_MAX, most = 0;
    for (const auto& [k, n] : sizes) least = std::min(least, n), most = std::max(most, n);
    EXPECT_LE(most - least, 2u) << count;
  }
  EXPECT_EQ(parse_batch_shard("3/8")->name(), "shard-3-of-8");
  for (const char* bad :
       {"0/2", "3/2", "2", "/2", "1/", "-1/2", "+1/2", " 1/2", "1/2 ", "01/2", "1/2/3", "a/b"})
    EXPECT_FALSE(parse_batch_shard(bad).has_value()) << bad;
}

// Manifests whose text is easy to get wrong: empty, escapes, bytes that are
// not UTF-8, many entries, and one entry longer than a write.
std::vector<BatchManifest> awkward_manifests(const std::string& ws) {
  std::vector<BatchManifest> manifests = {
      {},
      {{ws + "/one.png", "0123456789abcdef_original.png"}},
      {{ws + "/b \"quoted\".png", std::string(kCreatedByRun)},
       {ws + "/a\\back\nline.png", "feedfacecafebeef_original.png"},
       {ws + "/\xc3\xa9t\xc3\xa9 \xff.png", "0000000000000000_original.png"}},
      {},  // filled below: written in many pieces, one of them longer than a write
  };
  BatchManifest& large = manifests.back();
  for (int i = 0; i < 3000; ++i)
    large[ws + "/folder/sprite_" + std::to_string(i) + ".png"] = "0123456789abcdef_original.png";
  large[ws + "/" + std::string(70000, 'x') + ".png"] = std::string(kCreatedByRun);
  return manifests;
}

// The manifest is written without a JSON tree in between: its text must stay
// that of the tree's writer, escapes and all, so that older readers and the
// files already on disk agree with it.
TEST(BulkRunManifest, TextIsThatOfTheJsonWriter) {
  TempDir dir;
  const std::string ws = dir.path().string();
  ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok());
  for (const BatchManifest& manifest : awkward_manifests(ws)) {
    ASSERT_TRUE(save_batch_manifest(ws, manifest).ok());
    EXPECT_EQ(testing::read_text(batch_manifest_path(ws)), dump_pretty(write_json(manifest)));
    auto back = read_batch_manifest(ws);
    ASSERT_TRUE(back.ok());
    // The invalid byte comes back replaced; every other path as it was.
    EXPECT_EQ(back->size(), manifest.size());
  }
}

// A running journal keeps its entries packed in memory, in the order the
// workers recorded them: compacted, it must give the same text as the map of
// those entries would, in path order, the last backup of a path recorded
// twice winning, across entries far apart in memory and one longer than a
// block of the store.
TEST(BulkRunManifest, JournalCompactsToTheTextOfItsEntries) {
  TempDir dir;
  const std::string ws = dir.path().string();
  ASSERT_TRUE(WorkspaceManager::open(ws)->init().ok());
  for (const BatchManifest& manifest : awkward_manifests(ws)) {
    std::vector<std::pair<std::string, std::string>> order(manifest.rbegin(), manifest.rend());
    std::rotate(order.begin(), order.begin() + static_cast<ptrdiff_t>(order.size() / 3), order.end());
    {
      auto journal = ManifestJournal::begin(ws);
      ASSERT_TRUE(journal.ok());
      for (size_t i = 0; i < order.size(); ++i) {
        if (i % 7 == 0) {
          ASSERT_TRUE(journal->record(order[i].first, "stale_original.png").ok());
        }
        ASSERT_TRUE(journal->record(order[i].first, order[i].second).ok());
      }
      ASSERT_TRUE(journal->compact().ok());
    }
    EXPECT_FALSE(std::filesystem::exists(batch_journal_path(ws)));
    EXPECT_EQ(testing::read_text(batch_manifest_path(ws)), dump_pretty(write_json(manifest)));
  }
}

}  // namespace
}  // namespace kelvo
