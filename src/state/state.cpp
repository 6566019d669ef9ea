/*
 * Reads and writes a workspace's state as JSON and keeps it, with backups of source images, in a
 * .kelvo folder inside the workspace. Opening loads state.json or falls back to defaults without
 * writing anything; sources are then added in memory, and only init() or save() puts the state on
 * disk. Backups take a separate path that needs no manager and are named after a hash of the
 * content. Opening, saving and backing up first check that .kelvo and its cache are real folders
 * or still missing, so data is not redirected through a link.
 */
#include "state/state.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "fileio/fileio.h"

namespace kelvo {

// Two shapes are accepted: the string "same" gives an empty ExportNaming, and {"suffix": "_small"}
// gives one with that suffix. The bare string "suffix" is refused because it carries no value.
ExportNaming JsonCodec<ExportNaming>::read(const Json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "same") return ExportNaming{};
    throw DecodeError{"unknown variant `" + s + "`, expected `same` or `suffix`"};
  }
  if (j.is_object()) {
    // Must come before `begin()` is read: an empty object has no first key to look at.
    if (j.size() != 1) throw DecodeError{"invalid type: map, expected map with a single key"};
    auto it = j.begin();
    if (it.key() != "suffix")
      throw DecodeError{"unknown variant `" + it.key() + "`, expected `same` or `suffix`"};
    return ExportNaming{read_json<std::string>(it.value())};
  }
  throw_invalid_type(j, "enum ExportNaming");
}

Json JsonCodec<ExportNaming>::write(const ExportNaming& n) {
  // Tests whether a suffix is present, not whether it has text, so an empty suffix is still
  // written as an object and reads back as one.
  if (!n.suffix) return Json("same");
  Json o = Json::object();
  o["suffix"] = *n.suffix;
  return o;
}

// A missing key keeps the default from ExportSettings and unknown keys are ignored. A key that is
// present must decode: "naming": null is an error, not a default.
ExportSettings JsonCodec<ExportSettings>::read(const Json& j) {
  if (!j.is_object()) throw_invalid_type(j, "struct ExportSettings");
  ExportSettings s;
  if (auto it = j.find("destination"); it != j.end())
    s.destination = read_json<std::optional<std::string>>(*it);
  if (auto it = j.find("naming"); it != j.end()) s.naming = read_json<ExportNaming>(*it);
  return s;
}

Json JsonCodec<ExportSettings>::write(const ExportSettings& s) {
  Json o = Json::object();
  o["destination"] = write_json(s.destination);
  o["naming"] = write_json(s.naming);
  return o;
}

// SHA-256 gives 32 bytes, so the result is 64 lower-case digits. Each byte takes two, with leading
// zeros kept: 0x0a becomes "0a".
std::string hash_bytes(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Result<std::string> hash_file(const std::string& path) {
  KELVO_TRY(auto bytes, read_file(path));
  return hash_bytes(bytes.data(), bytes.size());
}

// Identical content always gets the same name, which is how back_up_source finds an earlier
// backup. Changing the format would leave existing backups unrecognised.
std::string backup_name(const std::string& hash) { return hash.substr(0, 16) + "_original.png"; }

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  // Floor, not truncation, keeps the remainder between 0 and 999999999 even for a clock set before
  // 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const long nanos =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = buf;
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives
  // ".120", 120500000 ns gives ".120500", and a whole second gives no fraction.
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1000000 == 0)
      std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    else
      std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    out += frac;
  }
  return out + "+00:00";
}

// The new state starts with the original as its sole version; `current_version` refers to it by
// id, so the two "v1" strings must match.
SourceState SourceState::make(const std::string& hash) {
  SourceState s;
  s.hash = hash;
  s.detected_type = SourceType::Unknown;
  ImageVersion original;
  original.id = "v1";
  original.version_type = VersionType::Original;
  original.created = rfc3339_now();
  s.versions.push_back(std::move(original));
  s.current_version = "v1";
  return s;
}

