#include "app/image_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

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
// it succeeds its size is used. A header past the decode limit gets the
// decoder's refusal too (which it gives from the header), so that such a
// file is named as unreadable rather than sizing the sheet.
Result<SpriteEntry> sprite_entry(const std::string& path) {
  auto size = read_image_size(path);
  if (size.ok() && !check_decode_limit(size->width, size->height))
    return SpriteEntry{sprite_name(path), size->width, size->height};
  KELVO_TRY(RgbaImage picture, load_image(path));
  return SpriteEntry{sprite_name(path), picture.width, picture.height};
}

fs::path absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal();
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

SkippedFile skipped_file(const std::string& path, const KelvoError& error) {
  const std::string said = "Failed to load " + path + ": ";
  const std::string& message = error.message();
  const std::string reason = message.starts_with(said) ? message.substr(said.size()) : message;
  return SkippedFile{lossy_utf8(path), lossy_utf8(reason)};
}

KelvoError none_readable(size_t count, const KelvoError& first) {
  if (count == 1) return first;
  return KelvoError::processing("None of the " + std::to_string(count) +
                                " images could be read; the first: " + first.message());
}

Status refuse_inputs_as_outputs(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs) {
  std::vector<fs::path> sources;
  for (const std::string& input : inputs) sources.push_back(absolute_path(input));
  for (const std::string& target : outputs)
    if (std::find(sources.begin(), sources.end(), absolute_path(target)) != sources.end())
      return KelvoError::invalid_parameter(target +
                                           " is one of the sprites being packed; choose another output");
  return ok_status();
}

namespace {

// The inputs being packed (indices into the caller's list, in list order),
// their entries, and the load errors of those left out, by index.
struct SheetInputs {
  std::vector<size_t> kept;
  std::vector<SpriteEntry> entries;  // one per kept input
  std::map<size_t, KelvoError> failed;
};

// The load error of the first input, in list order, among the one that
// failed (at `failed`) and the inputs before it not decoded yet.
KelvoError first_failure(const std::vector<std::string>& paths, const std::vector<bool>& decoded,
                         size_t failed, const KelvoError& error) {
  for (size_t i = 0; i < failed; ++i) {
    if (decoded[i]) continue;
    auto image = load_image(paths[i]);
    if (!image.ok()) return image.error();
  }
  return error;
}

void leave_out(SheetInputs& inputs, size_t k, KelvoError error) {
  inputs.failed.emplace(inputs.kept[k], std::move(error));
  inputs.kept.erase(inputs.kept.begin() + static_cast<std::ptrdiff_t>(k));
  inputs.entries.erase(inputs.entries.begin() + static_cast<std::ptrdiff_t>(k));
}

}  // namespace

Result<PackerResult> pack_sprite_files(const std::vector<std::string>& input_paths,
                                       const std::string& output_path, const PackerSettings& settings,
                                       const std::vector<std::string>& names,
                                       std::vector<SkippedFile>* skipped) {
  if (input_paths.empty()) return KelvoError::invalid_parameter("No input files provided");
  std::vector<std::string> outputs{output_path};
  if (settings.export_metadata) outputs.push_back(fs::path(output_path).replace_extension("json").string());
  KELVO_CHECK(refuse_inputs_as_outputs(input_paths, outputs));

  SheetInputs inputs;
  for (size_t i = 0; i < input_paths.size(); ++i) {
    auto entry = sprite_entry(input_paths[i]);
    if (!entry.ok()) {
      if (!skipped) return entry.error();
      inputs.failed.emplace(i, entry.error());
      continue;
    }
    if (names.size() == input_paths.size()) entry->name = names[i];
    inputs.kept.push_back(i);
    inputs.entries.push_back(std::move(*entry));
  }

  // A sprite whose header read well but whose pixels do not decode is found
  // only while painting; it is left out and the sheet laid out again without
  // it (rare, so the sprites before it are decoded again only then).
  for (;;) {
    if (inputs.kept.empty()) return none_readable(input_paths.size(), inputs.failed.begin()->second);
    KELVO_TRY(const SheetLayout layout, layout_sheet(inputs.entries, settings));
    KELVO_TRY(RgbaImage sheet, blank_sheet(layout, settings.background_color));
    std::vector<bool> decoded(input_paths.size(), false);
    std::optional<size_t> unreadable;
    for (size_t k = 0; k < layout.order.size() && !unreadable; ++k) {
      const size_t at = layout.order[k];
      auto picture = load_sprite(input_paths[inputs.kept[at]], inputs.entries[at]);
      if (!picture.ok()) {
        // Without `skipped` the error is the first failing input's in list
        // order, as if the inputs had been decoded one by one.
        if (!skipped) return first_failure(input_paths, decoded, inputs.kept[at], picture.error());
        unreadable = at;
        leave_out(inputs, at, picture.error());
        continue;
      }
      decoded[inputs.kept[at]] = true;
      composite_over(sheet, *picture, layout.positions[k].first, layout.positions[k].second);
    }
    if (unreadable) continue;
    KELVO_CHECK(write_image_file(sheet, output_path));

    PackerResult result = describe_sheet(layout, inputs.entries);
    if (settings.export_metadata) {
      PackerResult described = result;
      described.sprite_sheet = sheet_file_name(output_path);
      KELVO_CHECK(write_file_atomic(outputs[1], dump_pretty(write_json(described))));
    }
    result.sprite_sheet = lossy_utf8(output_path);
    if (skipped)
      for (const auto& [index, error] : inputs.failed)
        skipped->push_back(skipped_file(input_paths[index], error));
    return result;
  }
}

}  // namespace kelvo
