// The one chain of image steps behind previews, saves and bulk runs is the
// engine's process_image; this is its file-facing side and the reading of its
// settings from command arguments.
#pragma once

#include <string>

#include "app/engine_records.h"
#include "error/error.h"
#include "image/image.h"
#include "processor/processor.h"

namespace kelvo {

// Loads a file and runs the chain on it: the body of previews, saves and bulk
// runs. A backdrop step without cell sizes gets the grid finder's.
Result<RgbaImage> process_file(const std::string& path, const ChainSettings& settings);

class Args;
// Reads the post-processing records (keys backgroundSettings, alphaSettings,
// mergeSettings, paletteSettings, outlineSettings, then backdropSettings) in
// that order, then the grid the downscale step samples on (downscaleGrid), when given.
void read_post_processing_args(const Args& args, ChainSettings& settings);

}  // namespace kelvo
