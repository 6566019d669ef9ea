// The manifest of a bulk run (which backup holds the original of each file it
// overwrote) and the rules of reverting a run from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

struct BatchRevertResult {
  uint32_t reverted = 0;
  uint32_t failed = 0;
  std::vector<std::string> errors;
};
KELVO_RECORD(BatchRevertResult, field("reverted", &BatchRevertResult::reverted),
             field("failed", &BatchRevertResult::failed), field("errors", &BatchRevertResult::errors));

// <workspace>/.kelvo/cache/batch_manifest.json
std::string batch_manifest_path(const std::string& workspace);

// Source path → backup name.
using BatchManifest = std::map<std::string, std::string>;

// Writes the manifest whole. The cache folder is not created: without it
// there is nothing to revert to.
Status save_batch_manifest(const std::string& workspace, const BatchManifest& manifest);

// Writes the manifest (path → backup name, a later pair replacing an earlier
// one); every failure is ignored.
void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

// Restores every file of the manifest from its backup, then removes the
// manifest. Only files inside the workspace folder (symbolic links resolved),
// outside its .kelvo folder, are written; backups are read as plain files
// of the cache, never through a link.
Result<BatchRevertResult> revert_batch(const std::string& workspace);

// The manifest's text as a map from source path to backup name (Json error).
Result<std::map<std::string, std::string>> parse_batch_manifest(std::string_view text);

// Whether a manifest sits in a usable cache folder.
bool has_batch_manifest(const std::string& workspace);

// Where a revert may write `source`: its real path (symbolic links resolved,
// relative paths taken from the working folder) when that lies inside
// `workspace_root` (itself a real path) and outside its .kelvo folder.
std::optional<std::string> restorable_path(const std::string& workspace_root, const std::string& source);

}  // namespace kelvo
