#include "app/processing_chain.h"

#include <future>
#include <system_error>

#include "app/args.h"
#include "app/backdrop.h"
#include "app/grid_record.h"
#include "app/palette_files.h"
#include "codec/image_io.h"

namespace kelvo {

Result<RgbaImage> process_file(const std::string& path, const ChainSettings& settings) {
  // A target size typed by hand is checked before anything is decoded or allocated.
  if (settings.downscale && settings.downscale->target_width && settings.downscale->target_height) {
    if (auto refusal =
            check_decode_limit(*settings.downscale->target_width, *settings.downscale->target_height))
      return KelvoError::invalid_parameter(*refusal);
  }
  KELVO_TRY(RgbaImage image, load_image(path));
  if (!settings.backdrop) return process_image(std::move(image), settings).image;
  ChainSettings measured = settings;
  std::optional<GridFit> whole;
  complete_backdrop_cells(image, *measured.backdrop, [&] { return *(whole = find_grid(image)); });
  // The finder's answer on the loaded image serves the downscale step as well
  // when the image reaches it unchanged (art on transparency).
  return process_image(std::move(image), measured, whole ? &*whole : nullptr).image;
}

namespace {

// find_grid(image) on another thread; where no thread can be started, on the
// first call of get().
std::shared_future<GridFit> find_grid_meanwhile(const RgbaImage& image) {
  auto find = [&image] { return find_grid(image); };
  try {
    return std::async(std::launch::async, find).share();
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, find).share();
  }
}

}  // namespace

std::optional<NativeGrid> measure_grids(const RgbaImage& image, std::optional<BackdropSettings>& backdrop,
                                        bool choose_grid, std::optional<RemovedBackdrop>* removed) {
  const bool cells_missing = backdrop && !(backdrop->cell_width && backdrop->cell_height);
  if (!choose_grid) {
    // The whole image's grid is needed only when the backdrop leaves it: no thread on speculation.
    if (cells_missing) complete_backdrop_cells(image, *backdrop);
    return std::nullopt;
  }
  if (!backdrop) return choose_native_grid(image);
  std::optional<std::shared_future<GridFit>> whole;
  if (cells_missing) {
    whole = find_grid_meanwhile(image);
    complete_backdrop_cells(image, *backdrop, [&whole] { return whole->get(); });
  }
  // The grid is chosen on what the backdrop step leaves, as the chain itself
  // chooses it (process_image): a checkerboard's squares or a noisy
  // backdrop's grain would otherwise be read as cells.
  RgbaImage sprite = image;
  const BackdropRemoval removal = remove_backdrop(sprite, *backdrop);
  NativeGrid native =
      removal.removed ? choose_chain_grid(sprite, backdrop, find_grid_past_backdrop(sprite, removal.model))
                      : choose_chain_grid(image, backdrop, whole ? whole->get() : find_grid(image));
  if (removed) *removed = RemovedBackdrop{std::move(sprite), removal};
  return native;
}

void read_post_processing_args(const Args& args, ChainSettings& s) {
  s.background = args.optional<BackgroundSettings>("backgroundSettings");
  s.alpha = args.optional<AlphaSettings>("alphaSettings");
  s.merge = args.optional<MergeSettings>("mergeSettings");
  s.palette = args.optional<PaletteSettings>("paletteSettings");
  s.outline = args.optional<OutlineSettings>("outlineSettings");
  // The editor's grid for the downscale step, when it gives one.
  s.downscale_grid = args.optional<GridCells>("downscaleGrid");
  s.backdrop = args.optional<BackdropSettings>("backdropSettings");
  s.skip_outline_when_present = args.optional<bool>("skipOutlineWhenPresent").value_or(false);
}

}  // namespace kelvo
