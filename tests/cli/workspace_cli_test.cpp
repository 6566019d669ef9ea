// Saving and bulk runs driven through the real kelvo-cli bridge, line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "codec/image_io.h"
#include "json/json.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::read_bytes;
using testing::TempDir;

// A running `kelvo-cli bridge` fed requests on its standard input, its
// replies and events read from its standard output.
class Bridge {
 public:
  explicit Bridge(const std::string& data_dir)
      : process_({"bridge", "--data-dir", data_dir}, testing::CliRead::Output, true) {}
  // Input is closed before waiting because the bridge keeps reading requests from it; waiting with
  // the pipe still open could block the test for good.
  ~Bridge() {
    process_.close_input();
    process_.wait();
  }

  // One request is one line. The compact dump keeps the JSON on a single line, and the newline
  // ends it.
  void send(const Json& request) { process_.write(dump_compact(request) + "\n"); }
  // The next line, or null at end of output.
  Json next() {
    // Null serves as the end marker, so the reading loops stop on is_null() and never have to
    // handle an optional.
    const std::optional<std::string> line = process_.read_line();
    return line ? Json::parse(*line) : Json();
  }
  // Lines up to and including the reply to `id`.
  std::vector<Json> until_reply(int id) {
    std::vector<Json> lines;
    for (Json j = next(); !j.is_null(); j = next()) {
      // Every line is kept in arrival order, so events sent before the reply come first and the
      // reply is last.
      lines.push_back(j);
      // Events carry no id, so its presence is tested before the value is compared.
      if (j.contains("id") && j["id"] == id) break;
    }
    return lines;
  }
  // Sends one request and hands back only its reply. Events that arrive before the reply are read
  // and dropped, so tests that check events use send() and until_reply() instead.
  Json call(int id, const std::string& cmd, const Json& args) {
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return until_reply(id).back();
  }

 private:
  testing::CliProcess process_;
};

class WorkspaceCliTest : public ::testing::Test {
 protected:
  // Only the workspace folder is made here. The .kelvo folder inside it is left to
  // init_workspace_command, so a test can also look at a workspace that has not been set up.
  void SetUp() override {
    ws = dir.file("ws");
    std::filesystem::create_directories(ws);
  }
  // Draws square pixel art, enlarges it by scale and writes it into the workspace, returning the
  // full path. Soft edges and noise give the processing something to change. Tests pass a
  // different seed for a second file so that the two differ in content.
  std::string image(const std::string& name, uint32_t scale = 4, uint64_t seed = 1, uint32_t native = 24) {
    testing::ArtSpec recipe;
    recipe.scale = scale;
    recipe.native_w = native;
    recipe.native_h = native;
    recipe.seed = seed;
    recipe.soft_edges = true;
    recipe.noise = 2;
    const std::string path = ws + "/" + name;
    // EXPECT is used because ASSERT returns from the function without a value, which does not
    // compile in one that returns a string.
    EXPECT_TRUE(write_image(testing::make_enlarged_art(recipe), path).ok());
    return path;
  }
  // Counts backups by the end of their name, so batch_manifest.json in the same folder is left
  // out. The folder must exist, since this form of directory_iterator throws when it cannot open
  // it.
  size_t cache_files() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(ws + "/.kelvo/cache"))
      n += e.path().filename().string().ends_with("_original.png");
    return n;
  }
  TempDir dir;
  std::string ws;
};

// Shared by the tests as a base: each copies it and adds its own paths and downscale choice, so a
// change here affects nearly every run in this file.
const Json kSettings = {{"backgroundSettings", {{"tolerance", 10}}},
                        {"alphaSettings", {{"low_cutoff", 200}, {"high_min", 200}, {"high_max", 255}}},
                        {"mergeSettings", {{"threshold", 3.0}}},
                        {"outlineSettings",
                         {{"color", {17, 6, 2, 255}},
                          {"connectivity", "four"},
                          {"thickness", 1},
                          {"edge_transparent_cutoff", 0}}}};

