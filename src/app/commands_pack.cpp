// pack_sheet_command: sprite files packed into tight sheets (MaxRects, with
// trimming, extrusion, duplicates stored once and pages), written with their
// descriptions. pack_sprites_command keeps the row layout beside it.
#include "app/command_table.h"
#include "app/pack_sheet.h"
#include "app/reply.h"

namespace kelvo {

void register_pack_commands(CommandTable& table) {
  table.add("pack_sheet_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto inputs = a.required<std::vector<std::string>>("inputPaths");
    auto output = a.required<std::string>("outputPath");
    auto settings = a.required<PackSheetSettings>("settings");
    // The page asks before it names a file that exists, so the answer there was to replace it.
    return [inputs, output, settings] { return to_reply(pack_sheet_files(inputs, output, settings, true)); };
  });
}

}  // namespace kelvo
