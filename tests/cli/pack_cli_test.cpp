// `kelvo-cli pack` run as the real binary: the sheets and descriptions it
// writes, and the inputs it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/image_io.h"
#include "json/json.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testing::get_pixel;
using testing::read_text;
using testing::set_pixel;
using testing::TempDir;

class PackCli : public ::testing::Test {
 protected:
  testing::ProgramRun pack(std::vector<std::string> args) {
    args.insert(args.begin(), "pack");
    return testing::run_program(KELVO_CLI_PATH, args, dir);
  }

  // A sprite of w x h whose pixels all differ, inside a transparent margin.
  std::string sprite(const std::string& name, uint32_t w, uint32_t h, uint8_t seed, uint32_t margin = 0) {
    RgbaImage image = RgbaImage::blank(w + 2 * margin, h + 2 * margin);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        set_pixel(image, x + margin, y + margin, {uint8_t(x * 9 + seed), uint8_t(y * 5), seed, 255});
    const std::string path = dir.file(name);
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(write_image(image, path).ok());
    return path;
  }

  TempDir dir;
};

// Numbers past 2^32 once wrapped round: a blank sheet with sprites described
// outside it, or sprites painted over each other, and exit status 0.
TEST_F(PackCli, SizesThatWouldWrapRoundAreRefused) {
  const std::vector<std::string> sprites = {sprite("s/a.png", 16, 16, 1), sprite("s/b.png", 16, 16, 2),
                                            sprite("s/c.png", 16, 16, 3)};
  const std::vector<std::vector<std::string>> cases = {
      {"--layout", "shelf", "--border", "2147483648"},
      {"--layout", "shelf", "--padding", "4294967295"},
      {"--layout", "shelf", "--max-width", "20", "--row-padding", "4294967295"},
      {"--border", "2147483648"},
      {"--padding", "4294967295"},
      {"--extrude", "4294967295", "--max-size", "4294967295"},
  };
  for (const auto& options : cases) {
    std::string joined;
    for (const auto& o : options) joined += o + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = sprites;
    args.insert(args.end(), {"-o", dir.file("sheet.png")});
    args.insert(args.end(), options.begin(), options.end());
    const testing::ProgramRun r = pack(args);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("Invalid parameter"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("sheet.png")));
    EXPECT_FALSE(fs::exists(dir.file("sheet.json")));
  }
}

