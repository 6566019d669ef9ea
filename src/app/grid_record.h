// The JSON forms of grids: a found grid, as detect_grid_command and
// downscale_grid_command return it (scripts rely on these keys), the grid a
// person meets with where it came from, and a grid given by hand.
#pragma once

#include "grid/grid.h"
#include "json/codec.h"
#include "processor/native_grid.h"

namespace kelvo {

KELVO_RECORD(GridFit, field("cell_width", &GridFit::cell_width), field("cell_height", &GridFit::cell_height),
             field("offset_x", &GridFit::offset_x), field("offset_y", &GridFit::offset_y),
             field("native_width", &GridFit::native_width), field("native_height", &GridFit::native_height),
             field("confidence", &GridFit::confidence), field("is_upscaled", &GridFit::is_upscaled));

template <>
struct EnumNames<NativeSource> {
  static constexpr std::pair<const char*, NativeSource> values[] = {
      {"not_enlarged", NativeSource::NotEnlarged},
      {"grid_finder", NativeSource::GridFinder},
      {"fixed_rule", NativeSource::FixedRule}};
};

// The grid record plus "source" and the image's size, flat, so a reader of
// detect_grid_command's record reads this one too.
template <>
struct JsonCodec<NativeGrid> {
  static Json write(const NativeGrid& native) {
    Json out = write_json(native.grid);
    out["source"] = write_json(native.source);
    return out;
  }
};

KELVO_RECORD(GridCells, field("cell_width", &GridCells::cell_width),
             field("cell_height", &GridCells::cell_height), field("offset_x", &GridCells::offset_x),
             field("offset_y", &GridCells::offset_y));

}  // namespace kelvo
