// One writer per workspace: a lock on <workspace>/.kelvo/lock held by bulk
// runs, reverts and in-place saves, so that two of them never interleave
// their writes of the same files, backups, manifest or state file.
//
// Between processes the lock is an advisory flock(2): the kernel drops it
// when its process ends, however it ends, so a killed run never leaves a
// stale lock behind. The shards of one run split over several processes or
// machines (each with its own manifest) share the lock with each other and
// exclude everything else. Within one process the same rules hold between tasks:
// a bulk run or a revert excludes everything else, while saves may share
// the lock with each other (their state updates take turns through
// `StateUpdates`).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "error/error.h"

namespace kelvo {

// The refusal every front end shows when the lock is taken.
inline constexpr const char* kWorkspaceBusy = "Another Kelvo process is working in this folder";

class WorkspaceLock {
 public:
  enum class Use {
    Exclusive,  // bulk runs and reverts
    Shard,      // a bulk run's shard: shared with other processes' shards, exclusive within this one
    Save,       // in-place saves and state updates: shared with other saves of this process
  };

  // Takes the lock without waiting: a Processing error with kWorkspaceBusy
  // when it is taken, an Io error when the metadata folder is unusable (see
  // check_metadata_folders). Creates .kelvo when it is missing.
  static Result<WorkspaceLock> acquire(const std::string& workspace, Use use);

  // As acquire, but a lock that is taken is tried again until `patience` has
  // passed: for holders known to keep it only for a moment.
  static Result<WorkspaceLock> acquire_within(const std::string& workspace, Use use,
                                              std::chrono::milliseconds patience);

  WorkspaceLock(WorkspaceLock&&) noexcept;
  WorkspaceLock& operator=(WorkspaceLock&&) noexcept;
  ~WorkspaceLock();

  // Read-modify-write cycles of state.json run one at a time while this is
  // held; call only from a holder of the lock.
  std::unique_lock<std::mutex> state_updates();

  struct Entry;

 private:
  explicit WorkspaceLock(std::shared_ptr<Entry> entry, Use use);
  void release();

  std::shared_ptr<Entry> entry_;
  Use use_ = Use::Save;
};

}  // namespace kelvo