// Both sprites were painted and one described.
TEST_F(PackCli, SpritesOfOneNameAreRefusedUnlessNamedByPath) {
  const std::string a = sprite("a/x.png", 8, 8, 1), b = sprite("b/x.png", 6, 4, 2);
  for (const char* layout : {"maxrects", "shelf"}) {
    SCOPED_TRACE(layout);
    const std::string sheet = dir.file(std::string(layout) + ".png");
    testing::ProgramRun r = pack({a, b, "-o", sheet, "--layout", layout});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(a), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(b), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(sheet));

    r = pack({a, b, "-o", sheet, "--layout", layout, "--name", "path"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json described = Json::parse(read_text(fs::path(sheet).replace_extension("json").string()));
    const Json& entries = std::string(layout) == "shelf" ? described["items"] : described["frames"];
    EXPECT_TRUE(entries.contains("a/x") && entries.contains("b/x")) << described.dump();
    EXPECT_EQ(entries.size(), 2u);
  }
}

// The default sheet: trimmed, duplicates stored once, a hash description
// whose frames rebuild every input from the sheet alone.
TEST_F(PackCli, DescriptionsRebuildEverySpriteFromTheSheet) {
  std::vector<std::string> inputs = {sprite("t/knight.png", 12, 20, 1, 3), sprite("t/potion.png", 7, 9, 2, 1),
                                     sprite("t/wall.png", 16, 16, 3),
                                     sprite("t/knight_copy.png", 12, 20, 1, 2)};
  for (const char* format : {"hash", "array"}) {
    SCOPED_TRACE(format);
    const std::string sheet = dir.file(std::string("out/") + format + ".png");
    fs::create_directories(dir.file("out"));
    const testing::ProgramRun r =
        pack({dir.file("t"), "-o", sheet, "--trim", "--extrude", "1", "--padding", "2", "--format", format});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 sprites (3 stored)"), std::string::npos) << r.out;
    const Json d = Json::parse(read_text(fs::path(sheet).replace_extension("json").string()));
    EXPECT_EQ(d["meta"]["image"], std::string(format) + ".png");
    EXPECT_EQ(d["meta"]["scale"], "1");
    auto page = load_image(sheet);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(d["meta"]["size"], (Json{{"w", page->width}, {"h", page->height}}));
    ASSERT_EQ(d["frames"].size(), 4u);
    for (const std::string& path : inputs) {
      const std::string name = fs::path(path).stem().string();
      Json f;
      if (d["frames"].is_object()) {
        f = d["frames"][name];
      } else {
        for (const Json& e : d["frames"])
          if (e["filename"] == name) f = e;
      }
      ASSERT_FALSE(f.is_null()) << name;
      EXPECT_EQ(f["rotated"], false);
      auto original = load_image(path);
      ASSERT_TRUE(original.ok());
      EXPECT_EQ(f["sourceSize"], (Json{{"w", original->width}, {"h", original->height}}));
      EXPECT_EQ(f["trimmed"], f["spriteSourceSize"]["w"] != original->width);
      RgbaImage rebuilt = RgbaImage::blank(original->width, original->height);
      const uint32_t fx = f["frame"]["x"], fy = f["frame"]["y"], fw = f["frame"]["w"], fh = f["frame"]["h"];
      const uint32_t ox = f["spriteSourceSize"]["x"], oy = f["spriteSourceSize"]["y"];
      for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x)
          set_pixel(rebuilt, ox + x, oy + y, get_pixel(*page, fx + x, fy + y));
      EXPECT_TRUE(same_pixels(rebuilt, *original)) << name;
    }
  }
}

