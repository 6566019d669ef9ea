/*
 * Checks the command layer from argument text to reply: which names exist, how arguments are
 * decoded and refused, and how errors from a command's body reach the caller. Most tests go
 * through the fixture, which parses the text, dispatches it and waits for the reply. The last two
 * use CommandTable and run_guarded directly. Error texts are mostly compared in full, so a change
 * of wording in the decoder or the engine shows up here.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/test_support.h"

namespace kelvo {
namespace {

// Drops every event, since these tests look only at replies and at the shared state.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// Gives each test its own folder, state, command table and dispatcher, so a cancel flag or
// database set by one test is not seen by the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Takes the arguments as text because a parsed JSON object cannot hold the same key twice. The
  // parser reports repeats separately, and passing them along is what lets the dispatcher answer
  // "duplicate field".
  Reply call(const std::string& name, const std::string& args_text) {
    std::string error;
    auto parsed = parse_json(args_text, &error);
    EXPECT_TRUE(parsed.has_value()) << error;
    std::promise<Reply> promise;
    dispatcher.dispatch(name, parsed->value, parsed->duplicates,
                        [&](Reply r) { promise.set_value(std::move(r)); });
    // Waits for the reply, which also keeps the promise captured by reference alive until the
    // callback has set it.
    return promise.get_future().get();
  }

  testing::TempDir dir;
  AppState state;
  NullSink sink;
  CommandTable table = build_command_table();
  // Has to follow the table, state and sink it is built from, since members are initialised in the
  // order of declaration.
  Dispatcher dispatcher{table, state, sink};
};

TEST_F(DispatcherTest, TableHoldsEveryCommand) {
  // Vectors are compared element by element, so a new command needs its entry at its alphabetical
  // place; an extra, missing or misplaced name fails the test.
  const std::vector<std::string> expected = {
      "add_outline_command",
      "add_project",
      "add_version_command",
      "backup_original_command",
      "batch_cancel_command",
      "batch_has_manifest_command",
      "batch_process_command",
      "batch_revert_command",
      "clean_set_command",
      "detect_backdrop_command",
      "detect_background_command",
      "detect_grid_command",
      "detect_native_grid_command",
      "detect_outline_command",
      "detect_scale_command",
      "downscale_grid_command",
      "downscale_image_command",
      "downscale_preview_command",
      "generate_preview_command",
      "get_app_setting",
      "get_current_project_id",
      "get_project_setting",
      "get_project_settings",
      "get_projects",
      "get_source_state_command",
      "image_palette_command",
      "init_workspace_command",
      "load_workspace_command",
      "merge_colors_command",
      "normalize_alpha_command",
      "original_backup_command",
      "pack_sheet_command",
      "pack_sprites_command",
      "preview_grid_command",
      "process_and_save_command",
      "process_image_command",
      "read_palette_command",
      "record_original_command",
      "remove_project",
      "restore_original_command",
      "save_set_command",
      "save_workspace_command",
      "set_app_setting",
      "set_current_project_id",
      "set_project_setting",
      "shared_palette_command",
      "thumbnails_command",
      "write_palette_command",
  };
  EXPECT_EQ(table.names(), expected);
}

// Names must match exactly: the first lacks the "_command" ending and the second differs only in
// one capital letter.
TEST_F(DispatcherTest, UnknownNamesAreNotFound) {
  EXPECT_EQ(call("detect_scale", "{}").text, "Command detect_scale not found");
  EXPECT_EQ(call("Detect_scale_command", "{}").text, "Command Detect_scale_command not found");
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Each text names the top-level argument and the command, then the reason. A fault inside
  // settings is therefore reported under `settings`, with the inner field in the reason. The
  // numbers sit just outside their range: 4294967296 is one more than the largest u32, 256 one
  // more than the largest u8. The targetWidth cases also lack later arguments, which go
  // unmentioned because the first fault ends decoding.
  const Case cases[] = {
      {"downscale_preview_command", R"({"inputPath":"a.png","targetWidth":1,"targetHeight":1})",
       "invalid args `autoTrim` for command `downscale_preview_command`: command downscale_preview_command "
       "missing "
       "required key autoTrim"},
      {"downscale_preview_command", R"({"inputPath":"a.png","targetWidth":-1})",
       "invalid args `targetWidth` for command `downscale_preview_command`: invalid value: integer `-1`, "
       "expected "
       "u32"},
      {"downscale_preview_command", R"({"inputPath":"a.png","targetWidth":2.5})",
       "invalid args `targetWidth` for command `downscale_preview_command`: invalid type: floating point "
       "`2.5`, "
       "expected u32"},
      {"downscale_preview_command", R"({"inputPath":"a.png","targetWidth":4294967296})",
       "invalid args `targetWidth` for command `downscale_preview_command`: invalid value: integer "
       "`4294967296`, "
       "expected u32"},
      {"detect_scale_command", R"({"inputPath":7})",
       "invalid args `inputPath` for command `detect_scale_command`: invalid type: integer `7`, expected a "
       "string"},
      {"detect_scale_command", R"({"inputPath":"a","inputPath":"b"})",
       "invalid args `inputPath` for command `detect_scale_command`: duplicate field `inputPath`"},
      {"downscale_image_command", R"({"inputPath":"a","outputPath":"b","settings":{"auto_trim":true}})",
       "invalid args `settings` for command `downscale_image_command`: missing field `pad_canvas`"},
      {"downscale_image_command",
       R"({"inputPath":"a","outputPath":"b","settings":{"auto_trim":true,"auto_trim":true,"pad_canvas":false,"canvas_multiple":1}})",
       "invalid args `settings` for command `downscale_image_command`: duplicate field `auto_trim`"},
      {"add_outline_command",
       R"({"inputPath":"a","outputPath":"b","settings":{"color":[1,2,3],"connectivity":"four","thickness":1,"edge_transparent_cutoff":0}})",
       "invalid args `settings` for command `add_outline_command`: invalid length 3, expected an array of "
       "length 4"},
      {"add_outline_command",
       R"({"inputPath":"a","outputPath":"b","settings":{"color":[1,2,3,4],"connectivity":"five","thickness":1,"edge_transparent_cutoff":0}})",
       "invalid args `settings` for command `add_outline_command`: unknown variant `five`, expected `four` "
       "or "
       "`eight`"},
      {"normalize_alpha_command",
       R"({"inputPath":"a","outputPath":"b","settings":{"low_cutoff":256,"high_min":0,"high_max":0}})",
       "invalid args `settings` for command `normalize_alpha_command`: invalid value: integer `256`, "
       "expected u8"},
      {"pack_sprites_command", R"({"inputPaths":"a.png"})",
       "invalid args `inputPaths` for command `pack_sprites_command`: invalid type: string \"a.png\", "
       "expected a "
       "sequence"},
      {"remove_project", R"({})",
       "invalid args `id` for command `remove_project`: command remove_project missing required key id"},
      // Decoding stops at the first bad argument, in table order.
      {"generate_preview_command", R"({"alphaSettings":5})",
       "invalid args `inputPath` for command `generate_preview_command`: command generate_preview_command "
       "missing "
       "required key inputPath"},
  };
  // The named files need not exist, since each call is refused before its body would load
  // anything.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args).text, c.error) << c.args;
}

TEST_F(DispatcherTest, ArgumentsMustBeAnObjectAndPathsMayNotHoldNul) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"get_app_setting", "5",
       "invalid args for command `get_app_setting`: args must be a JSON object, not integer `5`"},
      {"get_projects", R"("x")",
       "invalid args for command `get_projects`: args must be a JSON object, not string \"x\""},
      {"detect_scale_command", "[\"a.png\"]",
       "invalid args for command `detect_scale_command`: args must be a JSON object, not sequence"},
      {"detect_scale_command", R"({"inputPath":"a\u0000b.png"})",
       "invalid args `inputPath` for command `detect_scale_command`: a path may not contain a NUL character"},
      {"batch_process_command", R"({"paths":["ok.png","a\u0000b.png"],"downscaleEnabled":false})",
       "invalid args `paths` for command `batch_process_command`: a path may not contain a NUL character"},
      {"init_workspace_command", R"({"workspacePath":"w\u0000"})",
       "invalid args `workspacePath` for command `init_workspace_command`: a path may not contain a NUL "
       "character"},
  };
  for (const Case& c : cases) {
    const Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.text, c.error);
  }
  // Missing arguments read as none.
  EXPECT_EQ(call("batch_cancel_command", "null").text, "null");
  // A folder that does not exist counts as having no manifest and is not an error.
  EXPECT_EQ(call("batch_has_manifest_command", R"({"workspacePath":"/no/such"})").text, "false");
}

TEST_F(DispatcherTest, OptionalNullOrMissingAreTheSame) {
  // The settings commands work on state.database, so the test opens one in its own folder before
  // the first call.
  auto db = Database::open(dir.file("kelvo.db"));
  ASSERT_TRUE(db.ok());
  state.database = std::move(db).value();
  // Stores the id through the general settings command under the key that get_current_project_id
  // reads. It goes in as the string "5" and comes back as the bare number 5, without quotes.
  ASSERT_TRUE(call("set_app_setting", R"({"key":"current_project_id","value":"5"})").ok);
  EXPECT_EQ(call("get_current_project_id", "{}").text, "5");
  EXPECT_TRUE(call("set_current_project_id", R"({"id":null})").ok);
  EXPECT_EQ(call("get_current_project_id", "{}").text, "null");
  // Sets the id again, because otherwise the null expected after the next call would already be
  // there from the previous one.
  ASSERT_TRUE(call("set_app_setting", R"({"key":"current_project_id","value":"5"})").ok);
  EXPECT_TRUE(call("set_current_project_id", R"({})").ok);
  EXPECT_EQ(call("get_current_project_id", "{}").text, "null");
}

TEST_F(DispatcherTest, BatchFlagAndManifestCheck) {
  EXPECT_EQ(call("batch_cancel_command", "{}").text, "null");
  // Cancelling raises the shared flag even when no run is active, and the flag stays up after the
  // reply.
  EXPECT_TRUE(state.batch_cancel->load());
  EXPECT_EQ(call("batch_has_manifest_command", R"({"workspacePath":"/no/such/folder"})").text, "false");
}

TEST_F(DispatcherTest, BodyErrorsArriveAsBareDisplayTexts) {
  // These arguments decode without error: the settings come as an array, whose values can only be
  // told apart by position, and an empty list is still a list. The refusal comes from the
  // command's body, so the text has no "invalid args" prefix and no command name.
  const Reply r =
      call("pack_sprites_command",
           R"({"inputPaths":[],"outputPath":"x.png","settings":[10,0,0,0,[0,0,0,0],"none",false]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid parameter: No input files provided");
}

TEST_F(DispatcherTest, ImageCommandsReportTheLoadFailureUnchanged) {
  const std::string missing = dir.file("missing.png");
  const std::string out = dir.file("out.png");
  // The outer list holds only pairs that start with a string, so it becomes a JSON object; the
  // four colour numbers do not, so they become an array.
  const Json outline = {
      {"color", {0, 0, 0, 255}}, {"connectivity", "four"}, {"thickness", 1}, {"edge_transparent_cutoff", 0}};
  // Every call carries a full set of valid arguments, so the missing input file is all that can
  // fail. With an incomplete entry the reply would be a decoding error and the load would never be
  // reached.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"detect_scale_command", {{"inputPath", missing}}},
      {"downscale_image_command",
       {{"inputPath", missing},
        {"outputPath", out},
        {"settings", {{"auto_trim", true}, {"pad_canvas", false}, {"canvas_multiple", 1}}}}},
      {"downscale_preview_command",
       {{"inputPath", missing}, {"targetWidth", 4}, {"targetHeight", 4}, {"autoTrim", false}}},
      {"generate_preview_command", {{"inputPath", missing}}},
      {"process_image_command",
       {{"inputPath", missing},
        {"outputPath", out},
        {"settings", Json::parse(R"({"alpha_low_cutoff":0,"alpha_high_min":255,"alpha_high_max":255,
          "enable_color_simplify":false,"lab_merge_threshold":3,"enable_outline":false,"outline_color":[0,0,0,255],
          "edge_transparent_cutoff":0,"outline_connectivity":"four","outline_thickness":1})")}}},
      {"normalize_alpha_command",
       {{"inputPath", missing},
        {"outputPath", out},
        {"settings", {{"low_cutoff", 1}, {"high_min", 2}, {"high_max", 3}}}}},
      {"merge_colors_command",
       {{"inputPath", missing}, {"outputPath", out}, {"settings", {{"threshold", 3}}}}},
      {"add_outline_command", {{"inputPath", missing}, {"outputPath", out}, {"settings", outline}}},
      {"detect_outline_command", {{"inputPath", missing}}},
      {"detect_background_command", {{"inputPath", missing}}},
      {"pack_sprites_command",
       {{"inputPaths", {missing}},
        {"outputPath", out},
        {"settings", Json::parse(R"([10,0,0,0,[0,0,0,0],"none",false])")}}},
      {"process_and_save_command", {{"inputPath", missing}, {"outputPath", out}}},
  };
  for (const auto& [command, args] : calls) {
    const Reply r = call(command, dump_compact(args));
    EXPECT_FALSE(r.ok) << command;
    // One text has to fit all the commands: the same prefix, the path as it was given and the
    // system's own wording for a file that does not exist.
    EXPECT_EQ(r.text, "Processing error: Failed to load " + missing + ": No such file or directory")
        << command;
  }
  // All the calls that write share this one output path, so a single check after the loop covers
  // them: none may leave a file behind when its input cannot be loaded.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CommandTable, ANameRegisteredTwiceIsAnError) {
  CommandTable table;
  // A body receives the arguments and returns the job to run later. Neither is invoked here, as
  // the test is only about registration.
  auto body = [](const Args&, CommandContext&) -> Job { return [] { return null_reply(); }; };
  table.add("x_command", CommandKind::Async, body);
  EXPECT_THROW(table.add("x_command", CommandKind::Blocking, body), std::logic_error);
  ASSERT_NE(table.find("x_command"), nullptr);
  // The kind is still Async, so the refused second add did not replace the first entry.
  EXPECT_EQ(table.find("x_command")->kind, CommandKind::Async);
  // Building the real table goes through without an exception, which a name registered twice in it
  // would raise.
  EXPECT_NO_THROW(build_command_table());
}

// An exception thrown by a job must not leave run_guarded; it has to come back as a failed reply,
// so that the caller still gets an answer. The prefix is fixed, while the exception's own message
// may stand anywhere in the text.
TEST(RunGuarded, AbnormalEndsBecomeTaskJoinErrors) {
  const Reply r = run_guarded([]() -> Reply { throw std::runtime_error("boom"); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("Processing error: Task join error: ", 0), 0u);
  EXPECT_NE(r.text.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
