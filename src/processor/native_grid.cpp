// choose_native_grid and the grid forms of the chain's downscale step.
#include "processor/native_grid.h"

#include <algorithm>
#include <cmath>

#include "downscaler/downscaler.h"
#include "processor/processor.h"

namespace kelvo {

namespace {

GridFit identity_of(const RgbaImage& image, float confidence) {
  GridFit g;
  g.native_width = image.width;
  g.native_height = image.height;
  g.confidence = confidence;
  return g;
}

// Whole cells from cell 0 on, where cell i starts at the first pixel whose
// centre lies at or after offset + i·cell (the grid finder's convention):
// cell i ends inside when offset + (i + 1)·cell − 0.5 ≤ length.
uint32_t whole_cells_from(double offset, double cell, uint32_t length) {
  const double count = std::floor((static_cast<double>(length) + 0.5 - offset) / cell);
  return count <= 0.0 ? 0u : static_cast<uint32_t>(std::min(count, static_cast<double>(length)));
}

// The backdrop step's cells were measured on the image with only the flood
// applied; once the halo is un-blended and residue cleared, the soft edges
// that carried a small or blurred grid can be too faint for the finder. Those
// cells are taken, with offsets fitted on the image as it now is, when the
// finder itself was not sure.
std::optional<GridFit> grid_measured_with_backdrop(const RgbaImage& image,
                                                   const std::optional<BackdropSettings>& backdrop) {
  if (!backdrop || !backdrop->cell_width || !backdrop->cell_height) return std::nullopt;
  if (*backdrop->cell_width < kMinCell && *backdrop->cell_height < kMinCell) return std::nullopt;
  GridFit fitted = fit_grid_with_cell(image, *backdrop->cell_width, *backdrop->cell_height);
  if (!fitted.is_upscaled) return std::nullopt;
  return fitted;
}

// An unsure answer of the grid finder is still right far more often than the
// fixed rule where the two differ (on enlarged real sprites, four to five
// times as often: the rule knows only whole, square cells). The rule wins
// where the finder's cells lie a little off its whole cell on both axes:
// cells drawn a pixel wider or narrower here and there pull a fractional fit
// off the whole cell they average to. Square cells that are whole, or a
// half, third or quarter, are not such a fit: the finder lands on them only
// when the edges put it there, as factors like 4 or 4.5 draw them.
bool simple_fraction(float cell) {
  for (int parts : {2, 3, 4}) {
    const double scaled = static_cast<double>(cell) * parts;
    if (std::abs(scaled - std::round(scaled)) < 1e-3 * parts) return true;
  }
  return false;
}

bool near_the_rules_cell(const GridFit& found, double scale) {
  if (found.cell_width == found.cell_height && simple_fraction(found.cell_width)) return false;
  return std::abs(found.cell_width - scale) <= kNearRuleCell * scale &&
         std::abs(found.cell_height - scale) <= kNearRuleCell * scale;
}

}  // namespace

NativeGrid choose_native_grid(const RgbaImage& image, const GridFit& found) {
  if (!found.is_upscaled) return {found, NativeSource::NotEnlarged};
  if (found.confidence >= kSureGridConfidence) return {found, NativeSource::GridFinder};
  const ScaleDetectionResult rule = detect_scale(image);
  if (!rule.is_ai_upscaled || rule.detected_scale < 2 || !near_the_rules_cell(found, rule.detected_scale))
    return {found, NativeSource::GridFinder};
  const auto scale = static_cast<float>(rule.detected_scale);
  GridFit fitted = fit_grid_with_cell(image, scale, scale);
  if (!fitted.is_upscaled) return {found, NativeSource::GridFinder};
  fitted.confidence = std::min(fitted.confidence, found.confidence);
  return {fitted, NativeSource::FixedRule};
}

NativeGrid choose_native_grid(const RgbaImage& image) { return choose_native_grid(image, find_grid(image)); }

GridFit grid_with_cells(const RgbaImage& image, const GridCells& cells) {
  auto clamp_cell = [](float cell) { return std::isfinite(cell) ? std::max(cell, 1.0f) : 1.0f; };
  auto wrap = [](float offset, float cell) {
    if (!std::isfinite(offset) || cell <= 1.0f) return 0.0f;
    const float wrapped = std::fmod(offset, cell);
    return wrapped < 0.0f ? wrapped + cell : wrapped;
  };
  GridFit g;
  g.cell_width = clamp_cell(cells.cell_width);
  g.cell_height = clamp_cell(cells.cell_height);
  g.offset_x = wrap(cells.offset_x, g.cell_width);
  g.offset_y = wrap(cells.offset_y, g.cell_height);
  g.native_width = whole_cells_from(g.offset_x, g.cell_width, image.width);
  g.native_height = whole_cells_from(g.offset_y, g.cell_height, image.height);
  g.confidence = 1.0f;
  g.is_upscaled = g.cell_width > 1.0f || g.cell_height > 1.0f;
  if (!g.is_upscaled || g.native_width == 0 || g.native_height == 0) return identity_of(image, 1.0f);
  return g;
}

RgbaImage sample_native(const RgbaImage& image, const GridFit& grid, bool trim) {
  RgbaImage native = sample_grid(image, grid);
  if (trim) auto_trim_in_place(native);
  return native;
}

bool downscale_finds_grid(const ChainSettings& steps) {
  const auto& settings = steps.downscale;
  if (!settings || !settings->enabled || steps.downscale_grid) return false;
  const bool sized = settings->target_width && settings->target_height;
  return !sized && steps.downscale_detector != DownscaleDetector::FixedRule;
}

NativeGrid choose_chain_grid(const RgbaImage& image, const std::optional<BackdropSettings>& backdrop,
                             const GridFit& found) {
  NativeGrid native = choose_native_grid(image, found);
  if (native.source != NativeSource::GridFinder || native.grid.confidence < kSureGridConfidence) {
    if (auto measured = grid_measured_with_backdrop(image, backdrop))
      native = {*measured, NativeSource::GridFinder};
  }
  return native;
}

RgbaImage run_downscale_step(RgbaImage image, const ChainSettings& steps) {
  return run_downscale_step(std::move(image), steps, nullptr);
}

RgbaImage run_downscale_step(RgbaImage image, const ChainSettings& steps, const GridFit* found) {
  const auto& settings = steps.downscale;
  if (!settings || !settings->enabled) return image;
  if (steps.downscale_grid) {
    return sample_native(image, grid_with_cells(image, *steps.downscale_grid), settings->auto_trim);
  }
  if (!downscale_finds_grid(steps)) return apply_downscale_step(std::move(image), settings);
  const NativeGrid native = choose_chain_grid(image, steps.backdrop, found ? *found : find_grid(image));
  if (native.source == NativeSource::NotEnlarged) return image;
  return sample_native(image, native.grid, settings->auto_trim);
}

}  // namespace kelvo
