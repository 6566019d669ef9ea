/*
 * Loads a workspace's state into memory, lets callers change it there and writes it back whole.
 * Opening and saving take no lock themselves; update_workspace_state wraps both in the workspace
 * lock and the per-process turn. Merging works on two states in memory and touches no file.
 */
#include "workspace/manager.h"

#include <algorithm>

#include "fileio/fileio.h"
#include "workspace/backups.h"
#include "workspace/hashing.h"
#include "workspace/lock.h"

namespace kelvo {

WorkspaceManager::WorkspaceManager(std::string root, WorkspaceState state)
    : root_(std::move(root)), metadata_dir_(metadata_dir(root_)), workspace_state_(std::move(state)) {}

Result<WorkspaceManager> WorkspaceManager::open(const std::string& path) {
  KELVO_CHECK(check_metadata_folders(path));
  const std::string state_file = join_path(metadata_dir(path), "state.json");
  // Only a missing file yields defaults. One that cannot be read or parsed is an error, since a
  // later save would replace its records with an empty state.
  if (entry_kind(state_file) == EntryKind::Missing)
    return WorkspaceManager(path, default_workspace_state(path));
  KELVO_TRY(std::string text, read_text_file_no_follow(state_file));
  KELVO_TRY(WorkspaceState state, parse_workspace_state(text));
  return WorkspaceManager(path, std::move(state));
}

Status WorkspaceManager::init() {
  KELVO_CHECK(check_metadata_folders(root_));
  KELVO_CHECK(create_folders(join_path(metadata_dir_, "cache")));
  KELVO_CHECK(create_folders(join_path(metadata_dir_, "thumbnails")));
  return save();
}

Status WorkspaceManager::save() {
  // Checked again because the folders may have changed since open, and a manager built from a
  // given state never checked them.
  KELVO_CHECK(check_metadata_folders(root_));
  KELVO_CHECK(create_folders(metadata_dir_));
  const std::string text = dump_pretty(write_json(workspace_state_));
  return write_own_file_atomic(join_path(metadata_dir_, "state.json"), text);
}

Result<SourceState*> WorkspaceManager::get_or_create_source(const std::string& relative_path) {
  auto& sources = workspace_state_.sources;
  if (auto it = sources.find(relative_path); it != sources.end()) return &it->second;
  // Hashing comes before the insertion, so an unreadable file leaves no entry behind. The returned
  // pointer survives later insertions, as std::map does not move its elements.
  KELVO_TRY(std::string hash, hash_file(join_path(root_, relative_path)));
  auto [it, inserted] = sources.emplace(relative_path, SourceState::make(hash));
  return &it->second;
}

Status update_workspace_state(const std::string& workspace,
                              const std::function<Status(WorkspaceManager&)>& change) {
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Save));
  // Declared after the lock so that it is released first: the mutex lives in the entry the lock
  // keeps alive. The change must not call update_workspace_state for the same workspace, as this
  // mutex is not recursive.
  auto turn = lock.state_updates();
  KELVO_TRY(WorkspaceManager manager, WorkspaceManager::open(workspace));
  KELVO_CHECK(change(manager));
  return manager.save();
}

// With v1 and v2 given and v1 and v3 on disk, a source ends with v1, v2, v3, and v1 is the given
// copy. Its other fields, such as current_version, stay as given. A source left out of the given
// state but still on disk comes back.
WorkspaceState merge_workspace_states(WorkspaceState given, const WorkspaceState& on_disk) {
  for (const auto& [path, disk_source] : on_disk.sources) {
    auto [it, added] = given.sources.try_emplace(path, disk_source);
    if (added) continue;
    std::vector<ImageVersion>& versions = it->second.versions;
    for (const ImageVersion& version : disk_source.versions) {
      const bool known = std::any_of(versions.begin(), versions.end(),
                                     [&](const ImageVersion& v) { return v.id == version.id; });
      if (!known) versions.push_back(version);
    }
  }
  return given;
}

}  // namespace kelvo
