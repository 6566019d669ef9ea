// Post-processing of RGBA images: background removal, alpha normalisation,
// colour merge in CIE L*a*b*, outline detection and drawing, and the
// alpha-merge-outline pipeline behind process_image.
//
// Shared rules:
// - Operations change the image in place and never fail; detections only read.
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

#include "error/error.h"
#include "image/image.h"
#include "json/codec.h"

namespace kelvo {

// ---- settings records ----

struct BackgroundSettings {
  uint8_t tolerance = 0;
};
KELVO_RECORD(BackgroundSettings, field("tolerance", &BackgroundSettings::tolerance));

struct AlphaSettings {
  uint8_t low_cutoff = 0;
  uint8_t high_min = 0;
  uint8_t high_max = 0;
};
KELVO_RECORD(AlphaSettings, field("low_cutoff", &AlphaSettings::low_cutoff),
             field("high_min", &AlphaSettings::high_min), field("high_max", &AlphaSettings::high_max));

struct MergeSettings {
  float threshold = 0.0f;
};
KELVO_RECORD(MergeSettings, field("threshold", &MergeSettings::threshold));

enum class Connectivity { Four, Eight };
template <>
struct EnumNames<Connectivity> {
  static constexpr std::pair<const char*, Connectivity> values[] = {{"four", Connectivity::Four},
                                                                    {"eight", Connectivity::Eight}};
};

struct OutlineSettings {
  std::array<uint8_t, 4> color{};
  Connectivity connectivity = Connectivity::Four;
  uint32_t thickness = 0;
  uint8_t edge_transparent_cutoff = 0;
};
KELVO_RECORD(OutlineSettings, field("color", &OutlineSettings::color),
             field("connectivity", &OutlineSettings::connectivity),
             field("thickness", &OutlineSettings::thickness),
             field("edge_transparent_cutoff", &OutlineSettings::edge_transparent_cutoff));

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
KELVO_RECORD(ProcessorSettings, field("alpha_low_cutoff", &ProcessorSettings::alpha_low_cutoff),
             field("alpha_high_min", &ProcessorSettings::alpha_high_min),
             field("alpha_high_max", &ProcessorSettings::alpha_high_max),
             field("enable_color_simplify", &ProcessorSettings::enable_color_simplify),
             field("lab_merge_threshold", &ProcessorSettings::lab_merge_threshold),
             field("enable_outline", &ProcessorSettings::enable_outline),
             field("outline_color", &ProcessorSettings::outline_color),
             field("edge_transparent_cutoff", &ProcessorSettings::edge_transparent_cutoff),
             field("outline_connectivity", &ProcessorSettings::outline_connectivity),
             field("outline_thickness", &ProcessorSettings::outline_thickness));

// ---- result records ----

struct BackgroundDetectionResult {
  bool has_background = false;
  std::optional<std::array<uint8_t, 3>> background_color;
  float confidence = 0.0f;
  uint32_t edge_pixel_count = 0;
};
KELVO_RECORD(BackgroundDetectionResult, field("has_background", &BackgroundDetectionResult::has_background),
             field("background_color", &BackgroundDetectionResult::background_color),
             field("confidence", &BackgroundDetectionResult::confidence),
             field("edge_pixel_count", &BackgroundDetectionResult::edge_pixel_count));

struct MergeResult {
  uint32_t unique_colors_before = 0;
  uint32_t unique_colors_after = 0;
  uint32_t clusters_created = 0;
};
KELVO_RECORD(MergeResult, field("unique_colors_before", &MergeResult::unique_colors_before),
             field("unique_colors_after", &MergeResult::unique_colors_after),
             field("clusters_created", &MergeResult::clusters_created));

struct OutlineDetectionResult {
  bool has_outline = false;
  std::optional<std::array<uint8_t, 4>> outline_color;
  float confidence = 0.0f;
  uint32_t edge_pixel_count = 0;
};
KELVO_RECORD(OutlineDetectionResult, field("has_outline", &OutlineDetectionResult::has_outline),
             field("outline_color", &OutlineDetectionResult::outline_color),
             field("confidence", &OutlineDetectionResult::confidence),
             field("edge_pixel_count", &OutlineDetectionResult::edge_pixel_count));

struct ProcessorResult {
  std::array<uint32_t, 2> original_size{};
  uint32_t unique_colors_before = 0;
  uint32_t unique_colors_after = 0;
  uint32_t clusters_created = 0;
};
KELVO_RECORD(ProcessorResult, field("original_size", &ProcessorResult::original_size),
             field("unique_colors_before", &ProcessorResult::unique_colors_before),
             field("unique_colors_after", &ProcessorResult::unique_colors_after),
             field("clusters_created", &ProcessorResult::clusters_created));

// ---- background ----

BackgroundDetectionResult detect_background(const RgbaImage& image);
void remove_background(RgbaImage& image, const BackgroundSettings& settings);

// ---- alpha and colour ----

void normalize_alpha(RgbaImage& image, uint8_t low_cutoff, uint8_t high_min, uint8_t high_max);

struct Lab {
  float l, a, b;
};
Lab rgb_to_lab(uint8_t r, uint8_t g, uint8_t b);
std::array<uint8_t, 3> lab_to_rgb(float l, float a, float b);

// One group of merged colours, built and dropped inside one merge.
struct LabCluster {
  std::vector<std::pair<uint32_t, uint32_t>> members;  // (0xRRGGBB, pixel count), in joining order
  Lab centroid{};
  Lab weighted_sums{};
  uint32_t total_count = 0;
};

MergeResult merge_colors_impl(RgbaImage& image, float threshold);
// The first-fit clustering done by scanning every cluster for every colour:
// the reference the indexed search is tested against.
MergeResult merge_colors_literal(RgbaImage& image, float threshold);
// The clusters of a merge, for comparing the two searches.
std::vector<LabCluster> merge_clusters(const RgbaImage& image, float threshold, bool literal);

// ---- outline ----

std::vector<std::pair<uint32_t, uint32_t>> get_neighbors(uint32_t x, uint32_t y, uint32_t width,
                                                         uint32_t height, Connectivity connectivity);
void add_outline(RgbaImage& image, const OutlineSettings& settings);
OutlineDetectionResult detect_outline(const RgbaImage& image);

// ---- pipeline ----

Result<ProcessorResult> process_image(const std::string& input_path, const std::string& output_path,
                                      const ProcessorSettings& settings);

}  // namespace kelvo
