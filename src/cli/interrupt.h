// Ctrl-C during a run over files acts as the window's Cancel: the files in
// progress finish and no new one starts. A second Ctrl-C ends the process at
// once (every write is atomic, so that leaves no half-written file).
#pragma once

#include <atomic>

namespace kelvo::cli {

// While alive, SIGINT and SIGTERM store true into `cancel`.
class InterruptToCancel {
 public:
  explicit InterruptToCancel(std::atomic<bool>& cancel);
  ~InterruptToCancel();
  InterruptToCancel(const InterruptToCancel&) = delete;
  InterruptToCancel& operator=(const InterruptToCancel&) = delete;
  // Whether a signal arrived.
  bool interrupted() const;
};

}  // namespace kelvo::cli
