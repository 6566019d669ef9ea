#include "app/batch.h"

#include <cstdio>
#include <map>

#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "state/state.h"

namespace kelvo {

namespace {

void send_progress(EventSink& events, uint32_t index, uint32_t total, const std::string& path,
                   const char* status, std::optional<std::string> error = std::nullopt) {
  events.emit("batch-progress",
              dump_compact(write_json(BatchProgressEvent{index, total, path, status, std::move(error)})));
}

void send_complete(EventSink& events, uint32_t processed, uint32_t failed, bool cancelled) {
  events.emit("batch-complete", dump_compact(write_json(BatchCompleteEvent{processed, failed, cancelled})));
}

// Loads, processes and writes one file back. Without a safe backup the file is
// still loaded (so load failures read as usual) but never overwritten.
Status process_in_place(const std::string& path, const ChainSettings& settings, const BackupOutcome& backup) {
  KELVO_TRY(RgbaImage image, process_file(path, settings));
  if (backup.error)
    return KelvoError::processing("Could not back up the original, so the file was left unchanged: " +
                                  backup.error->message());
  return write_image(image, path);
}

}  // namespace

std::string batch_manifest_path(const std::string& workspace) {
  return join_path(cache_dir(workspace), "batch_manifest.json");
}

void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::map<std::string, std::string> manifest;
  for (const auto& [path, name] : pairs) manifest[path] = name;
  // The cache folder is not created: without it there is nothing to revert to.
  (void)write_file_atomic(batch_manifest_path(workspace), dump_pretty(write_json(manifest)));
}

void run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events) {
  ChainSettings settings = request.settings;
  settings.downscale =
      request.downscale ? std::optional(PreviewDownscaleSettings{true, true, {}, {}}) : std::nullopt;
  const uint32_t total = static_cast<uint32_t>(request.paths.size());
  uint32_t processed = 0, failed = 0;
  std::vector<std::pair<std::string, std::string>> pairs;

  for (uint32_t i = 0; i < total; ++i) {
    const std::string& path = request.paths[i];
    if (cancel.load()) {
      send_progress(events, i, total, path, "cancelled");
      send_complete(events, processed, failed, true);
      if (request.workspace) write_batch_manifest(*request.workspace, pairs);
      return;
    }
    send_progress(events, i, total, path, "processing");
    BackupOutcome backup;
    if (request.workspace) {
      backup = back_up_source(*request.workspace, path);
      if (backup.name) pairs.emplace_back(path, *backup.name);
    }
    if (auto done = process_in_place(path, settings, backup); done.ok()) {
      send_progress(events, i, total, path, "done");
      ++processed;
    } else {
      send_progress(events, i, total, path, "error", done.error().display());
      ++failed;
    }
  }
  if (request.workspace) write_batch_manifest(*request.workspace, pairs);
  send_complete(events, processed, failed, false);
}

namespace {

// A manifest value names a file inside the cache; anything else is refused.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Result<BatchRevertResult> revert_batch(const std::string& workspace) {
  const std::string manifest_path = batch_manifest_path(workspace);
  if (!path_exists(manifest_path))
    return KelvoError::processing("No batch manifest found. Nothing to revert.");
  KELVO_TRY(std::string text, read_text_file(manifest_path));
  std::string error;
  auto manifest = read_json_text<std::map<std::string, std::string>>(text, &error);
  if (!manifest) return KelvoError::json(error);

  BatchRevertResult result;
  for (const auto& [source, name] : *manifest) {
    const std::string backup = join_path(cache_dir(workspace), name);
    if (!plain_file_name(name)) {
      result.errors.push_back("Invalid backup name for " + source);
      ++result.failed;
      continue;
    }
    if (!path_exists(backup)) {
      result.errors.push_back("Backup missing for " + source);
      ++result.failed;
      continue;
    }
    if (auto restored = copy_file_atomic(backup, source); !restored.ok()) {
      result.errors.push_back(source + ": " + restored.error().message());
      ++result.failed;
      continue;
    }
    ++result.reverted;
  }
  std::remove(manifest_path.c_str());
  return result;
}

}  // namespace kelvo
