#include "app/batch_manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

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

void remove_manifest_files(const std::string& workspace, std::string_view shard) {
  std::remove(batch_manifest_path(workspace, shard).c_str());
  std::remove(batch_journal_path(workspace, shard).c_str());
}

std::string manifest_file_name(std::string_view shard, std::string_view extension) {
  std::string name = "batch_manifest";
  if (!shard.empty()) name += "." + std::string(shard);
  return name + "." + std::string(extension);
}

std::optional<uint32_t> parse_count(std::string_view digits) {
  uint32_t value = 0;
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The shard a cache file name belongs to: "" for the whole run's manifest,
// "shard-K-of-N" for a shard's, nothing for any other file.
std::optional<std::string> manifest_of_file(const std::string& file) {
  constexpr std::string_view kStem = "batch_manifest.";
  if (file.rfind(kStem, 0) != 0) return std::nullopt;
  std::string_view rest = std::string_view(file).substr(kStem.size());
  for (std::string_view extension : {".json", ".journal"}) {
    if (rest.size() >= extension.size() && rest.substr(rest.size() - extension.size()) == extension) {
      rest.remove_suffix(extension.size());
      if (rest == "json" || rest == "journal" || rest.empty()) return std::nullopt;
      constexpr std::string_view kShard = "shard-";
      if (rest.rfind(kShard, 0) != 0) return std::nullopt;
      const std::string_view numbers = rest.substr(kShard.size());
      const size_t of = numbers.find("-of-");
      if (of == std::string_view::npos) return std::nullopt;
      const auto k = parse_count(numbers.substr(0, of)), n = parse_count(numbers.substr(of + 4));
      if (!k || !n || *k > *n) return std::nullopt;
      return std::string(rest);
    }
  }
  if (rest == "json" || rest == "journal") return std::string();
  return std::nullopt;
}

uint32_t shard_count(std::string_view shard) {
  const size_t of = shard.rfind("-of-");
  return of == std::string_view::npos ? 0 : parse_count(shard.substr(of + 4)).value_or(0);
}

// Removes a shard's journal unless its run is still under way (it holds the
// journal's lock); busy when it is.
Status remove_idle_journal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::remove(path.c_str());  // a link or something else: never a live journal
    return ok_status();
  }
  const bool idle = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (idle) ::unlink(path.c_str());
  ::close(fd);
  if (!idle) return KelvoError::processing(kWorkspaceBusy);
  return ok_status();
}

// What a run starting now replaces: a whole run every manifest; a shard the
// whole run's and those of shards of another split, which cannot belong to
// its run. Shards of its own split are its partners and stay.
Status remove_replaced_manifests(const std::string& workspace, std::string_view shard) {
  const uint32_t count = shard_count(shard);
  for (const std::string& other : batch_manifest_names(workspace)) {
    if (other == shard) continue;
    if (!shard.empty() && !other.empty() && shard_count(other) == count) continue;
    KELVO_CHECK(remove_idle_journal(batch_journal_path(workspace, other)));
    std::remove(batch_manifest_path(workspace, other).c_str());
  }
  std::remove(batch_manifest_path(workspace, shard).c_str());
  return ok_status();
}

}  // namespace

std::string BatchShard::name() const {
  return "shard-" + std::to_string(index) + "-of-" + std::to_string(count);
}

std::optional<BatchShard> parse_batch_shard(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto k = parse_count(text.substr(0, slash)), n = parse_count(text.substr(slash + 1));
  if (!k || !n || *k > *n) return std::nullopt;
  return BatchShard{*k, *n};
}

std::string batch_manifest_path(const std::string& workspace, std::string_view shard) {
  return join_path(cache_dir(workspace), manifest_file_name(shard, "json"));
}

std::string batch_journal_path(const std::string& workspace, std::string_view shard) {
  return join_path(cache_dir(workspace), manifest_file_name(shard, "journal"));
}

std::vector<std::string> batch_manifest_names(const std::string& workspace) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cache_dir(workspace), ec))
    if (auto name = manifest_of_file(entry.path().filename().string())) names.insert(*name);
  return {names.begin(), names.end()};
}

