// The one chain of image steps behind previews, saves and bulk runs, always
// in this order: background removal, downscaling (trim, then resize or scale
// decision plus phase sampling), alpha normalisation, colour merge, outline.
// An absent settings record switches its step off.
#pragma once

#include <optional>
#include <string>

#include "downscaler/downscaler.h"
#include "processor/processor.h"

namespace kelvo {

struct ChainSettings {
  std::optional<PreviewDownscaleSettings> downscale;
  std::optional<BackgroundSettings> background;
  std::optional<AlphaSettings> alpha;
  std::optional<MergeSettings> merge;
  std::optional<OutlineSettings> outline;
};

RgbaImage run_processing_chain(RgbaImage image, const ChainSettings& settings);

// Loads a file and runs the chain on it: the body of previews, saves and bulk runs.
Result<RgbaImage> process_file(const std::string& path, const ChainSettings& settings);

class Args;
// Reads the four post-processing records (keys backgroundSettings,
// alphaSettings, mergeSettings, outlineSettings) in that order.
void read_post_processing_args(const Args& args, ChainSettings& settings);

}  // namespace kelvo
