// Bulk-run commands: cancel and the manifest check.
#include "app/command_table.h"
#include "fileio/fileio.h"

namespace kelvo {

std::string batch_manifest_path(const std::string& workspace) {
  return join_path(join_path(join_path(workspace, ".kelvo"), "cache"), "batch_manifest.json");
}

void register_batch_commands(CommandTable& table) {
  table.add("batch_cancel_command", CommandKind::Async, [](const Args&, CommandContext& ctx) -> Job {
    auto flag = ctx.state.batch_cancel;
    return [flag] {
      flag->store(true);
      return null_reply();
    };
  });
  table.add("batch_has_manifest_command", CommandKind::Async, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    return [workspace] { return json_reply(path_exists(batch_manifest_path(workspace))); };
  });
}

}  // namespace kelvo
