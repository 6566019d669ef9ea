// The grid finder's commands: find the cell grid of an enlarged image, or
// find it and write the image sampled back to its native size. Both are
// opt-in companions of detect_scale_command and downscale_image_command,
// which keep their own fixed rule.
#include "app/command_table.h"
#include "app/grid_record.h"
#include "codec/image_io.h"
#include "grid/grid.h"

namespace kelvo {

void register_grid_commands(CommandTable& table) {
  table.add("detect_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    return [input]() -> Reply {
      auto image = load_image(input);
      if (!image.ok()) return Reply::error(image.error());
      return json_reply(find_grid(*image));
    };
  });

  table.add("downscale_grid_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    return [input, output]() -> Reply {
      auto image = load_image(input);
      if (!image.ok()) return Reply::error(image.error());
      const GridFit grid = find_grid(*image);
      if (auto written = write_image(sample_grid(*image, grid), output); !written.ok()) {
        return Reply::error(written.error());
      }
      return json_reply(grid);
    };
  });
}

}  // namespace kelvo
