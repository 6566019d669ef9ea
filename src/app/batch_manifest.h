// The manifest of a bulk run (which backup holds the original of each file it
// overwrote, and which files it created) and the rules of reverting a run
// from it.
//
// While a run is under way its manifest is an append-only journal,
// .kelvo/cache/batch_manifest.journal: one JSON line per file, written to the
// file before that file is overwritten, so that the cost per file stays the
// same however long the run and a run killed at any moment leaves a manifest
// that covers everything it changed (a torn last line is the entry of a file
// that was not yet touched, and is ignored). A line is handed to the kernel
// with one write(2) before its file is touched, which is what survives a
// killed process; it is not forced to the disk with fsync, which would cost
// milliseconds per file, since Kelvo's other writes (backups, results) are
// not forced either and a journal alone on the disk would not make a run
// safe against power loss. At the end of the run the
// journal is compacted into batch_manifest.json, a JSON object from path to
// backup name, and removed. A journal on disk is always the newer of the two.
//
// A run split into shards (several processes, possibly on several machines
// sharing the folder) keeps one manifest per shard, named after it:
// batch_manifest.shard-K-of-N.journal and .json. The shards of one run
// together are the last run: a revert undoes every manifest it finds, a whole
// run replaces them all, and a shard replaces its own, the whole run's and
// those of shards of another count (an older split).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

struct BatchRevertResult {
  uint32_t reverted = 0;  // files changed back: restored, or removed when the run created them
  uint32_t failed = 0;
  std::vector<std::string> errors;
  uint32_t already_original = 0;  // files the run left as they were, or that were reverted before
};
KELVO_RECORD(BatchRevertResult, field("reverted", &BatchRevertResult::reverted),
             field("failed", &BatchRevertResult::failed), field("errors", &BatchRevertResult::errors),
             field("already_original", &BatchRevertResult::already_original));

// One shard of a run: the K-th of N parts of its list (1 <= K <= N).
struct BatchShard {
  uint32_t index = 1;
  uint32_t count = 1;
  // "shard-K-of-N", the part of its manifests' file names.
  std::string name() const;
};
// "K/N" with 1 <= K <= N (decimal, no signs or spaces), else nothing.
std::optional<BatchShard> parse_batch_shard(std::string_view text);

// <workspace>/.kelvo/cache/batch_manifest.json, or batch_manifest.SHARD.json
// for a shard's (`shard` is a BatchShard::name(), empty for a whole run).
std::string batch_manifest_path(const std::string& workspace, std::string_view shard = {});
// <workspace>/.kelvo/cache/batch_manifest.journal, or batch_manifest.SHARD.journal
std::string batch_journal_path(const std::string& workspace, std::string_view shard = {});

// The manifests in the cache: "" for a whole run's, a shard's name for each
// shard's (journal or JSON), sorted.
std::vector<std::string> batch_manifest_names(const std::string& workspace);

// Source path → backup name; kCreatedByRun for a file the run created, which
// a revert removes.
using BatchManifest = std::map<std::string, std::string>;
inline constexpr std::string_view kCreatedByRun = "";

// Writes the manifest whole (and removes a journal). The cache folder is not
// created: without it there is nothing to revert to.
Status save_batch_manifest(const std::string& workspace, const BatchManifest& manifest,
                           std::string_view shard = {});

// Writes the manifest (path → backup name, a later pair replacing an earlier
// one); every failure is ignored.
void write_batch_manifest(const std::string& workspace,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

// The journal of a running bulk run. Entries may come from several workers.
class ManifestJournal {
 public:
  // Starts an empty journal, which replaces the previous run's manifests at
  // once (see above for a shard's). The journal stays locked while this
  // object lives, so the same shard cannot run twice at a time; a Processing
  // error with kWorkspaceBusy when it is, or when a shard of another count
  // is still running.
  static Result<ManifestJournal> begin(const std::string& workspace, std::string_view shard = {});
  ManifestJournal(ManifestJournal&&) noexcept;
  ManifestJournal& operator=(ManifestJournal&&) = delete;
  ~ManifestJournal();

  // Appends one entry; when this returns, the entry is in the file.
  Status record(const std::string& path, const std::string& backup);
  // Writes the entries as batch_manifest.json and removes the journal (left
  // in place, and still read, when the JSON could not be written).
  Status compact();

 private:
  ManifestJournal(std::string workspace, std::string shard, int fd);
  std::string workspace_;
  std::string shard_;
  int fd_ = -1;
  // The entries so far for the compaction, packed (see record()): a map of
  // strings held some 150 bytes per file beyond the text of its paths.
  std::vector<std::string> entries_;
};

// The manifest of the last run (or of one of its shards): its journal when
// there is one, else the JSON. Io error when there is neither or either is
// unreadable; Json error when the JSON, or a journal line other than a torn
// last one, does not parse.
Result<BatchManifest> read_batch_manifest(const std::string& workspace, std::string_view shard = {});

// The journal's text as entries in order, a torn last line ignored.
Result<std::vector<std::pair<std::string, std::string>>> parse_batch_journal(std::string_view text);

// Restores every file of the manifests (the whole run's or every shard's)
// from its backup and removes the files the run created, under the workspace
// lock; nothing is changed when one of the manifests cannot be read. Only
// files inside the workspace folder (symbolic links resolved), outside its
// .kelvo folder, are written; backups are read as plain files of the cache,
// never through a link. A manifest is removed once every file of it is back;
// entries that failed stay in it, so that nothing the run changed is ever
// left without its way back.
Result<BatchRevertResult> revert_batch(const std::string& workspace);

// The manifest's text as a map from source path to backup name (Json error).
Result<std::map<std::string, std::string>> parse_batch_manifest(std::string_view text);

// Whether a manifest (or a journal) sits in a usable cache folder.
bool has_batch_manifest(const std::string& workspace);

// Where a revert may write `source`: its real path (symbolic links resolved,
// relative paths taken from the working folder) when that lies inside
// `workspace_root` (itself a real path) and outside its .kelvo folder.
std::optional<std::string> restorable_path(const std::string& workspace_root, const std::string& source);

}  // namespace kelvo
