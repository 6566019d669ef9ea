// The JSON form of a found grid, as detect_grid_command and
// downscale_grid_command return it (scripts rely on these keys).
#pragma once

#include "grid/grid.h"
#include "json/codec.h"

namespace kelvo {

KELVO_RECORD(GridFit, field("cell_width", &GridFit::cell_width), field("cell_height", &GridFit::cell_height),
             field("offset_x", &GridFit::offset_x), field("offset_y", &GridFit::offset_y),
             field("native_width", &GridFit::native_width), field("native_height", &GridFit::native_height),
             field("confidence", &GridFit::confidence), field("is_upscaled", &GridFit::is_upscaled));

}  // namespace kelvo
