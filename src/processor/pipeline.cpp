// process_image: the one chain of image steps, and the ProcessorSettings form
// of it behind process_image_command.
#include "processor/processor.h"

namespace kelvo {

namespace {

// The palette step; an outline drawn after it takes the colour the step kept for it.
void apply_palette_step_before_outline(RgbaImage& image, const PaletteSettings& settings,
                                       std::optional<OutlineSettings>& outline, std::vector<Rgb>& palette) {
  std::optional<Rgb> outline_rgb;
  // An outline of thickness 0 or alpha 0 would not show, so no palette colour is requested for it.
  if (outline && outline->thickness > 0 && outline->color[3] > 0)
    outline_rgb = Rgb{outline->color[0], outline->color[1], outline->color[2]};
  PaletteStepResult result = apply_palette_step(image, settings, outline_rgb);
  // Only the RGB is replaced; the outline keeps the alpha it was given.
  if (outline_rgb && result.outline_color) {
    outline->color = {(*result.outline_color)[0], (*result.outline_color)[1], (*result.outline_color)[2],
                      outline->color[3]};
  }
  palette = std::move(result.palette);
}

}  // namespace

ProcessedImage process_image(RgbaImage image, const ChainSettings& steps, const GridFit* found,
                             const BackdropRemoval* backdrop_done) {
  ProcessedImage out;
  if (steps.background) {
    remove_background(image, *steps.background);
    // The finder's answer is dropped whether or not the step changed a pixel, as the step reports
    // nothing back.
    found = nullptr;
  }
  if (steps.backdrop) {
    out.backdrop = backdrop_done ? *backdrop_done : remove_backdrop(image, *steps.backdrop);
    // A backdrop step that removed nothing leaves the caller's grid answer valid, so it is kept.
    if (out.backdrop.removed) found = nullptr;
  }
  // A sprite freed from its backdrop is found on that backdrop's flat colour
  // as well as on transparency (find_grid_past_backdrop).
  GridFit past_backdrop;
  // The search runs only when the downscale step will read its answer; a hand-given grid, a full
  // target size or the fixed rule makes it needless. The result lives outside this block because
  // `found` points to it until the downscale step returns.
  if (out.backdrop.removed && downscale_finds_grid(steps)) {
    past_backdrop = find_grid_past_backdrop(image, out.backdrop.model);
    found = &past_backdrop;
  }
  image = run_downscale_step(std::move(image), steps, found);
  if (steps.alpha) normalize_alpha(image, *steps.alpha);
  if (steps.merge) out.merge = merge_colors(image, *steps.merge);
  // A working copy, since `steps` is const and the palette step may change the outline's colour.
  std::optional<OutlineSettings> outline = steps.outline;
  if (steps.palette) apply_palette_step_before_outline(image, *steps.palette, outline, out.palette);
  if (outline && steps.skip_outline_when_present) {
    // Detection sees the image after downscaling, merging and palette mapping, as the outline step
    // would. The result is recorded only when an outline is found, and that record alone stops the
    // drawing below.
    if (OutlineDetectionResult existing = detect_outline(image); existing.has_outline)
      out.existing_outline = existing;
  }
  if (outline && !out.existing_outline) add_outline(image, *outline);
  out.image = std::move(image);
  return out;
}

ChainSettings chain_settings_for(const ProcessorSettings& settings) {
  ChainSettings steps;
  steps.alpha = AlphaSettings{settings.alpha_low_cutoff, settings.alpha_high_min, settings.alpha_high_max};
  if (settings.enable_color_simplify) steps.merge = MergeSettings{settings.lab_merge_threshold};
  if (settings.enable_outline && settings.outline_thickness != 0) {
    // The values are matched by position to the fields of OutlineSettings, whose order differs
    // from that of ProcessorSettings: connectivity and thickness come before the cutoff.
    steps.outline = OutlineSettings{settings.outline_color, settings.outline_connectivity,
                                    settings.outline_thickness, settings.edge_transparent_cutoff};
  }
  return steps;
}

ProcessorResult process_image(RgbaImage& image, const ProcessorSettings& settings) {
  ProcessorResult result;
  // The size must be read before the image is moved into the chain.
  result.original_size = {image.width, image.height};
  // These steps hold no downscale, so the image comes back at its own size. With the merge
  // switched off, the counts copied below are 0.
  ProcessedImage processed = process_image(std::move(image), chain_settings_for(settings));
  image = std::move(processed.image);
  result.unique_colors_before = processed.merge.unique_colors_before;
  result.unique_colors_after = processed.merge.unique_colors_after;
  result.clusters_created = processed.merge.clusters_created;
  return result;
}

}  // namespace kelvo
