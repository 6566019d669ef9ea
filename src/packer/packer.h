// Sprite sheet packing: sprites placed left to right in rows of a fixed sheet
// width, painted by source-over onto a background, with a JSON description.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

enum class SortOrder { Height, Width, Name, None };
template <>
struct EnumNames<SortOrder> {
  static constexpr std::pair<const char*, SortOrder> values[] = {{"height", SortOrder::Height},
                                                                 {"width", SortOrder::Width},
                                                                 {"name", SortOrder::Name},
                                                                 {"none", SortOrder::None}};
};

struct PackerSettings {
  uint32_t max_width = 0;
  uint32_t item_padding = 0;
  uint32_t row_padding = 0;
  uint32_t border_padding = 0;
  std::array<uint8_t, 4> background_color{};
  SortOrder sort_order = SortOrder::None;
  bool export_metadata = false;
};
KELVO_RECORD(PackerSettings, field("max_width", &PackerSettings::max_width),
             field("item_padding", &PackerSettings::item_padding),
             field("row_padding", &PackerSettings::row_padding),
             field("border_padding", &PackerSettings::border_padding),
             field("background_color", &PackerSettings::background_color),
             field("sort_order", &PackerSettings::sort_order),
             field("export_metadata", &PackerSettings::export_metadata));

struct SpriteMetadata {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};
KELVO_RECORD(SpriteMetadata, field("x", &SpriteMetadata::x), field("y", &SpriteMetadata::y),
             field("w", &SpriteMetadata::w), field("h", &SpriteMetadata::h));

// name → where the sprite lies, in placement order; a later sprite of the
// same name replaces the earlier entry (and takes the later place).
using SpriteItems = std::vector<std::pair<std::string, SpriteMetadata>>;

struct PackerResult {
  std::string sprite_sheet;
  uint32_t width = 0;
  uint32_t height = 0;
  SpriteItems items;
};

template <>
struct JsonCodec<PackerResult> {
  static Json write(const PackerResult& r);
};

// The sprite's name: the file name without its last extension, or "unknown".
std::string sprite_name(const std::string& path);

Result<PackerResult> pack_sprites(const std::vector<std::string>& input_paths, const std::string& output_path,
                                  const PackerSettings& settings);

}  // namespace kelvo
