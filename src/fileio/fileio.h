// Whole-file reads and crash-safe writes shared by every module that writes
// into the user's folders: a write goes to a temporary file in the target's
// folder and is renamed over the target, so a failed or interrupted write
// never leaves a truncated or missing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo {

// Reads a whole file. Errors carry the operating system's text.
Result<std::vector<uint8_t>> read_file(const std::string& path);
Result<std::string> read_text_file(const std::string& path);

// Replaces `path` with `bytes` through a temporary file and a rename. An
// existing target keeps its permission bits; a new one gets 0666 before the
// umask. On failure the target is untouched and the Io error carries the
// operating system's text.
Status write_file_atomic(const std::string& path, const void* bytes, size_t size);
inline Status write_file_atomic(const std::string& path, std::string_view text) {
  return write_file_atomic(path, text.data(), text.size());
}

// Copies `from` to `to` through a temporary file in `to`'s folder.
Status copy_file_atomic(const std::string& from, const std::string& to);

// Creates a folder and its missing ancestors (0777 before the umask); an
// existing folder is fine. Io error otherwise.
Status create_folders(const std::string& path);

// The folder part of a path ("" when it has none).
std::string parent_folder(const std::string& path);

// Whether anything exists at the path (following symlinks); false when it
// cannot be examined.
bool path_exists(const std::string& path);

// Joins path components the way std::filesystem does: an absolute `rel`
// replaces `base`.
std::string join_path(const std::string& base, const std::string& rel);

}  // namespace kelvo