namespace {

// dump_pretty(write_json(manifest)), written straight from the entries and
// handed out in pieces: the JSON tree, or the whole text, of a run over ten
// thousand files would hold every path a second time at the end of the run,
// its peak of memory. `for_each_entry(visit)` calls visit(path, backup) for
// every entry in ascending order of the paths.
template <class ForEachEntry>
void write_manifest_text(const ForEachEntry& for_each_entry, const PieceWriter& write) {
  bool first = true, stopped = false;
  for_each_entry([&](std::string_view path, std::string_view backup) {
    if (stopped) return;
    const std::string entry = (first ? "{\n  " : ",\n  ") + json_quote(path) + ": " + json_quote(backup);
    first = false;
    stopped = !write(entry);
  });
  if (!stopped) write(first ? "{}" : "\n}");
}

template <class ForEachEntry>
Status save_manifest_entries(const std::string& workspace, std::string_view shard,
                             const ForEachEntry& for_each_entry) {
  KELVO_CHECK(check_metadata_folders(workspace));
  KELVO_CHECK(write_own_file_atomic_in_pieces(
      batch_manifest_path(workspace, shard),
      [&](const PieceWriter& write) { write_manifest_text(for_each_entry, write); }));
  std::remove(batch_journal_path(workspace, shard).c_str());
  return ok_status();
}

// The journal's entries in memory: each a path and a backup name, each
// preceded by its length in four bytes, one after another in chunks of about
// 64 KiB (an entry is never split between two chunks, so a chunk never moves
// once an entry is in it, and the store never holds a second copy while it
// grows).
constexpr size_t kEntryChunk = size_t{1} << 16;

void append_length(std::string& chunk, std::string_view text) {
  const auto n = static_cast<uint32_t>(text.size());
  chunk.append(reinterpret_cast<const char*>(&n), sizeof n);
  chunk.append(text);
}

std::string_view read_length_prefixed(const std::string& chunk, size_t& at) {
  uint32_t n = 0;
  std::memcpy(&n, chunk.data() + at, sizeof n);
  const std::string_view text(chunk.data() + at + sizeof n, n);
  at += sizeof n + n;
  return text;
}

void pack_entry(std::vector<std::string>& chunks, std::string_view path, std::string_view backup) {
  const size_t size = 2 * sizeof(uint32_t) + path.size() + backup.size();
  if (chunks.empty() || chunks.back().size() + size > chunks.back().capacity()) {
    chunks.emplace_back();
    chunks.back().reserve(std::max(kEntryChunk, size));
  }
  append_length(chunks.back(), path);
  append_length(chunks.back(), backup);
}

// Where each packed entry starts: its chunk in the high half, its offset in
// the chunk in the low half (eight bytes an entry while the manifest is
// written, rather than two views of sixteen).
std::vector<uint64_t> entry_positions(const std::vector<std::string>& chunks) {
  std::vector<uint64_t> positions;
  for (size_t c = 0; c < chunks.size(); ++c)
    for (size_t at = 0; at < chunks[c].size();) {
      positions.push_back((uint64_t{c} << 32) | at);
      read_length_prefixed(chunks[c], at);
      read_length_prefixed(chunks[c], at);
    }
  return positions;
}

std::pair<std::string_view, std::string_view> entry_at(const std::vector<std::string>& chunks,
                                                       uint64_t position) {
  const std::string& chunk = chunks[position >> 32];
  size_t at = position & 0xffffffffu;
  const std::string_view path = read_length_prefixed(chunk, at);
  return {path, read_length_prefixed(chunk, at)};
}

// Calls visit(path, backup) for the packed entries in ascending order of the
// paths; of the entries of one path, only for the last recorded (as a map
// would keep it).
template <class Visit>
void for_each_packed_entry(const std::vector<std::string>& chunks, const Visit& visit) {
  std::vector<uint64_t> positions = entry_positions(chunks);
  std::stable_sort(positions.begin(), positions.end(), [&](uint64_t p, uint64_t q) {
    return entry_at(chunks, p).first < entry_at(chunks, q).first;
  });
  for (size_t i = 0; i < positions.size(); ++i) {
    const auto [path, backup] = entry_at(chunks, positions[i]);
    if (i + 1 < positions.size() && entry_at(chunks, positions[i + 1]).first == path) continue;
    visit(path, backup);
  }
}

}  // namespace

Status save_batch_manifest(const std::string& workspace, const BatchManifest& manifest,
                           std::string_view shard) {
  return save_manifest_entries(workspace, shard, [&](const auto& visit) {
    for (const auto& [path, backup] : manifest) visit(path, backup);
  });
}

void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  BatchManifest manifest;
  for (const auto& [path, name] : pairs) manifest[path] = name;
  (void)save_batch_manifest(workspace, manifest);
}

