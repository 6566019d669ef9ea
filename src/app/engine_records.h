// The JSON form of the engine's records and enumerations. The engine
// libraries know nothing of JSON; the command layer decodes the settings the
// page sends and writes the results it returns with these.
#pragma once

#include "downscaler/downscaler.h"
#include "json/codec.h"
#include "packer/packer.h"
#include "processor/processor.h"

namespace kelvo {

// ---- post-processing ----

KELVO_RECORD(BackgroundSettings, field("tolerance", &BackgroundSettings::tolerance));

// With the editor's defaults of 200, 200 and 255, an alpha of 199 becomes 0 and an alpha of 200
// becomes 255.
KELVO_RECORD(AlphaSettings, field("low_cutoff", &AlphaSettings::low_cutoff),
             field("high_min", &AlphaSettings::high_min), field("high_max", &AlphaSettings::high_max));

// The threshold is a distance in CIE L*a*b*, not in RGB steps; the editor starts at 3.0.
KELVO_RECORD(MergeSettings, field("threshold", &MergeSettings::threshold));

// Stands before OutlineSettings because C++ wants an explicit specialisation declared before the
// first use that would instantiate the general template.
template <>
struct EnumNames<Connectivity> {
  // These strings are what travels in the JSON, so an enumerator can be renamed freely while its
  // string cannot without breaking the page. A new enumerator needs a row of its own here.
  static constexpr std::pair<const char*, Connectivity> values[] = {{"four", Connectivity::Four},
                                                                    {"eight", Connectivity::Eight}};
};

// The editor's default outline holds the colour bytes 17, 6, 2, 255 (from #110602), "four", a
// thickness of 1 and a cutoff of 0.
KELVO_RECORD(OutlineSettings, field("color", &OutlineSettings::color),
             field("connectivity", &OutlineSettings::connectivity),
             field("thickness", &OutlineSettings::thickness),
             field("edge_transparent_cutoff", &OutlineSettings::edge_transparent_cutoff));

// Holds the alpha, merge and outline settings flat in one object, so the keys differ from those of
// the separate records: low_cutoff is alpha_low_cutoff here, threshold is lab_merge_threshold and
// color is outline_color. Merging and outlining have enable flags; the alpha step has none, and
// backdrop tolerance is not part of this record.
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

// Has the same shape as OutlineDetectionResult, but the flag and colour keys are named for the
// backdrop, so a reader of one cannot take the other unchanged.
KELVO_RECORD(BackgroundDetectionResult, field("has_background", &BackgroundDetectionResult::has_background),
             field("background_color", &BackgroundDetectionResult::background_color),
             field("confidence", &BackgroundDetectionResult::confidence),
             field("edge_pixel_count", &BackgroundDetectionResult::edge_pixel_count));

// ProcessorResult repeats these three keys; a rename here has to be made there as well, or the
// same count travels under two names.
KELVO_RECORD(MergeResult, field("unique_colors_before", &MergeResult::unique_colors_before),
             field("unique_colors_after", &MergeResult::unique_colors_after),
             field("clusters_created", &MergeResult::clusters_created));

// edge_pixel_count and confidence go out beside the flag, so the page can see how much evidence an
// answer rests on.
KELVO_RECORD(OutlineDetectionResult, field("has_outline", &OutlineDetectionResult::has_outline),
             field("outline_color", &OutlineDetectionResult::outline_color),
             field("confidence", &OutlineDetectionResult::confidence),
             field("edge_pixel_count", &OutlineDetectionResult::edge_pixel_count));

// The merge counts sit directly beside original_size instead of in a nested MergeResult object.
KELVO_RECORD(ProcessorResult, field("original_size", &ProcessorResult::original_size),
             field("unique_colors_before", &ProcessorResult::unique_colors_before),
             field("unique_colors_after", &ProcessorResult::unique_colors_after),
             field("clusters_created", &ProcessorResult::clusters_created));

// ---- scale detection and downscaling ----

KELVO_RECORD(ScaleDetectionResult, field("detected_scale", &ScaleDetectionResult::detected_scale),
             field("grid_detected", &ScaleDetectionResult::grid_detected),
             field("confidence", &ScaleDetectionResult::confidence),
             field("is_ai_upscaled", &ScaleDetectionResult::is_ai_upscaled),
             field("dimensions", &ScaleDetectionResult::dimensions),
             field("estimated_native_size", &ScaleDetectionResult::estimated_native_size));

// Differs from PreviewDownscaleSettings below: this one controls canvas padding and has neither an
// enabled flag nor a target size.
KELVO_RECORD(DownscalerSettings, field("auto_trim", &DownscalerSettings::auto_trim),
             field("pad_canvas", &DownscalerSettings::pad_canvas),
             field("canvas_multiple", &DownscalerSettings::canvas_multiple));

// The scale is keyed scale_factor here but detected_scale in ScaleDetectionResult, while
// grid_detected is the same key in both.
KELVO_RECORD(DownscaleResult, field("original_size", &DownscaleResult::original_size),
             field("final_size", &DownscaleResult::final_size),
             field("scale_factor", &DownscaleResult::scale_factor),
             field("grid_detected", &DownscaleResult::grid_detected));

// Decoded from the optional `downscaleSettings` argument, so a missing object gives no settings at
// all, which is distinct from an object with enabled set to false. shared_palette_command builds
// the record itself as {true, true, {}, {}}: downscaling and trimming on, with no target size
// named.
KELVO_RECORD(PreviewDownscaleSettings, field("enabled", &PreviewDownscaleSettings::enabled),
             field("auto_trim", &PreviewDownscaleSettings::auto_trim),
             field("target_width", &PreviewDownscaleSettings::target_width),
             field("target_height", &PreviewDownscaleSettings::target_height));

// ---- sprite sheets ----

template <>
struct EnumNames<SortOrder> {
  // "none" is an ordinary string value of the setting, not a JSON null or a missing key.
  static constexpr std::pair<const char*, SortOrder> values[] = {{"height", SortOrder::Height},
                                                                 {"width", SortOrder::Width},
                                                                 {"name", SortOrder::Name},
                                                                 {"none", SortOrder::None},
                                                                 {"area", SortOrder::Area}};
};

// The three paddings are separate settings, so changing the gap between items leaves the row gap
// and the border as they were. sort_order travels as one of the strings listed above.
KELVO_RECORD(PackerSettings, field("max_width", &PackerSettings::max_width),
             field("item_padding", &PackerSettings::item_padding),
             field("row_padding", &PackerSettings::row_padding),
             field("border_padding", &PackerSettings::border_padding),
             field("background_color", &PackerSettings::background_color),
             field("sort_order", &PackerSettings::sort_order),
             field("export_metadata", &PackerSettings::export_metadata));

KELVO_RECORD(SpriteMetadata, field("x", &SpriteMetadata::x), field("y", &SpriteMetadata::y),
             field("w", &SpriteMetadata::w), field("h", &SpriteMetadata::h));

// `items` is an object keyed by sprite name, in placement order.
template <>
struct JsonCodec<PackerResult> {
  // Written by hand because the sprite names become keys, which a fixed list of fields cannot
  // express. It declares no read, so this codec only turns results into JSON and never back.
  static Json write(const PackerResult& r);
};

}  // namespace kelvo
