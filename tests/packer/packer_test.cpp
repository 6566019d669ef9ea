#include "packer/packer.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::solid_image;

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
    for (size_t i : layout_sheet(in, settings(1000, order)).order) out += in[i].name + " ";
    return out;
  };
  EXPECT_EQ(names(SortOrder::Height), "alpha Zeta run run2 ");
  EXPECT_EQ(names(SortOrder::Name), "Zeta alpha run run2 ");
  EXPECT_EQ(names(SortOrder::None), "run2 alpha Zeta run ");
  EXPECT_EQ(names(SortOrder::Width), "run2 alpha Zeta run ");
}

TEST(PackSprites, RefusesEmptyInputAndOversizedSheets) {
  EXPECT_EQ(pack_sprites({}, settings(10)).error().display(), "Invalid parameter: No input files provided");
  EXPECT_EQ(pack_sprites({sprite("g", 2, 2)}, settings(4294967295u)).error().kind(),
            ErrorKind::InvalidParameter);
  // The same refusal from sizes alone, before any sprite exists in memory.
  const SheetLayout layout = layout_sheet({{"big", 12000, 12000}}, settings(12000));
  EXPECT_EQ(blank_sheet(layout, {0, 0, 0, 0}).error().kind(), ErrorKind::InvalidParameter);
}

}  // namespace
}  // namespace kelvo
