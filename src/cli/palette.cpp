// `palette`: the colours of one or more images with their pixel counts, or
// one palette of N colours chosen over them all, printed or written as a
// .gpl or .hex palette file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/palette_files.h"
#include "cli/common.h"
#include "cli/subcommands.h"
#include "codec/image_io.h"

namespace kelvo::cli {

namespace {

struct PaletteOptions {
  std::vector<std::string> inputs;
  std::string output;
  // Kept as text because it carries three cases: empty lists the colours as they are, `auto`
  // leaves the count to auto_palette, and otherwise it must parse as a number.
  std::string colors;
  bool force = false;
};

int run_palette(const PaletteOptions& o) {
  refuse_folders(o.inputs, "palette");
  // Zero stands for "no number given"; the range check below refuses a typed 0, so the two cannot
  // be confused.
  uint32_t count = 0;
  bool automatic = false;
  if (!o.colors.empty()) {
    automatic = o.colors == "auto";
    if (!automatic) {
      try {
        size_t used = 0;
        const unsigned long n = std::stoul(o.colors, &used);
        // stoul stops at the first character it cannot use, so `16x` parses as 16 with `used` at 2
        // of 3 characters and is refused here. A negative number wraps to a huge one and fails the
        // upper bound. The throw lands in the same handler as stoul's own errors.
        if (used != o.colors.size() || n < kMinQuantizeColors || n > kMaxPaletteColors)
          throw std::exception();
        count = static_cast<uint32_t>(n);
      } catch (const std::exception&) {
        throw UsageError("--colors " + o.colors + ": give a colour count from 2 to 256, or auto");
      }
    }
  }
  // The output name is checked before any image is decoded, so a mistyped extension fails at once.
  if (!o.output.empty() && !palette_format_for_name(o.output).has_value())
    throw UsageError("-o " + o.output + ": the palette is written as .gpl or .hex");
  if (!o.output.empty() && palette_format_for_name(o.output) != PaletteFormat::Gpl &&
      palette_format_for_name(o.output) != PaletteFormat::Hex)
    throw UsageError("-o " + o.output + ": the palette is written as .gpl or .hex");
  if (!o.output.empty() && !o.force && std::filesystem::exists(o.output))
    throw UsageError(o.output + " exists; add --force to replace it");

  std::vector<RgbaImage> images;
  int failed = 0;
  for (const std::string& path : o.inputs) {
    // An unreadable image is reported and skipped; the others still count, and `failed` turns the
    // exit status at the end.
    auto image = load_image(path);
    if (!image.ok()) {
      std::fprintf(stderr, "kelvo-cli: %s: %s\n", path.c_str(), image.error().display().c_str());
      ++failed;
      continue;
    }
    images.push_back(std::move(image).value());
  }
  if (images.empty()) return kExitFileFailed;
  std::vector<const RgbaImage*> set;
  // These pointers aim into `images`, which must not grow or be reassigned from here on.
  for (const RgbaImage& image : images) set.push_back(&image);

  const ImagePalette counted = image_palette(set, SIZE_MAX);
  std::vector<PaletteEntry> listed = counted.colors;
  if (automatic || count != 0) {
    const std::vector<Rgb> chosen = automatic ? auto_palette(set) : quantize_palette(set, count);
    // Each chosen colour's count: the pixels that map onto it.
    std::vector<RgbaImage> mapped = images;
    // map_to_palette changes pixels in place, so it works on copies and `set` keeps pointing at
    // the originals. The counts are then taken from the remapped pixels, not from `chosen`.
    std::vector<const RgbaImage*> mapped_set;
    for (RgbaImage& image : mapped) {
      map_to_palette(image, chosen);
      mapped_set.push_back(&image);
    }
    listed = image_palette(mapped_set, SIZE_MAX).colors;
  }
  // The limit belongs to the file only; a listing on standard output may run to any length.
  if (listed.size() > kMaxPaletteColors && !o.output.empty()) {
    std::fprintf(stderr,
                 "kelvo-cli: the images hold %zu colours, more than a palette file takes (256); "
                 "add --colors N to choose a palette\n",
                 listed.size());
    return kExitFileFailed;
  }
  if (o.output.empty()) {
    for (const PaletteEntry& e : listed)
      std::printf("%s %llu\n", hex_color(e.color).c_str(), static_cast<unsigned long long>(e.count));
  } else {
    std::vector<Rgb> palette;
    // Colours go into the file in the order of the listing.
    for (const PaletteEntry& e : listed) palette.push_back(e.color);
    if (auto written = write_palette_file(o.output, palette); !written.ok()) {
      std::fprintf(stderr, "kelvo-cli: %s: %s\n", o.output.c_str(), written.error().display().c_str());
      return kExitFileFailed;
    }
    // Goes to standard error, as the other messages do, so standard output carries nothing but the
    // listing.
    std::fprintf(stderr, "%zu colours written to %s\n", palette.size(), o.output.c_str());
  }
  // With three inputs and one unreadable, the palette of the other two has been delivered, yet the
  // status still reports the failure.
  return failed ? kExitFileFailed : kExitOk;
}

}  // namespace

Subcommand add_palette(CLI::App& app) {
  // CLI11 fills these fields while parsing, after this function has returned. The lambda's copy of
  // the shared pointer keeps them alive until the run.
  auto o = std::make_shared<PaletteOptions>();
  auto* cmd =
      app.add_subcommand("palette", "List the colours of images with their counts, or write their palette");
  cmd->add_option("FILE", o->inputs, "Image files (their colours are counted together)")->required();
  cmd->add_option("-o,--output", o->output, "Write the palette to a .gpl or .hex file instead of listing it");
  cmd->add_option("--colors", o->colors, "Choose N colours (2-256) over all the images, or `auto`");
  cmd->add_flag("-f,--force", o->force, "Replace the output file when it exists");
  cmd->footer(
      "Lists one line per colour, `#rrggbb COUNT`, most frequent first; fully transparent pixels are not\n"
      "counted. With --colors the images are quantised together (as `batch --shared-palette` does) and the\n"
      "chosen colours are listed with the pixels that map onto each.\n\n"
      "Examples:\n"
      "  kelvo-cli palette hero.png\n"
      "  kelvo-cli palette sprites/*.png --colors 16 -o game.gpl\n"
      "  kelvo-cli batch sprites/ --palette game.gpl");
  return {cmd, [o] { return run_palette(*o); }};
}

}  // namespace kelvo::cli
