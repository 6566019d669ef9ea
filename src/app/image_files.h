// The engine operations that start from files: each loads its input with
// load_image, calls the engine on the image and writes what it must. These are
// the bodies of detect_scale_command, downscale_image_command,
// process_image_command and pack_sprites_command.
#pragma once

#include <string>
#include <vector>

#include "downscaler/downscaler.h"
#include "error/error.h"
#include "packer/packer.h"
#include "processor/processor.h"

namespace kelvo {

Result<ScaleDetectionResult> detect_scale_file(const std::string& path);

// Settings that can never apply are refused before the input is loaded; the
// output folder is created, then the image written.
Result<DownscaleResult> downscale_image_file(const std::string& input_path, const std::string& output_path,
                                             const DownscalerSettings& settings);

// Loads, runs process_image and writes; the output may be the input.
Result<ProcessorResult> process_image_file(const std::string& input_path, const std::string& output_path,
                                           const ProcessorSettings& settings);

// The sprite's name: the file name without its last extension, or "unknown"
// when there is none or it is not valid UTF-8.
std::string sprite_name(const std::string& path);

// Packs sprite files into a sheet at `output_path` (whose folder must exist),
// and with export_metadata its JSON description beside it. The sheet's size
// comes from the files' headers and is checked before any pixels are decoded;
// the sprites are then decoded and painted one at a time, so memory holds the
// sheet and one sprite. A load failure names the first failing input in list
// order; nothing is written before every sprite was painted. `names`, when
// given, names the sprites in place of their file names.
Result<PackerResult> pack_sprite_files(const std::vector<std::string>& input_paths,
                                       const std::string& output_path, const PackerSettings& settings,
                                       const std::vector<std::string>& names = {});

}  // namespace kelvo
