// The engine operations that start from files: loading, the engine call and
// the writes, with the errors each step reports.
#include "app/image_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/engine_records.h"
#include "codec/image_io.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::set_pixel;
using testing::solid_image;
using testing::TempDir;
using Px = std::array<uint8_t, 4>;

// `rfind(prefix, 0) == 0` is a starts-with test. Only the start of the message is fixed here; the
// reason after it is left open.
TEST(DetectScaleFile, MissingFileGivesTheLoadError) {
  auto r = detect_scale_file("/no/such/file.png");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("Processing error: Failed to load /no/such/file.png: ", 0), 0u);
}

// The art covers 80 × 68 pixels from (10, 10) in blocks of 4, which makes 20 × 17 cells. Red steps
// by 37 per column and green by 53 per row, wrapping at 256, so neighbouring cells differ and the
// block edges can be detected.
TEST(DownscaleImageFile, WritesThePaddedResultAndReportsSizes) {
  testing::TempDir dir;
  RgbaImage img = RgbaImage::blank(100, 90);
  for (uint32_t y = 10; y < 78; ++y)
    for (uint32_t x = 10; x < 90; ++x)
      set_pixel(img, x, y,
                {static_cast<uint8_t>((x - 10) / 4 * 37), static_cast<uint8_t>((y - 10) / 4 * 53), 9, 255});
  const std::string input = dir.file("in.png");
  ASSERT_TRUE(write_image(img, input).ok());

  // `out/deeper` does not exist yet: the operation has to create the missing folders.
  auto r = downscale_image_file(input, dir.file("out/deeper/result.png"), DownscalerSettings{true, true, 16});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->original_size, (std::array<uint32_t, 2>{100, 90}));
  EXPECT_EQ(r->scale_factor, 4.0f);
  EXPECT_EQ(r->final_size, (std::array<uint32_t, 2>{32, 32}));  // 20 × 17 padded
  auto written = load_image(dir.file("out/deeper/result.png"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->width, 32u);
  // The padding is split around the art, with the odd pixel going to the far side: 32 - 20 = 12
  // leaves 6 on the left, and 32 - 17 = 15 leaves 7 on top. So (6, 7) is the first cell, with red
  // and green 0.
  EXPECT_EQ(get_pixel(*written, 6, 7), (std::array<uint8_t, 4>{0, 0, 9, 255}));
  EXPECT_EQ(dump_compact(write_json(*r)),
            R"({"original_size":[100,90],"final_size":[32,32],"scale_factor":4.0,"grid_detected":true})");

  // The error kind tells which stage failed: settings that cannot be used, an input that cannot be
  // loaded, or an output extension that cannot be written.
  EXPECT_EQ(downscale_image_file(input, dir.file("x.png"), DownscalerSettings{false, true, 0}).error().kind(),
            ErrorKind::InvalidParameter);
  EXPECT_EQ(
      downscale_image_file(dir.file("missing.png"), dir.file("x.png"), DownscalerSettings{}).error().kind(),
      ErrorKind::Processing);
  EXPECT_EQ(downscale_image_file(input, dir.file("x.unknown"), DownscalerSettings{}).error().kind(),
            ErrorKind::Image);
}

