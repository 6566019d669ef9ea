// The palette through the command layer and kelvo-cli: the palette step sits
// in the one chain, so Save, the CLI and bulk runs give the same pixels; the
// palette commands read files and count colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "app/dispatcher.h"
#include "cli/run_cli.h"
#include "codec/image_io.h"
#include "palette_sprites.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

// Sends palette settings through the command dispatcher, kelvo-cli and a bulk run, and compares
// the decoded images; it also checks the commands that read, share, count and write palettes. The
// fixture owns a temporary folder, the application state and a dispatcher, and its helpers write
// seeded sprites, build the chain's JSON record and turn a dispatched reply into a return value.
// State lives as long as one test, so a workspace opened by one call is there for the bulk command
// that follows and names it.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

using Args = std::vector<std::string>;

// Takes the head by value, so the caller's list stays as it was and the tail's options land after
// the fixed arguments.
Args operator+(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Putting the entries in a set drops their counts and order: size() is then the number of distinct
// colours, and sets from several images can be merged.
std::set<Rgb> colours_of(const RgbaImage& image) {
  std::set<Rgb> out;
  for (const PaletteEntry& e : extract_palette(image)) out.insert(e.color);
  return out;
}

// A failed read is recorded without ending the test, and an empty image stands in so that the
// caller still has something to compare.
RgbaImage load(const std::string& path) {
  auto image = load_image(path);
  EXPECT_TRUE(image.ok()) << path;
  return image.ok() ? std::move(image).value() : RgbaImage{};
}

class PaletteCommands : public ::testing::Test {
 protected:
  // Dispatch answers through a callback; the promise turns that into a plain return value. get()
  // blocks until the callback has run, so a command that never replies hangs the test, and one
  // that replied twice would throw from set_value.
  Reply call(const std::string& name, const Json& args) {
    std::promise<Reply> promise;
    dispatcher.dispatch(name, args, {}, [&](Reply r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }

  // The seed picks the sprite, so a test that needs several different files passes a different
  // seed for each and gets the same files on every run.
  std::string sprite_file(const std::string& name, uint64_t seed, uint32_t colors = 12) {
    const auto sprite =
        testing::make_palette_sprite({.width = 40, .height = 40, .colors = colors, .noise = 4, .seed = seed});
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_image(sprite.image, path).ok());
    return path;
  }

  // The CLI's defaults as the page sends them: alpha 200/200/255, merge 3,
  // outline #110602 of thickness 1, no downscale (the sprites are native).
  Json chain_args(const Json& palette) {
    // The CLI runs are not given these alpha, merge and outline values, so a changed CLI default
    // has to be changed here too or the pixel comparisons can fail. The outline colour is #110602
    // byte by byte: 0x11 is 17, then 6 and 2, with alpha 255.
    return {{"alphaSettings", {{"low_cutoff", 200}, {"high_min", 200}, {"high_max", 255}}},
            {"mergeSettings", {{"threshold", 3}}},
            {"paletteSettings", palette},
            {"outlineSettings",
             {{"color", {17, 6, 2, 255}},
              {"connectivity", "four"},
              {"thickness", 1},
              {"edge_transparent_cutoff", 0}}}};
  }

  // Save, `kelvo-cli clean` and a bulk run over a copy: the three files.
  std::vector<RgbaImage> three_ways(const std::string& source, const Json& palette, const Args& cli_options) {
    // The source is only read here: the result goes to a file of its own, so the CLI and the bulk
    // copy below start from the same bytes.
    Json save = chain_args(palette);
    save["inputPath"] = source;
    save["outputPath"] = dir.file("saved.png");
    const Reply saved = call("process_and_save_command", save);
    EXPECT_TRUE(saved.ok) << saved.text;

    // --no-downscale matches the save record, which carries no downscale settings. --force is
    // needed because one test calls this helper several times and cli.png is left over from the
    // call before.
    const testing::CliResult cli = testing::kelvo_cli(
        Args{"clean", source, "-o", dir.file("cli.png"), "--force", "-q", "--no-downscale"} + cli_options,
        dir);
    EXPECT_EQ(cli.status, 0);

    // The bulk run writes its result over the file it is given, so it gets a copy. The copy
    // replaces the one from an earlier call; without that, a second call would process an already
    // processed sprite.
    const std::filesystem::path folder = dir.path() / "bulk";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(source, folder / "sprite.png",
                               std::filesystem::copy_options::overwrite_existing);
    // The window opens a folder as a workspace before a bulk run (that makes its backup cache).
    EXPECT_TRUE(call("init_workspace_command", {{"workspacePath", folder.string()}}).ok);
    // Bulk takes a list of paths plus the workspace they lie in, and its downscale is switched off
    // by a flag of its own to match the other two ways.
    Json bulk = chain_args(palette);
    bulk["paths"] = {(folder / "sprite.png").string()};
    bulk["workspacePath"] = folder.string();
    bulk["downscaleEnabled"] = false;
    const Reply ran = call("batch_process_command", bulk);
    EXPECT_TRUE(ran.ok) << ran.text;
    // The order is fixed: 0 is the saved file, 1 the CLI's, 2 the bulk run's. Tests index by it.
    return {load(dir.file("saved.png")), load(dir.file("cli.png")), load((folder / "sprite.png").string())};
  }

  testing::TempDir dir;
  AppState state;
  NullSink sink;
  CommandTable table = build_command_table();
  // Declared last because it is built from the three members above; members are made in order of
  // declaration and destroyed in reverse, so the dispatcher goes first.
  Dispatcher dispatcher{table, state, sink};
};

TEST_F(PaletteCommands, SaveCliAndBulkGiveTheSamePixels) {
  const std::string source = sprite_file("hero.png", 11);
  const auto counted = three_ways(source, {{"colors", 4}}, {"--colors", "4"});
  // Comparing both others with the saved file is enough: if each equals it, they equal one
  // another.
  EXPECT_TRUE(same_pixels(counted[0], counted[1]));
  EXPECT_TRUE(same_pixels(counted[0], counted[2]));
  // The outline counts among the four: the saved file has four colours.
  EXPECT_EQ(colours_of(counted[0]).size(), 4u);

  // The file and the JSON list name the same four colours in the same order, once for the CLI and
  // once for the commands; c03030 is 192, 48, 48.
  testing::write_text(dir.file("four.hex"), "ffffff\n202020\nc03030\n30c030\n");
  const auto fixed = three_ways(source, {{"palette", {"#ffffff", "#202020", "#c03030", "#30c030"}}},
                                {"--palette", dir.file("four.hex")});
  EXPECT_TRUE(same_pixels(fixed[0], fixed[1]));
  EXPECT_TRUE(same_pixels(fixed[0], fixed[2]));
  // Checks that no colour lies off the palette, not that all four are used.
  for (const Rgb& c : colours_of(fixed[0]))
    EXPECT_TRUE(c == (Rgb{255, 255, 255}) || c == (Rgb{32, 32, 32}) || c == (Rgb{192, 48, 48}) ||
                c == (Rgb{48, 192, 48}))
        << hex_color(c) << " is not on the palette (the outline too takes its nearest palette colour)";

  // With "auto" the number of colours is left open; only the agreement of the three ways is
  // checked.
  const auto automatic = three_ways(source, {{"colors", "auto"}}, {"--colors", "auto"});
  EXPECT_TRUE(same_pixels(automatic[0], automatic[1]));
  EXPECT_TRUE(same_pixels(automatic[0], automatic[2]));
}

// Two routes to one result: the window asks for a shared palette and then passes it to a bulk run
// as a fixed one, while the CLI does both in a single batch call.
TEST_F(PaletteCommands, SharedPaletteOfTheWindowEqualsTheCliRun) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(sprite_file("s" + std::to_string(i) + ".png", 40 + i, 6));
  Json args = chain_args(nullptr);
  args["paths"] = paths;
  args["paletteSettings"] = {{"colors", 8}};
  const Reply shared = call("shared_palette_command", args);
  ASSERT_TRUE(shared.ok) << shared.text;
  const Json palette = Json::parse(shared.text);
  ASSERT_EQ(palette["colors"].size(), 8u);

  // The window's run: the shared palette as the run's fixed palette.
  const std::filesystem::path window = dir.path() / "window", cli = dir.path() / "cli";
  // Both runs overwrite their inputs, so each gets its own folder of copies with the same file
  // names, which lets the results be paired by name below.
  std::filesystem::create_directories(window);
  std::filesystem::create_directories(cli);
  std::vector<std::string> window_paths;
  for (int i = 0; i < 3; ++i) {
    std::filesystem::copy_file(paths[i], window / std::filesystem::path(paths[i]).filename());
    std::filesystem::copy_file(paths[i], cli / std::filesystem::path(paths[i]).filename());
    window_paths.push_back((window / std::filesystem::path(paths[i]).filename()).string());
  }
  Json run = chain_args({{"palette", palette["colors"]}});
  ASSERT_TRUE(call("init_workspace_command", {{"workspacePath", window.string()}}).ok);
  run["paths"] = window_paths;
  run["workspacePath"] = window.string();
  run["downscaleEnabled"] = false;
  ASSERT_TRUE(call("batch_process_command", run).ok);
  ASSERT_EQ(testing::kelvo_cli({"batch", cli.string(), "--shared-palette", "8", "-q"}, dir).status, 0);

  // Collected over all three files: eight colours per file would also hold for three separate
  // palettes, but at most eight in the union shows that one was shared. It may be fewer, since a
  // palette colour can go unused.
  std::set<Rgb> used;
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::filesystem::path(paths[i]).filename().string();
    const RgbaImage a = load((window / name).string()), b = load((cli / name).string());
    EXPECT_TRUE(same_pixels(a, b)) << name;
    for (const Rgb& c : colours_of(a)) used.insert(c);
  }
  EXPECT_LE(used.size(), 8u);
}

