// process_image: alpha normalisation, optional colour merge and outline, on a
// file, written to another (or the same) file.
#include "codec/image_io.h"
#include "processor/processor.h"

namespace kelvo {

Result<ProcessorResult> process_image(const std::string& input_path, const std::string& output_path,
                                      const ProcessorSettings& settings) {
  KELVO_TRY(RgbaImage image, load_image(input_path));
  ProcessorResult result;
  result.original_size = {image.width, image.height};
  normalize_alpha(image, settings.alpha_low_cutoff, settings.alpha_high_min, settings.alpha_high_max);
  if (settings.enable_color_simplify) {
    const MergeResult merged = merge_colors_impl(image, settings.lab_merge_threshold);
    result.unique_colors_before = merged.unique_colors_before;
    result.unique_colors_after = merged.unique_colors_after;
    result.clusters_created = merged.clusters_created;
  }
  if (settings.enable_outline && settings.outline_thickness != 0) {
    add_outline(image, OutlineSettings{settings.outline_color, settings.outline_connectivity,
                                       settings.outline_thickness, settings.edge_transparent_cutoff});
  }
  KELVO_CHECK(write_image(image, output_path));
  return result;
}

}  // namespace kelvo
