#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "image/helper_thread.h"
#include "workspace/workspace.h"

namespace kelvo {

namespace {

namespace fs = std::filesystem;

void send_progress(EventSink& events, uint32_t index, uint32_t total, const std::string& path,
                   const char* status, std::optional<std::string> error = std::nullopt) {
  events.emit("batch-progress",
              dump_compact(write_json(BatchProgressEvent{index, total, path, status, std::move(error)})));
}

void send_complete(EventSink& events, uint32_t processed, uint32_t failed, bool cancelled) {
  events.emit("batch-complete", dump_compact(write_json(BatchCompleteEvent{processed, failed, cancelled})));
}

// What the run does with one listed path, decided before any file is touched.
struct PlannedFile {
  const std::string& source;   // the real file read
  const std::string& output;   // the real file written: the source, or the PNG beside a JPEG
  const std::string* refusal;  // why the file is left alone (counts as failed), or null
  bool repeat = false;         // the same real file as an earlier entry: already done
};

bool inside(const fs::path& root, const fs::path& path) {
  const fs::path rest = path.lexically_relative(root);
  return !rest.empty() && *rest.begin() != "." && *rest.begin() != ".." && *rest.begin() != ".kelvo";
}

// Resolves every path once, so that links can neither send a write outside
// the workspace (where a revert may not follow) nor make one file go through
// the chain twice. A run over a large folder keeps its memory to the list of
// paths: the plan stores a path only where it differs from the listed one
// (a link, a JPEG's PNG), and a refusal only for a refused file.
class RunPlan {
 public:
  RunPlan(const std::vector<std::string>& paths, const std::optional<fs::path>& root)
      : paths_(paths), root_(root) {
    files_.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) files_.push_back(resolve(i));
    mark_repeats();
    refuse_shared_outputs();
  }

  PlannedFile operator[](size_t i) const {
    const auto refusal = refusals_.find(i);
    return {source(i), output(i), refusal == refusals_.end() ? nullptr : &refusal->second, files_[i].repeat};
  }

 private:
  struct Entry {
    std::unique_ptr<const std::string> source;  // null: the listed path
    std::unique_ptr<const std::string> output;  // null: the source
    bool repeat = false;
  };

  const std::string& source(size_t i) const { return files_[i].source ? *files_[i].source : paths_[i]; }
  const std::string& output(size_t i) const { return files_[i].output ? *files_[i].output : source(i); }
  bool refused(size_t i) const { return refusals_.contains(i); }

  // The entries not refused, in list order, sorted by `key` (stable, so that
  // the first listed of equal keys comes first): sorting a list of indices
  // costs four bytes a file, where a hash set of the paths cost some sixty.
  template <class Key>
  std::vector<uint32_t> sorted_by(const Key& key, bool skip_repeats) const {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < files_.size(); ++i)
      if (!refused(i) && !(skip_repeats && files_[i].repeat)) order.push_back(static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](uint32_t p, uint32_t q) { return key(p) < key(q); });
    return order;
  }

  // A repeat: the same real file as an earlier entry, or the PNG beside a
  // JPEG of the list, which holds the JPEG's result and is not processed a
  // second time on top of that.
  void mark_repeats() {
    std::vector<std::string_view> made_from_jpeg;
    for (size_t i = 0; i < files_.size(); ++i)
      if (!refused(i) && files_[i].output) made_from_jpeg.push_back(output(i));
    std::sort(made_from_jpeg.begin(), made_from_jpeg.end());
    const std::vector<uint32_t> by_source =
        sorted_by([&](uint32_t i) -> std::string_view { return source(i); }, false);
    for (size_t k = 0; k < by_source.size(); ++k) {
      const uint32_t i = by_source[k];
      const bool seen = k > 0 && source(by_source[k - 1]) == source(i);
      files_[i].repeat =
          seen || (!files_[i].output && std::binary_search(made_from_jpeg.begin(), made_from_jpeg.end(),
                                                           std::string_view(source(i))));
    }
  }

  // Of the entries that would write one real file, the first listed does;
  // the others are refused.
  void refuse_shared_outputs() {
    const std::vector<uint32_t> by_output =
        sorted_by([&](uint32_t i) -> std::string_view { return output(i); }, true);
    for (size_t k = 1, claim = 0; k < by_output.size(); ++k) {
      const uint32_t i = by_output[k];
      if (output(by_output[claim]) != output(i)) {
        claim = k;
        continue;
      }
      refusals_.emplace(i, "Refused: " + output(i) + " is written from " + paths_[by_output[claim]] +
                               " in this run already");
    }
  }

  static std::unique_ptr<const std::string> unless_same(std::string path, const std::string& same) {
    if (path == same) return nullptr;
    return std::make_unique<const std::string>(std::move(path));
  }

  Entry resolve(size_t i) {
    const std::string& listed = paths_[i];
    Entry file;
    std::error_code ec;
    const fs::path real = has_nul(listed) ? fs::path() : fs::canonical(listed, ec);
    // Nothing to resolve: loading it gives the error the user should see.
    if (real.empty() || ec) return file;
    file.source = unless_same(real.string(), listed);
    if (root_ && !inside(*root_, real)) {
      const bool linked = real != fs::absolute(listed).lexically_normal();
      refusals_.emplace(
          i, std::string("Refused: ") +
                 (linked ? "it leads to " + real.string() + ", which lies" : "it lies") +
                 " outside the workspace, where a revert could not restore it; the file was left unchanged");
      return file;
    }
    if (format_for_path(real.string()) == ImageFormat::Jpeg) {
      fs::path png = real;
      png.replace_extension(".png");
      const fs::path png_real = fs::weakly_canonical(png, ec);
      if (ec || (root_ && !inside(*root_, png_real))) {
        refusals_.emplace(
            i, "Refused: " + png.string() + ", where its result would go, lies outside the workspace");
        return file;
      }
      file.output = std::make_unique<const std::string>(png_real.string());
    }
    return file;
  }

  const std::vector<std::string>& paths_;
  std::optional<fs::path> root_;
  std::vector<Entry> files_;
  std::unordered_map<size_t, std::string> refusals_;
};