TEST_F(PaletteCommands, ReadPaletteFilesAndRefuseBadOnes) {
  // Carriage returns, a header and a colour name surround the one colour, which must come out
  // alone: 255 0 68 is #ff0044, as 0x44 is 68.
  testing::write_text(dir.file("p.gpl"), "GIMP Palette\r\nName: p\r\n255 0 68 Red\r\n");
  testing::write_text(dir.file("p.hex"), "ff0044\n110602\n");
  testing::write_text(dir.file("bad.hex"), "ff0044\nnothex\n");
  // Ten bytes over the limit and nothing but newlines, so the error expected below is about size
  // and not about a bad line.
  testing::write_text(dir.file("huge.hex"), std::string(kMaxPaletteTextBytes + 10, '\n'));
  // Three pixels with the middle one left transparent: the expected reply has two colours, so the
  // gap must not be counted as black.
  RgbaImage strip = RgbaImage::blank(3, 1);
  strip.pixel(0, 0)[0] = 9, strip.pixel(0, 0)[3] = 255;
  strip.pixel(2, 0)[1] = 7, strip.pixel(2, 0)[3] = 255;
  ASSERT_TRUE(write_image(strip, dir.file("strip.png")).ok());

  const struct {
    const char* file;
    const char* expected;  // the reply's text, or a piece of the error
    bool ok;
  } cases[] = {
      {"p.gpl", R"({"colors":[[255,0,68]],"hex":["#ff0044"]})", true},
      {"p.hex", R"({"colors":[[255,0,68],[17,6,2]],"hex":["#ff0044","#110602"]})", true},
      {"strip.png", R"({"colors":[[9,0,0],[0,7,0]],"hex":["#090000","#000700"]})", true},
      {"bad.hex", "line 2: \"nothex\" is not a colour", false},
      {"huge.hex", "larger than 1024 KiB", false},
      {"missing.gpl", "No such file", false},
  };
  for (const auto& c : cases) {
    const Reply reply = call("read_palette_command", {{"path", dir.file(c.file)}});
    EXPECT_EQ(reply.ok, c.ok) << c.file << ": " << reply.text;
    if (c.ok)
      EXPECT_EQ(reply.text, c.expected);
    else
      EXPECT_NE(reply.text.find(c.expected), std::string::npos) << reply.text;
  }
  // A bad record is refused at the bridge, not clamped.
  for (const Json& bad : {Json{{"colors", 1}}, Json{{"colors", 300}}, Json{{"colors", "many"}},
                          Json{{"dither", "random"}}, Json{{"palette", {"#12345"}}}}) {
    // The input is a readable image, so the refusal must come from the settings; the error has to
    // name the record at fault.
    Json args = chain_args(bad);
    args["inputPath"] = dir.file("strip.png");
    const Reply reply = call("generate_preview_command", args);
    EXPECT_FALSE(reply.ok) << bad.dump();
    EXPECT_NE(reply.text.find("paletteSettings"), std::string::npos) << reply.text;
  }
}

TEST_F(PaletteCommands, ImagePaletteCountsTheChainsResult) {
  const std::string source = sprite_file("hero.png", 12);
  Json args = chain_args({{"colors", 5}});
  args["inputPath"] = source;
  const Reply reply = call("image_palette_command", args);
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json result = Json::parse(reply.text);
  EXPECT_EQ(result["total_colors"], 5);
  // Starts at the largest value so that the first entry passes; after that no count may exceed the
  // one before it, which checks the order from most to least used.
  uint64_t sum = 0, previous = UINT64_MAX;
  for (const Json& entry : result["colors"]) {
    EXPECT_LE(entry["count"].get<uint64_t>(), previous);
    previous = entry["count"].get<uint64_t>();
    sum += previous;
  }
  // Holds only if the list is complete and total_pixels counts the same pixels as the entries do.
  EXPECT_EQ(sum, result["total_pixels"].get<uint64_t>());
  // Without settings: the file's own colours.
  const Reply raw = call("image_palette_command", {{"inputPath", source}, {"limit", 3}});
  ASSERT_TRUE(raw.ok);
  // The sprite is drawn with 12 colours plus noise, so the untouched file holds more. The limit of
  // 3 shortens the list but not the total.
  EXPECT_GT(Json::parse(raw.text)["total_colors"].get<uint64_t>(), 12u);
  EXPECT_EQ(Json::parse(raw.text)["colors"].size(), 3u);
}

TEST_F(PaletteCommands, CliPaletteListsWritesAndRefusesBadOptions) {
  const std::string a = sprite_file("a.png", 13, 5), b = sprite_file("b.png", 14, 5);
  // Two files give one palette: six lines for six colours, so nothing else may be printed to
  // standard output.
  const testing::CliResult listed = testing::kelvo_cli({"palette", a, b, "--colors", "6"}, dir);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 6);
  EXPECT_EQ(listed.out[0], '#');

  const testing::CliResult written =
      testing::kelvo_cli({"palette", a, "--colors", "auto", "-o", dir.file("a.gpl")}, dir);
  EXPECT_EQ(written.status, 0);
  // Reads the written file back through the parser; the sprite was made with five colours, and
  // "auto" has to find that number.
  auto read = parse_palette_text(testing::read_text(dir.file("a.gpl")), PaletteFormat::Gpl);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 5u);
  EXPECT_EQ(testing::kelvo_cli({"palette", a, "-o", dir.file("a.gpl")}, dir).status, 2)
      << "an existing output is kept without --force";

  // Each list is an option and its bad value: too few colours, a word that is no count, an output
  // extension that is refused. All must exit with status 2.
  for (const Args& bad : {Args{"--colors", "1"}, Args{"--colors", "lots"}, Args{"-o", "out.pal"}})
    EXPECT_EQ(testing::kelvo_cli(Args{"palette", a} + bad, dir).status, 2) << bad[0] << " " << bad[1];
  EXPECT_EQ(testing::kelvo_cli({"clean", a, "-o", "x.png", "--colors", "300"}, dir).status, 2);
  EXPECT_EQ(testing::kelvo_cli({"clean", a, "-o", "x.png", "--palette", dir.file("none.hex")}, dir).status,
            2);
}

}  // namespace
}  // namespace kelvo
