/*
 * Checks how workspace state travels between memory and .kelvo/state.json, and how source images
 * are registered, hashed and merged. Most tests build a real folder in a TempDir, open a
 * WorkspaceManager on it and look at the state or at the files left behind. Opening reads or makes
 * up a state, init creates the folders, and save writes the file, so the tests call them in that
 * order. The merge and suffix tests work on values alone and touch no disk.
 */
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string state_file(const TempDir& dir) { return dir.file(".kelvo/state.json"); }

// The input mixes unknown fields, unsorted keys and omitted optional values. Unknown fields have
// no place in the loaded state, so saving it again drops them.
TEST(WorkspaceState, ReadsLenientlyAndWritesNormalised) {
  TempDir dir;
  std::filesystem::create_directories(dir.file(".kelvo"));
  write_text(state_file(dir), R"({
    "extra": 1, "version": 1, "workspace": "/w",
    "sources": {"b.png": {"hash": "h", "detected_type": "ai_upscaled", "versions": [
        {"id": "v1", "version_type": "original", "created": "t", "junk": true}], "current_version": "v1"},
      "a.png": {"hash": "g", "detected_type": "unknown", "detected_scale": 4, "versions": [], "current_version": "v1"}},
    "globalSettings": {"merge_threshold": 2.5, "outline_color": [1, 2, 3, 4], "outline_thickness": 2},
    "exportSettings": {}})");
  auto manager = WorkspaceManager::open(dir.path().string());
  ASSERT_TRUE(manager.ok()) << manager.error().display();
  WorkspaceState& s = manager->state();
  // Only a.png carries a detected_scale, so an absent value has to stay distinct from a number.
  EXPECT_FALSE(s.sources["b.png"].detected_scale.has_value());
  EXPECT_EQ(s.sources["a.png"].detected_scale, 4u);
  // The exportSettings object is empty; naming falls back to its default, which is later written
  // out as "same".
  EXPECT_EQ(s.exportSettings.naming, ExportNaming{});
  ASSERT_TRUE(manager->save().ok());
  const std::string text = read_text(state_file(dir));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("junk"), std::string::npos);
  EXPECT_LT(text.find("\"a.png\""), text.find("\"b.png\""));  // sorted keys
  // Pins the two-space indentation and the field order as well as the value.
  EXPECT_NE(text.find("\n  \"globalSettings\": {\n    \"merge_threshold\": 2.5,"), std::string::npos);
  EXPECT_NE(text.find("\"naming\": \"same\""), std::string::npos);
}

TEST(WorkspaceState, BadFilesAreJsonErrorsNamingTheProblem) {
  struct Case {
    const char* text;
    const char* contains;
  };
  // A valid tail shared by several cases, so that the defect in the part before it, or the text
  // after it, is the only reason to fail.
  const std::string settings =
      R"("globalSettings": {"merge_threshold": 3, "outline_color": [1,2,3,4], "outline_thickness": 1}, "exportSettings": {})";
  // Each entry pairs a file's text with a fragment its error message must hold. An empty file is a
  // parse error, unlike an absent one, which opens with defaults. Text after a complete document
  // is refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "parse error"},
      {"{ not json", "parse error"},
      {R"({"version": 1, "workspace": "/w", "sources": {"a": {"hash": "h", "detected_type": "unknown", "current_version": "v1"}}, )" +
           settings + "}",
       "missing field `versions`"},
      {R"({"version": 1, "version": 2, "workspace": "/w", "sources": {}, )" + settings + "}",
       "duplicate field `version`"},
      {R"({"version": -1, "workspace": "/w", "sources": {}, )" + settings + "}", "expected u32"},
      {R"({"version": 1, "workspace": "/w", "sources": {}, "globalSettings": {"merge_threshold": 3, "outline_color": [1,2,3], "outline_thickness": 1}, "exportSettings": {}})",
       "invalid length 3"},
      {R"({"version": 1, "workspace": "/w", "sources": {}, "globalSettings": {"merge_threshold": 3, "outline_color": [1,2,3,4], "outline_thickness": 1}, "exportSettings": {"naming": "other"}})",
       "unknown variant `other`"},
      {R"({"version": 1, "workspace": "/w", "sources": {}, )" + settings + "} trailing", "parse error"},
  };
  for (const auto& [text, contains] : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.file(".kelvo"));
    write_text(state_file(dir), text);
    auto manager = WorkspaceManager::open(dir.path().string());
    // Printing the text identifies which case was accepted, since the loop gives no other clue.
    ASSERT_FALSE(manager.ok()) << text;
    EXPECT_EQ(manager.error().kind(), ErrorKind::Json) << text;
    EXPECT_NE(manager.error().message().find(contains), std::string::npos) << manager.error().message();
  }
}

// A suffix is written as an object with one field, while the default naming is a plain string, so
// both forms have to be readable.
TEST(WorkspaceState, SuffixNamingRoundTrips) {
  ExportSettings s{std::string("/out"), ExportNaming{std::string("_clean")}};
  EXPECT_EQ(dump_compact(write_json(s)), R"({"destination":"/out","naming":{"suffix":"_clean"}})");
  EXPECT_EQ(read_json<ExportSettings>(write_json(s)).naming.suffix, "_clean");
}

