#include "app/processing_chain.h"

#include "app/args.h"
#include "codec/image_io.h"

namespace kelvo {

RgbaImage run_processing_chain(RgbaImage image, const ChainSettings& s) {
  if (s.background) remove_background(image, *s.background);
  image = apply_downscale_step(std::move(image), s.downscale);
  if (s.alpha) normalize_alpha(image, s.alpha->low_cutoff, s.alpha->high_min, s.alpha->high_max);
  if (s.merge) merge_colors_impl(image, s.merge->threshold);
  if (s.outline) add_outline(image, *s.outline);
  return image;
}

Result<RgbaImage> process_file(const std::string& path, const ChainSettings& settings) {
  KELVO_TRY(RgbaImage image, load_image(path));
  return run_processing_chain(std::move(image), settings);
}

void read_post_processing_args(const Args& args, ChainSettings& s) {
  s.background = args.optional<BackgroundSettings>("backgroundSettings");
  s.alpha = args.optional<AlphaSettings>("alphaSettings");
  s.merge = args.optional<MergeSettings>("mergeSettings");
  s.outline = args.optional<OutlineSettings>("outlineSettings");
}

}  // namespace kelvo