TEST_F(PackCli, OverflowGoesOntoFurtherPagesEachDescribed) {
  for (int i = 0; i < 6; ++i) sprite("t/tile" + std::to_string(i) + ".png", 32, 32, uint8_t(i * 40));
  const testing::ProgramRun r =
      pack({dir.file("t"), "-o", dir.file("sheet.png"), "--max-size", "64", "--format", "kelvo"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t described = 0;
  for (const char* page : {"sheet", "sheet-2"}) {
    auto image = load_image(dir.file(std::string(page) + ".png"));
    ASSERT_TRUE(image.ok()) << page;
    EXPECT_LE(image->width, 64u);
    const Json d = Json::parse(read_text(dir.file(std::string(page) + ".json")));
    EXPECT_EQ(d["sprite_sheet"], std::string(page) + ".png");
    EXPECT_EQ(d["width"], image->width);
    described += d["items"].size();
  }
  EXPECT_EQ(described, 6u);
  EXPECT_FALSE(fs::exists(dir.file("sheet-3.png")));
  // The same sprites give the same files, byte for byte.
  fs::create_directories(dir.file("again"));
  ASSERT_EQ(pack({dir.file("t"), "-o", dir.file("again/sheet.png"), "--max-size", "64", "--format", "kelvo"})
                .status,
            0);
  for (const char* file : {"sheet.png", "sheet.json", "sheet-2.png", "sheet-2.json"})
    EXPECT_EQ(testing::read_bytes(dir.file(file)),
              testing::read_bytes(dir.file(std::string("again/") + file)))
        << file;
  // Every page is an output: none is replaced without --force.
  EXPECT_EQ(pack({dir.file("t"), "-o", dir.file("sheet.png"), "--max-size", "64"}).status, 1);
}

// The standard PNG CRC, to give a doctored header a valid checksum.
uint32_t png_crc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Three files that cannot be read, as they turn up in real folders: a header
// claiming 60000 x 60000 pixels (well formed, checksum and all), a PNG cut off
// halfway and a file of zero bytes.
std::vector<std::string> write_unreadable_pngs(const TempDir& dir, const std::string& folder) {
  RgbaImage picture = RgbaImage::blank(16, 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) set_pixel(picture, x, y, {uint8_t(x * 16), uint8_t(y * 16), 7, 255});
  const std::vector<uint8_t> png = *encode_png(picture);
  std::vector<uint8_t> huge = png;
  for (size_t at : {16u, 20u}) {  // IHDR width and height, big-endian
    huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0xEA, huge[at + 3] = 0x60;
  }
  const uint32_t crc = png_crc(huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
  const std::vector<std::string> paths = {dir.file(folder + "/huge.png"), dir.file(folder + "/cut.png"),
                                          dir.file(folder + "/empty.png")};
  testing::write_bytes(paths[0], huge);
  testing::write_bytes(paths[1], std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
  testing::write_bytes(paths[2], {});
  return paths;
}

// One unreadable file once failed the whole pack. The readable sprites are
// packed, in natural order, and each unreadable one is named with its reason
// on stderr, with exit status 1; with none readable nothing is written.
TEST_F(PackCli, UnreadableFilesAreSkippedAndNamed) {
  uint8_t seed = 0;
  for (const char* frame : {"walk_10", "walk_2", "walk_1"})
    sprite(std::string("t/") + frame + ".png", 6, 8, seed += 60);
  const std::vector<std::string> bad = write_unreadable_pngs(dir, "t");
  for (const char* layout : {"maxrects", "shelf"}) {
    SCOPED_TRACE(layout);
    const std::string sheet = dir.file(std::string(layout) + ".png");
    std::vector<std::string> args = {dir.file("t"), "-o", sheet, "--layout", layout};
    if (std::string(layout) == "maxrects") args.insert(args.end(), {"--format", "array"});
    const testing::ProgramRun r = pack(args);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& path : bad)
      EXPECT_NE(r.err.find(path + ": skipped: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("512 MiB"), std::string::npos) << r.err;  // the reason, not just the name
    EXPECT_EQ(r.err.find("walk_"), std::string::npos) << r.err;
    const Json d = Json::parse(read_text(fs::path(sheet).replace_extension("json").string()));
    std::vector<std::string> names;
    if (std::string(layout) == "maxrects") {
      for (const Json& f : d["frames"]) names.push_back(f["filename"]);
      // The frames' order is what animation tools play.
      EXPECT_EQ(names, (std::vector<std::string>{"walk_1", "walk_2", "walk_10"}));
    } else {
      EXPECT_EQ(d["items"].size(), 3u) << d.dump();
      for (const char* frame : {"walk_1", "walk_2", "walk_10"}) EXPECT_TRUE(d["items"].contains(frame));
    }
  }

  // The window's command: the sheet, and the skipped files in its reply.
  const Json settings = {{"padding", 0},      {"border", 0},           {"extrude", 0},
                         {"trim", false},     {"power_of_two", false}, {"square", false},
                         {"max_width", 4096}, {"max_height", 4096},    {"allow_rotation", false},
                         {"format", "hash"},  {"naming", "path"}};
  auto invoke = [&](const std::vector<std::string>& inputs, const std::string& output) {
    const Json args = {{"inputPaths", inputs}, {"outputPath", dir.file(output)}, {"settings", settings}};
    return testing::run_program(
        KELVO_CLI_PATH, {"invoke", "--data-dir", dir.file("data"), "pack_sheet_command", dump_compact(args)},
        dir);
  };
  testing::ProgramRun r =
      invoke({bad[0], dir.file("t/walk_1.png"), bad[1], dir.file("t/walk_2.png"), bad[2]}, "window.png");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json reply = Json::parse(r.out)["ok"];
  EXPECT_EQ(reply["sprites"], 2);
  ASSERT_EQ(reply["skipped"].size(), 3u) << reply.dump();
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(reply["skipped"][i]["path"], bad[i]);
    const std::string reason = reply["skipped"][i]["reason"];
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("Failed to load"), std::string::npos)
        << reason;  // the path is said once, in `path`
  }
  EXPECT_TRUE(Json::parse(read_text(dir.file("window.json")))["frames"].contains("walk_1"));

  // Nothing readable is still an error, for both front ends.
  r = invoke(bad, "none.png");
  EXPECT_NE(r.out.find("None of the 3 images could be read"), std::string::npos) << r.out;
  for (const char* layout : {"maxrects", "shelf"}) {
    r = pack({bad[0], bad[2], "-o", dir.file("none.png"), "--layout", layout});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("None of the 2 images could be read"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("none.png")));
  EXPECT_FALSE(fs::exists(dir.file("none.json")));
}

// The shelf layout once wrote its sheet over an input given as the output
// (with --force), losing that sprite; the tight layout always refused.
TEST_F(PackCli, ASheetIsNeverWrittenOverOneOfItsSprites) {
  const std::string a = sprite("a.png", 6, 6, 10), b = sprite("b.png", 4, 4, 90);
  const std::vector<uint8_t> a_before = testing::read_bytes(a);
  for (const char* layout : {"maxrects", "shelf"}) {
    SCOPED_TRACE(layout);
    const testing::ProgramRun r = pack({a, b, "-o", a, "--layout", layout, "--force"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("is one of the sprites being packed"), std::string::npos) << r.err;
    EXPECT_EQ(testing::read_bytes(a), a_before);
    EXPECT_FALSE(fs::exists(dir.file("a.json")));
  }
}

// The window's command: the same packer, its record back, every setting required.
TEST_F(PackCli, PackSheetCommandWritesTheSheetAndReturnsItsRecord) {
  const std::string a = sprite("art/a.png", 10, 6, 1, 2), b = sprite("art/sub/a.png", 10, 6, 1, 2);
  const std::string c = sprite("art/c.png", 5, 5, 9);
  Json settings = {{"padding", 1},      {"border", 0},           {"extrude", 0},
                   {"trim", true},      {"power_of_two", false}, {"square", false},
                   {"max_width", 4096}, {"max_height", 4096},    {"allow_rotation", false},
                   {"format", "array"}, {"naming", "path"}};
  const Json args = {
      {"inputPaths", {a, b, c}}, {"outputPath", dir.file("art/sheet.png")}, {"settings", settings}};
  testing::ProgramRun r = testing::run_program(
      KELVO_CLI_PATH, {"invoke", "--data-dir", dir.file("data"), "pack_sheet_command", dump_compact(args)},
      dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json result = Json::parse(r.out)["ok"];
  EXPECT_EQ(result["sprites"], 3);
  EXPECT_EQ(result["stored"], 2);  // a.png and sub/a.png hold the same pixels
  ASSERT_EQ(result["pages"].size(), 1u);
  EXPECT_EQ(result["pages"][0]["image"], dir.file("art/sheet.png"));
  const Json d = Json::parse(read_text(dir.file("art/sheet.json")));
  std::vector<std::string> names;
  for (const Json& f : d["frames"]) names.push_back(f["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "sub/a", "c"}));

  // Writing the sheet over one of its sprites would lose it, even where replacing is allowed.
  const Json over_input = {{"inputPaths", {a, c}}, {"outputPath", c}, {"settings", settings}};
  const std::vector<uint8_t> c_before = testing::read_bytes(c);
  r = testing::run_program(
      KELVO_CLI_PATH,
      {"invoke", "--data-dir", dir.file("data"), "pack_sheet_command", dump_compact(over_input)}, dir);
  EXPECT_NE(r.out.find("is one of the sprites being packed"), std::string::npos) << r.out;
  EXPECT_EQ(testing::read_bytes(c), c_before);

  settings.erase("naming");
  const Json missing = {{"inputPaths", {a}}, {"outputPath", dir.file("x.png")}, {"settings", settings}};
  r = testing::run_program(
      KELVO_CLI_PATH, {"invoke", "--data-dir", dir.file("data"), "pack_sheet_command", dump_compact(missing)},
      dir);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("missing field `naming`"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("x.png")));
}

}  // namespace
}  // namespace kelvo
