// Bulk runs: one set of settings over a list of files, each overwritten in
// place after its content was copied into the workspace cache; progress and
// completion go out as events, and a manifest allows a one-step revert.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/event_sink.h"
#include "app/processing_chain.h"
#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

struct BatchProgressEvent {
  uint32_t index = 0;
  uint32_t total = 0;
  std::string current_file;
  std::string status;  // "processing", "done", "error" or "cancelled"
  std::optional<std::string> error;
};
KELVO_RECORD(BatchProgressEvent, field("index", &BatchProgressEvent::index),
             field("total", &BatchProgressEvent::total),
             field("current_file", &BatchProgressEvent::current_file),
             field("status", &BatchProgressEvent::status), field("error", &BatchProgressEvent::error));

struct BatchCompleteEvent {
  uint32_t processed = 0;
  uint32_t failed = 0;
  bool cancelled = false;
};
KELVO_RECORD(BatchCompleteEvent, field("processed", &BatchCompleteEvent::processed),
             field("failed", &BatchCompleteEvent::failed),
             field("cancelled", &BatchCompleteEvent::cancelled));

struct BatchRevertResult {
  uint32_t reverted = 0;
  uint32_t failed = 0;
  std::vector<std::string> errors;
};
KELVO_RECORD(BatchRevertResult, field("reverted", &BatchRevertResult::reverted),
             field("failed", &BatchRevertResult::failed), field("errors", &BatchRevertResult::errors));

struct BatchRequest {
  std::vector<std::string> paths;
  std::optional<std::string> workspace;
  bool downscale = false;
  ChainSettings settings;  // `downscale` is derived from the switch above
};

// <workspace>/.kelvo/cache/batch_manifest.json
std::string batch_manifest_path(const std::string& workspace);

// Writes the manifest (path → backup name, a later pair replacing an earlier
// one); every failure is ignored.
void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

// Runs a bulk run to its end, sending its events. The cancel flag is read
// once before each file; the caller clears it when it accepts the run.
void run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events);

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
