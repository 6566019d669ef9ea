/*
 * Turns the chain switches of a command into ChainSettings in two phases. The add_ functions bind
 * options to the fields of a ChainOptions by reference, so that object has to outlive parsing.
 * Once parsing is done, post_processing_settings converts the collected strings and flags into
 * records, and apply_shared_palette may then replace the palette record. Numeric ranges and
 * excluded pairs are checked by the parser, while text such as colours, counts and the tolerance
 * is checked in the second phase, which throws UsageError. join_background_auto works on the raw
 * arguments and so has to run before parsing.
 */
#include "cli/chain_options.h"

#include <charconv>
#include <filesystem>
#include <sstream>

#include "app/palette_files.h"
#include "cli/common.h"

namespace kelvo::cli {

namespace {

// CLI::Range lets "nan" through (no comparison with it is true), and a
// threshold of nan merged nothing without a word: a number in [min, max] or
// a usage error.
CLI::Validator number_from(float min, float max) {
  std::ostringstream range_text;
  range_text << "from " << min << " to " << max;
  const std::string range = range_text.str();
  // The lambda captures its limits and text by value because the validator is called during
  // parsing, after this function has returned.
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        float value = 0.0f;
        // The range test is negated on purpose: for nan both comparisons are false, so the
        // negation refuses it, whereas `value < min || value > max` would let it pass.
        if (!CLI::detail::lexical_cast(text, value) || !(value >= min && value <= max))
          return "Value " + text + " is not a number " + range;
        return {};
      },
      "FLOAT " + range);
}

}  // namespace

void add_chain_options(CLI::App& command, ChainOptions& o) {
  // A flag bound to a string stores "true" when given bare and the text after "=" otherwise;
  // post_processing_settings relies on that "true".
  auto* background = command.add_flag(
      "--background", o.background,
      "Remove a flat backdrop first; --background=TOL sets the colour tolerance 0-255 (default 30);\n"
      "--background=auto removes the backdrop found on the border (flat, gradient, checkerboard,\n"
      "noisy), its halo, holes and small detached bits");
  command.add_flag("--no-background", o.no_background, "Keep the backdrop")->excludes(background);
  command
      .add_option("--min-piece", o.min_piece_cells,
                  "With --background=auto: detached bits under this many cells are removed (default 2)")
      ->check(number_from(0.0f, 10000.0f));
  auto* merge =
      command.add_option("--merge", o.merge_threshold, "Colour merge threshold in L*a*b* (default 3)");
  merge->check(number_from(0.0f, 1000.0f));
  command.add_flag("--no-merge", o.no_merge, "Keep every colour")->excludes(merge);
  auto* outline =
      command.add_option("--outline", o.outline_color, "Outline colour, #rrggbb (default #110602)");
  auto* thickness =
      command.add_option("--thickness", o.thickness, "Outline thickness in pixels (default 1; 0 draws none)");
  // Runs when a value is parsed, so even `--thickness 1`, equal to the default, counts as asking
  // for an outline.
  for (auto* given : {outline, thickness}) given->each([&o](const std::string&) { o.outline_given = true; });
  command.add_flag("--no-outline", o.no_outline, "Draw no outline")->excludes(outline)->excludes(thickness);
  command.add_flag("--no-alpha", o.no_alpha,
                   "Keep alpha as it is (default: alpha below 200 becomes 0, 200 and above 255)");
  auto* colors =
      command.add_option("--colors", o.colors,
                         "Limit to N colours (2-256) chosen in L*a*b*, or `auto` for the image's own count");
  auto* palette =
      command.add_option("--palette", o.palette_file,
                         "Map onto a fixed palette: .gpl, .hex, JASC .pal, Paint.NET .txt or an image");
  palette->excludes(colors);
  command.add_flag("--dither", o.dither,
                   "Ordered dithering when limiting or mapping colours (default: none)");
}

void add_shared_palette_option(CLI::App& command, ChainOptions& o) {
  command.add_option("--shared-palette", o.shared_palette,
                     "One palette of N colours (or `auto`) chosen over all the files, then used for each");
}