// The manifest of a run, shared by its workers.
class RunManifest {
 public:
  RunManifest(const std::optional<std::string>& workspace, std::string_view shard) : workspace_(workspace) {
    if (!workspace_) return;
    auto journal = ManifestJournal::begin(*workspace_, shard);
    if (journal.ok())
      journal_.emplace(std::move(journal).value());
    else
      start_error_ = journal.error();
  }

  // Backs a file up and records the backup in the journal before the file
  // may be overwritten, so that a run killed at any moment can still be
  // reverted. A backup that the manifest does not cover counts as no backup.
  BackupOutcome back_up_and_record(const std::string& path) {
    if (!workspace_) return {};
    BackupOutcome backup = back_up_source(*workspace_, path);
    if (!backup.name || backup.error) return backup;
    backup.error = record(path, *backup.name);
    return backup;
  }

  // Enters a file the run is about to create, so that a revert removes it.
  std::optional<KelvoError> record_created(const std::string& path) {
    if (!workspace_) return std::nullopt;
    return record(path, std::string(kCreatedByRun));
  }

  // The same shard still running elsewhere: the whole run is refused, as
  // when another run holds the workspace.
  std::optional<KelvoError> refusal() const {
    if (start_error_ && start_error_->message() == kWorkspaceBusy) return start_error_;
    return std::nullopt;
  }

  void compact() {
    std::lock_guard lock(mutex_);
    if (journal_) (void)journal_->compact();
  }

 private:
  std::optional<KelvoError> record(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!journal_) return KelvoError::io("the manifest could not be written: " + start_error_->message());
    if (auto recorded = journal_->record(path, name); !recorded.ok())
      return KelvoError::io("the manifest could not be written: " + recorded.error().message());
    return std::nullopt;
  }

  const std::optional<std::string>& workspace_;
  std::optional<ManifestJournal> journal_;
  std::optional<KelvoError> start_error_;
  std::mutex mutex_;
};

// Loads, processes and writes one file. Without a safe backup the file is
// still loaded (so load failures read as usual) but never overwritten.
Status process_one(const PlannedFile& file, const ChainSettings& settings, RunManifest& manifest) {
  std::optional<KelvoError> not_covered;
  if (file.output == file.source) {
    not_covered = manifest.back_up_and_record(file.source).error;
  } else if (entry_kind(file.output) == EntryKind::Missing) {
    not_covered = manifest.record_created(file.output);
  } else {
    not_covered = manifest.back_up_and_record(file.output).error;
  }
  KELVO_TRY(RgbaImage image, process_file(file.source, settings));
  if (not_covered)
    return KelvoError::processing("Could not back up the original, so the file was left unchanged: " +
                                  not_covered->message());
  return write_image(image, file.output);
}

// Hands out the files in list order and sends the events of a run in list
// order, whatever order its workers finish in.
class RunLedger {
 public:
  RunLedger(const std::vector<std::string>& paths, EventSink& events)
      : paths_(paths), total_(static_cast<uint32_t>(paths.size())), events_(events) {}

