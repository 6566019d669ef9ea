// Workspace commands and the three steps of saving an edit: backup of the
// original, processing into the target, and the recorded version. Each step
// that writes into a workspace holds its lock (workspace/lock.h), and state
// changes are made on the state as it is on disk at that moment.
#include "app/command_table.h"
#include "app/processing_chain.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "workspace/workspace.h"

namespace kelvo {

namespace {

Status init_workspace(const std::string& path) {
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(path, WorkspaceLock::Use::Save));
  auto turn = lock.state_updates();
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(path));
  return manager.init();
}

Result<SourceState> source_state(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  KELVO_TRY(SourceState * source, manager.get_or_create_source(relative));
  return *source;
}

// The backup's name; nothing when `missing_ok` and there is no file to back
// up (a save that creates its target has no original to keep).
Result<std::optional<std::string>> backup_original(const std::string& workspace, const std::string& relative,
                                                   bool missing_ok) {
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Save));
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  const std::string source = join_path(workspace, relative);
  if (missing_ok && entry_kind(source) == EntryKind::Missing) return std::optional<std::string>();
  const BackupOutcome outcome = back_up_source(workspace, source);
  if (outcome.error) return *outcome.error;
  return outcome.name;
}

Status add_version(const std::string& workspace, const std::string& relative, const ImageVersion& version) {
  return update_workspace_state(workspace, [&](WorkspaceManager& manager) -> Status {
    KELVO_TRY(SourceState * source, manager.get_or_create_source(relative));
    source->versions.push_back(version);
    return ok_status();
  });
}

// The page sends its whole state; versions another save recorded since the
// page read it are kept rather than overwritten.
Status save_workspace(const std::string& workspace, const WorkspaceState& state) {
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Save));
  auto turn = lock.state_updates();
  auto on_disk = WorkspaceManager::open(workspace);
  if (!on_disk.ok()) return WorkspaceManager(workspace, state).save();
  return WorkspaceManager(workspace, merge_workspace_states(state, on_disk->state())).save();
}

// With a workspace the write is an in-place save and holds its lock.
Status process_and_save(const std::string& input, const std::string& output, const ChainSettings& settings,
                        const std::optional<std::string>& workspace) {
  std::optional<WorkspaceLock> lock;
  if (workspace) {
    KELVO_TRY(WorkspaceLock held, WorkspaceLock::acquire(*workspace, WorkspaceLock::Use::Save));
    lock.emplace(std::move(held));
  }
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
      KELVO_TRY_REPLY(auto manager, WorkspaceManager::open(workspace));
      return json_reply(manager.state());
    };
  });

  table.add("save_workspace_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto state = a.required<WorkspaceState>("state");
    return [workspace, state] { return to_reply(save_workspace(workspace, state)); };
  });

  table.add("get_source_state_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    return [workspace, relative] { return to_reply(source_state(workspace, relative)); };
  });

  table.add("backup_original_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    auto missing_ok = a.optional<bool>("missingOk").value_or(false);
    return [workspace, relative, missing_ok] {
      return to_reply(backup_original(workspace, relative, missing_ok));
    };
  });

  table.add("process_and_save_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto input = a.required<std::string>("inputPath");
    auto output = a.required<std::string>("outputPath");
    ChainSettings settings;
    settings.downscale = a.optional<PreviewDownscaleSettings>("downscaleSettings");
    read_post_processing_args(a, settings);
    auto workspace = a.optional<std::string>("workspacePath");
    return [input, output, settings, workspace] {
      return to_reply(process_and_save(input, output, settings, workspace));
    };
  });

  table.add("add_version_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    auto version = a.required<ImageVersion>("version");
    return [workspace, relative, version] { return to_reply(add_version(workspace, relative, version)); };
  });
}

}  // namespace kelvo