// A 4 × 4 square inside a clear border of one pixel. Green is 100 or 101 by column, which gives
// two colours close enough for the threshold of 3 to merge into one cluster. Alpha 250 has to come
// out as 255.
TEST(ProcessImageFile, RunsAlphaMergeOutlineAndWrites) {
  testing::TempDir dir;
  RgbaImage img = RgbaImage::blank(6, 6);
  for (uint32_t y = 1; y < 5; ++y)
    for (uint32_t x = 1; x < 5; ++x) set_pixel(img, x, y, {100, static_cast<uint8_t>(100 + x % 2), 100, 250});
  ASSERT_TRUE(write_image(img, dir.file("in.png")).ok());
  ProcessorSettings s{200, 200, 255, true, 3.0f, true, {0, 0, 0, 255}, 0, Connectivity::Four, 1};
  auto r = process_image_file(dir.file("in.png"), dir.file("deep/out.png"), s);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->original_size, (std::array<uint32_t, 2>{6, 6}));
  EXPECT_EQ(r->unique_colors_before, 2u);
  EXPECT_EQ(r->clusters_created, 1u);
  auto out = load_image(dir.file("deep/out.png"));
  ASSERT_TRUE(out.ok());
  // The outline replaces the sprite's own edge pixels: (1, 1) is the corner of the square and
  // turns black, while (2, 2) lies inside it.
  EXPECT_EQ(get_pixel(*out, 1, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(get_pixel(*out, 2, 2)[3], 255);

  s.enable_color_simplify = false;
  s.outline_thickness = 0;
  // Input and output are the same file, so the image must be fully loaded before the write starts.
  // With merging and outline off, no colours are counted and (1, 1) keeps its green of 100 + 1 % 2
  // = 101.
  r = process_image_file(dir.file("in.png"), dir.file("in.png"), s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->unique_colors_before, 0u);
  EXPECT_EQ(get_pixel(*load_image(dir.file("in.png")), 1, 1)[1], 101);

  // This input does not exist, so loading fails; the next call loads well and fails on its output
  // format.
  EXPECT_EQ(process_image_file(dir.file("in.gifx"), dir.file("o.png"), s).error().kind(),
            ErrorKind::Processing);
  EXPECT_EQ(process_image_file(dir.file("in.png"), dir.file("o.jpeg"), s).error().kind(), ErrorKind::Image);
}

class PackSpriteFiles : public ::testing::Test {
 protected:
  std::string sprite(const std::string& name, uint32_t w, uint32_t h,
                     std::array<uint8_t, 4> c = {1, 2, 3, 255}) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_image(solid_image(w, h, c), path).ok());
    return path;
  }
  // The spacing is the same in all these tests, so positions can be worked out by hand: a sprite
  // starts 2 pixels after its left neighbour, and the first one sits at (1, 1).
  PackerSettings settings(uint32_t max_width, SortOrder order = SortOrder::None) {
    return PackerSettings{max_width, 2, 3, 1, {0, 0, 0, 0}, order, false};
  }
  TempDir dir;
};

// `b` starts at 1 + 16 + 2 = 19. `c` would start at 37 and end at 53, past the width of 40, so it
// opens a new row at y = 22, 5 pixels below the first. The sheet ends 3 pixels below the last row:
// 22 + 16 + 3 = 41. Its width stays the requested 40, though the sprites need less.
TEST_F(PackSpriteFiles, LaysOutRowsWithPaddingAndBorders) {
  const std::vector<std::string> in = {sprite("a.png", 16, 16), sprite("b.png", 16, 16),
                                       sprite("c.png", 16, 16)};
  auto r = pack_sprite_files(in, dir.file("sheet.png"), settings(40));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->width, 40u);
  EXPECT_EQ(r->height, 41u);
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(dump_compact(write_json(*r)),
            "{\"sprite_sheet\":\"" + dir.file("sheet.png") +
                "\",\"width\":40,\"height\":41,\"items\":{\"a\":{\"x\":1,\"y\":1,\"w\":16,\"h\":16},"
                "\"b\":{\"x\":19,\"y\":1,\"w\":16,\"h\":16},\"c\":{\"x\":1,\"y\":22,\"w\":16,\"h\":16}}}");
  auto sheet = load_image(dir.file("sheet.png"));
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(sheet->height, 41u);
  EXPECT_EQ(get_pixel(*sheet, 1, 22), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(get_pixel(*sheet, 0, 0)[3], 0);
}

