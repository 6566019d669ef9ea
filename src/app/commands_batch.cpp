// Bulk-run commands: run, cancel, revert and the manifest check.
#include "app/batch.h"
#include "app/batch_manifest.h"
#include "app/command_table.h"

namespace kelvo {

void register_batch_commands(CommandTable& table) {
  table.add("batch_process_command", CommandKind::Blocking, [](const Args& a, CommandContext& ctx) -> Job {
    BatchRequest request;
    request.paths = a.required<std::vector<std::string>>("paths");
    request.workspace = a.optional<std::string>("workspacePath");
    request.downscale = a.required<bool>("downscaleEnabled");
    read_post_processing_args(a, request.settings);
    auto cancel = ctx.state.batch_cancel;
    // Cleared here, while the request is accepted and before the next request
    // is read, so a cancel sent right after the run always reaches it.
    cancel->store(false);
    EventSink* events = &ctx.events;
    return [request, cancel, events] { return to_reply(run_batch(request, *cancel, *events)); };
  });

  table.add("batch_cancel_command", CommandKind::Async, [](const Args&, CommandContext& ctx) -> Job {
    auto flag = ctx.state.batch_cancel;
    return [flag] {
      flag->store(true);
      return null_reply();
    };
  });

  table.add("batch_revert_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    return [workspace] { return to_reply(revert_batch(workspace)); };
  });

  table.add("batch_has_manifest_command", CommandKind::Async, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    return [workspace] { return json_reply(has_batch_manifest(workspace)); };
  });
}

}  // namespace kelvo
