// In-place saves made as the editor makes them inside a workspace: the
// untouched file is copied into the workspace cache first and the save is
// recorded as a version, through the window's own command bodies.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "app/command_table.h"
#include "app/processing_chain.h"
#include "error/error.h"
#include "workspace/lock.h"

namespace kelvo::cli {

struct WorkspaceFile {
  std::string workspace;  // folder holding .kelvo
  std::string relative;   // the file's path inside it
};

class WorkspaceSaves {
 public:
  WorkspaceSaves();

  // Each step answers nothing on success, else the error text the window
  // would show.

  // init_workspace_command: creates .kelvo with its cache, keeping any state.
  std::optional<std::string> init_workspace(const std::string& folder);

  // The workspace a file belongs to: the nearest folder above it that holds
  // .kelvo, else the file's own folder. It is initialised once per run, as
  // opening it in the window does, so that its cache exists, and its lock is
  // held until the run ends: another process's bulk run, revert or saves
  // cannot interleave with these saves (they are refused, as these are when
  // another process holds it).
  std::optional<std::string> locate(const std::string& path, WorkspaceFile* file);

  // backup_original_command; with `missing_ok` a file that does not exist yet
  // (the PNG a JPEG's save creates) needs no backup.
  std::optional<std::string> back_up(const WorkspaceFile& file, bool missing_ok = false);

  // add_version_command with the record the editor makes for a save.
  // Versions go into state.json one at a time: concurrent read-modify-write
  // cycles of that file would lose each other's versions.
  std::optional<std::string> record_version(const WorkspaceFile& file, const ChainSettings& settings,
                                            std::optional<uint32_t> detected_scale);

 private:
  // Runs one command body on the calling thread: its error text, or nothing.
  std::optional<std::string> call(const std::string& name, const Json& args);

  CommandTable table_;
  AppState state_;  // no database: workspace commands never touch it
  std::mutex init_mutex_;
  std::map<std::string, WorkspaceLock> initialised_;  // workspace → its lock, held for the run
  std::mutex version_mutex_;
};

// "v" + milliseconds since the epoch, and the ISO 8601 time with
// milliseconds and "Z", as the page writes them.
std::string version_id_now();
std::string iso_time_now();

}  // namespace kelvo::cli