TEST_F(WorkspaceCliTest, SavingInPlaceTwiceKeepsBothBackupsAndVersions) {
  const std::string path = image("hero.png");
  const auto original = read_bytes(path);
  Bridge bridge(dir.file("data"));
  // Loading a workspace that was never set up reports no sources, and the next check shows that
  // the load did not create the .kelvo folder.
  EXPECT_EQ(dump_compact(bridge.call(1, "load_workspace_command", {{"workspacePath", ws}})["ok"]["sources"]),
            "{}");
  EXPECT_FALSE(std::filesystem::exists(ws + "/.kelvo"));
  ASSERT_TRUE(bridge.call(2, "init_workspace_command", {{"workspacePath", ws}})["ok"].is_null());
  // Backups are made once per content: the same bytes give the same name and no second copy.
  const Json once =
      bridge.call(3, "backup_original_command", {{"workspacePath", ws}, {"relativePath", "hero.png"}});
  const Json twice =
      bridge.call(4, "backup_original_command", {{"workspacePath", ws}, {"relativePath", "hero.png"}});
  EXPECT_EQ(once["ok"], twice["ok"]);
  EXPECT_EQ(cache_files(), 1u);

  // Round 0 backs up bytes that are already cached, so it adds no file, and then saves over them.
  // Round 1 finds the changed bytes and adds a second backup.
  for (int round = 0; round < 2; ++round) {
    // The ids 10, 20 and 30 plus the round stay distinct within the session, which matters because
    // until_reply() stops at the first line with a matching id.
    const Json backup = bridge.call(10 + round, "backup_original_command",
                                    {{"workspacePath", ws}, {"relativePath", "hero.png"}});
    ASSERT_TRUE(backup.contains("ok")) << dump_compact(backup);
    EXPECT_TRUE(std::filesystem::exists(ws + "/.kelvo/cache/" + backup["ok"].get<std::string>()));
    Json args = kSettings;
    // Input and output are the same path, so the source is replaced. That is why the backup has to
    // be taken earlier in the round.
    args["inputPath"] = path;
    args["outputPath"] = path;
    args["downscaleSettings"] = {{"enabled", true}, {"auto_trim", true}};
    ASSERT_TRUE(bridge.call(20 + round, "process_and_save_command", args)["ok"].is_null());
    // Round 0 adds v1000 and round 1 adds v1001, both naming v1 as parent, so neither builds on
    // the other.
    const Json version = {{"id", "v" + std::to_string(1000 + round)},
                          {"version_type", "downscaled"},
                          {"parent", "v1"},
                          {"created", "2026-12-15T10:00:00.000Z"}};
    ASSERT_TRUE(bridge
                    .call(30 + round, "add_version_command",
                          {{"workspacePath", ws}, {"relativePath", "hero.png"}, {"version", version}})["ok"]
                    .is_null());
  }
  // The two files are the original and the result of round 0. The result of round 1 was never
  // backed up.
  EXPECT_EQ(cache_files(), 2u);
  const Json source = bridge.call(40, "get_source_state_command",
                                  {{"workspacePath", ws}, {"relativePath", "hero.png"}})["ok"];
  // Three entries: one that the state already held, plus the two added in the loop. Adding a
  // version does not select it, so current_version is still v1 below.
  ASSERT_EQ(source["versions"].size(), 3u);
  EXPECT_EQ(source["versions"][1]["parent"], "v1");
  EXPECT_EQ(source["versions"][2]["parent"], "v1");
  EXPECT_EQ(source["current_version"], "v1");
  // The version was sent without these settings, and they read back as null.
  EXPECT_TRUE(source["versions"][2]["post_process_settings"].is_null());
  // The first backup holds the untouched original.
  const std::string first = testing::read_text(ws + "/.kelvo/state.json");
  bool found_original = false;
  // The iteration order of a folder is unspecified, so every file is compared by content instead
  // of picking one by position.
  for (const auto& e : std::filesystem::directory_iterator(ws + "/.kelvo/cache"))
    found_original = found_original || read_bytes(e.path().string()) == original;
  EXPECT_TRUE(found_original);
  // Reading a new source's state twice creates nothing on disk.
  image("other.png", 3, 2);
  const Json a =
      bridge.call(50, "get_source_state_command", {{"workspacePath", ws}, {"relativePath", "other.png"}});
  const Json b =
      bridge.call(51, "get_source_state_command", {{"workspacePath", ws}, {"relativePath", "other.png"}});
  EXPECT_EQ(a["ok"]["hash"], b["ok"]["hash"]);
  EXPECT_EQ(testing::read_text(ws + "/.kelvo/state.json"), first);
}

