// Runs the real kelvo-cli binary, as scripts and the hidden acceptance suite do.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "codec/image_io.h"
#include "json/json.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// The exit status of one finished process and its output, with one parsed JSON value per line.
struct CliRun {
  int status;
  std::vector<Json> lines;
};

class CliTest : public ::testing::Test {
 protected:
  // kelvo-cli with these arguments and standard input; its output as JSON lines.
  CliRun run(const std::vector<std::string>& args, const std::string& input = "") {
    const testing::CliResult r = testing::kelvo_cli(args, dir, {input});
    return {r.status, r.json_lines()};
  }
  // `kelvo-cli invoke` on a data folder of its own.
  CliRun invoke(const std::string& command, const std::string& args = "", const std::string& input = "") {
    // The folder lies in the fixture's temporary directory, so successive calls in one test are
    // separate processes sharing the same stored data, while another test starts with none.
    std::vector<std::string> words = {"invoke", "--data-dir", dir.file("data"), command};
    // Empty `args` leaves the word out altogether instead of passing an empty string, which is how
    // a command without arguments is called.
    if (!args.empty()) words.push_back(args);
    return run(words, input);
  }
  testing::TempDir dir;
};

TEST_F(CliTest, InvokeAnswersWithOneFinalLine) {
  CliRun r = invoke("set_app_setting", R"({"key":"outline_color","value":"#ff0000"})");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(dump_compact(r.lines[0]), R"({"ok":null})");

  // With "-" the arguments are read from standard input. The value was set by an earlier process,
  // so reading it back also shows that it was stored on disk.
  r = invoke("get_app_setting", "-", R"({"key":"outline_color"})");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(dump_compact(r.lines[0]), R"({"ok":"#ff0000"})");
  EXPECT_TRUE(std::filesystem::exists(dir.file("data/kelvo.db")));

  r = invoke("get_projects");
  EXPECT_EQ(dump_compact(r.lines.back()), R"({"ok":[]})");

  // A failed command still answers with a JSON line on the output, and the exit status becomes 1.
  r = invoke("nope");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dump_compact(r.lines.back()), R"({"error":"Command nope not found"})");

  r = invoke("add_project", R"({"name":"x"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines.back()["error"],
            "invalid args `path` for command `add_project`: command add_project missing required key path");
}

TEST_F(CliTest, InvokeRunsImageCommands) {
  testing::ArtSpec recipe;
  // Detection must report this same 5 below, although the recipe also sets non-zero phases, soft
  // edges and noise.
  recipe.scale = 5;
  recipe.phase_x = 2;
  recipe.phase_y = 1;
  recipe.soft_edges = true;
  recipe.noise = 2;
  ASSERT_TRUE(write_image(testing::make_enlarged_art(recipe), dir.file("art.png")).ok());
  CliRun r = invoke("detect_scale_command", Json{{"inputPath", dir.file("art.png")}}.dump());
  ASSERT_EQ(r.status, 0) << dump_compact(r.lines.back());
  const Json result = r.lines.back()["ok"];
  EXPECT_EQ(result["detected_scale"], 5);
  EXPECT_EQ(result["is_ai_upscaled"], true);
  // `rfind` with position 0 finds the prefix only at the very start, so this fixes the order of
  // the first two members, which the lookups by key above cannot see.
  EXPECT_EQ(dump_compact(result).rfind("{\"detected_scale\":5,\"grid_detected\":", 0), 0u);

  r = invoke("generate_preview_command", Json{{"inputPath", dir.file("art.png")}}.dump());
  ASSERT_EQ(r.status, 0);
  const Json bytes = r.lines.back()["ok"];
  ASSERT_TRUE(bytes.is_array());
  // 137 and 80 are the first two bytes of the PNG signature (0x89 and 'P'), so the preview arrives
  // as an encoded file in an array of byte values.
  EXPECT_EQ(bytes[0], 137);
  EXPECT_EQ(bytes[1], 80);
}

TEST_F(CliTest, BridgeServesRequestsAndSurvivesBadLines) {
  // Six lines with one that does not parse in second place, so the requests after it show that the
  // bridge reads on. Ids are numbers and a string, and request "two" reads what request 1 stored.
  const std::string input =
      "{\"id\":1,\"cmd\":\"set_app_setting\",\"args\":{\"key\":\"k\",\"value\":\"v\"}}\n"
      "this is not json\n"
      "{\"id\":\"two\",\"cmd\":\"get_app_setting\",\"args\":{\"key\":\"k\"}}\n"
      "{\"id\":3,\"cmd\":\"batch_has_manifest_command\",\"args\":{\"workspacePath\":\"/nowhere\"}}\n"
      "{\"id\":4,\"cmd\":\"missing_command\"}\n"
      "{\"id\":5,\"cmd\":\"detect_scale_command\",\"args\":{\"inputPath\":\"/no/file.png\"}}\n";
  CliRun r = run({"bridge", "--data-dir", dir.file("data")}, input);
  // Failed requests do not affect the exit status: the bridge ends with 0 once its input runs out.
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 6u);
  // Replies are looked up by id, so the test does not depend on the order they arrive in. The key
  // is the id's JSON text: 1 becomes `1`, while the string two keeps its quotes.
  std::map<std::string, Json> by_id;
  int errors_without_id = 0;
  for (const Json& line : r.lines) {
    if (line.contains("id"))
      by_id[dump_compact(line["id"])] = line;
    else
      ++errors_without_id;
  }
  // The line that is not JSON has no id to echo, so its error is the one reply without an `id`.
  EXPECT_EQ(errors_without_id, 1);
  EXPECT_EQ(dump_compact(by_id["1"]), R"({"id":1,"ok":null})");
  EXPECT_EQ(dump_compact(by_id["\"two\""]), R"({"id":"two","ok":"v"})");
  // A workspace folder that does not exist gives a plain false, not an error.
  EXPECT_EQ(dump_compact(by_id["3"]), R"({"id":3,"ok":false})");
  EXPECT_EQ(by_id["4"]["error"], "Command missing_command not found");
  EXPECT_EQ(by_id["5"]["error"], "Processing error: Failed to load /no/file.png: No such file or directory");
}

TEST_F(CliTest, UnusableDataFolderFailsClearly) {
  // A regular file stands where the data folder should be, so the directory cannot be created.
  testing::write_text(dir.file("file"), "x");
  CliRun r = run({"invoke", "--data-dir", dir.file("file"), "get_projects"});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back()["error"].get<std::string>().rfind("Failed to create app directory: ", 0), 0u);
}

}  // namespace
}  // namespace kelvo
