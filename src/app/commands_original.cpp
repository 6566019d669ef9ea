// "Restore original" in the editor: the workspace names the backup of each
// image's untouched original (recorded by the save before it overwrites the
// file), and the restore puts those bytes back in one atomic replace,
// recorded as a version. The file replaced is backed up first, so the
// restore itself can be undone.
#include <chrono>
#include <filesystem>

#include "app/batch_manifest.h"
#include "app/command_table.h"
#include "fileio/fileio.h"
#include "workspace/workspace.h"

namespace kelvo {

struct OriginalBackup {
  bool available = false;
  std::optional<std::string> backup_name;
};
KELVO_RECORD(OriginalBackup, field("available", &OriginalBackup::available),
             field("backup_name", &OriginalBackup::backup_name));

namespace {

// The image inside the workspace a relative path names; refused when it
// leads outside (or into the workspace's own folder).
Result<std::string> image_in_workspace(const std::string& workspace, const std::string& relative) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(workspace, ec);
  if (ec) return KelvoError::io(workspace + ": " + ec.message());
  auto path = restorable_path(root.string(), join_path(root.string(), relative));
  if (!path) return KelvoError::invalid_parameter(relative + " is not a file inside the workspace");
  return *path;
}

ImageVersion* original_version(SourceState& source) {
  for (auto& version : source.versions)
    if (version.version_type == VersionType::Original && version.id == "v1") return &version;
  return nullptr;
}

// The recorded backup of the original, when it is a plain file of the cache
// whose bytes are the content the workspace first knew.
std::optional<std::string> recorded_original(const std::string& workspace, SourceState& source) {
  const ImageVersion* original = original_version(source);
  if (!original || !original->cache_path) return std::nullopt;
  const std::string& name = *original->cache_path;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  const std::string path = join_path(cache_dir(workspace), name);
  if (entry_kind(path) != EntryKind::File) return std::nullopt;
  auto hash = hash_file(path);
  if (!hash.ok() || *hash != source.hash) return std::nullopt;
  return path;
}

// state.json and the workspace's files change only under the workspace lock,
// as every other writer's do: a bulk run or revert under way refuses the
// change, and saves of this process take turns, so no writer's records are
// lost to another's read-modify-write.
template <class Change>
Status under_workspace_lock(const std::string& workspace, const Change& change) {
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Save));
  auto turn = lock.state_updates();
  return change();
}

// Names `backup_name` as the original's backup. Only a backup of the content
// the workspace's entry was made from counts (the save calls this before it
// overwrites the file, so a new entry is made from the untouched file); an
// original already named stays.
Status record_original_locked(const std::string& workspace, const std::string& relative,
                              const std::string& name) {
  KELVO_TRY(std::string image, image_in_workspace(workspace, relative));
  (void)image;
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  KELVO_TRY(SourceState * source, manager.get_or_create_source(relative));
  ImageVersion* original = original_version(*source);
  if (!original || original->cache_path) return ok_status();
  if (name != backup_name(source->hash)) return ok_status();
  if (entry_kind(join_path(cache_dir(workspace), name)) != EntryKind::File) return ok_status();
  original->cache_path = name;
  return manager.save();
}

Status record_original(const std::string& workspace, const std::string& relative, const std::string& name) {
  KELVO_TRY(std::string image, image_in_workspace(workspace, relative));
  (void)image;  // refused before the lock creates .kelvo in a folder that is not a workspace's
  return under_workspace_lock(workspace, [&] { return record_original_locked(workspace, relative, name); });
}

Result<OriginalBackup> find_original(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  auto& sources = manager.state().sources;
  auto it = sources.find(relative);
  OriginalBackup out;
  if (it == sources.end()) return out;
  if (auto path = recorded_original(workspace, it->second)) {
    out.available = true;
    out.backup_name = original_version(it->second)->cache_path;
  }
  return out;
}

std::string now_version_id() {
  using namespace std::chrono;
  return "v" + std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Status restore_original_locked(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(std::string image, image_in_workspace(workspace, relative));
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  auto& sources = manager.state().sources;
  auto it = sources.find(relative);
  if (it == sources.end()) return KelvoError::processing("No original is recorded for " + relative);
  SourceState& source = it->second;
  const auto backup = recorded_original(workspace, source);
  if (!backup)
    return KelvoError::processing("The original of " + relative + " is not in the workspace cache");
  KELVO_TRY(auto bytes, read_file_no_follow(*backup));
  // What is replaced stays in the cache too: a restore loses nothing.
  const BackupOutcome current = back_up_source(workspace, image);
  if (current.error)
    return KelvoError::io("The current file could not be backed up first, so it was left unchanged: " +
                          current.error->message());
  KELVO_CHECK(write_file_atomic(image, bytes.data(), bytes.size()));
  ImageVersion restored;
  restored.id = now_version_id();
  restored.version_type = VersionType::Original;
  restored.cache_path = original_version(source)->cache_path;
  restored.parent = source.current_version;
  restored.created = rfc3339_now();
  source.current_version = restored.id;
  source.versions.push_back(std::move(restored));
  return manager.save();
}

Status restore_original(const std::string& workspace, const std::string& relative) {
  KELVO_TRY(std::string image, image_in_workspace(workspace, relative));
  (void)image;
  return under_workspace_lock(workspace, [&] { return restore_original_locked(workspace, relative); });
}

}  // namespace

void register_original_commands(CommandTable& table) {
  table.add("record_original_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    auto name = a.required<std::string>("backupName");
    return [=] { return to_reply(record_original(workspace, relative, name)); };
  });

  table.add("original_backup_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    return [=] { return to_reply(find_original(workspace, relative)); };
  });

  table.add("restore_original_command", CommandKind::Blocking, [](const Args& a, CommandContext&) -> Job {
    auto workspace = a.required<std::string>("workspacePath");
    auto relative = a.required<std::string>("relativePath");
    return [=] { return to_reply(restore_original(workspace, relative)); };
  });
}

}  // namespace kelvo