TEST_F(WorkspaceCliTest, JpegSourceIsBackedUpButRefusedAtTheWrite) {
  const std::string png = image("pic.png");
  const std::string jpg = ws + "/pic.jpg";
  std::filesystem::copy_file(png, jpg);  // bytes of a PNG: the JPEG decoder refuses them
  Bridge bridge(dir.file("data"));
  bridge.call(1, "init_workspace_command", {{"workspacePath", ws}});
  // The backup succeeds although the content does not match the .jpg name, so making one does not
  // depend on the file decoding as a JPEG.
  const Json backup =
      bridge.call(2, "backup_original_command", {{"workspacePath", ws}, {"relativePath", "pic.jpg"}});
  ASSERT_TRUE(backup.contains("ok"));
  Json args = kSettings;
  // The input is the readable PNG, so what the refusal turns on is the JPEG output path.
  args["inputPath"] = png;
  args["outputPath"] = jpg;
  const Json saved = bridge.call(3, "process_and_save_command", args);
  // rfind with position 0 can only match at the start, so a result of 0 means the message begins
  // with this prefix. The same idiom is used in the tests below.
  EXPECT_EQ(saved["error"].get<std::string>().rfind("Image error: ", 0), 0u) << dump_compact(saved);
  // The two files were identical after the copy and the PNG is only read, so equality here shows
  // that the refused save left the target untouched.
  EXPECT_EQ(read_bytes(jpg), read_bytes(png));
  // The backup of a .jpg source also gets a name ending in _original.png, which is why
  // cache_files() counts it.
  EXPECT_EQ(cache_files(), 1u);
}

// Shortens events to strings that can be compared as one list: a progress event with index 1 and
// status error becomes "1:error", and a different event becomes "complete:" plus its payload.
std::vector<std::string> statuses(const std::vector<Json>& lines) {
  std::vector<std::string> out;
  for (const Json& l : lines) {
    // Replies have no event member and are skipped, so a whole until_reply() result can be passed
    // in.
    if (!l.contains("event")) continue;
    if (l["event"] == "batch-progress")
      out.push_back(std::to_string(l["payload"]["index"].get<int>()) + ":" +
                    l["payload"]["status"].get<std::string>());
    else
      out.push_back("complete:" + dump_compact(l["payload"]));
  }
  return out;
}

