#include "workspace/manager.h"

#include "fileio/fileio.h"
#include "workspace/backups.h"
#include "workspace/hashing.h"

namespace kelvo {

WorkspaceManager::WorkspaceManager(std::string root, WorkspaceState state)
    : root_(std::move(root)), metadata_dir_(metadata_dir(root_)), workspace_state_(std::move(state)) {}

Result<WorkspaceManager> WorkspaceManager::open(const std::string& path) {
  KELVO_CHECK(check_metadata_folders(path));
  const std::string state_file = join_path(metadata_dir(path), "state.json");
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
  KELVO_CHECK(check_metadata_folders(root_));
  KELVO_CHECK(create_folders(metadata_dir_));
  const std::string text = dump_pretty(write_json(workspace_state_));
  return write_own_file_atomic(join_path(metadata_dir_, "state.json"), text);
}

Result<SourceState*> WorkspaceManager::get_or_create_source(const std::string& relative_path) {
  auto& sources = workspace_state_.sources;
  if (auto it = sources.find(relative_path); it != sources.end()) return &it->second;
  KELVO_TRY(std::string hash, hash_file(join_path(root_, relative_path)));
  auto [it, inserted] = sources.emplace(relative_path, SourceState::make(hash));
  return &it->second;
}

}  // namespace kelvo
