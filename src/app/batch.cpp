#include "app/batch.h"

#include <cstdio>
#include <filesystem>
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

using Manifest = std::map<std::string, std::string>;

// The cache folder is not created: without it there is nothing to revert to.
Status save_manifest(const std::string& workspace, const Manifest& manifest) {
  KELVO_CHECK(check_metadata_folders(workspace));
  return write_own_file_atomic(batch_manifest_path(workspace), dump_pretty(write_json(manifest)));
}

// Backs a file up and records the backup in the manifest on disk before the
// file may be overwritten, so that a run killed at any moment can still be
// reverted. A backup that the manifest does not cover counts as no backup.
BackupOutcome back_up_and_record(const std::string& workspace, const std::string& path, Manifest& manifest) {
  BackupOutcome backup = back_up_source(workspace, path);
  if (!backup.name) return backup;
  auto [entry, added] = manifest.try_emplace(path, *backup.name);
  if (!added && entry->second == *backup.name) return backup;
  entry->second = *backup.name;
  if (auto saved = save_manifest(workspace, manifest); !saved.ok() && !backup.error)
    backup.error = KelvoError::io("the manifest could not be written: " + saved.error().message());
  return backup;
}

}  // namespace

std::string batch_manifest_path(const std::string& workspace) {
  return join_path(cache_dir(workspace), "batch_manifest.json");
}

void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  Manifest manifest;
  for (const auto& [path, name] : pairs) manifest[path] = name;
  (void)save_manifest(workspace, manifest);
}

void run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events) {
  ChainSettings settings = request.settings;
  settings.downscale =
      request.downscale ? std::optional(PreviewDownscaleSettings{true, true, {}, {}}) : std::nullopt;
  const uint32_t total = static_cast<uint32_t>(request.paths.size());
  uint32_t processed = 0, failed = 0;
  // The previous run's manifest is replaced at once: from here on the manifest
  // on disk names the backup of every file this run has overwritten.
  Manifest manifest;
  if (request.workspace) (void)save_manifest(*request.workspace, manifest);

  for (uint32_t i = 0; i < total; ++i) {
    const std::string& path = request.paths[i];
    if (cancel.load()) {
      send_progress(events, i, total, path, "cancelled");
      send_complete(events, processed, failed, true);
      if (request.workspace) (void)save_manifest(*request.workspace, manifest);
      return;
    }
    send_progress(events, i, total, path, "processing");
    BackupOutcome backup;
    if (request.workspace) backup = back_up_and_record(*request.workspace, path, manifest);
    if (auto done = process_in_place(path, settings, backup); done.ok()) {
      send_progress(events, i, total, path, "done");
      ++processed;
    } else {
      send_progress(events, i, total, path, "error", done.error().display());
      ++failed;
    }
  }
  if (request.workspace) (void)save_manifest(*request.workspace, manifest);
  send_complete(events, processed, failed, false);
}

namespace {

namespace fs = std::filesystem;

// A manifest value names a file inside the cache; anything else is refused.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
    if (p == path.end() || *p != *q) return false;
  return true;
}

}  // namespace

std::optional<std::string> restorable_path(const std::string& workspace_root, const std::string& source) {
  if (source.empty() || has_nul(source)) return std::nullopt;
  std::error_code ec;
  // Links in the part that exists are resolved; what is left is normalised.
  const fs::path real = fs::weakly_canonical(fs::absolute(source, ec), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  const fs::path root(workspace_root);
  if (!starts_with_components(real, root)) return std::nullopt;
  auto rest = real.lexically_relative(root);
  if (rest.empty() || *rest.begin() == "." || *rest.begin() == ".." || *rest.begin() == ".kelvo")
    return std::nullopt;
  return real.string();
}

Result<std::map<std::string, std::string>> parse_batch_manifest(std::string_view text) {
  std::string error;
  auto manifest = read_json_text<std::map<std::string, std::string>>(text, &error);
  if (!manifest) return KelvoError::json(error);
  return std::move(*manifest);
}

bool has_batch_manifest(const std::string& workspace) {
  return check_metadata_folders(workspace).ok() &&
         entry_kind(batch_manifest_path(workspace)) == EntryKind::File;
}

Result<BatchRevertResult> revert_batch(const std::string& workspace) {
  const std::string manifest_path = batch_manifest_path(workspace);
  KELVO_CHECK(check_metadata_folders(workspace));
  if (entry_kind(manifest_path) == EntryKind::Missing)
    return KelvoError::processing("No batch manifest found. Nothing to revert.");
  KELVO_TRY(std::string text, read_text_file_no_follow(manifest_path));
  KELVO_TRY(auto manifest, parse_batch_manifest(text));
  std::error_code ec;
  const fs::path root = fs::canonical(workspace, ec);
  if (ec) return KelvoError::io(workspace + ": " + ec.message());

  BatchRevertResult result;
  auto fail = [&](std::string error) {
    result.errors.push_back(std::move(error));
    ++result.failed;
  };
  for (const auto& [source, name] : manifest) {
    // Restores go only to files inside the workspace (links resolved), and
    // backups are read only from plain files of the cache: a manifest edited
    // by hand or by another program can neither write nor read elsewhere.
    const auto destination = restorable_path(root.string(), source);
    if (!destination) {
      fail("Refused to restore " + source + ": it is not a file inside the workspace");
      continue;
    }
    if (!plain_file_name(name)) {
      fail("Invalid backup name for " + source);
      continue;
    }
    const std::string backup = join_path(cache_dir(workspace), name);
    if (entry_kind(backup) == EntryKind::Missing) {
      fail("Backup missing for " + source);
      continue;
    }
    auto bytes = read_file_no_follow(backup);
    if (!bytes.ok()) {
      fail(source + ": " + bytes.error().message());
      continue;
    }
    if (auto restored = write_file_atomic(*destination, bytes->data(), bytes->size()); !restored.ok()) {
      fail(source + ": " + restored.error().message());
      continue;
    }
    ++result.reverted;
  }
  std::remove(manifest_path.c_str());
  return result;
}

}  // namespace kelvo
