// detect_backdrop_command: the backdrop model of an image and what removing it
// would do (pixels, holes, detached pieces), for step 1's backdrop line.
#include "app/backdrop.h"
#include "app/command_table.h"
#include "codec/image_io.h"

namespace kelvo {

void register_backdrop_commands(CommandTable& table) {
  table.add("detect_backdrop_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto settings = a.optional<BackdropSettings>("settings").value_or(BackdropSettings{});
    return [input, settings]() mutable -> Reply {
      KELVO_TRY_REPLY(auto image, load_image(input));
      complete_backdrop_cells(image, settings);
      const BackdropRemoval removal = remove_backdrop(image, settings);
      return json_reply(backdrop_report(removal, settings));
    };
  });
}

}  // namespace kelvo
