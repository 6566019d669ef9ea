// The grid finder's commands: find the cell grid of an enlarged image, or
// find it and write the image sampled back to its native size (beside
// detect_scale_command and downscale_image_command, which keep their own
// fixed rule); the grid the editor proposes (choose_native_grid), and the
// editor's preview of a grid given by hand.
#include <cmath>

#include "app/backdrop.h"
#include "app/command_table.h"
#include "app/engine_records.h"
#include "app/grid_record.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "grid/grid.h"
#include "processor/processor.h"

namespace kelvo {

namespace {

// Cells and offsets a person typed: finite, cells from 1 to 4096 pixels.
Status check_cells(float cell_width, float cell_height, std::optional<float> offset_x,
                   std::optional<float> offset_y) {
  auto cell_ok = [](float c) { return std::isfinite(c) && c >= 1.0f && c <= 4096.0f; };
  if (!cell_ok(cell_width) || !cell_ok(cell_height))
    return KelvoError::invalid_parameter("cell sizes must be numbers from 1 to 4096");
  if ((offset_x && !std::isfinite(*offset_x)) || (offset_y && !std::isfinite(*offset_y)))
    return KelvoError::invalid_parameter("offsets must be finite numbers");
  if (offset_x.has_value() != offset_y.has_value())
    return KelvoError::invalid_parameter("give both offsets or neither");
  return ok_status();
}

// {"png": [bytes], "grid": record, "width": w, "height": h}: the picture, the
// grid it was sampled on, and its size (the grid's, less trimmed borders).
Reply preview_reply(const RgbaImage& native, const GridFit& grid) {
  KELVO_TRY_REPLY(auto png, encode_png(native));
  return Reply::value("{\"png\":" + byte_array_json(png) + ",\"grid\":" + dump_compact(write_json(grid)) +
                      ",\"width\":" + std::to_string(native.width) +
                      ",\"height\":" + std::to_string(native.height) + "}");
}

}  // namespace

void register_grid_commands(CommandTable& table) {
  table.add("detect_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    return [input]() -> Reply {
      KELVO_TRY_REPLY(auto image, load_image(input));
      return json_reply(find_grid(image));
    };
  });

  table.add("downscale_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    return [input, output]() -> Reply {
      KELVO_TRY_REPLY(auto image, load_image(input));
      const GridFit grid = find_grid(image);
      KELVO_CHECK_REPLY(write_image(sample_grid(image, grid), output));
      return json_reply(grid);
    };
  });

  // The grid a person meets: choose_native_grid's record, its "source" and
  // the image's size. With backdrop settings, the grid is chosen on what the
  // backdrop step leaves, as the chain that previews and saves chooses it:
  // a checkerboard's squares or a noisy backdrop's grain are no cells.
  table.add("detect_native_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto backdrop = a.optional<BackdropSettings>("backdropSettings");
    return [input, backdrop]() mutable -> Reply {
      KELVO_TRY_REPLY(auto image, load_image(input));
      const NativeGrid native = backdrop ? *measure_grids(image, backdrop, true) : choose_native_grid(image);
      Json record = write_json(native);
      record["image_width"] = image.width;
      record["image_height"] = image.height;
      return Reply::value(dump_compact(record));
    };
  });

  // The editor's step 1 preview: the image (background removed first when
  // asked) sampled on a grid given by hand, exactly as the chain's downscale
  // step samples it. Without offsets they are fitted to the cell.
  table.add("preview_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    const auto cell_width = a.required<float>("cellWidth");
    const auto cell_height = a.required<float>("cellHeight");
    const auto offset_x = a.optional<float>("offsetX");
    const auto offset_y = a.optional<float>("offsetY");
    const bool trim = a.optional<bool>("autoTrim").value_or(false);
    auto background = a.optional<BackgroundSettings>("backgroundSettings");
    auto backdrop = a.optional<BackdropSettings>("backdropSettings");
    return [=]() mutable -> Reply {
      KELVO_CHECK_REPLY(check_cells(cell_width, cell_height, offset_x, offset_y));
      KELVO_TRY_REPLY(auto image, load_image(input));
      if (background) remove_background(image, *background);
      if (backdrop) {
        // The backdrop's size limits are counted in the cells given here.
        if (!backdrop->cell_width) backdrop->cell_width = cell_width;
        if (!backdrop->cell_height) backdrop->cell_height = cell_height;
        remove_backdrop(image, *backdrop);
      }
      GridCells cells{cell_width, cell_height, offset_x.value_or(0.0f), offset_y.value_or(0.0f)};
      if (!offset_x) {
        const GridFit fitted = fit_grid_with_cell(image, cell_width, cell_height);
        cells.offset_x = fitted.offset_x, cells.offset_y = fitted.offset_y;
      }
      const GridFit grid = grid_with_cells(image, cells);
      return preview_reply(sample_native(image, grid, trim), grid);
    };
  });
}

}  // namespace kelvo