// A sprite wider than the sheet neither fails nor widens it. Its pixels are cut at the right edge,
// while the reported width remains the sprite's full 50, so a reader of the metadata must not
// assume that an item lies within the sheet.
TEST_F(PackSpriteFiles, ClipsATooWideSprite) {
  auto r = pack_sprite_files({sprite("wide.png", 50, 4)}, dir.file("s.png"), settings(20));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->width, 20u);
  EXPECT_EQ(r->items[0].second.x, 1u);
  EXPECT_EQ(r->items[0].second.w, 50u);
  EXPECT_EQ(load_image(dir.file("s.png"))->width, 20u);
}

TEST_F(PackSpriteFiles, SortsStablyByTheChosenKey) {
  const std::vector<std::string> in = {sprite("run2.png", 4, 8), sprite("alpha.png", 4, 32),
                                       sprite("Zeta.png", 4, 16), sprite("run.png", 4, 16)};
  auto names = [&](SortOrder order) {
    std::string out;
    // The result is held in a variable because the loop refers to its items; a temporary could be
    // gone before the loop body runs.
    const auto packed = pack_sprite_files(in, dir.file("s.png"), settings(1000, order));
    for (const auto& [name, where] : packed->items) out += name + " ";
    return out;
  };
  // Tallest first: 32, 16, 16, 8. `Zeta` and `run` tie at 16 and keep their list order.
  EXPECT_EQ(names(SortOrder::Height), "alpha Zeta run run2 ");
  // Names compare by character code, so the capital Z comes before the lower-case a.
  EXPECT_EQ(names(SortOrder::Name), "Zeta alpha run run2 ");
  EXPECT_EQ(names(SortOrder::None), "run2 alpha Zeta run ");
  // All four are 4 wide, so a stable sort must return the list order unchanged.
  EXPECT_EQ(names(SortOrder::Width), "run2 alpha Zeta run ");
}

TEST_F(PackSpriteFiles, DuplicateNamesKeepTheLaterSpriteAndMetadataSitsBesideTheSheet) {
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  // Packing does not create the output folder, unlike the downscale above; the `Failures` test
  // relies on this.
  std::filesystem::create_directories(dir.file("out"));
  const std::vector<std::string> in = {sprite("a/idle.png", 4, 4), sprite("b/idle.png", 6, 6)};
  PackerSettings s = settings(100);
  s.export_metadata = true;
  auto r = pack_sprite_files(in, dir.file("out/sheet.png"), s);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->items.size(), 1u);
  // Only the entry is replaced, not the layout: the first `idle` still takes its place on the
  // sheet, so the second sits at x = 1 + 4 + 2 = 7. The metadata names the sheet by its bare file
  // name, so the pair can be moved together, whereas the returned record has the full path.
  EXPECT_EQ(r->items[0].second.w, 6u);
  EXPECT_EQ(r->sprite_sheet, dir.file("out/sheet.png"));
  const std::string meta = testing::read_text(dir.file("out/sheet.json"));
  EXPECT_EQ(
      meta,
      "{\n  \"sprite_sheet\": \"sheet.png\",\n  \"width\": 100,\n  \"height\": 10,\n  \"items\": {\n"
      "    \"idle\": {\n      \"x\": 7,\n      \"y\": 1,\n      \"w\": 6,\n      \"h\": 6\n    }\n  }\n}");
}

