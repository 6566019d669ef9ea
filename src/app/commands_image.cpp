// Single-image commands: each body runs on its own worker and chains engine
// operations on one freshly loaded image.
#include "app/command_table.h"
#include "downscaler/downscaler.h"

namespace kelvo {

void register_image_commands(CommandTable& table) {
  table.add("detect_scale_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    return [input] { return to_reply(detect_scale(input)); };
  });
  table.add("downscale_image_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    auto settings = a.required<DownscalerSettings>("settings");
    return [input, output, settings] { return to_reply(downscale_image(input, output, settings)); };
  });
}

}  // namespace kelvo
