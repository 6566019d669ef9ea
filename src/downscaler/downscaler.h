// Scale detection and downscaling of enlarged pixel art.
//
// Shared rules:
// - Image analysis runs in 32-bit floats (autocorrelation sums in 64-bit), in
//   the order the algorithms state, because ties and thresholds depend on it.
// - A float converted to an unsigned integer truncates toward zero and
//   saturates (negative or NaN gives 0).
// - "Opaque" in the scale analysis means alpha above 128; "content" for
//   trimming means alpha not 0.
// - Every sampling rule is nearest-neighbour: output pixels are exact copies
//   of input pixels.
// - None of the operations modifies its input image; they are safe to call
//   from many threads at once.
// - Nothing here throws but std::bad_alloc when memory runs out. Settings a
//   caller can get wrong come back as Result (check_downscaler_settings,
//   pad_to_multiple, downscale_image); everything else accepts any image and
//   any numbers (a scale or size of 0 leaves the image as it is).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

// "Not measurable" for block variances.
inline constexpr float kNoVariance = 3.4028235e38f;

// ---- grid period detection ----

// |X[k]| of the mean-removed profile for every k; empty when N < 20.
std::vector<float> compute_fft_magnitudes(const std::vector<float>& profile);
std::optional<float> fft_detect_period(const std::vector<float>& profile);
float autocorrelation_at_lag(const std::vector<float>& profile, size_t lag);
float calculate_block_variance(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y);
std::optional<float> detect_grid_size(const RgbaImage& image);
// The column and row luminance-difference profiles detect_grid_size measures.
std::pair<std::vector<float>, std::vector<float>> luminance_difference_profiles(const RgbaImage& image);

// ---- scale decision ----

struct ScaleResult {
  uint32_t scale = 0;
  uint32_t phase_x = 0;
  uint32_t phase_y = 0;
  float variance = kNoVariance;
  float score = 0.0f;
};

// Per column (ex) and per row (ey): the share of opaque neighbour pairs across
// that boundary whose colours differ by more than 2 in some channel.
struct EdgeProfiles {
  std::vector<float> ex, ey;
};
EdgeProfiles edge_profiles(const RgbaImage& image);

struct ScaleDecision {
  uint32_t scale = 8;
  uint32_t phase_x = 0;
  uint32_t phase_y = 0;
  std::vector<ScaleResult> results;  // one per candidate scale 3..20, ascending
};

struct ScaleDetectionResult {
  uint32_t detected_scale = 0;
  bool grid_detected = false;
  float confidence = 0.0f;
  bool is_ai_upscaled = false;
  std::array<uint32_t, 2> dimensions{};
  std::array<uint32_t, 2> estimated_native_size{};
};

// Decides scale and phase of an (already trimmed) image. The phase is measured
// from the image origin, ready for downsample_with_phase.
ScaleDecision find_optimal_scale(const RgbaImage& image);

// The decision rule applied to evaluated candidates (exposed for tests).
ScaleDecision decide_scale(std::vector<ScaleResult> results, uint32_t width, uint32_t height);

// Confidence of a decision, from its candidate list.
float scale_confidence(const ScaleDecision& decision);

// Trims the image, then reports its scale, confidence and estimated native
// size; `dimensions` is the size before trimming.
ScaleDetectionResult detect_scale(RgbaImage image);

// ---- downsampling and trimming ----

struct DownscalerSettings {
  bool auto_trim = false;
  bool pad_canvas = false;
  uint32_t canvas_multiple = 1;
};

struct DownscaleResult {
  std::array<uint32_t, 2> original_size{};
  std::array<uint32_t, 2> final_size{};
  float scale_factor = 0.0f;
  bool grid_detected = false;
};

// The downscale part of the preview, save and bulk settings.
struct PreviewDownscaleSettings {
  bool enabled = false;
  bool auto_trim = false;
  std::optional<uint32_t> target_width;
  std::optional<uint32_t> target_height;
};

RgbaImage auto_trim(const RgbaImage& image);
// auto_trim on an image the caller owns: no copy when there is nothing to trim.
void auto_trim_in_place(RgbaImage& image);
RgbaImage downsample_with_phase(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y);
RgbaImage downscale_to_dimensions(const RgbaImage& image, uint32_t target_width, uint32_t target_height);
RgbaImage downscale_manual_preview(const RgbaImage& image, uint32_t target_width, uint32_t target_height,
                                   bool trim);

// Pads to the next multiple of `multiple` in each direction, content centred
// (odd pixel of padding to the right and bottom). Invalid parameter when the
// multiple is 0 or the canvas would exceed the image memory limit.
Result<RgbaImage> pad_to_multiple(RgbaImage image, uint32_t multiple);

// Invalid parameter when the settings cannot be applied to any image (padding
// to a multiple of 0); checked before the input is even loaded.
Status check_downscaler_settings(const DownscalerSettings& settings);

struct DownscaledImage {
  RgbaImage image;
  DownscaleResult result;  // final_size is the size of `image`
};

// The one-shot downscale: trim if asked, decide scale and phase, sample, pad
// if asked.
Result<DownscaledImage> downscale_image(RgbaImage image, const DownscalerSettings& settings);

// The settings-driven downscale step shared by previews, saves and bulk runs:
// absent or disabled settings leave the image as it is.
RgbaImage apply_downscale_step(RgbaImage image, const std::optional<PreviewDownscaleSettings>& settings);

}  // namespace kelvo
