#include "cli/chain_options.h"

#include <charconv>

#include "cli/common.h"

namespace kelvo::cli {

void add_chain_options(CLI::App& command, ChainOptions& o) {
  command.add_flag(
      "--background", o.background,
      "Remove a flat backdrop first; --background=TOL sets the colour tolerance 0-255 (default 30)");
  auto* merge =
      command.add_option("--merge", o.merge_threshold, "Colour merge threshold in L*a*b* (default 3)");
  merge->check(CLI::Range(0.0f, 1000.0f));
  command.add_flag("--no-merge", o.no_merge, "Keep every colour")->excludes(merge);
  auto* outline =
      command.add_option("--outline", o.outline_color, "Outline colour, #rrggbb (default #110602)");
  auto* thickness =
      command.add_option("--thickness", o.thickness, "Outline thickness in pixels (default 1; 0 draws none)");
  command.add_flag("--no-outline", o.no_outline, "Draw no outline")->excludes(outline)->excludes(thickness);
  command.add_flag("--no-alpha", o.no_alpha,
                   "Keep alpha as it is (default: alpha below 200 becomes 0, 200 and above 255)");
}

ChainSettings post_processing_settings(const ChainOptions& o) {
  ChainSettings s;
  if (!o.background.empty()) {
    int tolerance = editor_defaults::kBackgroundTolerance;
    if (o.background != "true") {
      auto [end, ec] =
          std::from_chars(o.background.data(), o.background.data() + o.background.size(), tolerance);
      if (ec != std::errc() || end != o.background.data() + o.background.size() || tolerance < 0 ||
          tolerance > 255)
        throw UsageError("--background=" + o.background + ": the tolerance is a number from 0 to 255");
    }
    s.background = BackgroundSettings{static_cast<uint8_t>(tolerance)};
  }
  if (!o.no_alpha) s.alpha = editor_defaults::kAlpha;
  if (!o.no_merge) s.merge = MergeSettings{o.merge_threshold};
  if (!o.no_outline) {
    auto color = parse_color(o.outline_color);
    if (!color) throw UsageError("--outline: " + o.outline_color + " is not a colour like #110602");
    // The editor always draws an opaque outline, its connectivity and edge cutoff fixed.
    OutlineSettings outline = editor_defaults::kOutline;
    outline.color = {(*color)[0], (*color)[1], (*color)[2], 255};
    outline.thickness = o.thickness;
    s.outline = outline;
  }
  return s;
}

}  // namespace kelvo::cli
