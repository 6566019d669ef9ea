#include "app/batch_manifest.h"

#include <cstdio>
#include <filesystem>

#include "fileio/fileio.h"
#include "workspace/workspace.h"

namespace kelvo {

std::string batch_manifest_path(const std::string& workspace) {
  return join_path(cache_dir(workspace), "batch_manifest.json");
}

Status save_batch_manifest(const std::string& workspace, const BatchManifest& manifest) {
  KELVO_CHECK(check_metadata_folders(workspace));
  return write_own_file_atomic(batch_manifest_path(workspace), dump_pretty(write_json(manifest)));
}

void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  BatchManifest manifest;
  for (const auto& [path, name] : pairs) manifest[path] = name;
  (void)save_batch_manifest(workspace, manifest);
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
