#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/batch.h"
#include "app/batch_manifest.h"
#include "codec/image_io.h"
#include "fileio/fileio.h"
#include "workspace/workspace.h"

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

// The manifest of a run, shared by its workers.
class RunManifest {
 public:
  explicit RunManifest(const std::optional<std::string>& workspace) : workspace_(workspace) {
    // The previous run's manifest is replaced at once: from here on the manifest
    // on disk names the backup of every file this run has overwritten.
    if (workspace_) (void)save_batch_manifest(*workspace_, manifest_);
  }

  // Backs a file up and records the backup in the manifest on disk before the
  // file may be overwritten, so that a run killed at any moment can still be
  // reverted. A backup that the manifest does not cover counts as no backup.
  BackupOutcome back_up_and_record(const std::string& path) {
    if (!workspace_) return {};
    BackupOutcome backup = back_up_source(*workspace_, path);
    if (!backup.name) return backup;
    std::lock_guard lock(mutex_);
    auto [entry, added] = manifest_.try_emplace(path, *backup.name);
    if (!added && entry->second == *backup.name) return backup;
    entry->second = *backup.name;
    if (auto saved = save_batch_manifest(*workspace_, manifest_); !saved.ok() && !backup.error)
      backup.error = KelvoError::io("the manifest could not be written: " + saved.error().message());
    return backup;
  }

  void save() {
    std::lock_guard lock(mutex_);
    if (workspace_) (void)save_batch_manifest(*workspace_, manifest_);
  }

 private:
  const std::optional<std::string>& workspace_;
  BatchManifest manifest_;
  std::mutex mutex_;
};

// Hands out the files in list order and sends the events of a run in list
// order, whatever order its workers finish in.
class RunLedger {
 public:
  RunLedger(const std::vector<std::string>& paths, EventSink& events)
      : paths_(paths), total_(static_cast<uint32_t>(paths.size())), events_(events), finished_(paths.size()) {
    // A path listed twice: its later entry waits for the earlier one.
    std::unordered_map<std::string_view, uint32_t> last_seen;
    for (uint32_t i = 0; i < total_; ++i) {
      auto [it, fresh] = last_seen.try_emplace(paths_[i], i);
      if (!fresh) {
        earlier_same_path_.emplace(i, it->second);
        it->second = i;
      }
    }
  }

  // The next file to process, or nothing once the list is done or the run
  // is cancelled (the flag is read once before each file).
  std::optional<uint32_t> take(const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    if (cancel.load() || next_ >= total_) return std::nullopt;
    const uint32_t i = next_++;
    if (i == reported_) send_processing_locked();
    if (auto earlier = earlier_same_path_.find(i); earlier != earlier_same_path_.end())
      changed_.wait(lock, [&] { return finished_[earlier->second]; });
    return i;
  }

  void finish(uint32_t i, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    finished_[i] = true;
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
    changed_.notify_all();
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
  std::unordered_map<uint32_t, uint32_t> earlier_same_path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t next_ = 0;      // files taken: always a prefix of the list
  uint32_t reported_ = 0;  // files whose outcome has been sent
  bool processing_sent_ = false;
  std::vector<bool> finished_;
  std::map<uint32_t, std::optional<std::string>> outcomes_;  // finished, not yet reported
  uint32_t processed_ = 0, failed_ = 0;
};

}  // namespace

void run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events) {
  run_batch_parallel(request, 1, cancel, events);
}

void run_batch_parallel(const BatchRequest& request, unsigned jobs, std::atomic<bool>& cancel,
                        EventSink& events) {
  ChainSettings settings = request.settings;
  settings.downscale =
      request.downscale ? std::optional(PreviewDownscaleSettings{true, true, {}, {}}) : std::nullopt;
  RunManifest manifest(request.workspace);
  RunLedger ledger(request.paths, events);

  auto work = [&] {
    while (auto i = ledger.take(cancel)) {
      const std::string& path = request.paths[*i];
      const BackupOutcome backup = manifest.back_up_and_record(path);
      auto done = process_in_place(path, settings, backup);
      ledger.finish(*i, done.ok() ? std::nullopt : std::optional(done.error().display()));
    }
  };
  const size_t workers = std::clamp<size_t>(jobs, 1, std::max<size_t>(request.paths.size(), 1));
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) helpers.emplace_back(work);
  work();
  for (auto& helper : helpers) helper.join();

  const uint32_t total = static_cast<uint32_t>(request.paths.size());
  if (ledger.cancelled()) {
    const uint32_t i = ledger.first_not_taken();
    send_progress(events, i, total, request.paths[i], "cancelled");
    send_complete(events, ledger.processed(), ledger.failed(), true);
    manifest.save();
    return;
  }
  manifest.save();
  send_complete(events, ledger.processed(), ledger.failed(), false);
}

}  // namespace kelvo