// Opening an empty folder yields defaults in memory only; the disk changes first at init. A second
// open followed by init must keep the saved source instead of starting over.
TEST(WorkspaceManager, OpensWithoutWritingAndInitialisesIdempotently) {
  TempDir dir;
  auto manager = WorkspaceManager::open(dir.path().string());
  ASSERT_TRUE(manager.ok());
  EXPECT_EQ(manager->state().workspace, dir.path().string());
  EXPECT_FALSE(std::filesystem::exists(dir.file(".kelvo")));
  EXPECT_EQ(dump_compact(write_json(manager->state().globalSettings)),
            R"({"merge_threshold":3.0,"outline_color":[17,6,2,255],"outline_thickness":1})");

  ASSERT_TRUE(manager->init().ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".kelvo/cache")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".kelvo/thumbnails")));
  // The file has to exist before it is registered, because its bytes are hashed.
  write_text(dir.file("a.png"), "bytes");
  ASSERT_TRUE(manager->get_or_create_source("a.png").ok());
  ASSERT_TRUE(manager->save().ok());
  auto again = WorkspaceManager::open(dir.path().string());
  ASSERT_TRUE(again->init().ok());
  EXPECT_EQ(again->state().sources.count("a.png"), 1u);
  // Only state.json and its folders: the temporary file is gone.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file(".kelvo"))) ++entries;
  // The three are state.json, cache and thumbnails; a leftover temporary file would make four.
  EXPECT_EQ(entries, 3u);
}

// Paths are not normalised: sub/a.png and sub//a.png name one file but make two entries. The hash
// depends on content alone, so files with equal bytes share it whatever their key.
TEST(WorkspaceManager, SourcesAreKeyedByTheTextAsGiven) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  write_text(dir.file("sub/a.png"), "same bytes");
  write_text(dir.file("b.png"), "same bytes");
  auto manager = *WorkspaceManager::open(dir.path().string());
  // This pointer is used again after more sources are added, so the test relies on insertions
  // leaving existing entries where they are.
  SourceState* a = *manager.get_or_create_source("sub/a.png");
  SourceState* doubled = *manager.get_or_create_source("sub//a.png");
  EXPECT_NE(a, doubled);
  EXPECT_EQ(manager.state().sources.size(), 2u);
  EXPECT_EQ(a->hash, (*manager.get_or_create_source("b.png"))->hash);
  EXPECT_EQ(a->hash.size(), 64u);
  // The backup name takes the first 16 of the hash's 64 characters, so equal content leads to the
  // same name.
  EXPECT_EQ(backup_name(a->hash), a->hash.substr(0, 16) + "_original.png");
  SourceState* absolute = *manager.get_or_create_source(dir.file("b.png"));
  EXPECT_EQ(absolute->hash, a->hash);
  EXPECT_EQ(manager.state().sources.count(dir.file("b.png")), 1u);
  // A file that cannot be read must not leave a half-made entry under its key.
  auto missing = manager.get_or_create_source("nope.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(manager.state().sources.count("nope.png"), 0u);

  const SourceState& fresh = manager.state().sources["b.png"];
  EXPECT_EQ(fresh.current_version, "v1");
  ASSERT_EQ(fresh.versions.size(), 1u);
  // The fraction of a second may be absent or have 3, 6 or 9 digits, and the offset is spelled
  // +00:00, not Z.
  EXPECT_TRUE(
      std::regex_match(fresh.versions[0].created,
                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << fresh.versions[0].created;
  // rfind with position 0 matches only at the start, making this a prefix test. It stops before
  // the creation time, which differs on each run, and shows that unset fields are written as null.
  EXPECT_EQ(
      dump_compact(write_json(fresh.versions[0]))
          .rfind(
              R"({"id":"v1","version_type":"original","cache_path":null,"parent":null,"post_process_settings":null,"downscale_settings":null,"created":")",
              0),
      0u);
}

// An empty file is valid input with a fixed digest, whereas a file that does not exist is an Io
// error.
TEST(HashFile, EmptyFileHasTheDigestOfNothing) {
  TempDir dir;
  write_text(dir.file("empty"), "");
  EXPECT_EQ(*hash_file(dir.file("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_file(dir.file("none")).error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Both sides start from the same a.png and then diverge: the disk gains v2 and b.png, the page
// gains v3 and a new outline thickness. The merge must lose none of these.
TEST(WorkspaceState, AStateFromThePageKeepsWhatAnotherSaveRecordedMeanwhile) {
  auto version = [](const std::string& id) {
    ImageVersion v;
    v.id = id;
    v.created = "2026-12-15T10:00:00.000Z";
    return v;
  };
  WorkspaceState on_disk = default_workspace_state("/w");
  on_disk.sources["a.png"] = SourceState::make("aa");
  on_disk.sources["a.png"].versions.push_back(version("v2"));
  on_disk.sources["b.png"] = SourceState::make("bb");
  WorkspaceState page = default_workspace_state("/w");
  page.sources["a.png"] = SourceState::make("aa");
  page.sources["a.png"].versions.push_back(version("v3"));
  page.sources["a.png"].current_version = "v3";
  page.globalSettings.outline_thickness = 2;

  // The order of arguments matters: the first state wins where the two disagree, and the second
  // fills in what the first lacks.
  const WorkspaceState merged = merge_workspace_states(page, on_disk);
  std::vector<std::string> ids;
  for (const ImageVersion& v : merged.sources.at("a.png").versions) ids.push_back(v.id);
  // The shared v1 appears once, then comes the page's v3, and v2, known only to the disk, is
  // appended last.
  EXPECT_EQ(ids, (std::vector<std::string>{"v1", "v3", "v2"}));
  EXPECT_EQ(merged.sources.at("a.png").current_version, "v3");  // the page's choice wins
  EXPECT_TRUE(merged.sources.contains("b.png"));
  EXPECT_EQ(merged.globalSettings.outline_thickness, 2u);
}

}  // namespace
}  // namespace kelvo