// One sprite pixel each for clear, opaque and partly clear, painted from (1, 1). Black with alpha
// 100 over white gives 255 × (1 - 100/255) = 155; the tolerance of 1 allows for rounding. The
// result is opaque because the background is.
TEST_F(PackSpriteFiles, BlendsOverTheBackground) {
  PackerSettings s = settings(10);
  s.background_color = {255, 255, 255, 255};
  RgbaImage spr = RgbaImage::blank(3, 1);
  testing::set_pixel(spr, 1, 0, {0, 0, 0, 255});
  testing::set_pixel(spr, 2, 0, {0, 0, 0, 100});
  ASSERT_TRUE(write_image(spr, dir.file("mix.png")).ok());
  ASSERT_TRUE(pack_sprite_files({dir.file("mix.png")}, dir.file("s.png"), s).ok());
  auto sheet = *load_image(dir.file("s.png"));
  EXPECT_EQ(get_pixel(sheet, 1, 1), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(get_pixel(sheet, 2, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  const auto mixed = get_pixel(sheet, 3, 1);
  EXPECT_EQ(mixed[3], 255);
  EXPECT_NEAR(mixed[0], 155, 1);
}

TEST_F(PackSpriteFiles, Failures) {
  EXPECT_EQ(pack_sprite_files({}, dir.file("s.png"), settings(10)).error().display(),
            "Invalid parameter: No input files provided");
  const std::string good = sprite("g.png", 2, 2);
  // The first input is readable, yet one bad input must leave no sheet behind, not even a partial
  // one.
  auto missing = pack_sprite_files({good, dir.file("nope.png")}, dir.file("s.png"), settings(10));
  EXPECT_EQ(missing.error().display().rfind("Processing error: Failed to load " + dir.file("nope.png"), 0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
  EXPECT_EQ(pack_sprite_files({good}, dir.file("no/folder/s.png"), settings(10)).error().kind(),
            ErrorKind::Image);
  // The largest 32-bit width: adding a border or padding to it in 32 bits would wrap round to a
  // small number. It has to be refused as a bad parameter.
  auto huge = pack_sprite_files({good}, dir.file("s.png"), settings(4294967295u));
  EXPECT_EQ(huge.error().kind(), ErrorKind::InvalidParameter);
}

// With a list for them, unreadable inputs are left out and named in input
// order: one that fails on its header, and one whose header reads well but
// whose pixels end early (found only while painting, after the layout).
TEST_F(PackSpriteFiles, UnreadableInputsAreLeftOutAndNamedWhenAsked) {
  const std::string a = sprite("a.png", 8, 8, {200, 0, 0, 255});
  const std::string b = sprite("b.png", 6, 6, {0, 200, 0, 255});
  auto png = *encode_png(testing::solid_image(30, 30, {9, 9, 9, 255}));
  png.resize(png.size() / 2);
  testing::write_bytes(dir.file("cut.png"), png);
  testing::write_bytes(dir.file("empty.png"), {});
  // `cut.png` is listed before `empty.png` but found broken later, so the skipped list has to be
  // put back into input order. `a` comes last here and first in the sheet, because 64 pixels of
  // area beat 36.
  const std::vector<std::string> in = {dir.file("cut.png"), b, dir.file("empty.png"), a};

  std::vector<SkippedFile> skipped;
  PackerSettings s = settings(100, SortOrder::Area);
  s.export_metadata = true;
  auto r = pack_sprite_files(in, dir.file("sheet.png"), s, {}, &skipped);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].first, "a");  // the larger first, though listed last
  EXPECT_EQ(r->items[1].first, "b");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].path, dir.file("cut.png"));
  EXPECT_EQ(skipped[1].path, dir.file("empty.png"));
  for (const SkippedFile& file : skipped) {
    EXPECT_FALSE(file.reason.empty());
    // The path has a field of its own, so the reason must not carry the usual load-error prefix.
    EXPECT_EQ(file.reason.find("Failed to load"), std::string::npos) << file.reason;
  }
  const RgbaImage sheet = *load_image(dir.file("sheet.png"));
  // Takes the position from the record, so the check proves that the record and the painted pixels
  // agree wherever the layout puts `a`.
  const auto [ax, ay] = std::pair{r->items[0].second.x, r->items[0].second.y};
  EXPECT_EQ(get_pixel(sheet, ax, ay), (Px{200, 0, 0, 255}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("sheet.json")));

  // Without the list an unreadable input fails the pack, named.
  auto failed = pack_sprite_files({a, dir.file("cut.png"), b}, dir.file("s2.png"), s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("Processing error: Failed to load " + dir.file("cut.png"), 0), 0u)
      << failed.error().display();
  // None readable: an error either way, and nothing written.
  skipped.clear();
  // Asking for the list does not turn an empty pack into a success: with no readable sprite the
  // call still fails.
  auto none =
      pack_sprite_files({dir.file("cut.png"), dir.file("empty.png")}, dir.file("s3.png"), s, {}, &skipped);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("None of the 2 images could be read"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s3.png")));
}

// Headers claiming 8000 × 8000 with no pixel data behind them: the sheet they
// would need is refused from the headers alone, before any decode is tried
// (a decode would fail with a load error instead).
TEST_F(PackSpriteFiles, RefusesAnOversizedSheetBeforeDecoding) {
  // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all. Width and
  // height are big-endian at offsets 16 and 20, and 0x1f40 is 8000. The chunk's checksum still
  // belongs to 1 × 1, so the size has to be readable without checking it.
  auto header = *encode_png(RgbaImage::blank(1, 1));
  header.resize(33);
  const uint8_t side[4] = {0x00, 0x00, 0x1f, 0x40};  // 8000
  std::copy(side, side + 4, header.begin() + 16);
  std::copy(side, side + 4, header.begin() + 20);
  std::vector<std::string> in;
  // Two such sprites cannot share a row, so six need a sheet about 48,000 pixels tall. At 4 bytes
  // per pixel, 8000 × 48,000 comes to some 1,465 MiB, far over the limit. The single one below
  // needs about 244 MiB and passes.
  for (int i = 0; i < 6; ++i) {
    in.push_back(dir.file("big" + std::to_string(i) + ".png"));
    testing::write_bytes(in.back(), header);
  }
  auto r = pack_sprite_files(in, dir.file("s.png"), settings(8000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParameter) << r.error().display();
  EXPECT_NE(r.error().message().find("512 MiB"), std::string::npos);

  // A sheet that fits: the missing data is then the load error of the first sprite.
  r = pack_sprite_files({in[0]}, dir.file("s.png"), settings(8002));
  EXPECT_EQ(r.error().display().rfind("Processing error: Failed to load " + in[0], 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
}

// Sprites are painted in placement order; a broken file is still reported as
// the first failing input in list order, whatever the sort puts first.
TEST_F(PackSpriteFiles, ReportsTheFirstBrokenInputInListOrder) {
  // Keeps the 33 bytes of signature and header plus 7 more, too few to reach any pixel data. The
  // sizes can therefore be read and laid out, and the failure appears only on decoding.
  auto cut = [](RgbaImage image) {
    auto png = *encode_png(image);
    png.resize(40);  // the header, then the data breaks off
    return png;
  };
  // The heights are 3, 9 and 5, so the placement order is tall, good, short, while the list order
  // is good, short, tall. Stopping at the first failed decode would name the tall one.
  testing::write_bytes(dir.file("short.png"), cut(RgbaImage::blank(3, 3)));
  testing::write_bytes(dir.file("tall.png"), cut(RgbaImage::blank(2, 9)));
  const std::string good = sprite("good.png", 2, 5);
  // By height the tall one is placed and decoded first, yet the short one comes first in the list.
  auto r = pack_sprite_files({good, dir.file("short.png"), dir.file("tall.png")}, dir.file("s.png"),
                             settings(100, SortOrder::Height));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("Processing error: Failed to load " + dir.file("short.png"), 0), 0u)
      << r.error().display();
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
}

// Only the last extension is dropped. A path that ends in a slash has no file name, and a name
// with the byte 0xff is not valid UTF-8 and could not become a JSON key; both fall back to
// `unknown`.
TEST(SpriteName, IsTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(sprite_name("sprites/hero_idle.png"), "hero_idle");
  EXPECT_EQ(sprite_name("a.b.png"), "a.b");
  EXPECT_EQ(sprite_name("dir/"), "unknown");
  EXPECT_EQ(sprite_name(std::string("bad\xff.png")), "unknown");
}

}  // namespace
}  // namespace kelvo
