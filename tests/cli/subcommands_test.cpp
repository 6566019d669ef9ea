// kelvo-cli's subcommands for people and scripts, run as the real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "app/engine_records.h"
#include "app/grid_record.h"
#include "app/image_files.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"
#include "json/json.h"
#include "processor/processor.h"
#include "run_cli.h"
#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

using testing::CliResult;
using testing::snapshot;

// Counts newline characters, so a last line that lacks one is not counted.
size_t count_lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The editor's save of an upscaled image with its default switches, which
// `kelvo-cli clean` is held to.
Json window_save_args(const std::string& input, const std::string& output) {
  // These values repeat the defaults of `clean`, and the tests below compare the results byte for
  // byte. When a default changes there, such as the merge threshold of 3 or the outline colour, it
  // has to change here too.
  return {{"inputPath", input},
          {"outputPath", output},
          {"downscaleSettings", {{"enabled", true}, {"auto_trim", true}}},
          {"alphaSettings", {{"low_cutoff", 200}, {"high_min", 200}, {"high_max", 255}}},
          {"mergeSettings", {{"threshold", 3}}},
          {"outlineSettings",
           {{"color", {17, 6, 2, 255}},
            {"connectivity", "four"},
            {"thickness", 1},
            {"edge_transparent_cutoff", 0}}}};
}

// Inputs and outputs live in `dir`, while the captured streams go to `scratch`. Keeping them apart
// matters to the tests that take a snapshot of `dir` before and after a run: stdout.txt and
// stderr.txt would otherwise show up as changes.
class SubcommandTest : public ::testing::Test {
 protected:
  // Enlarged art with clean blocks at a grid phase: its native pixels are known exactly.
  testing::ArtSpec crisp(uint32_t scale, uint32_t phase, uint64_t seed) {
    // The sprite is 20 × 16 native pixels, but its margin counts too, so detection reports 22 ×
    // 18. The same seed gives the same art, which lets a test draw the native sprite again from
    // the recipe and compare.
    testing::ArtSpec r;
    r.scale = scale;
    r.phase_x = phase;
    r.phase_y = phase;
    r.native_w = 20;
    r.native_h = 16;
    r.seed = seed;
    return r;
  }
  std::string write_art(const std::string& name, const testing::ArtSpec& recipe) {
    const std::string path = dir.file(name);
    // A name may carry folders, as in "ws/sub/hero.png", and these have to exist before the image
    // is written.
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(write_image(testing::make_enlarged_art(recipe), path).ok());
    return path;
  }
  // Soft, noisy art as generators deliver it.
  std::string write_soft_art(const std::string& name, uint32_t scale, uint64_t seed, uint32_t native = 24) {
    // The art is square, and its phase stays at the recipe's default. With the default 24 native
    // pixels, scale 4 gives an image at least 96 pixels wide, so a result below 40 is clearly
    // reduced.
    testing::ArtSpec r;
    r.scale = scale;
    r.native_w = r.native_h = native;
    r.seed = seed;
    r.soft_edges = true;
    r.noise = 2;
    return write_art(name, r);
  }
  // Every call captures into the same two files, but the result holds the text itself, so an
  // earlier result stays valid after the next call.
  CliResult cli(const std::vector<std::string>& args) { return testing::kelvo_cli(args, scratch); }

  TempDir dir, scratch;
};

