#include "packer/packer.h"

#include <algorithm>
#include <filesystem>

#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "image/composite.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

struct SpriteItem {
  RgbaImage picture;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
};

bool valid_utf8(const std::string& s) { return lossy_utf8(s) == s; }

void sort_items(std::vector<SpriteItem>& items, SortOrder order) {
  switch (order) {
    case SortOrder::Height:
      std::stable_sort(items.begin(), items.end(),
                       [](const auto& a, const auto& b) { return a.height > b.height; });
      break;
    case SortOrder::Width:
      std::stable_sort(items.begin(), items.end(),
                       [](const auto& a, const auto& b) { return a.width > b.width; });
      break;
    case SortOrder::Name:
      // std::string compares bytes as unsigned char: byte order.
      std::stable_sort(items.begin(), items.end(),
                       [](const auto& a, const auto& b) { return a.name < b.name; });
      break;
    case SortOrder::None: break;
  }
}

std::string sheet_file_name(const std::string& output_path) {
  const std::string name = fs::path(output_path).filename().string();
  if (name.empty() || !valid_utf8(name)) return "spritesheet.png";
  return name;
}

void record(SpriteItems& items, const std::string& name, const SpriteMetadata& where) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == name; });
  if (it != items.end()) items.erase(it);
  items.emplace_back(name, where);
}

}  // namespace

Json JsonCodec<PackerResult>::write(const PackerResult& r) {
  Json items = Json::object();
  for (const auto& [name, where] : r.items) items[name] = write_json(where);
  Json o = Json::object();
  o["sprite_sheet"] = r.sprite_sheet;
  o["width"] = r.width;
  o["height"] = r.height;
  o["items"] = std::move(items);
  return o;
}

std::string sprite_name(const std::string& path) {
  const std::string stem = fs::path(path).stem().string();
  if (stem.empty() || !valid_utf8(stem)) return "unknown";
  return stem;
}

Result<PackerResult> pack_sprites(const std::vector<std::string>& input_paths, const std::string& output_path,
                                  const PackerSettings& settings) {
  if (input_paths.empty()) return KelvoError::invalid_parameter("No input files provided");
  std::vector<SpriteItem> items;
  items.reserve(input_paths.size());
  for (const std::string& path : input_paths) {
    KELVO_TRY(RgbaImage picture, load_image(path));
    const uint32_t w = picture.width, h = picture.height;
    items.push_back(SpriteItem{std::move(picture), sprite_name(path), w, h});
  }
  sort_items(items, settings.sort_order);

  // Placement in unsigned 32-bit arithmetic, wrapping as the layout rule states.
  const uint32_t border = settings.border_padding, pad = settings.item_padding;
  const uint32_t row_pad = settings.row_padding, max_w = settings.max_width;
  uint32_t x = border, y = border, row_h = 0;
  std::vector<std::pair<uint32_t, uint32_t>> positions;
  for (const SpriteItem& item : items) {
    if (x + border + item.width > max_w && x > border) {
      y = y + row_h + row_pad;
      x = border;
      row_h = item.height + pad;
    } else {
      row_h = std::max(row_h, item.height + pad);
    }
    positions.emplace_back(x, y);
    x = x + item.width + pad;
  }
  const uint32_t sheet_h = y + row_h + border;
  if (check_decode_limit(max_w, sheet_h))
    return KelvoError::invalid_parameter("A sprite sheet of " + std::to_string(max_w) + " x " +
                                         std::to_string(sheet_h) + " pixels exceeds the 512 MiB image limit");

  RgbaImage sheet = RgbaImage::uninitialized(max_w, sheet_h);
  for (size_t i = 0; i < sheet.byte_size(); i += 4)
    std::copy_n(settings.background_color.data(), 4, sheet.data() + i);
  PackerResult result;
  for (size_t i = 0; i < items.size(); ++i) {
    composite_over(sheet, items[i].picture, positions[i].first, positions[i].second);
    record(result.items, items[i].name,
           SpriteMetadata{positions[i].first, positions[i].second, items[i].width, items[i].height});
  }
  KELVO_CHECK(write_image_file(sheet, output_path));
  result.width = max_w;
  result.height = sheet_h;

  if (settings.export_metadata) {
    PackerResult described = result;
    described.sprite_sheet = sheet_file_name(output_path);
    const std::string metadata_path = fs::path(output_path).replace_extension("json").string();
    KELVO_CHECK(write_file_atomic(metadata_path, dump_pretty(write_json(described))));
  }
  result.sprite_sheet = lossy_utf8(output_path);
  return result;
}

}  // namespace kelvo