// Errors are returned inside the outcome. The name is set as soon as the content is hashed, so a
// later failure leaves both name and error set, while an unreadable source leaves no name.
BackupOutcome back_up_source(const std::string& workspace, const std::string& source_path) {
  BackupOutcome outcome;
  auto bytes = read_file(source_path);
  if (!bytes.ok()) {
    outcome.error = bytes.error();
    return outcome;
  }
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
  if (auto copied = write_own_file_atomic(target, bytes->data(), bytes->size()); !copied.ok())
    outcome.error = copied.error();
  return outcome;
}

std::string metadata_dir(const std::string& workspace) { return join_path(workspace, ".kelvo"); }
std::string cache_dir(const std::string& workspace) { return join_path(metadata_dir(workspace), "cache"); }

Status check_metadata_folders(const std::string& workspace) {
  // The outer folder is checked first because the cache path runs through it. Missing is accepted
  // since the folders may not have been created yet.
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

WorkspaceState default_workspace_state(const std::string& path) {
  WorkspaceState s;
  // JSON text must be UTF-8 but a path may hold other bytes. This copy is for the state file; the
  // manager reaches files through `root_`, which keeps the exact bytes.
  s.workspace = lossy_utf8(path);
  return s;
}

WorkspaceManager::WorkspaceManager(std::string root, WorkspaceState state)
    : root_(std::move(root)), metadata_dir_(metadata_dir(root_)), workspace_state_(std::move(state)) {}

Result<WorkspaceState> parse_workspace_state(std::string_view text) {
  // The conversion changes text only where it is invalid, so any difference means bad bytes.
  if (lossy_utf8(text) != text) return KelvoError::io("stream did not contain valid UTF-8");
  std::string error;
  auto state = read_json_text<WorkspaceState>(text, &error);
  if (!state) return KelvoError::json(error);
  return std::move(*state);
}

// Only a missing state file yields defaults. One that cannot be read or parsed is an error, so a
// later save() cannot replace it with an empty state.
Result<WorkspaceManager> WorkspaceManager::open(const std::string& path) {
  KELVO_CHECK(check_metadata_folders(path));
  const std::string state_file = join_path(metadata_dir(path), "state.json");
  if (entry_kind(state_file) == EntryKind::Missing)
    return WorkspaceManager(path, default_workspace_state(path));
  KELVO_TRY(std::string text, read_text_file_no_follow(state_file));
  KELVO_TRY(WorkspaceState state, parse_workspace_state(text));
  return WorkspaceManager(path, std::move(state));
}

Status WorkspaceManager::init() {
  KELVO_CHECK(check_metadata_folders(root_));
  KELVO_CHECK(create_folders(join_path(metadata_dir_, "cache")));
  KELVO_CHECK(create_folders(join_path(metadata_dir_, "thumbnails")));
  return save();
}

Status WorkspaceManager::save() {
  // Repeated on each save because the folders can change on disk after open().
  KELVO_CHECK(check_metadata_folders(root_));
  KELVO_CHECK(create_folders(metadata_dir_));
  const std::string text = dump_pretty(write_json(workspace_state_));
  return write_own_file_atomic(join_path(metadata_dir_, "state.json"), text);
}

// The file is hashed only when its path is first seen; a known path returns its stored state even
// if the content has changed since. A failed hash adds no entry. The pointer leads into this
// manager's state, so edits made through it are written by the next save().
Result<SourceState*> WorkspaceManager::get_or_create_source(const std::string& relative_path) {
  auto& sources = workspace_state_.sources;
  if (auto it = sources.find(relative_path); it != sources.end()) return &it->second;
  KELVO_TRY(std::string hash, hash_file(join_path(root_, relative_path)));
  auto [it, inserted] = sources.emplace(relative_path, SourceState::make(hash));
  return &it->second;
}

}  // namespace kelvo