TEST_F(SubcommandTest, DetectPrintsOneLinePerFileAndJsonLinesThatParse) {
  const std::string a = write_art("a.png", crisp(4, 0, 1)), b = write_art("b.png", crisp(5, 2, 2));
  // --rule: the fixed scale rule alone, line for line and key for key.
  CliResult r = cli({"detect", "--rule", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(count_lines(r.out), 2u) << r.out;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. It
  // stops after "0." to leave the digits of the confidence open.
  EXPECT_EQ(first.rfind(a + ": scale 4, native 22x18, confidence 0.", 0), 0u) << first;
  EXPECT_TRUE(first.ends_with(", upscaled")) << first;
  // The first line fills positions 0 to size - 1 and its newline sits at size, so the second
  // file's line has to begin at size + 1, with nothing between them.
  EXPECT_EQ(r.out.find(b + ": scale 5, native "), first.size() + 1) << r.out;

  r = cli({"detect", "--rule", "--json", a, b});
  ASSERT_EQ(r.status, 0);
  const auto lines = r.json_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string path = i == 0 ? a : b;
    EXPECT_EQ(lines[i]["path"], path);
    // The rest is the window's detection record, key for key.
    Json expected = write_json(*detect_scale_file(path));
    // The path is the one key the command adds to the record; without it the two must print as the
    // same text.
    Json got = lines[i];
    got.erase("path");
    EXPECT_EQ(dump_compact(got), dump_compact(expected));
  }
}

TEST_F(SubcommandTest, DownscaleAndCleanRecoverTheNativePixels) {
  struct Case {
    uint32_t scale, phase;
  };
  // Each phase is smaller than its scale, so the grid starts somewhere inside the first block, or
  // exactly at the edge for phase 0.
  for (const Case c : {Case{4, 0}, Case{5, 2}, Case{7, 3}, Case{3, 1}}) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " phase " + std::to_string(c.phase));
    // The seed comes from the case, 40 for scale 4 at phase 0 and 73 for scale 7 at phase 3, so
    // each case draws another sprite and a failure can be repeated.
    const testing::ArtSpec recipe = crisp(c.scale, c.phase, c.scale * 10 + c.phase);
    const std::string input = write_art("in.png", recipe);
    // The command trims transparent borders unless told not to, so the expected sprite is trimmed
    // as well.
    const RgbaImage native = auto_trim(testing::make_native_sprite(recipe));

    // The cases share their file names, and from the second one on the output already exists;
    // without --force it would be refused.
    CliResult r = cli({"downscale", input, "-o", dir.file("down.png"), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto down = load_image(dir.file("down.png"));
    ASSERT_TRUE(down.ok());
    EXPECT_TRUE(same_pixels(*down, native)) << down->width << "x" << down->height;

    // Every post-processing step off: clean is then the downscale alone.
    r = cli(
        {"clean", input, "-o", dir.file("clean.png"), "--force", "--no-alpha", "--no-merge", "--no-outline"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_pixels(*load_image(dir.file("clean.png")), native));
  }
}

TEST_F(SubcommandTest, DownscaleOptionsSizeAndPad) {
  const std::string input = write_art("in.png", crisp(4, 0, 3));
  CliResult r = cli({"downscale", input, "--out-dir", dir.file("plain")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto plain = load_image(dir.file("plain/in.png"));
  ASSERT_TRUE(plain.ok());

  r = cli({"downscale", input, "--out-dir", dir.file("padded"), "--pad", "16"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto padded = load_image(dir.file("padded/in.png"));
  // Rounds up to the next multiple of 16: a width of 20 gives 35 / 16 * 16 = 32, while 16 gives 31
  // / 16 * 16 and stays 16.
  EXPECT_EQ(padded->width, (plain->width + 15) / 16 * 16);
  EXPECT_EQ(padded->height, (plain->height + 15) / 16 * 16);

  // Trimming after the resize could take border pixels away, so it is switched off to get exactly
  // the size asked for.
  r = cli({"downscale", input, "-o", dir.file("sized.png"), "--size", "11x9", "--no-trim"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sized = load_image(dir.file("sized.png"));
  EXPECT_EQ(sized->width, 11u);
  EXPECT_EQ(sized->height, 9u);
}

TEST_F(SubcommandTest, CleanGivesTheWindowsSaveResult) {
  const std::string input = write_soft_art("hero.png", 4, 7);
  // No options are given on purpose: the defaults are what is compared with the window's settings.
  CliResult r = cli({"clean", input, "-o", dir.file("cli.png")});
  ASSERT_EQ(r.status, 0) << r.err;

  const Json args = window_save_args(input, dir.file("window.png"));
  r = cli({"invoke", "--data-dir", dir.file("data"), "process_and_save_command", dump_compact(args)});
  ASSERT_EQ(r.status, 0) << r.out;
  // Comparing whole files also covers how the PNG is encoded, not just its pixels.
  EXPECT_EQ(read_bytes(dir.file("cli.png")), read_bytes(dir.file("window.png")));
  // Guards against two equal files that were both left at full size: the input is at least 96
  // pixels wide, the sprite 24 and its margin.
  EXPECT_LT(load_image(dir.file("cli.png"))->width, 40u);

  // An image that is not enlarged keeps its size, as in the editor.
  ASSERT_TRUE(write_image(testing::make_native_sprite(crisp(1, 0, 9)), dir.file("native.png")).ok());
  r = cli({"clean", dir.file("native.png"), "-o", dir.file("native_out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sprite's 20 pixels and its margin of one on each side.
  EXPECT_EQ(load_image(dir.file("native_out.png"))->width, 22u);
}

// On a grainy backdrop clean removes it by default and hands that removal,
// which its grid was chosen past, to the chain: the window's save with the
// backdrop step gives the same bytes.
TEST_F(SubcommandTest, CleanOnABackdropGivesTheWindowsSaveResult) {
  // Scale 5 at 20 native pixels makes the input at least 100 wide, so a result under 30 shows
  // below that the grid was found in spite of the backdrop and the grain.
  testing::ArtSpec recipe;
  recipe.scale = 5;
  recipe.native_w = recipe.native_h = 20;
  recipe.seed = 11;
  recipe.soft_edges = true;
  recipe.opaque_backdrop = true;
  recipe.noise = 6;
  const std::string input = write_art("on_backdrop.png", recipe);
  CliResult r = cli({"clean", input, "-o", dir.file("cli.png")});
  ASSERT_EQ(r.status, 0) << r.err;

  Json args = window_save_args(input, dir.file("window.png"));
  // The shared settings have no backdrop entry. An empty object asks for that step without setting
  // anything in it.
  args["backdropSettings"] = Json::object();
  args["skipOutlineWhenPresent"] = true;
  r = cli({"invoke", "--data-dir", dir.file("data"), "process_and_save_command", dump_compact(args)});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(dir.file("cli.png")), read_bytes(dir.file("window.png")));
  // The backdrop went: the border of the result is transparent.
  const auto out = load_image(dir.file("cli.png"));
  ASSERT_TRUE(out.ok());
  EXPECT_LT(out->width, 30u);
  // One corner stands for the whole border; on the input it was covered by the opaque backdrop.
  EXPECT_EQ(out->alpha(0, 0), 0);
}

// The broken file stands between two good ones, so the output of the last shows that the run went
// on after the failure. Status 1 means that a file failed, as opposed to 2 for a request that was
// refused as a whole.
TEST_F(SubcommandTest, FailingFileAmongGoodOnesIsNamedAndTheOthersWritten) {
  const std::string a = write_soft_art("a.png", 4, 1), c = write_soft_art("c.png", 5, 2);
  // It has an image's name and exists, so the request itself is valid and the failure comes only
  // when the file is loaded.
  testing::write_text(dir.file("b.png"), "not an image");
  const CliResult r = cli({"clean", a, dir.file("b.png"), c, "--out-dir", dir.file("out"), "--jobs", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(dir.file("out/a.png")));
  EXPECT_TRUE(fs::exists(dir.file("out/c.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/b.png")));
  // One failure line naming the file and the reason; the others are progress lines.
  const std::string failure = "kelvo-cli: " + dir.file("b.png") + ": Processing error: Failed to load ";
  EXPECT_NE(r.err.find(failure), std::string::npos) << r.err;
  // A failure line starts with the program's name and the path, so no such line may exist for a
  // good file.
  EXPECT_EQ(r.err.find("kelvo-cli: " + a), std::string::npos);
  EXPECT_EQ(count_lines(r.err), 3u) << r.err;
}

TEST_F(SubcommandTest, ExistingOutputIsReplacedOnlyWithForce) {
  const std::string input = write_soft_art("a.png", 4, 1);
  testing::write_text(dir.file("out.png"), "keep me");
  // For `clean` and `downscale` an existing output counts as a failed file, hence status 1 and not
  // the 2 of a usage error.
  CliResult r = cli({"clean", input, "-o", dir.file("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--force"), std::string::npos);
  EXPECT_EQ(testing::read_text(dir.file("out.png")), "keep me");
  r = cli({"downscale", input, "-o", dir.file("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::read_text(dir.file("out.png")), "keep me");

  r = cli({"clean", input, "-o", dir.file("out.png"), "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The old content was plain text, so a file that loads as an image must be the new one.
  EXPECT_TRUE(load_image(dir.file("out.png")).ok());
}

TEST_F(SubcommandTest, UsageErrorsExitWithStatusTwoAndTouchNothing) {
  const std::string a = write_soft_art("a.png", 4, 1), b = write_soft_art("b.png", 4, 2);
  // The folder has to exist, so that the cases naming it are refused for being a folder, or for
  // their other options, and not for a missing path.
  fs::create_directories(dir.file("folder"));
  // Taken once all the inputs exist and compared after the last run, so one file left behind by
  // any of the cases fails the test.
  const auto before = snapshot(dir.path().string());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"clean", a},                                                 // no output chosen
      {"clean", a, b, "-o", dir.file("x.png")},                     // one output for two inputs
      {"clean", a, "-o", dir.file("x.png"), "--in-place"},          // two outputs chosen
      {"clean", dir.file("folder"), "--out-dir", dir.file("out")},  // a folder: that is batch's work
      {"detect", dir.file("folder")},
      {"clean", a, "-o", dir.file("x.png"), "--size", "0x4"},
      {"clean", a, "-o", dir.file("x.png"), "--outline", "red"},
      {"clean", a, "-o", dir.file("x.png"), "--merge", "2", "--no-merge"},
      {"clean", a, "-o", dir.file("x.png"), "--background=300"},
      {"clean", a, "-o", dir.file("x.png"), "--merge", "nan"},  // once merged nothing, silently
      {"clean", a, "-o", dir.file("x.png"), "--background=auto", "--min-piece", "nan"},
      {"clean", a, "-o", dir.file("x.png"), "--bogus"},
      {"downscale", a, "-o", dir.file("x.png"), "--pad", "0"},
      {"clean", a, dir.file("sub/a.png"), "--out-dir", dir.file("out")},  // both would be out/a.png
      {"batch", a},
      {"batch", dir.file("folder"), "--size", "4x4"},
      {"pack", a},
      {"pack", a, "-o", dir.file("s.png"), "--layout", "shelf", "--sort", "colour"},
      {"pack", a, "-o", dir.file("s.png"), "--sort", "name"},  // a shelf option without --layout shelf
      {"pack", a, "-o", dir.file("s.png"), "--format", "xml"},
      {"pack", a, "-o", dir.file("s.png"), "--max-size", "0"},
      {"pack", a, "-o", dir.file("s.png"), "--format", "kelvo", "--allow-rotation"},
  };
  // The joined command is there for the trace alone, to show which case failed; the program gets
  // the separate words.
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& s : args) joined += s + " ";
    SCOPED_TRACE(joined);
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  // The refusal of a folder also has to point to the subcommand that takes one.
  EXPECT_NE(cli({"detect", dir.file("folder")}).err.find("use `kelvo-cli batch"), std::string::npos);
  // A count of 0 once read "Value 0 not in range 0.000000 to 1797…" (a
  // hundred digits more): the message names the range actually taken.
  const std::vector<std::vector<std::string>> zero_counts = {
      {"downscale", a, "-o", dir.file("x.png"), "--pad", "0"},
      {"clean", a, "-o", dir.file("x.png"), "--jobs", "0"},
      {"pack", a, "-o", dir.file("s.png"), "--layout", "shelf", "--max-width", "0"},
  };
  // The upper end is the largest unsigned 32-bit value. The three options belong to three
  // subcommands, and each must give the same range.
  for (const auto& args : zero_counts) {
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("not in range 1 to 4294967295"), std::string::npos) << r.err;
  }
  EXPECT_EQ(snapshot(dir.path().string()), before);
  // The version is spelled out, so raising it means changing this line as well.
  EXPECT_EQ(cli({"--version"}).out, "kelvo-cli 1.3.0\n");
  EXPECT_EQ(cli({"clean", "--help"}).status, 0);
}

TEST_F(SubcommandTest, CleanInPlaceBacksUpAndRecordsAVersionLikeAWorkspaceSave) {
  const std::string ws = dir.file("ws");
  const std::string input = write_soft_art("ws/sub/hero.png", 4, 3);
  // Read before any run, because the in-place clean overwrites this file and the backup is
  // compared with these bytes.
  const auto original = read_bytes(input);
  fs::create_directories(ws + "/.kelvo");  // an opened workspace above the file
  // Has to run before the in-place clean: afterwards the input would already be cleaned. Its
  // output lies outside the workspace folder and so does not mix with the files checked there.
  ASSERT_EQ(cli({"clean", input, "-o", dir.file("expected.png")}).status, 0);

  const CliResult r = cli({"clean", "--in-place", input});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(input), read_bytes(dir.file("expected.png")));
  std::vector<std::vector<uint8_t>> backups;
  // The backup's name is left open; what counts is that there is exactly one and that it holds the
  // original bytes.
  for (const auto& e : fs::directory_iterator(ws + "/.kelvo/cache"))
    backups.push_back(read_bytes(e.path().string()));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0], original);

  const Json state = Json::parse(testing::read_text(ws + "/.kelvo/state.json"));
  // Sources are keyed by their path relative to the workspace, not by the absolute path given on
  // the command line.
  const Json& versions = state["sources"]["sub/hero.png"]["versions"];
  // Two entries after one save: the original comes first as v1, and the cleaned image follows with
  // v1 as its parent.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1]["version_type"], "downscaled");
  EXPECT_EQ(versions[1]["parent"], "v1");
  // The art was drawn at scale 4, so the stored settings must show what was detected in this very
  // file.
  EXPECT_EQ(versions[1]["downscale_settings"]["detected_scale"], 4);
  EXPECT_EQ(dump_compact(versions[1]["post_process_settings"]["outline_color"]), "[17,6,2,255]");
}

TEST_F(SubcommandTest, BatchJsonEventsAndRevertRestoresEveryByte) {
  const std::string ws = dir.file("ws");
  write_soft_art("ws/a.png", 4, 1);
  write_soft_art("ws/deep/b.png", 5, 2);
  testing::write_text(ws + "/broken.png", "not an image");
  // Holds the broken file too, so the comparison after the revert also proves that this one was
  // left alone.
  const auto before = snapshot(ws);

  // With one job the files are taken in order, which is why the first event can be expected to
  // name a.png.
  CliResult r = cli({"batch", ws, "--recursive", "--downscale", "--json", "--jobs", "1"});
  EXPECT_EQ(r.status, 1) << r.err;  // broken.png
  const auto lines = r.json_lines();
  // The last line is batch-complete, which leaves six progress lines for the three files, the
  // broken one included.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["event"], "batch-progress");
  EXPECT_EQ(lines[0]["payload"]["current_file"], ws + "/a.png");
  EXPECT_EQ(dump_compact(lines.back()),
            R"({"event":"batch-complete","payload":{"processed":2,"failed":1,"cancelled":false}})");
  EXPECT_NE(r.err.find("kelvo-cli: " + ws + "/broken.png: Processing error: Failed to load"),
            std::string::npos);
  EXPECT_LT(load_image(ws + "/deep/b.png")->width, 40u);

  r = cli({"revert", ws});
  EXPECT_EQ(r.status, 0) << r.err;
  // broken.png was backed up but never changed.
  EXPECT_EQ(r.out, "Reverted 2 images to originals, 1 already original\n");
  auto after = snapshot(ws);
  // The batch's own records under .kelvo did not exist when the first snapshot was taken, so they
  // are left out of the comparison.
  std::erase_if(after, [](const auto& f) { return f.first.starts_with(".kelvo"); });
  EXPECT_EQ(after, before);

  // The first revert used up the manifest, so a second one has nothing to work from and fails with
  // status 1.
  r = cli({"revert", ws});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No batch manifest found. Nothing to revert."), std::string::npos);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty
// string matches everywhere and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(SubcommandTest, BatchOnTwoJobsWritesWhatOneJobWrites) {
  std::map<std::string, std::map<std::string, std::vector<uint8_t>>> files;
  std::map<std::string, std::string> events;
  for (const std::string jobs : {"1", "2"}) {
    const std::string ws = dir.file("ws" + jobs);
    // Scale and size vary with i % 3, from scale 3 with 10 native pixels to scale 5 with 26, so
    // the files differ in work and two jobs need not finish them in order.
    for (uint64_t i = 0; i < 6; ++i)
      write_soft_art("ws" + jobs + "/img" + std::to_string(i) + ".png", 3 + i % 3, i, 10 + 8 * (i % 3));
    testing::write_text(ws + "/broken.png", "no image");
    const CliResult r = cli({"batch", ws, "--downscale", "--background", "--json", "--jobs", jobs});
    EXPECT_EQ(r.status, 1) << r.err;
    // The two runs work in folders of different names; with the folder's path replaced by one
    // word, their events can be compared as text.
    events[jobs] = replace_all(r.out, ws, "WS");
    files[jobs] = snapshot(ws);
    // The manifest and the state are compared with the folder's path replaced as well, so their
    // raw bytes from the snapshot are overwritten here. Every other file is compared as it is.
    for (const char* text_file : {".kelvo/cache/batch_manifest.json", ".kelvo/state.json"}) {
      const std::string text = replace_all(testing::read_text(ws + "/" + text_file), ws, "WS");
      files[jobs][text_file] = std::vector<uint8_t>(text.begin(), text.end());
    }
  }
  EXPECT_EQ(events["1"], events["2"]);
  // Equal counts are needed for the loop to prove anything about both folders, since it walks only
  // the files of the first run. A name missing from the second would come back as an empty entry
  // and differ from the bytes here.
  ASSERT_EQ(files["1"].size(), files["2"].size());
  for (const auto& [name, bytes] : files["1"]) EXPECT_TRUE(files["2"][name] == bytes) << name;
}

TEST_F(SubcommandTest, CtrlCMidBatchFinishesTheFileInProgressAndLeavesARevertableFolder) {
  const std::string ws = dir.file("ws");
  // Sixteen images of 80 native pixels, more and larger than elsewhere in these tests, so that the
  // interrupt arrives while files are still waiting.
  for (int i = 0; i < 16; ++i) write_soft_art("ws/img" + std::to_string(i) + ".png", 4, i + 1, 80);
  const auto before = snapshot(ws);

  testing::CliProcess run({"batch", ws, "--downscale", "--json", "--jobs", "2", "-q"},
                          testing::CliRead::Output);
  std::vector<Json> events;
  // The signal goes out once the first file is reported done, so at least one file has been
  // changed by then. Reading continues to the stream's end, which collects the closing events and
  // keeps the program from blocking on a full pipe.
  while (const std::optional<std::string> line = run.read_line()) {
    events.push_back(Json::parse(*line));
    if (events.back()["payload"]["status"] == "done" && events.back()["payload"]["index"] == 0)
      run.signal(SIGINT);
  }
  // 128 plus 2, the number of SIGINT, returned as a normal exit status. Had the signal itself
  // ended the process, wait() would give -1.
  EXPECT_EQ(run.wait(), 130);
  ASSERT_GE(events.size(), 2u);
  const Json complete = events.back()["payload"];
  EXPECT_EQ(complete["cancelled"], true) << dump_compact(events.back());
  // May be more than one: the second job can have a file in progress when the interrupt comes, and
  // that file is finished and counted.
  const int reached = complete["processed"].get<int>() + complete["failed"].get<int>();
  EXPECT_GE(reached, 1);
  EXPECT_LT(reached, 16);
  // The cancelled event comes just before batch-complete and names the first file not reached.
  // Indices start at 0, so after two finished files, 0 and 1, it carries index 2.
  EXPECT_EQ(events[events.size() - 2]["payload"]["status"], "cancelled");
  EXPECT_EQ(events[events.size() - 2]["payload"]["index"], reached);

  // The manifest covers exactly the files that were changed.
  const Json manifest = Json::parse(testing::read_text(ws + "/.kelvo/cache/batch_manifest.json"));
  EXPECT_EQ(manifest.size(), static_cast<size_t>(reached));
  const CliResult r = cli({"revert", ws});
  EXPECT_EQ(r.status, 0) << r.err;
  auto after = snapshot(ws);
  std::erase_if(after, [](const auto& f) { return f.first.starts_with(".kelvo"); });
  // Compared inside EXPECT_TRUE so that a failure does not print the bytes of the images.
  EXPECT_TRUE(after == before);
}

TEST_F(SubcommandTest, PackEqualsThePackCommand) {
  fs::create_directories(dir.file("sprites"));
  // Gives native sizes of 11 × 17, 16 × 14, 21 × 11 and 26 × 8, each two larger both ways with its
  // margin. The height is computed unsigned, so a seed of 7 or more would wrap around.
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    testing::ArtSpec r = crisp(1, 0, seed);
    r.native_w = 6 + 5 * seed;
    r.native_h = 20 - 3 * seed;
    ASSERT_TRUE(
        write_image(testing::make_native_sprite(r), dir.file("sprites/s" + std::to_string(seed) + ".png"))
            .ok());
  }
  // Two folders let both sheets have the same file name, so a name stored in the metadata cannot
  // make the two JSON files differ.
  fs::create_directories(dir.file("cli"));
  fs::create_directories(dir.file("window"));
  CliResult r =
      cli({"pack", dir.file("sprites"), "-o", dir.file("cli/sheet.png"), "--layout", "shelf", "--max-width",
           "40", "--padding", "2", "--border", "1", "--sort", "width", "--background", "#ffffff"});
  ASSERT_EQ(r.status, 0) << r.err;

  // `pack` was given the folder, while the command takes the files one by one, here in the order
  // of their names.
  Json paths = Json::array();
  for (int i = 1; i <= 4; ++i) paths.push_back(dir.file("sprites/s" + std::to_string(i) + ".png"));
  // The same choices as on the command line above, with #ffffff written as four channels. The row
  // padding of 0 and the metadata switch have no option there, so they stand for what `pack` does
  // by default.
  const Json args = {{"inputPaths", paths},
                     {"outputPath", dir.file("window/sheet.png")},
                     {"settings",
                      {{"max_width", 40},
                       {"item_padding", 2},
                       {"row_padding", 0},
                       {"border_padding", 1},
                       {"background_color", {255, 255, 255, 255}},
                       {"sort_order", "width"},
                       {"export_metadata", true}}}};
  r = cli({"invoke", "--data-dir", dir.file("data"), "pack_sprites_command", dump_compact(args)});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(dir.file("cli/sheet.png")), read_bytes(dir.file("window/sheet.png")));
  EXPECT_EQ(testing::read_text(dir.file("cli/sheet.json")),
            testing::read_text(dir.file("window/sheet.json")));

  // Largest area first.
  r = cli({"pack", dir.file("sprites"), "-o", dir.file("area.png"), "--layout", "shelf", "--sort", "area"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The areas of s1 to s4 are 247, 288, 299 and 280. By width s4 would come first and by height
  // s1, so s3 at the left edge can be told from either of those orders.
  const Json items = Json::parse(testing::read_text(dir.file("area.json")))["items"];
  EXPECT_EQ(items["s3"]["x"], 0);  // 23 x 13 is the largest of 13x19, 18x16, 23x13 and 28x10
  EXPECT_EQ(cli({"pack", dir.file("sprites"), "-o", dir.file("area.png")}).status, 1);  // exists
}

// A 32 × 32 tile that was never enlarged, and the same tile drawn ×5.5.
testing::ArtSpec native_tile_spec() {
  testing::ArtSpec recipe;
  recipe.native_w = recipe.native_h = 30;  // 32 × 32 with the margin
  recipe.seed = 21;
  return recipe;
}

TEST_F(SubcommandTest, DetectionIsTheGridFindersByDefaultAndTheFixedRulesWithRule) {
  const RgbaImage tile = testing::make_native_sprite(native_tile_spec());
  // Three kinds of input: art that was never enlarged, art with a cell of 5.5 pixels that no whole
  // scale fits, and a plain scale of 4 that starts at phase 1.
  const std::string native = dir.file("tile.png"), fractional = dir.file("tile_x5.5.png");
  ASSERT_TRUE(write_image(tile, native).ok());
  ASSERT_TRUE(write_image(testing::enlarge_by_cell(tile, 5.5), fractional).ok());
  const std::string crisp4 = write_art("crisp4.png", crisp(4, 1, 3));

  for (const std::string& path : {native, fractional, crisp4}) {
    const CliResult by_default = cli({"detect", "--json", path});
    ASSERT_EQ(by_default.status, 0) << by_default.err;
    // --grid names the default.
    EXPECT_EQ(cli({"detect", "--json", "--grid", path}).out, by_default.out) << path;
    // The same check for the text form, which is printed separately from the JSON.
    EXPECT_EQ(cli({"detect", path}).out, cli({"detect", "--grid", path}).out) << path;
    // The record of choose_native_grid, key for key.
    Json got = by_default.json_lines().at(0);
    got.erase("path");
    // The function is called here directly on the loaded pixels, so apart from the path the
    // command must not add or change anything.
    EXPECT_EQ(dump_compact(got), dump_compact(write_json(choose_native_grid(*load_image(path))))) << path;
    // --rule: the window's fixed-rule detection record.
    Json rule = cli({"detect", "--json", "--rule", path}).json_lines().at(0);
    rule.erase("path");
    EXPECT_EQ(dump_compact(rule), dump_compact(write_json(*detect_scale_file(path)))) << path;
  }
  const Json fractional_record = cli({"detect", "--json", fractional}).json_lines().at(0);
  // The tile is 32 wide and 176 when drawn at 5.5. Whole scales miss it, as 176 / 5 is 35.2 and
  // 176 / 6 is 29.3, so getting 32 back takes a fractional cell.
  EXPECT_EQ(fractional_record["native_width"], 32);
  EXPECT_EQ(fractional_record["source"], "grid_finder");
  EXPECT_EQ(cli({"detect", "--json", native}).json_lines().at(0)["is_upscaled"], false);
  // A cell size has no meaning for the fixed rule, so the two options together are a usage error.
  EXPECT_EQ(cli({"detect", "--rule", "--cell", "4", native}).status, 2);
}

TEST_F(SubcommandTest, NeverEnlargedArtKeepsItsSizeWhereverItIsDownscaled) {
  const RgbaImage tile = testing::make_native_sprite(native_tile_spec());
  const std::string ws = dir.file("ws");
  fs::create_directories(ws);
  const std::string native = ws + "/tile.png";
  ASSERT_TRUE(write_image(tile, native).ok());
  ASSERT_TRUE(write_image(testing::enlarge_by_cell(tile, 5.5), ws + "/big.png").ok());
  // An image that cannot be loaded gives 0 × 0, which matches no expected size, so the comparison
  // fails without a separate check.
  auto size_of = [](const std::string& path) {
    auto image = load_image(path);
    return image.ok() ? std::array<uint32_t, 2>{image->width, image->height} : std::array<uint32_t, 2>{};
  };
  const std::array<uint32_t, 2> native_size{32, 32};

  // The single-file commands run before the batch, because the batch rewrites the files in this
  // folder and they need the tile as it was drawn.
  ASSERT_EQ(cli({"downscale", native, "-o", dir.file("d.png")}).status, 0);
  EXPECT_EQ(read_bytes(dir.file("d.png")), read_bytes(native));  // written as it is
  // `clean` also runs its other steps, which may change pixels, so here only the size is compared
  // and not the bytes.
  ASSERT_EQ(cli({"clean", native, "-o", dir.file("c.png")}).status, 0);
  EXPECT_EQ(size_of(dir.file("c.png")), native_size);

  const CliResult run = cli({"batch", ws, "--downscale", "--jobs", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(size_of(native), native_size);
  // The enlarged one beside it is reduced to the sprite itself, trimmed.
  const RgbaImage trimmed = auto_trim(tile);
  // The parentheses keep the macro from taking the commas inside the braces and the template
  // arguments as its own.
  EXPECT_EQ(size_of(ws + "/big.png"), (std::array<uint32_t, 2>{trimmed.width, trimmed.height}));
}

}  // namespace
}  // namespace kelvo
