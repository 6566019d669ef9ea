/*
 * Converts palettes between JSON records, text or image files and the engine's colour lists, and
 * derives palettes from images. The JSON readers throw on bad values, while the file functions
 * hand errors back in a Result or Status. Reading chooses text or image by the file name. The
 * shared palette runs each path through process_file with the palette and outline steps off,
 * merges the colour counts, then passes them to the automatic choice or the quantiser.
 */
#include "app/palette_files.h"

#include <filesystem>
#include <map>

#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"

namespace kelvo {

namespace {

Rgb read_rgb(const Json& j) {
  if (j.is_string()) {
    // "#rrggbb" as the page writes them
    const std::string s = j.get<std::string>();
    // The # is optional, so "#ff0044" and "ff0044" read alike. The hex palette parser does the
    // work, and the size test below refuses text that yields several colours.
    const std::string hex = !s.empty() && s[0] == '#' ? s.substr(1) : s;
    auto parsed = parse_palette_text(hex, PaletteFormat::Hex);
    if (!parsed.ok() || parsed->size() != 1) throw_invalid_value(j, "a colour like #ff0044");
    return parsed->front();
  }
  return read_json<Rgb>(j);
}

}  // namespace

PaletteSettings JsonCodec<PaletteSettings>::read(const Json& j) {
  if (!j.is_object()) throw_invalid_type(j, "struct PaletteSettings");
  PaletteSettings s;
  // A null counts as a missing key and keeps the field's default, here and for the keys below.
  // "auto" sets only the flag and leaves the count alone.
  if (auto it = j.find("colors"); it != j.end() && !it->is_null()) {
    if (it->is_string() && it->get<std::string>() == "auto") {
      s.automatic = true;
    } else {
      const uint32_t n = read_json<uint32_t>(*it);
      if (n < kMinQuantizeColors || n > kMaxPaletteColors)
        throw DecodeError{"invalid value: " + describe_json(*it) +
                          ", expected a colour count from 2 to 256 or \"auto\""};
      s.colors = n;
    }
  }
  if (auto it = j.find("palette"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw_invalid_type(*it, "a sequence of colours");
    if (it->size() > kMaxPaletteColors) throw DecodeError{"a palette holds at most 256 colours"};
    for (const Json& c : *it) s.palette.push_back(read_rgb(c));
  }
  if (auto it = j.find("dither"); it != j.end() && !it->is_null()) {
    const std::string d = read_json<std::string>(*it);
    if (d == "ordered")
      s.dither = Dither::Ordered;
    else if (d != "none")
      throw DecodeError{"unknown variant `" + d + "`, expected `none` or `ordered`"};
  }
  if (auto it = j.find("max_delta_e"); it != j.end() && !it->is_null()) {
    s.max_delta_e = read_json<float>(*it);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(s.max_delta_e >= 0.5f && s.max_delta_e <= 100.0f))
      throw DecodeError{"invalid value: " + describe_json(*it) + ", expected max_delta_e from 0.5 to 100"};
  }
  return s;
}

Json JsonCodec<PaletteSettings>::write(const PaletteSettings& s) {
  Json o = Json::object();
  // With the automatic flag set the count is not written, so reading the record back gives the
  // default count.
  o["colors"] = s.automatic ? Json("auto") : Json(s.colors);
  o["palette"] = write_json(s.palette);
  o["dither"] = s.dither == Dither::Ordered ? "ordered" : "none";
  o["max_delta_e"] = write_json(s.max_delta_e);
  return o;
}

Result<std::vector<Rgb>> read_palette_file(const std::string& path) {
  if (auto format = palette_format_for_name(path)) {
    std::error_code ec;
    // The error_code form does not throw: when the size cannot be had, the limit is skipped and
    // the read below meets the problem itself.
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before reading: a huge file is refused without being loaded.
    if (!ec && size > kMaxPaletteTextBytes)
      return KelvoError::invalid_parameter("the palette file is larger than " +
                                           std::to_string(kMaxPaletteTextBytes >> 10) + " KiB");
    KELVO_TRY(std::string text, read_text_file(path));
    return parse_palette_text(text, *format);
  }
  KELVO_TRY(RgbaImage image, load_image(path));
  return palette_from_image(image);
}

Status write_palette_file(const std::string& path, const std::vector<Rgb>& palette) {
  // A name without a known palette format leaves this optional empty; it then equals neither
  // format and ends at the error.
  const auto format = palette_format_for_name(path);
  if (format == PaletteFormat::Gpl) {
    const std::string name = std::filesystem::path(path).stem().string();
    return write_file_atomic(path, write_gpl(palette, name));
  }
  if (format == PaletteFormat::Hex) return write_file_atomic(path, write_hex(palette));
  return KelvoError::invalid_parameter("a palette is written as .gpl or .hex, not " + path);
}

ImagePalette image_palette(const std::vector<const RgbaImage*>& images, size_t limit) {
  ImagePalette out;
  out.colors = extract_palette(images);
  // Both totals are taken before the cut: 300 colours with a limit of 256 report 300 and list 256.
  out.total_colors = out.colors.size();
  for (const auto& e : out.colors) out.total_pixels += e.count;
  if (out.colors.size() > limit) out.colors.resize(limit);
  return out;
}

Json JsonCodec<ImagePalette>::write(const ImagePalette& p) {
  Json colors = Json::array();
  for (const auto& e : p.colors)
    colors.push_back({{"color", write_json(e.color)}, {"hex", hex_color(e.color)}, {"count", e.count}});
  return {{"total_colors", p.total_colors}, {"total_pixels", p.total_pixels}, {"colors", std::move(colors)}};
}

Result<std::vector<Rgb>> shared_palette_for_files(const std::vector<std::string>& paths,
                                                  ChainSettings settings, uint32_t colors) {
  // Must be taken before the reset below clears the outline. The settings came by value, so the
  // caller's copy keeps both records.
  std::optional<Rgb> outline;
  if (settings.outline && settings.outline->thickness > 0 && settings.outline->color[3] > 0)
    outline = Rgb{settings.outline->color[0], settings.outline->color[1], settings.outline->color[2]};
  settings.palette.reset();
  settings.outline.reset();
  // Counts gathered file by file: memory holds one image and the colours.
  // A file that cannot be loaded is left out here; the run itself reports it.
  std::map<uint32_t, uint64_t> counts;
  std::optional<KelvoError> first_failure;
  for (const std::string& path : paths) {
    auto image = process_file(path, settings);
    if (!image.ok()) {
      if (!first_failure)
        first_failure = KelvoError(image.error().kind(), path + ": " + image.error().message());
      continue;
    }
    // Packs the colour as 0xRRGGBB, so {255, 0, 68} becomes 0xFF0044 and the same colour from
    // several files adds up under one key.
    for (const PaletteEntry& e : extract_palette(*image))
      counts[(uint32_t{e.color[0]} << 16) | (uint32_t{e.color[1]} << 8) | e.color[2]] += e.count;
  }
  // One usable file is enough: a load failure is returned only when no file gave a colour, and
  // then it is the first.
  if (counts.empty()) {
    if (first_failure) return *first_failure;
    return KelvoError::invalid_parameter("the images hold no visible pixels to choose a palette from");
  }
  std::vector<PaletteEntry> entries;
  entries.reserve(counts.size());
  // The map yields ascending packed values, so the entries do not depend on the order of the
  // paths. Each cast keeps the low byte, which undoes the packing.
  for (const auto& [rgb, count] : counts)
    entries.push_back(
        {Rgb{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)},
         count});
  if (colors == 0) {
    std::vector<Rgb> palette = auto_palette(entries);
    // Added after the automatic choice, so the palette can be one longer than auto_palette
    // returned, but not past kMaxPaletteColors.
    if (outline && std::find(palette.begin(), palette.end(), *outline) == palette.end() &&
        palette.size() < kMaxPaletteColors)
      palette.push_back(*outline);
    return palette;
  }
  std::vector<Rgb> pinned;
  if (outline) pinned.push_back(*outline);
  return quantize_palette(entries, colors, pinned);
}

}  // namespace kelvo