TEST_F(WorkspaceCliTest, BulkRunReportsEveryFileAndWritesTheManifestFirst) {
  const std::string a = image("a.png", 4, 1), b = image("b.png", 5, 2);
  // Text under a .png name sits between two real images, so the run must fail on it and still go
  // on to the third path.
  testing::write_text(ws + "/notes.png", "not an image");
  Bridge bridge(dir.file("data"));
  bridge.call(1, "init_workspace_command", {{"workspacePath", ws}});
  EXPECT_EQ(bridge.call(2, "batch_has_manifest_command", {{"workspacePath", ws}})["ok"], false);
  Json args = kSettings;
  args["paths"] = {a, ws + "/notes.png", b};
  args["workspacePath"] = ws;
  args["downscaleEnabled"] = true;
  // Sent without call(), which would throw away the progress events under test.
  bridge.send({{"id", 3}, {"cmd", "batch_process_command"}, {"args", args}});
  const std::vector<Json> lines = bridge.until_reply(3);
  // Each file gives two events, then comes one completion event. The reply follows as the eighth
  // line, which fixes the positions used below: lines[1] is "0:done" and lines[3] is "1:error".
  EXPECT_EQ(statuses(lines),
            (std::vector<std::string>{"0:processing", "0:done", "1:processing", "1:error", "2:processing",
                                      "2:done", R"(complete:{"processed":2,"failed":1,"cancelled":false})"}));
  // A file that fails is counted in the completion event and does not turn the reply into an
  // error.
  EXPECT_TRUE(lines.back()["ok"].is_null());
  const Json& error_event = lines[3]["payload"];
  // Comparing the dumped text also pins the order of the members, which a comparison of values
  // would not.
  EXPECT_EQ(dump_compact(error_event).rfind(R"({"index":1,"total":3,"current_file":")", 0), 0u);
  EXPECT_EQ(error_event["error"].get<std::string>().rfind(
                "Processing error: Failed to load " + ws + "/notes.png: ", 0),
            0u);
  EXPECT_TRUE(lines[1]["payload"]["error"].is_null());
  EXPECT_LT(load_image(a)->width, 100u);  // downscaled in place

  const Json manifest = Json::parse(testing::read_text(ws + "/.kelvo/cache/batch_manifest.json"));
  EXPECT_EQ(manifest.size(), 3u);  // the non-image file was backed up before loading
  EXPECT_EQ(bridge.call(4, "batch_has_manifest_command", {{"workspacePath", ws}})["ok"], true);
}

TEST_F(WorkspaceCliTest, CancelStopsBeforeTheNextFile) {
  // A large first file keeps the run busy while the cancel arrives.
  const std::string big = image("big.png", 8, 1, 160), small = image("small.png", 4, 2);
  Bridge bridge(dir.file("data"));
  bridge.call(1, "init_workspace_command", {{"workspacePath", ws}});
  Json args = kSettings;
  args["paths"] = {big, small};
  args["workspacePath"] = ws;
  args["downscaleEnabled"] = true;
  bridge.send({{"id", 2}, {"cmd", "batch_process_command"}, {"args", args}});
  // Waiting for the first progress event makes sure the run has started before the cancel is sent.
  const Json first = bridge.next();
  ASSERT_EQ(first["payload"]["status"], "processing");
  bridge.send({{"id", 3}, {"cmd", "batch_cancel_command"}, {"args", Json::object()}});
  // The first event has already been read, so it is put back at the head of the list.
  std::vector<Json> lines = {first};
  for (Json j = bridge.next(); !j.is_null(); j = bridge.next()) {
    lines.push_back(j);
    // The loop ends at the reply to the run, id 2. The reply to the cancel, id 3, may come in
    // between; it is stored too, but statuses() drops it.
    if (j.contains("id") && j["id"] == 2) break;
  }
  std::vector<std::string> seen = statuses(lines);
  // The file in progress is finished and counted. The next one goes straight to cancelled without
  // a processing event and counts as neither processed nor failed.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:processing", "0:done", "1:cancelled",
                                            R"(complete:{"processed":1,"failed":0,"cancelled":true})"}));
  const Json manifest = Json::parse(testing::read_text(ws + "/.kelvo/cache/batch_manifest.json"));
  // A file that was cancelled before its turn gets no manifest entry. The keys are the full paths
  // that were passed in.
  EXPECT_EQ(manifest.size(), 1u);
  EXPECT_TRUE(manifest.contains(big));
}

