#include "app/image_files.h"

#include <filesystem>

#include "app/engine_records.h"
#include "codec/image_io.h"
#include "codec/image_size.h"
#include "fileio/fileio.h"
#include "image/composite.h"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(const std::string& s) { return lossy_utf8(s) == s; }

std::string sheet_file_name(const std::string& output_path) {
  const std::string name = fs::path(output_path).filename().string();
  if (name.empty() || !valid_utf8(name)) return "spritesheet.png";
  return name;
}

// A sprite's entry from its header alone. Where the header probe is stricter
// than the decoder, the decoder decides: its error is the load error, and when
// it succeeds its size is used.
Result<SpriteEntry> sprite_entry(const std::string& path) {
  auto size = read_image_size(path);
  if (size.ok()) return SpriteEntry{sprite_name(path), size->width, size->height};
  KELVO_TRY(RgbaImage picture, load_image(path));
  return SpriteEntry{sprite_name(path), picture.width, picture.height};
}

// The load error of the first input, in list order, among `failed` and the
// inputs before it that have not been decoded yet.
KelvoError first_load_error(const std::vector<std::string>& paths, const std::vector<bool>& decoded,
                            size_t failed, KelvoError error) {
  for (size_t i = 0; i < failed; ++i) {
    if (decoded[i]) continue;
    auto image = load_image(paths[i]);
    if (!image.ok()) return image.error();
  }
  return error;
}

Result<RgbaImage> load_sprite(const std::string& path, const SpriteEntry& expected) {
  KELVO_TRY(RgbaImage picture, load_image(path));
  if (picture.width != expected.width || picture.height != expected.height)
    return KelvoError::processing("Failed to load " + path + ": the decoded image is " +
                                  std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                  " pixels but its header says " + std::to_string(expected.width) + " x " +
                                  std::to_string(expected.height));
  return picture;
}

}  // namespace

Result<ScaleDetectionResult> detect_scale_file(const std::string& path) {
  KELVO_TRY(RgbaImage image, load_image(path));
  return detect_scale(std::move(image));
}

Result<DownscaleResult> downscale_image_file(const std::string& input_path, const std::string& output_path,
                                             const DownscalerSettings& settings) {
  KELVO_CHECK(check_downscaler_settings(settings));
  KELVO_TRY(RgbaImage image, load_image(input_path));
  KELVO_TRY(DownscaledImage downscaled, downscale_image(std::move(image), settings));
  KELVO_CHECK(write_image(downscaled.image, output_path));
  return downscaled.result;
}

Result<ProcessorResult> process_image_file(const std::string& input_path, const std::string& output_path,
                                           const ProcessorSettings& settings) {
  KELVO_TRY(RgbaImage image, load_image(input_path));
  const ProcessorResult result = process_image(image, settings);
  KELVO_CHECK(write_image(image, output_path));
  return result;
}

std::string sprite_name(const std::string& path) {
  const std::string stem = fs::path(path).stem().string();
  if (stem.empty() || !valid_utf8(stem)) return "unknown";
  return stem;
}

Result<PackerResult> pack_sprite_files(const std::vector<std::string>& input_paths,
                                       const std::string& output_path, const PackerSettings& settings,
                                       const std::vector<std::string>& names) {
  if (input_paths.empty()) return KelvoError::invalid_parameter("No input files provided");
  std::vector<SpriteEntry> entries;
  entries.reserve(input_paths.size());
  for (const std::string& path : input_paths) {
    KELVO_TRY(SpriteEntry entry, sprite_entry(path));
    if (names.size() == input_paths.size()) entry.name = names[entries.size()];
    entries.push_back(std::move(entry));
  }
  KELVO_TRY(const SheetLayout layout, layout_sheet(entries, settings));
  KELVO_TRY(RgbaImage sheet, blank_sheet(layout, settings.background_color));

  std::vector<bool> decoded(input_paths.size(), false);
  for (size_t k = 0; k < layout.order.size(); ++k) {
    const size_t index = layout.order[k];
    auto picture = load_sprite(input_paths[index], entries[index]);
    if (!picture.ok()) return first_load_error(input_paths, decoded, index, picture.error());
    decoded[index] = true;
    composite_over(sheet, *picture, layout.positions[k].first, layout.positions[k].second);
  }
  KELVO_CHECK(write_image_file(sheet, output_path));

  PackerResult result = describe_sheet(layout, entries);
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
