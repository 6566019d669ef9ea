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

// How each picture travels: an array of byte values, or the text of a PNG
// data URL, which the page's list puts straight into its images. The array
// is three to four times longer and the page had to turn it back into bytes
// and then into base64 itself.
enum class Encoding { kBytes, kDataUrl };

// Standard base64 with padding, as data URLs take it.
void append_base64(std::string& out, const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63];
    out += kDigits[(group >> 6) & 63];
    out += kDigits[group & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63];
    out += two ? kDigits[(group >> 6) & 63] : '=';
    out += '=';
  }
}

void append_picture(std::string& out, const std::vector<uint8_t>& png, Encoding encoding) {
  if (encoding == Encoding::kBytes) {
    append_byte_array(out, png.data(), png.size());
    return;
  }
  // Base64 digits never need escaping inside a JSON string.
  out += "\"data:image/png;base64,";
  append_base64(out, png);
  out += '"';
}

// One entry per path, in order: the picture, or null for a file that could
// not be read or decoded (the list marks that row instead of failing all).
std::string thumbnails_json(const std::vector<std::string>& paths, uint32_t side, Encoding encoding) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    auto png = thumbnail_png(paths[i], side);
    if (png.ok()) {
      append_picture(out, png.value(), encoding);
    } else {
      out += "null";
    }
  }
  out += ']';
  return out;
}

Encoding encoding_named(const std::optional<std::string>& name) {
  if (!name || *name == "bytes") return Encoding::kBytes;
  if (*name == "dataUrl") return Encoding::kDataUrl;
  throw ArgumentError{"invalid args `as` for command `thumbnails_command`: must be \"bytes\" or \"dataUrl\""};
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
    const Encoding encoding = encoding_named(a.optional<std::string>("as"));
    return [paths = std::move(paths), side, encoding] {
      return Reply::value(thumbnails_json(paths, side, encoding));
    };
  });
}

}  // namespace kelvo