Result<ManifestJournal> ManifestJournal::begin(const std::string& workspace, std::string_view shard) {
  KELVO_CHECK(check_metadata_folders(workspace));
  const std::string path = batch_journal_path(workspace, shard);
  // Whatever sits there is replaced itself, a link included: nothing is
  // written through a link.
  if (const EntryKind kind = entry_kind(path); kind != EntryKind::Missing && kind != EntryKind::File)
    ::unlink(path.c_str());
  // Locked before it is emptied: a run of the same shard still under way
  // (on this machine or another sharing the folder) keeps its journal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return KelvoError::io(path + ": " + os_message(errno));
  ManifestJournal journal(workspace, std::string(shard), fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return KelvoError::processing(kWorkspaceBusy);
    return KelvoError::io(path + ": " + os_message(errno));
  }
  if (::ftruncate(fd, 0) != 0) return KelvoError::io(path + ": " + os_message(errno));
  // From here on the journal is the manifest; the previous run's are gone.
  KELVO_CHECK(remove_replaced_manifests(workspace, shard));
  return journal;
}

ManifestJournal::ManifestJournal(std::string workspace, std::string shard, int fd)
    : workspace_(std::move(workspace)), shard_(std::move(shard)), fd_(fd) {}

ManifestJournal::ManifestJournal(ManifestJournal&& other) noexcept
    : workspace_(std::move(other.workspace_)),
      shard_(std::move(other.shard_)),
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
    if (n <= 0) return KelvoError::io(batch_journal_path(workspace_, shard_) + ": " + os_message(errno));
    written += static_cast<size_t>(n);
  }
  pack_entry(entries_, path, backup);
  return ok_status();
}

Status ManifestJournal::compact() {
  return save_manifest_entries(workspace_, shard_,
                               [&](const auto& visit) { for_each_packed_entry(entries_, visit); });
}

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

Result<BatchManifest> read_batch_manifest(const std::string& workspace, std::string_view shard) {
  KELVO_CHECK(check_metadata_folders(workspace));
  const std::string journal = batch_journal_path(workspace, shard);
  if (entry_kind(journal) != EntryKind::Missing) {
    KELVO_TRY(std::string text, read_text_file_no_follow(journal));
    KELVO_TRY(auto entries, parse_batch_journal(text));
    BatchManifest manifest;
    for (auto& [path, backup] : entries) manifest[path] = std::move(backup);
    return manifest;
  }
  KELVO_TRY(std::string text, read_text_file_no_follow(batch_manifest_path(workspace, shard)));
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
  if (!check_metadata_folders(workspace).ok()) return false;
  for (const std::string& shard : batch_manifest_names(workspace))
    if (entry_kind(batch_manifest_path(workspace, shard)) == EntryKind::File ||
        entry_kind(batch_journal_path(workspace, shard)) == EntryKind::File)
      return true;
  return false;
}

namespace {

// Puts back the files of one manifest; the entries whose file is not back
// are returned.
BatchManifest revert_entries(const std::string& workspace, const fs::path& root,
                             const BatchManifest& manifest, BatchRevertResult& result) {
  BatchManifest left;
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
  return left;
}

}  // namespace

Result<BatchRevertResult> revert_batch(const std::string& workspace) {
  KELVO_CHECK(check_metadata_folders(workspace));
  if (batch_manifest_names(workspace).empty())
    return KelvoError::processing("No batch manifest found. Nothing to revert.");
  KELVO_TRY(WorkspaceLock lock, WorkspaceLock::acquire(workspace, WorkspaceLock::Use::Exclusive));
  // Every manifest is read before any file changes, so that one unreadable
  // manifest leaves the folder as it is rather than half reverted.
  std::vector<std::pair<std::string, BatchManifest>> manifests;
  for (const std::string& shard : batch_manifest_names(workspace)) {
    KELVO_TRY(BatchManifest manifest, read_batch_manifest(workspace, shard));
    manifests.emplace_back(shard, std::move(manifest));
  }
  std::error_code ec;
  const fs::path root = fs::canonical(workspace, ec);
  if (ec) return KelvoError::io(workspace + ": " + ec.message());

  BatchRevertResult result;
  for (const auto& [shard, manifest] : manifests) {
    const BatchManifest left = revert_entries(workspace, root, manifest, result);
    if (left.empty())
      remove_manifest_files(workspace, shard);
    else
      (void)save_batch_manifest(workspace, left, shard);
  }
  return result;
}

}  // namespace kelvo
