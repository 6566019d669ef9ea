// Whole-file reads and crash-safe writes shared by every module that writes
// into the user's folders: a write goes to a temporary file in the target's
// folder and is renamed over the target, so a failed or interrupted write
// never leaves a truncated or missing file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kelvo {

// Reads a whole regular file. Errors carry the operating system's text; a
// folder, a pipe or a device is refused rather than read (or waited on).
Result<std::vector<uint8_t>> read_file(const std::string& path);
Result<std::string> read_text_file(const std::string& path);

// The same for files Kelvo keeps for itself (state, manifest, backups): a
// symbolic link at the path is an error instead of being followed.
Result<std::vector<uint8_t>> read_file_no_follow(const std::string& path);
Result<std::string> read_text_file_no_follow(const std::string& path);

// Replaces the user's file at `path` with `bytes`: written to a temporary file
// in the target's folder and renamed over it, so a failed or interrupted
// write never leaves a truncated or missing file. A symbolic link stays and
// its target is replaced. A file the user may not write is refused with a
// permission error (a file without any write permission counts as read-only
// even for root). The new file keeps the old one's permission bits (and owner
// where allowed); a new one gets 0666 before the umask.
Status write_file_atomic(const std::string& path, const void* bytes, size_t size);
inline Status write_file_atomic(const std::string& path, std::string_view text) {
  return write_file_atomic(path, text.data(), text.size());
}

// Replaces a file Kelvo keeps for itself, the same way, except that whatever
// sits at the path, a symbolic link included, is replaced itself: nothing is
// ever written through a link.
Status write_own_file_atomic(const std::string& path, const void* bytes, size_t size);
inline Status write_own_file_atomic(const std::string& path, std::string_view text) {
  return write_own_file_atomic(path, text.data(), text.size());
}

// write_own_file_atomic with the text handed over in pieces: `produce` calls
// `write` for each piece in order (and stops when it returns false), so a
// large file never sits whole in memory.
using PieceWriter = std::function<bool(std::string_view piece)>;
Status write_own_file_atomic_in_pieces(const std::string& path,
                                       const std::function<void(const PieceWriter& write)>& produce);

// Copies `from` to `to` as write_file_atomic writes `to`.
Status copy_file_atomic(const std::string& from, const std::string& to);

// Creates a folder and its missing ancestors (0777 before the umask); an
// existing folder is fine. Io error otherwise.
Status create_folders(const std::string& path);

// The folder part of a path ("" when it has none).
std::string parent_folder(const std::string& path);

// Whether anything exists at the path (following symlinks); false when it
// cannot be examined.
bool path_exists(const std::string& path);

// What sits at a path itself, symbolic links not followed.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind entry_kind(const std::string& path);

// Paths reach the system as C strings, so a NUL inside one would silently cut
// it; every function here refuses such a path with an Io error.
bool has_nul(std::string_view path);

// Joins path components the way std::filesystem does: an absolute `rel`
// replaces `base`.
std::string join_path(const std::string& base, const std::string& rel);

}  // namespace kelvo
