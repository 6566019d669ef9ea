#include "app/batch_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "fileio/fileio.h"
#include "json/json.h"
#include "workspace/workspace.h"

namespace kelvo {

// One line of the journal.
struct JournalLine {
  std::string path;
  std::string backup;
};
KELVO_RECORD(JournalLine, field("path", &JournalLine::path), field("backup", &JournalLine::backup));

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

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A run creates only PNGs beside the JPEGs it processed, so a revert removes
// nothing else, whatever a manifest edited by hand may list.
bool png_beside_a_jpeg(const fs::path& path) {
  if (lower(path.extension().string()) != ".png") return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const fs::path& other = entry.path();
    const std::string ext = lower(other.extension().string());
    if (other.stem() == path.stem() && (ext == ".jpg" || ext == ".jpeg")) return true;
  }
  return false;
}

void remove_manifest_files(const std::string& workspace) {
  std::remove(batch_manifest_path(workspace).c_str());
  std::remove(batch_journal_path(workspace).c_str());
}

}  // namespace

std::string batch_manifest_path(const std::string& workspace) {
  return join_path(cache_dir(workspace), "batch_manifest.json");
}

std::string batch_journal_path(const std::string& workspace) {
  return join_path(cache_dir(workspace), "batch_manifest.journal");
}

Status save_batch_manifest(const std::string& workspace, const BatchManifest& manifest) {
  KELVO_CHECK(check_metadata_folders(workspace));
  KELVO_CHECK(write_own_file_atomic(batch_manifest_path(workspace), dump_pretty(write_json(manifest))));
  std::remove(batch_journal_path(workspace).c_str());
  return ok_status();
}

void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  BatchManifest manifest;
  for (const auto& [path, name] : pairs) manifest[path] = name;
  (void)save_batch_manifest(workspace, manifest);
}

Result<ManifestJournal> ManifestJournal::begin(const std::string& workspace) {
  KELVO_CHECK(check_metadata_folders(workspace));
  const std::string path = batch_journal_path(workspace);
  // Whatever sits there is replaced itself, a link included: nothing is
  // written through a link.
  if (const EntryKind kind = entry_kind(path); kind != EntryKind::Missing && kind != EntryKind::File)
    ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return KelvoError::io(path + ": " + os_message(errno));
  // From here on the journal is the manifest; the previous run's is gone.
  std::remove(batch_manifest_path(workspace).c_str());
  return ManifestJournal(workspace, fd);
}

ManifestJournal::ManifestJournal(std::string workspace, int fd) : workspace_(std::move(workspace)), fd_(fd) {}

ManifestJournal::ManifestJournal(ManifestJournal&& other) noexcept
    : workspace_(std::move(other.workspace_)),
      fd_(std::exchange(other.fd_, -1)),
      entries_(std::move(other.entries_)) {}

ManifestJournal::~ManifestJournal() {
  if (fd_ >= 0) ::close(fd_);
}

Status ManifestJournal::record(const std::string& path, const std::string& backup) {
  const std::string line = dump_compact(write_json(JournalLine{path, backup})) + "\n";
  // One write of the whole line: a kill can cut it, never interleave it.
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KelvoError::io(batch_journal_path(workspace_) + ": " + os_message(errno));
    written += static_cast<size_t>(n);
  }
  entries_[path] = backup;
  return ok_status();
}

Status ManifestJournal::compact() { return save_batch_manifest(workspace_, entries_); }

Result<std::vector<std::pair<std::string, std::string>>> parse_batch_journal(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t start = 0, number = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    ++number;
    std::string error;
    auto line = read_json_text<JournalLine>(text.substr(start, end - start), &error);
    if (!line) return KelvoError::json("line " + std::to_string(number) + " of the journal: " + error);
    entries.emplace_back(std::move(line->path), std::move(line->backup));
  }
  // What follows the last newline is an entry cut short by a kill: its file
  // was not yet touched.
  return entries;
}

Result<BatchManifest> read_batch_manifest(const std::string& workspace) {
  KELVO_CHECK(check_metadata_folders(workspace));
  const std::string journal = batch_journal_path(workspace);
  if (entry_kind(journal) != EntryKind::Missing) {
    KELVO_TRY(std::string text, read_text_file_no_follow(journal));
    KELVO_TRY(auto entries, parse_batch_journal(text));
    BatchManifest manifest;
    for (auto& [path, backup] : entries) manifest[path] = std::move(backup);
    return manifest;
  }
  KELVO_TRY(std::string text, read_text_file_no_follow(batch_manifest_path(workspace)));
  return parse_batch_manifest(text);
}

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
         (entry_kind(batch_manifest_path(workspace)) == EntryKind::File ||
          entry_kind(batch_journal_path(workspace)) == EntryKind::File);
}

Result<BatchRevertResult> revert_batch(const std::string& workspace) {
  KELVO_CHECK(check_metadata_folders(workspace));
  if (entry_kind(batch_manifest_path(workspace)) == EntryKind::Missing &&
      entry_kind(batch_journal_path(workspace)) == EntryKind::Missing)
    return KelvoError::processing("No batch manifest found. Nothing to revert.");
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Exclusive));
  KELVO_TRY(BatchManifest manifest, read_batch_manifest(workspace));
  std::error_code ec;
  const fs::path root = fs::canonical(workspace, ec);
  if (ec) return KelvoError::io(workspace + ": " + ec.message());

  BatchRevertResult result;
  BatchManifest left;  // entries whose file is not back
  auto fail = [&](const std::string& source, const std::string& name, std::string error) {
    result.errors.push_back(std::move(error));
    ++result.failed;
    left[source] = name;
  };
  for (const auto& [source, name] : manifest) {
    // Restores go only to files inside the workspace (links resolved), and
    // backups are read only from plain files of the cache: a manifest edited
    // by hand or by another program can neither write nor read elsewhere.
    const auto destination = restorable_path(root.string(), source);
    if (!destination) {
      fail(source, name, "Refused to restore " + source + ": it is not a file inside the workspace");
      continue;
    }
    if (name == kCreatedByRun) {
      if (!png_beside_a_jpeg(*destination)) {
        fail(source, name, "Refused to remove " + source + ": it is not a PNG made from a JPEG beside it");
        continue;
      }
      switch (entry_kind(*destination)) {
        case EntryKind::Missing: ++result.already_original; break;
        case EntryKind::File:
          if (::unlink(destination->c_str()) != 0) {
            fail(source, name, source + ": " + os_message(errno));
            continue;
          }
          ++result.reverted;
          break;
        default: fail(source, name, "Refused to remove " + source + ": it is not a plain file");
      }
      continue;
    }
    if (!plain_file_name(name)) {
      fail(source, name, "Invalid backup name for " + source);
      continue;
    }
    const std::string backup = join_path(cache_dir(workspace), name);
    if (entry_kind(backup) == EntryKind::Missing) {
      fail(source, name, "Backup missing for " + source);
      continue;
    }
    auto bytes = read_file_no_follow(backup);
    if (!bytes.ok()) {
      fail(source, name, source + ": " + bytes.error().message());
      continue;
    }
    if (auto now = read_file(*destination); now.ok() && *now == *bytes) {
      ++result.already_original;
      continue;
    }
    if (auto restored = write_file_atomic(*destination, bytes->data(), bytes->size()); !restored.ok()) {
      fail(source, name, source + ": " + restored.error().message());
      continue;
    }
    ++result.reverted;
  }
  if (left.empty())
    remove_manifest_files(workspace);
  else
    (void)save_batch_manifest(workspace, left);
  return result;
}

}  // namespace kelvo