  // The next file to process, or nothing once the list is done or the run
  // is cancelled (the flag is read once before each file).
  std::optional<uint32_t> take(const std::atomic<bool>& cancel) {
    std::lock_guard lock(mutex_);
    if (cancel.load() || next_ >= total_) return std::nullopt;
    const uint32_t i = next_++;
    if (i == reported_) send_processing_locked();
    return i;
  }

  void finish(uint32_t i, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    outcomes_.emplace(i, std::move(error));
    for (auto it = outcomes_.begin(); it != outcomes_.end() && it->first == reported_;
         it = outcomes_.erase(it)) {
      if (!processing_sent_) send_processing_locked();
      if (it->second) {
        send_progress(events_, reported_, total_, paths_[reported_], "error", std::move(it->second));
        ++failed_;
      } else {
        send_progress(events_, reported_, total_, paths_[reported_], "done");
        ++processed_;
      }
      ++reported_;
      processing_sent_ = false;
      if (reported_ < next_) send_processing_locked();
    }
  }

  // After every worker has returned: the files not taken were cancelled.
  bool cancelled() const { return next_ < total_; }
  uint32_t first_not_taken() const { return next_; }
  uint32_t processed() const { return processed_; }
  uint32_t failed() const { return failed_; }

 private:
  void send_processing_locked() {
    send_progress(events_, reported_, total_, paths_[reported_], "processing");
    processing_sent_ = true;
  }

  const std::vector<std::string>& paths_;
  const uint32_t total_;
  EventSink& events_;
  std::mutex mutex_;
  uint32_t next_ = 0;      // files taken: always a prefix of the list
  uint32_t reported_ = 0;  // files whose outcome has been sent
  bool processing_sent_ = false;
  std::map<uint32_t, std::optional<std::string>> outcomes_;  // finished, not yet reported
  uint32_t processed_ = 0, failed_ = 0;
};

}  // namespace

Status run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events) {
  return run_batch_parallel(request, 1, cancel, events);
}

Status run_batch_parallel(const BatchRequest& request, unsigned jobs, std::atomic<bool>& cancel,
                          EventSink& events) {
  ChainSettings settings = request.settings;
  settings.downscale =
      request.downscale ? std::optional(PreviewDownscaleSettings{true, true, {}, {}}) : std::nullopt;
  std::optional<WorkspaceLock> lock;
  std::optional<fs::path> root;
  if (request.workspace) {
    // A partner shard starting beside this one may hold the folder for the
    // moment it takes to open it as a workspace: a shard waits that out.
    KELVO_TRY(WorkspaceLock held,
              request.shard ? WorkspaceLock::acquire_within(*request.workspace, WorkspaceLock::Use::Shard,
                                                            std::chrono::seconds(5))
                            : WorkspaceLock::acquire(*request.workspace, WorkspaceLock::Use::Exclusive));
    lock.emplace(std::move(held));
    std::error_code ec;
    root = fs::canonical(*request.workspace, ec);
    if (ec) return KelvoError::io(*request.workspace + ": " + ec.message());
  }
  // The plan is dropped before the manifest is compacted, so that the two
  // never hold every path at once.
  auto plan = std::make_unique<const RunPlan>(request.paths, root);
  RunManifest manifest(request.workspace, request.shard ? request.shard->name() : std::string());
  if (auto refused = manifest.refusal()) return *refused;
  RunLedger ledger(request.paths, events);

  auto work = [&] {
    const FileWorker worker;
    while (auto i = ledger.take(cancel)) {
      const PlannedFile file = (*plan)[*i];
      if (file.refusal || file.repeat) {
        ledger.finish(*i, file.refusal ? std::optional(*file.refusal) : std::nullopt);
        continue;
      }
      auto done = process_one(file, settings, manifest);
      ledger.finish(*i, done.ok() ? std::nullopt : std::optional(done.error().display()));
    }
  };
  const size_t workers = std::clamp<size_t>(jobs, 1, std::max<size_t>(request.paths.size(), 1));
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();

  plan.reset();
  manifest.compact();
  const uint32_t total = static_cast<uint32_t>(request.paths.size());
  if (ledger.cancelled()) {
    const uint32_t i = ledger.first_not_taken();
    send_progress(events, i, total, request.paths[i], "cancelled");
  }
  send_complete(events, ledger.processed(), ledger.failed(), ledger.cancelled());
  return ok_status();
}

}  // namespace kelvo
