/*
 * Plans a sheet from sprite names and sizes, then paints the pictures where the plan puts them.
 * pack_sprites runs the whole chain: layout_sheet sorts and places the entries, blank_sheet
 * allocates and fills the background, the pictures are composited over it, and describe_sheet
 * lists where each name lies. The steps share one SheetLayout, in which positions[k] belongs to
 * the entry numbered order[k]. The entries passed to describe_sheet must therefore be those the
 * layout was made from, in the same order.
 */
#include "packer/packer.h"

#include <algorithm>

#include "image/composite.h"

namespace kelvo {

namespace {

// Sorts indices rather than entries, so the caller's list stays as it is and each placement can be
// traced back to its sprite. Equal keys keep their input order.
std::vector<size_t> placement_order(const std::vector<SpriteEntry>& entries, SortOrder order) {
  std::vector<size_t> indices(entries.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  auto by = [&](auto key) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return key(entries[a], entries[b]); });
  };
  switch (order) {
    case SortOrder::Height: by([](const auto& a, const auto& b) { return a.height > b.height; }); break;
    case SortOrder::Width: by([](const auto& a, const auto& b) { return a.width > b.width; }); break;
    // std::string compares bytes as unsigned char: byte order.
    case SortOrder::Name: by([](const auto& a, const auto& b) { return a.name < b.name; }); break;
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
    case SortOrder::Area:
      by([](const auto& a, const auto& b) {
        return uint64_t{a.width} * a.height > uint64_t{b.width} * b.height;
      });
      break;
    case SortOrder::None: break;
  }
  return indices;
}

// Erases and appends instead of overwriting, so a repeated name moves to the end of the list. Each
// call scans the items from the start.
void record(SpriteItems& items, const std::string& name, const SpriteMetadata& where) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == name; });
  if (it != items.end()) items.erase(it);
  items.emplace_back(name, where);
}

}  // namespace

Result<SheetLayout> layout_sheet(const std::vector<SpriteEntry>& entries, const PackerSettings& settings) {
  SheetLayout layout;
  layout.order = placement_order(entries, settings.sort_order);
  const uint64_t border = settings.border_padding, pad = settings.item_padding;
  const uint64_t row_pad = settings.row_padding, max_w = settings.max_width;
  // Also refuses a zero width, as 0 >= 0 holds even without a border.
  if (2 * border >= max_w)
    return KelvoError::invalid_parameter("A border of " + std::to_string(border) +
                                         " pixels leaves no room on a sheet " + std::to_string(max_w) +
                                         " pixels wide");
  uint64_t x = border, y = border, row_h = 0;
  for (size_t index : layout.order) {
    const SpriteEntry& item = entries[index];
    // Wraps when the sprite and the right border no longer fit, unless the row is still at its
    // start, where wrapping would gain no room. With a width of 100, border 2 and padding 1,
    // widths 40, 40 and 30 reach x = 2, 43 and 84; the third wraps because 84 + 2 + 30 is 116.
    if (x + border + item.width > max_w && x > border) {
      y = y + row_h + row_pad;
      x = border;
      // The row height includes the item padding, and row_pad is added on top at the next wrap. A
      // row 20 high with item padding 1 and row padding 3 moves y down by 24.
      row_h = item.height + pad;
    } else {
      row_h = std::max(row_h, item.height + pad);
    }
    // A row that starts past the limit already makes the sheet too tall for
    // memory; stopping here keeps every position below 2^32.
    if (check_decode_limit(max_w, y + 1)) break;
    layout.positions.emplace_back(uint32_t(x), uint32_t(y));
    x = x + item.width + pad;
  }
  // The item padding below the last row is part of the height. Without entries this comes to twice
  // the border.
  const uint64_t height = y + row_h + border;
  // Has to come before the height is narrowed to 32 bits below, where a larger value would wrap.
  if (check_decode_limit(max_w, height))
    return KelvoError::invalid_parameter("A sprite sheet of " + std::to_string(max_w) + " x " +
                                         std::to_string(height) + " pixels exceeds the 512 MiB image limit");
  layout.width = uint32_t(max_w);
  layout.height = uint32_t(height);
  return layout;
}

Result<RgbaImage> blank_sheet(const SheetLayout& layout, const std::array<uint8_t, 4>& background) {
  if (check_decode_limit(layout.width, layout.height))
    return KelvoError::invalid_parameter("A sprite sheet of " + std::to_string(layout.width) + " x " +
                                         std::to_string(layout.height) +
                                         " pixels exceeds the 512 MiB image limit");
  RgbaImage sheet = RgbaImage::uninitialized(layout.width, layout.height);
  // The image starts uninitialized, so this loop must write every pixel, four bytes at a time,
  // before anything is blended onto it.
  for (size_t i = 0; i < sheet.byte_size(); i += 4) std::copy_n(background.data(), 4, sheet.data() + i);
  return sheet;
}

PackerResult describe_sheet(const SheetLayout& layout, const std::vector<SpriteEntry>& entries) {
  PackerResult result;
  result.width = layout.width;
  result.height = layout.height;
  for (size_t k = 0; k < layout.order.size(); ++k) {
    const SpriteEntry& item = entries[layout.order[k]];
    const auto [x, y] = layout.positions[k];
    record(result.items, item.name, SpriteMetadata{x, y, item.width, item.height});
  }
  return result;
}

Result<PackedSheet> pack_sprites(const std::vector<Sprite>& sprites, const PackerSettings& settings) {
  if (sprites.empty()) return KelvoError::invalid_parameter("No input files provided");
  std::vector<SpriteEntry> entries;
  entries.reserve(sprites.size());
  // Built in the order of `sprites`, so an index from layout.order is valid for both lists.
  for (const Sprite& s : sprites) entries.push_back(SpriteEntry{s.name, s.picture.width, s.picture.height});
  KELVO_TRY(const SheetLayout layout, layout_sheet(entries, settings));
  PackedSheet packed;
  KELVO_TRY(packed.sheet, blank_sheet(layout, settings.background_color));
  for (size_t k = 0; k < layout.order.size(); ++k)
    composite_over(packed.sheet, sprites[layout.order[k]].picture, layout.positions[k].first,
                   layout.positions[k].second);
  packed.result = describe_sheet(layout, entries);
  return packed;
}

}  // namespace kelvo
