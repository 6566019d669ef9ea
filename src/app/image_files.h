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

// An input that could not be read, left out of a sheet.
struct SkippedFile {
  std::string path;
  std::string reason;  // the loader's cause, without the "Failed to load PATH" the path already says
};

// The record of an input whose load failed with `error`.
SkippedFile skipped_file(const std::string& path, const KelvoError& error);

// The error when none of `count` inputs could be read: the load error itself
// for a single input, else the count with the first input's error.
KelvoError none_readable(size_t count, const KelvoError& first);

// Refuses a sheet or description that would be written over one of its own
// sprites (that sprite would be lost), comparing absolute paths.
Status refuse_inputs_as_outputs(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs);

// Packs sprite files into a sheet at `output_path` (whose folder must exist),
// and with export_metadata its JSON description beside it. The sheet's size
// comes from the files' headers and is checked before any pixels are decoded;
// the sprites are then decoded and painted one at a time, so memory holds the
// sheet and one sprite, and each is decoded once. A load failure names the
// first failing input in list order; nothing is written before every sprite
// was painted. `names`, when given, names the sprites in place of their file
// names. With `skipped`, inputs that cannot be read are left out and listed
// there in input order instead (an error only when none can be read). An
// output that is one of the inputs is refused.
Result<PackerResult> pack_sprite_files(const std::vector<std::string>& input_paths,
                                       const std::string& output_path, const PackerSettings& settings,
                                       const std::vector<std::string>& names = {},
                                       std::vector<SkippedFile>* skipped = nullptr);

}  // namespace kelvo
