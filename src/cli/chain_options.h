// The processing-chain switches shared by `clean` and `batch`, with the
// editor's defaults: alpha 200/200/255, colour merge at 3, outline #110602 of
// thickness 1, background removal off.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/editor_defaults.h"
#include "app/processing_chain.h"

namespace kelvo::cli {

struct ChainOptions {
  // --background[=TOL]: the value only after "=", so that a file name
  // following the switch is never taken for it. TOL defaults to the editor's 30.
  // --background=auto (or --background auto, see join_background_auto) asks
  // for the backdrop model instead of the flat colour.
  std::string background;
  bool no_background = false;
  float min_piece_cells = kDefaultMinPieceCells;
  float merge_threshold = editor_defaults::kMergeThreshold;
  bool no_merge = false;
  std::string outline_color = editor_defaults::kOutlineColorHex;
  bool no_outline = false;
  // Set when --outline or --thickness is given: the outline is then drawn
  // even around a sprite that has one already.
  bool outline_given = false;
  uint32_t thickness = editor_defaults::kOutlineThickness;
  bool no_alpha = false;
  // --colors N|auto, --palette FILE, --dither: the palette step.
  std::string colors;
  std::string palette_file;
  bool dither = false;
  // batch --shared-palette N|auto: one palette quantised over every file.
  std::string shared_palette;
};

// Adds --background, --no-background, --min-piece, --merge, --no-merge,
// --outline, --no-outline, --thickness and --no-alpha.
void add_chain_options(CLI::App& command, ChainOptions& options);

// `--background auto` as two words means --background=auto, unless a file
// named "auto" is there to be meant instead. Rewrites the arguments in place.
void join_background_auto(std::vector<std::string>& args);

// Adds batch's --shared-palette.
void add_shared_palette_option(CLI::App& command, ChainOptions& options);

// With --shared-palette, the palette of every file of the run (each taken
// through the chain up to the palette step, as `downscale` asks) becomes the
// run's fixed palette (UsageError when a file cannot be read).
void apply_shared_palette(const ChainOptions& options, const std::vector<std::string>& paths, bool downscale,
                          ChainSettings& settings);

// The background, alpha, merge, palette and outline records the options ask for
// (UsageError for a colour that does not parse). The downscale step is the
// caller's: `clean` and `batch` decide it differently.
ChainSettings post_processing_settings(const ChainOptions& options);

}  // namespace kelvo::cli
