// The workspace's folders (.kelvo and its cache) and the backups of source
// files kept in the cache.
#pragma once

#include <optional>
#include <string>

#include "error/error.h"

namespace kelvo {

// The backup of a source file in the workspace cache, made once per content:
// copied under a temporary name and renamed, so a half-written backup can
// never sit under its final name (the copy is skipped once a plain file of
// that name exists; anything else there is an error).
struct BackupOutcome {
  std::optional<std::string> name;  // the backup file name, when the source could be read
  std::optional<KelvoError> error;  // why the source could not be read or copied
};
BackupOutcome back_up_source(const std::string& workspace, const std::string& source_path);

// Paths inside a workspace.
std::string metadata_dir(const std::string& workspace);  // <workspace>/.kelvo
std::string cache_dir(const std::string& workspace);     // <workspace>/.kelvo/cache

// The metadata folder and its cache, where present, must be real folders: a
// symbolic link would send the state and the backups elsewhere (and let a
// revert read from there). Io error naming the folder otherwise.
Status check_metadata_folders(const std::string& workspace);

}  // namespace kelvo
