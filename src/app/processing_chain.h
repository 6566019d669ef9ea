// The one chain of image steps behind previews, saves and bulk runs is the
// engine's process_image; this is its file-facing side and the reading of its
// settings from command arguments.
#pragma once

#include <optional>
#include <string>

#include "app/engine_records.h"
#include "error/error.h"
#include "image/image.h"
#include "processor/processor.h"

namespace kelvo {

// Loads a file and runs the chain on it: the body of previews, saves and bulk
// runs. A backdrop step without cell sizes gets the grid finder's.
Result<RgbaImage> process_file(const std::string& path, const ChainSettings& settings);

// What the chain measures on a loaded image before it runs, with the grid
// finder run on the whole image at most once for both: the backdrop step's
// missing cell sizes (complete_backdrop_cells, when `backdrop` is given) and,
// when `choose_grid`, the native grid the chain's downscale step would choose
// (choose_native_grid, on what the backdrop step leaves when it removes one).
// The finder runs on a second thread while the backdrop is measured.
//
// When the grid is chosen past a backdrop, `removed` (if given) receives the
// image that backdrop step left and its result, for process_image's
// `backdrop_done`, so that the removal does not run again in the chain.
struct RemovedBackdrop {
  RgbaImage image;
  BackdropRemoval removal;
};
std::optional<NativeGrid> measure_grids(const RgbaImage& image, std::optional<BackdropSettings>& backdrop,
                                        bool choose_grid, std::optional<RemovedBackdrop>* removed = nullptr);

class Args;
// Reads the post-processing records (keys backgroundSettings, alphaSettings,
// mergeSettings, paletteSettings, outlineSettings, then backdropSettings) in
// that order, then the grid the downscale step samples on (downscaleGrid), when given.
void read_post_processing_args(const Args& args, ChainSettings& settings);

}  // namespace kelvo
