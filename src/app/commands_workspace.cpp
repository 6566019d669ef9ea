// Workspace commands and the three steps of saving an edit: backup of the
// original, processing into the target, and the recorded version.
#include "app/command_table.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "workspace/workspace.h"

namespace kelvo {

namespace {

Status init_workspace(const std::string& path) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(path));
  return manager.init();
}

Result<SourceState> source_state(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  KELVO_TRY(SourceState * source, manager.get_or_create_source(relative));
  return *source;
}

Result<std::string> backup_original(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  const BackupOutcome outcome = back_up_source(workspace, join_path(workspace, relative));
  if (outcome.error) return *outcome.error;
  return *outcome.name;
}

Status add_version(const std::string& workspace, const std::string& relative, const ImageVersion& version) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  KELVO_TRY(SourceState * source, manager.get_or_create_source(relative));
  source->versions.push_back(version);
  return manager.save();
}

Status process_and_save(const std::string& input, const std::string& output, const ChainSettings& settings) {
  KELVO_TRY(RgbaImage image, process_file(input, settings));
  return write_image(image, output);
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  table.add("init_workspace_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    return [workspace] { return to_reply(init_workspace(workspace)); };
  });

  table.add("load_workspace_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    return [workspace]() -> Reply {
      auto manager = WorkspaceManager::open(workspace);
      if (!manager.ok()) return Reply::error(manager.error());
      return json_reply(manager->state());
    };
  });

  table.add("save_workspace_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto state = a.required<WorkspaceState>("state");
    return [workspace, state] { return to_reply(WorkspaceManager(workspace, state).save()); };
  });

  table.add("get_source_state_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    return [workspace, relative] { return to_reply(source_state(workspace, relative)); };
  });

  table.add("backup_original_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    return [workspace, relative] { return to_reply(backup_original(workspace, relative)); };
  });

  table.add("process_and_save_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    ChainSettings settings;
    settings.downscale = a.optional<PreviewDownscaleSettings>("downscaleSettings");
    read_post_processing_args(a, settings);
    return [input, output, settings] { return to_reply(process_and_save(input, output, settings)); };
  });

  table.add("add_version_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    auto version = a.required<ImageVersion>("version");
    return [workspace, relative, version] { return to_reply(add_version(workspace, relative, version)); };
  });
}

}  // namespace kelvo