namespace {

// "auto" is 0.
uint32_t color_count(const std::string& option, const std::string& text) {
  if (text == "auto") return 0;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end test refuses trailing text: "16x" parses as 16 but stops at the x. Negative, empty or
  // overflowing text sets ec. A typed 0 falls below the minimum, so a returned 0 can only mean
  // auto.
  if (ec != std::errc() || end != text.data() + text.size() || n < kMinQuantizeColors ||
      n > kMaxPaletteColors)
    throw UsageError(option + " " + text + ": give a colour count from 2 to 256, or auto");
  return n;
}

std::optional<PaletteSettings> palette_settings(const ChainOptions& o) {
  // --dither alone creates no palette step; it only modifies one that --colors or --palette asks
  // for.
  if (o.colors.empty() && o.palette_file.empty()) return std::nullopt;
  PaletteSettings p;
  p.dither = o.dither ? Dither::Ordered : Dither::None;
  if (!o.colors.empty()) {
    p.colors = color_count("--colors", o.colors);
    p.automatic = p.colors == 0;
    // The 0 that stands for auto must not stay in the record as a count, so the default count goes
    // back in and `automatic` carries the choice.
    if (p.automatic) p.colors = PaletteSettings{}.colors;
  }
  if (!o.palette_file.empty()) {
    auto read = read_palette_file(o.palette_file);
    if (!read.ok()) throw UsageError("--palette " + o.palette_file + ": " + read.error().display());
    p.palette = std::move(read).value();
  }
  return p;
}

}  // namespace

void apply_shared_palette(const ChainOptions& o, const std::vector<std::string>& paths, bool downscale,
                          ChainSettings& settings) {
  if (o.shared_palette.empty()) return;
  // The parser sets no exclusion between these options, so the clash is caught here. It also means
  // that settings built from the same options hold no palette step yet.
  if (!o.colors.empty() || !o.palette_file.empty())
    throw UsageError("--shared-palette chooses the palette itself: leave out --colors and --palette");
  const uint32_t colors = color_count("--shared-palette", o.shared_palette);
  // Works on a copy, so the downscale step set for measuring the files does not leak into the
  // caller's settings.
  ChainSettings before = settings;
  // The bulk run's own downscale step (see run_batch_parallel).
  if (downscale) before.downscale = PreviewDownscaleSettings{true, true, {}, {}};
  auto shared = shared_palette_for_files(paths, before, colors);
  if (!shared.ok()) throw UsageError("--shared-palette: " + shared.error().display());
  // The optional needs a value before the two lines below can reach through it. It is replaced
  // only after the shared palette succeeded.
  settings.palette = PaletteSettings{};
  settings.palette->palette = std::move(shared).value();
  settings.palette->dither = o.dither ? Dither::Ordered : Dither::None;
}

ChainSettings post_processing_settings(const ChainOptions& o) {
  ChainSettings s;
  // This branch does not look at no_background: a caller that fills in "auto" itself has to test
  // that flag first, as run_clean does.
  if (o.background == "auto") {
    BackdropSettings backdrop;
    backdrop.min_piece_cells = o.min_piece_cells;
    s.backdrop = backdrop;
  } else if (!o.background.empty() && !o.no_background) {
    // An int, so that 300 or -1 can be held and refused by the range test before the cast to
    // uint8_t narrows the value.
    int tolerance = editor_defaults::kBackgroundTolerance;
    if (o.background != "true") {
      auto [end, ec] =
          std::from_chars(o.background.data(), o.background.data() + o.background.size(), tolerance);
      if (ec != std::errc() || end != o.background.data() + o.background.size() || tolerance < 0 ||
          tolerance > 255)
        throw UsageError("--background=" + o.background +
                         ": the tolerance is a number from 0 to 255, or auto");
    }
    s.background = BackgroundSettings{static_cast<uint8_t>(tolerance)};
  }
  if (!o.no_alpha) s.alpha = editor_defaults::kAlpha;
  if (!o.no_merge) s.merge = MergeSettings{o.merge_threshold};
  s.palette = palette_settings(o);
  if (!o.no_outline) {
    auto color = parse_color(o.outline_color);
    if (!color) throw UsageError("--outline: " + o.outline_color + " is not a colour like #110602");
    // The editor always draws an opaque outline, its connectivity and edge cutoff fixed.
    OutlineSettings outline = editor_defaults::kOutline;
    // parse_color also accepts eight digits, but their alpha is dropped: #11060280 becomes 17, 6,
    // 2, 255.
    outline.color = {(*color)[0], (*color)[1], (*color)[2], 255};
    outline.thickness = o.thickness;
    s.outline = outline;
    // A second outline drawn around the sprite's own is never what the default meant.
    s.skip_outline_when_present = !o.outline_given;
  }
  return s;
}

void join_background_auto(std::vector<std::string>& args) {
  // Writing i + 1 on the left keeps an empty list from wrapping below zero, and size() is read
  // again after each erase.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--background" || args[i + 1] != "auto") continue;
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw and counts as no such file, so
    // the words are joined.
    if (std::filesystem::exists(args[i + 1], ec)) continue;
    args[i] = "--background=auto";
    // Drops the word now merged: `--background auto a.png` becomes `--background=auto a.png`.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

}  // namespace kelvo::cli
