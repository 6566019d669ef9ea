// Thumbnails for the folder list. The page asks only for the rows it shows,
// a few at a time, so opening a large folder never waits for every file; each
// picture is decoded here, on a worker, and shrunk before it crosses the
// bridge, so the page neither moves nor decodes whole files for a 32 px slot.
#include <algorithm>

#include "app/command_table.h"
#include "codec/image_io.h"
#include "downscaler/downscaler.h"
#include "json/json.h"

namespace kelvo {

namespace {

// Twice the list's 32 px slot, so a display at double density stays sharp.
constexpr uint32_t kDefaultThumbnailSide = 64;
constexpr uint32_t kLargestThumbnailSide = 512;
// One call decodes its files one after another; a bound keeps a single call
// from holding its worker for a whole folder.
constexpr size_t kMostPathsPerCall = 256;

// The largest size of the same shape that fits a side × side box, never
// enlarged and never below one pixel.
std::pair<uint32_t, uint32_t> fitted_size(uint32_t width, uint32_t height, uint32_t side) {
  if (width <= side && height <= side) return {width, height};
  if (width >= height) {
    const uint64_t h = (static_cast<uint64_t>(height) * side + width / 2) / width;
    return {side, static_cast<uint32_t>(std::max<uint64_t>(h, 1))};
  }
  const uint64_t w = (static_cast<uint64_t>(width) * side + height / 2) / height;
  return {static_cast<uint32_t>(std::max<uint64_t>(w, 1)), side};
}

// Nearest-neighbour, as the list draws pixel art: no blur between cells.
Result<std::vector<uint8_t>> thumbnail_png(const std::string& path, uint32_t side) {
  KELVO_TRY(RgbaImage image, load_image(path));
  const auto [width, height] = fitted_size(image.width, image.height, side);
  if (width == image.width && height == image.height) return encode_png(image);
  return encode_png(downscale_to_dimensions(image, width, height));
}

// One entry per path, in order: the PNG's bytes, or null for a file that could
// not be read or decoded (the list marks that row instead of failing all).
std::string thumbnails_json(const std::vector<std::string>& paths, uint32_t side) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    auto png = thumbnail_png(paths[i], side);
    out += png.ok() ? byte_array_json(png.value()) : "null";
  }
  out += ']';
  return out;
}

}  // namespace

void register_thumbnail_commands(CommandTable& table) {
  table.add("thumbnails_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto paths = a.required<std::vector<std::string>>("paths");
    if (paths.size() > kMostPathsPerCall)
      throw ArgumentError{"invalid args `paths` for command `thumbnails_command`: at most " +
                          std::to_string(kMostPathsPerCall) + " paths per call"};
    const auto side = a.optional<uint32_t>("size").value_or(kDefaultThumbnailSide);
    if (side == 0 || side > kLargestThumbnailSide)
      throw ArgumentError{"invalid args `size` for command `thumbnails_command`: must be 1 to " +
                          std::to_string(kLargestThumbnailSide)};
    return [paths = std::move(paths), side] { return Reply::value(thumbnails_json(paths, side)); };
  });
}

}  // namespace kelvo
