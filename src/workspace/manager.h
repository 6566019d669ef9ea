// The manager that reads and writes a workspace's state file.
#pragma once

#include <functional>
#include <string>

#include "error/error.h"
#include "workspace/records.h"

namespace kelvo {

class WorkspaceManager {
 public:
  // Reads <path>/.kelvo/state.json, or starts from the default state when
  // there is none. Nothing is written.
  static Result<WorkspaceManager> open(const std::string& path);
  // A manager holding a given state, without reading the disk.
  WorkspaceManager(std::string root, WorkspaceState state);

  // Creates .kelvo/cache and .kelvo/thumbnails, then saves.
  Status init();
  // Writes state.json (pretty), through a temporary file and a rename.
  Status save();
  // The entry stored under exactly this text, created (not saved) from the
  // file's hash when missing.
  Result<SourceState*> get_or_create_source(const std::string& relative_path);

  const std::string& root() const { return root_; }
  const std::string& metadata() const { return metadata_dir_; }
  WorkspaceState& state() { return workspace_state_; }

 private:
  std::string root_;
  std::string metadata_dir_;
  WorkspaceState workspace_state_;
};

// Changes state.json as one step: under the workspace lock (shared with this
// process's other saves, refused while a bulk run or revert holds it) the
// file is read afresh, changed and written back, so saves of several
// processes or tasks never lose each other's records.
Status update_workspace_state(const std::string& workspace,
                              const std::function<Status(WorkspaceManager&)>& change);

// A whole state written by the page, laid over the state on disk: the page's
// sources and versions win, and sources or versions only the disk knows
// (recorded meanwhile by another save) are kept.
WorkspaceState merge_workspace_states(WorkspaceState given, const WorkspaceState& on_disk);

}  // namespace kelvo
