// Sprite sheet packing: sprites placed left to right in rows of a fixed sheet
// width, painted by source-over onto a background. The layout needs only the
// sprites' names and sizes, so a caller can check the sheet before it decodes
// any pixels and paint the sprites one at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

// Area: the largest sprites first (width × height).
enum class SortOrder { Height, Width, Name, None, Area };

struct PackerSettings {
  uint32_t max_width = 0;
  uint32_t item_padding = 0;
  uint32_t row_padding = 0;
  uint32_t border_padding = 0;
  std::array<uint8_t, 4> background_color{};
  SortOrder sort_order = SortOrder::None;
  bool export_metadata = false;
};

struct SpriteMetadata {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// name → where the sprite lies, in placement order; a later sprite of the
// same name replaces the earlier entry (and takes the later place).
using SpriteItems = std::vector<std::pair<std::string, SpriteMetadata>>;

struct PackerResult {
  std::string sprite_sheet;  // set by whoever writes the sheet
  uint32_t width = 0;
  uint32_t height = 0;
  SpriteItems items;
};

// What the layout knows of a sprite.
struct SpriteEntry {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct SheetLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<size_t> order;                             // entry indices in placement order
  std::vector<std::pair<uint32_t, uint32_t>> positions;  // top-left corner, per placement
};

// Orders the entries by the settings' key (stably) and places them in rows.
// Sums are taken in 64 bits: borders that leave no room inside the width, and
// sheets past the image memory limit (however large the paddings), are
// invalid-parameter errors instead of numbers that wrap round.
Result<SheetLayout> layout_sheet(const std::vector<SpriteEntry>& entries, const PackerSettings& settings);

// The sheet filled with the background colour; an invalid-parameter error
// when it would exceed the image memory limit (checked before allocating).
Result<RgbaImage> blank_sheet(const SheetLayout& layout, const std::array<uint8_t, 4>& background);

// The description of a laid-out sheet (sprite_sheet left empty).
PackerResult describe_sheet(const SheetLayout& layout, const std::vector<SpriteEntry>& entries);

struct Sprite {
  std::string name;
  RgbaImage picture;
};

struct PackedSheet {
  RgbaImage sheet;
  PackerResult result;
};

// Packs sprites already in memory. Invalid parameter "No input files provided"
// for an empty list.
Result<PackedSheet> pack_sprites(const std::vector<Sprite>& sprites, const PackerSettings& settings);

}  // namespace kelvo
