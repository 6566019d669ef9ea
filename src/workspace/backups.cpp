/*
 * Copies a source file's bytes into the workspace cache under a name made from their hash, and
 * checks the folders that hold such copies. A backup reads the source, names the copy, checks the
 * folders, then writes only if nothing has that name yet.
 */
#include "workspace/backups.h"

#include "fileio/fileio.h"
#include "workspace/hashing.h"

namespace kelvo {

BackupOutcome back_up_source(const std::string& workspace, const std::string& source_path) {
  BackupOutcome outcome;
  auto bytes = read_file(source_path);
  if (!bytes.ok()) {
    outcome.error = bytes.error();
    return outcome;
  }
  // Set before the later steps can fail, so an outcome may carry both a name and an error: success
  // is an empty error.
  outcome.name = backup_name(hash_bytes(bytes->data(), bytes->size()));
  if (auto checked = check_metadata_folders(workspace); !checked.ok()) {
    outcome.error = checked.error();
    return outcome;
  }
  const std::string target = join_path(cache_dir(workspace), *outcome.name);
  switch (entry_kind(target)) {
    case EntryKind::File: return outcome;  // made earlier from the same content
    case EntryKind::Missing: break;
    default:
      // Only a plain file can be restored from later.
      outcome.error = KelvoError::io(target + " is in the way of the backup: it is not a plain file");
      return outcome;
  }
  // Writes the bytes that were hashed, not a second read, so name and content agree even if the
  // source changes meanwhile.
  if (auto copied = write_own_file_atomic(target, bytes->data(), bytes->size()); !copied.ok())
    outcome.error = copied.error();
  return outcome;
}

std::string metadata_dir(const std::string& workspace) { return join_path(workspace, ".kelvo"); }
std::string cache_dir(const std::string& workspace) { return join_path(metadata_dir(workspace), "cache"); }

Status check_metadata_folders(const std::string& workspace) {
  // The outer folder comes first, so a linked .kelvo is refused before its cache is looked up
  // through the link.
  for (const std::string& folder : {metadata_dir(workspace), cache_dir(workspace)}) {
    switch (entry_kind(folder)) {
      case EntryKind::Missing:
      case EntryKind::Folder: break;
      case EntryKind::Link:
        return KelvoError::io(folder +
                              " is a symbolic link: Kelvo keeps workspace data only in a real folder inside "
                              "the workspace");
      default: return KelvoError::io(folder + " is not a folder");
    }
  }
  return ok_status();
}

}  // namespace kelvo
