// Post-processing of RGBA images: background removal, alpha normalisation,
// colour merge in CIE L*a*b*, outline detection and drawing, and
// process_image, the one chain every preview, save and bulk run goes through.
//
// Shared rules:
// - Operations change the image in place and never fail; detections only read.
// - A step has one shape, `step(RgbaImage&, const StepSettings&)`, so that the
//   chain, the single-step commands and the tests call every step alike. Where
//   a step differs, it is for a reason: the downscale step
//   (apply_downscale_step) takes and returns the image by value, since it
//   changes its size, and takes its settings as optional (absent is off);
//   merge_colors returns its colour counts; detections take a const image
//   and return a record.
// - Colour limits are inclusive (distance ≤ limit passes, ratio ≥ limit decides).
// - Where several colours tie for "most frequent", the lowest RGB(A) value
//   wins, and colours of equal count are clustered in ascending RGB order, so
//   the same input always gives byte-identical output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "downscaler/downscaler.h"
#include "image/image.h"
#include "palette/palette.h"
#include "processor/backdrop.h"
#include "processor/native_grid.h"

namespace kelvo {

// ---- settings records ----

struct BackgroundSettings {
  uint8_t tolerance = 0;
};

struct AlphaSettings {
  uint8_t low_cutoff = 0;
  uint8_t high_min = 0;
  uint8_t high_max = 0;
};

struct MergeSettings {
  float threshold = 0.0f;
};

enum class Connectivity { Four, Eight };

struct OutlineSettings {
  std::array<uint8_t, 4> color{};
  Connectivity connectivity = Connectivity::Four;
  uint32_t thickness = 0;
  uint8_t edge_transparent_cutoff = 0;
};

struct ProcessorSettings {
  uint8_t alpha_low_cutoff = 0;
  uint8_t alpha_high_min = 0;
  uint8_t alpha_high_max = 0;
  bool enable_color_simplify = false;
  float lab_merge_threshold = 0.0f;
  bool enable_outline = false;
  std::array<uint8_t, 4> outline_color{};
  uint8_t edge_transparent_cutoff = 0;
  Connectivity outline_connectivity = Connectivity::Four;
  uint32_t outline_thickness = 0;
};

// ---- result records ----

struct BackgroundDetectionResult {
  bool has_background = false;
  std::optional<std::array<uint8_t, 3>> background_color;
  float confidence = 0.0f;
  uint32_t edge_pixel_count = 0;
};

struct MergeResult {
  uint32_t unique_colors_before = 0;
  uint32_t unique_colors_after = 0;
  uint32_t clusters_created = 0;
};

struct OutlineDetectionResult {
  bool has_outline = false;
  std::optional<std::array<uint8_t, 4>> outline_color;
  float confidence = 0.0f;
  uint32_t edge_pixel_count = 0;
};

struct ProcessorResult {
  std::array<uint32_t, 2> original_size{};
  uint32_t unique_colors_before = 0;
  uint32_t unique_colors_after = 0;
  uint32_t clusters_created = 0;
};

// ---- background ----

BackgroundDetectionResult detect_background(const RgbaImage& image);
void remove_background(RgbaImage& image, const BackgroundSettings& settings);

// ---- alpha and colour ----

void normalize_alpha(RgbaImage& image, const AlphaSettings& settings);

struct Lab {
  float l, a, b;
};
Lab rgb_to_lab(uint8_t r, uint8_t g, uint8_t b);
std::array<uint8_t, 3> lab_to_rgb(float l, float a, float b);

MergeResult merge_colors(RgbaImage& image, const MergeSettings& settings);

// ---- outline ----

void add_outline(RgbaImage& image, const OutlineSettings& settings);
OutlineDetectionResult detect_outline(const RgbaImage& image);

// ---- the processing chain ----

// How the downscale step finds cells when it has neither a grid nor a target
// size: choose_native_grid (the grid finder, the fixed rule when it is
// unsure), or the fixed scale rule alone for callers that ask for it.
enum class DownscaleDetector { GridFinder, FixedRule };

// The steps of one chain; an absent record switches its step off.
struct ChainSettings {
  std::optional<PreviewDownscaleSettings> downscale;
  DownscaleDetector downscale_detector = DownscaleDetector::GridFinder;
  // A grid given by hand (the editor's step 1): sampled as it stands, the
  // target size and the detector left unused.
  std::optional<GridCells> downscale_grid;
  std::optional<BackgroundSettings> background;
  std::optional<AlphaSettings> alpha;
  std::optional<MergeSettings> merge;
  std::optional<PaletteSettings> palette;
  std::optional<OutlineSettings> outline;
  // The backdrop model's removal, at full resolution before the downscale
  // (after the flat background step when both are asked for).
  std::optional<BackdropSettings> backdrop;
  // The outline step is skipped when the image reaching it already has an
  // outline (detect_outline), so that no second outline is drawn around it.
  bool skip_outline_when_present = false;
};

struct ProcessedImage {
  RgbaImage image;
  MergeResult merge;         // all counts 0 when the merge step did not run
  BackdropRemoval backdrop;  // kind None when the backdrop step did not run
  // Set when the outline step was skipped for an outline already there.
  std::optional<OutlineDetectionResult> existing_outline;
  std::vector<Rgb> palette;  // the palette step's colours; empty when it did not run
};

// Runs the requested steps in the one fixed order: background removal,
// backdrop removal, downscaling (a given grid, a target size, or the chosen
// detector), alpha normalisation, colour merge, palette (quantise or map),
// outline. With a palette the outline's colour is kept on it: reserved among
// a count's colours, or the nearest colour of a fixed palette.
//
// `found` is the grid finder's answer on `image` as given, for a caller that
// measured it already (the backdrop step's cell sizes need it too): the
// downscale step uses it only when the image reaches that step unchanged (no
// flat background step, no backdrop removed), and searches again otherwise.
//
// `backdrop_done` is the backdrop step's result for a caller that ran it
// already (remove_backdrop with steps.backdrop, the same image, no flat
// background step): `image` is then what that step left, and the step is not
// run twice.
ProcessedImage process_image(RgbaImage image, const ChainSettings& steps, const GridFit* found = nullptr,
                             const BackdropRemoval* backdrop_done = nullptr);

// The downscale step of process_image on its own (native_grid.cpp).
RgbaImage run_downscale_step(RgbaImage image, const ChainSettings& steps);

// The steps a ProcessorSettings record asks for: alpha always, the merge and
// the outline by their switches (an outline of thickness 0 is no outline).
ChainSettings chain_settings_for(const ProcessorSettings& settings);

// process_image with a ProcessorSettings record, in place; the result carries
// the image's size and the merge counts.
ProcessorResult process_image(RgbaImage& image, const ProcessorSettings& settings);

}  // namespace kelvo
