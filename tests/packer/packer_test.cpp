/*
 * Checks sprite packing at two levels: layout_sheet works from names and sizes alone, while
 * pack_sprites takes real images and also returns the sheet's pixels. Two small helpers build the
 * input, so the expected coordinates depend on the paddings and border fixed in them. Refused
 * input is checked through the error it returns, not through a crash or a partial sheet.
 */
#include "packer/packer.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::solid_image;

// The numbers after max_width are item padding 2, row padding 3 and border 1; changing one moves
// the coordinates expected below.
PackerSettings settings(uint32_t max_width, SortOrder order = SortOrder::None) {
  return PackerSettings{max_width, 2, 3, 1, {0, 0, 0, 0}, order, false};
}

Sprite sprite(const std::string& name, uint32_t w, uint32_t h, std::array<uint8_t, 4> c = {1, 2, 3, 255}) {
  return Sprite{name, solid_image(w, h, c)};
}

TEST(PackSprites, LaysOutRowsWithPaddingAndBorders) {
  auto r = pack_sprites({sprite("a", 16, 16), sprite("b", 16, 16), sprite("c", 16, 16)}, settings(40));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->sheet.width, 40u);
  EXPECT_EQ(r->sheet.height, 41u);
  EXPECT_EQ(r->result.width, 40u);
  EXPECT_EQ(r->result.height, 41u);
  ASSERT_EQ(r->result.items.size(), 3u);
  // Item padding counts below a sprite as well as beside it. The second x is 1 + 16 + 2 = 19; a
  // third sprite would start at 37 and end at 53, past 40, so it wraps to y = 1 + 16 + 2 + 3 = 22.
  // The height is 22 + 16 + 2 + 1 = 41.
  const std::vector<std::pair<uint32_t, uint32_t>> at = {{1, 1}, {19, 1}, {1, 22}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r->result.items[i].second.x, at[i].first);
    EXPECT_EQ(r->result.items[i].second.y, at[i].second);
  }
  EXPECT_EQ(get_pixel(r->sheet, 1, 22), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(get_pixel(r->sheet, 0, 0)[3], 0);
}

TEST(PackSprites, SortsStablyByTheChosenKey) {
  const std::vector<SpriteEntry> in = {{"run2", 4, 8}, {"alpha", 4, 32}, {"Zeta", 4, 16}, {"run", 4, 16}};
  auto names = [&](SortOrder order) {
    std::string out;
    const SheetLayout layout = layout_sheet(in, settings(1000, order)).value();
    // The order holds indices into the input, so names are looked up there.
    for (size_t i : layout.order) out += in[i].name + " ";
    return out;
  };
  // Taller sprites come first; Zeta and run are both 16 high and keep their input order.
  EXPECT_EQ(names(SortOrder::Height), "alpha Zeta run run2 ");
  // Upper case sorts ahead of lower case, which puts Zeta before alpha.
  EXPECT_EQ(names(SortOrder::Name), "Zeta alpha run run2 ");
  EXPECT_EQ(names(SortOrder::None), "run2 alpha Zeta run ");
  EXPECT_EQ(names(SortOrder::Width), "run2 alpha Zeta run ");
}

TEST(PackSprites, RefusesEmptyInputAndOversizedSheets) {
  EXPECT_EQ(pack_sprites({}, settings(10)).error().display(), "Invalid parameter: No input files provided");
  EXPECT_EQ(pack_sprites({sprite("g", 2, 2)}, settings(4294967295u)).error().kind(),
            ErrorKind::InvalidParameter);
  // The same refusal from sizes alone, before any sprite exists in memory.
  EXPECT_EQ(layout_sheet({{"big", 12000, 12000}}, settings(12000)).error().kind(),
            ErrorKind::InvalidParameter);
}

// Sums of sizes that pass 2^32 used to wrap: sprites landed outside the sheet
// or on top of each other. They are refused instead, from sizes alone.
TEST(PackSprites, LayoutNumbersNeverWrapRound) {
  const std::vector<SpriteEntry> three = {{"a", 16, 16}, {"b", 16, 16}, {"c", 16, 16}};
  struct Case {
    const char* what;
    PackerSettings s;
  };
  // Each sum here reaches a limit: twice 2147483648 is 2^32, which is 0 in 32 bits, twice 512
  // leaves no width at all, and 16 + 4294967295 would wrap to 15. Width 20 forces one sprite per
  // row, so the row padding comes into play.
  const Case cases[] = {
      {"border past half the width", {1024, 0, 0, 2147483648u, {}, SortOrder::None, false}},
      {"border of half the width", {1024, 0, 0, 512, {}, SortOrder::None, false}},
      {"item padding", {40, 4294967295u, 0, 0, {}, SortOrder::None, false}},
      {"row padding", {20, 0, 4294967295u, 0, {}, SortOrder::None, false}},
      {"border and padding", {4000, 4294967295u, 4294967295u, 1000, {}, SortOrder::None, false}},
  };
  for (const Case& c : cases) {
    auto layout = layout_sheet(three, c.s);
    // The message reads the layout only when the assertion fails, which is when a layout exists.
    ASSERT_FALSE(layout.ok()) << c.what << ": " << layout->width << " x " << layout->height;
    EXPECT_EQ(layout.error().kind(), ErrorKind::InvalidParameter) << c.what;
  }
  // Large paddings that still give a sheet within the limit are laid out exactly.
  auto wide = layout_sheet(three, PackerSettings{1024, 300, 0, 0, {}, SortOrder::None, false});
  ASSERT_TRUE(wide.ok());
  // Two steps of 16 + 300 give x = 632, and the padding below the row gives height 316.
  EXPECT_EQ(wide->positions[2], (std::pair<uint32_t, uint32_t>{632, 0}));
  EXPECT_EQ(wide->height, 316u);
}

}  // namespace
}  // namespace kelvo