TEST_F(WorkspaceCliTest, RevertRestoresTheLatestRunAndReportsMissingBackups) {
  const std::string a = image("a.png", 4, 1), b = image("b.png", 3, 2);
  const auto a0 = read_bytes(a);
  Bridge bridge(dir.file("data"));
  bridge.call(1, "init_workspace_command", {{"workspacePath", ws}});
  Json args = kSettings;
  args["paths"] = {a, b};
  args["workspacePath"] = ws;
  args["downscaleEnabled"] = false;
  bridge.call(2, "batch_process_command", args);
  const auto a1 = read_bytes(a);
  // The checks below tell the original from the first result, so they would prove nothing if the
  // run had left the file as it was.
  ASSERT_NE(a1, a0);
  // Another outline colour makes the second run change the file again, giving three distinct
  // states of a.
  args["outlineSettings"]["color"] = {200, 0, 0, 255};
  bridge.call(3, "batch_process_command", args);
  ASSERT_NE(read_bytes(a), a1);

  // Remove the backup of b's first-run result.
  const Json manifest = Json::parse(testing::read_text(ws + "/.kelvo/cache/batch_manifest.json"));
  std::filesystem::remove(ws + "/.kelvo/cache/" + manifest[b].get<std::string>());
  const Json reverted = bridge.call(4, "batch_revert_command", {{"workspacePath", ws}});
  EXPECT_EQ(dump_compact(reverted["ok"]),
            R"({"reverted":1,"failed":1,"errors":["Backup missing for )" + b + "\"],\"already_original\":0}");
  EXPECT_EQ(read_bytes(a), a1);  // the first run's result, not the original
  // b is not back, so the manifest keeps it (and only it) for another try.
  EXPECT_EQ(bridge.call(5, "batch_has_manifest_command", {{"workspacePath", ws}})["ok"], true);
  // a was dropped from the manifest when it was restored, so this try reverts nothing and fails on
  // b alone.
  EXPECT_EQ(dump_compact(bridge.call(6, "batch_revert_command", {{"workspacePath", ws}})["ok"]),
            R"({"reverted":0,"failed":1,"errors":["Backup missing for )" + b + "\"],\"already_original\":0}");
  std::filesystem::remove(ws + "/.kelvo/cache/batch_manifest.json");
  EXPECT_EQ(bridge.call(7, "batch_revert_command", {{"workspacePath", ws}})["error"],
            "Processing error: No batch manifest found. Nothing to revert.");
}

TEST_F(WorkspaceCliTest, FileIsNotOverwrittenWhenItsBackupCannotBeMade) {
  const std::string a = image("a.png");
  const auto before = read_bytes(a);
  Bridge bridge(dir.file("data"));
  bridge.call(1, "init_workspace_command", {{"workspacePath", ws}});
  // A folder where the backup file should go makes the copy fail.
  const Json hash =
      bridge.call(2, "get_source_state_command", {{"workspacePath", ws}, {"relativePath", "a.png"}});
  // The expected backup name is built here from the first 16 characters of the content hash plus
  // the fixed ending.
  const std::string name = hash["ok"]["hash"].get<std::string>().substr(0, 16) + "_original.png";
  // With the cache folder gone, the backup has no place to be written.
  std::filesystem::remove_all(ws + "/.kelvo/cache");
  Json args = kSettings;
  args["paths"] = {a};
  args["workspacePath"] = ws;
  args["downscaleEnabled"] = true;
  bridge.send({{"id", 3}, {"cmd", "batch_process_command"}, {"args", args}});
  const std::vector<Json> lines = bridge.until_reply(3);
  // The checks below read lines[1], the error, and lines[2], the completion, so both must exist
  // first.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1]["payload"]["status"], "error");
  EXPECT_EQ(lines[1]["payload"]["error"].get<std::string>().rfind("Processing error: ", 0), 0u);
  // The backup comes before the write, so when it fails the source keeps its bytes and the file
  // counts as failed.
  EXPECT_EQ(read_bytes(a), before);
  EXPECT_EQ(dump_compact(lines[2]["payload"]), R"({"processed":0,"failed":1,"cancelled":false})");
  EXPECT_FALSE(std::filesystem::exists(ws + "/.kelvo/cache/" + name));
}

TEST(BulkRunCli, InvokePrintsEventsThenTheResult) {
  TempDir dir;

  // An empty path list is a valid run: it still sends its completion event, with zero counts, and
  // exits with 0. The reply printed by invoke has no id.
  const testing::CliResult run =
      testing::kelvo_cli({"invoke", "--data-dir", dir.file("d"), "batch_process_command",
                          R"({"paths":[],"downscaleEnabled":false})"},
                         dir);
  EXPECT_EQ(run.status, 0);
  const std::string& out = run.out;
  EXPECT_EQ(out,
            "{\"event\":\"batch-complete\",\"payload\":{\"processed\":0,\"failed\":0,\"cancelled\":false}}\n{"
            "\"ok\":null}\n");
}

}  // namespace
}  // namespace kelvo
