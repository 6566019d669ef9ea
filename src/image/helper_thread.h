// Sharing a loop between the calling thread and one helper thread.
#pragma once

#include <functional>

namespace kelvo {

// Runs `work` on the calling thread and on one helper thread at once (the two
// share their items through state captured by `work`). Returns when both have
// stopped; an exception thrown on either side is rethrown here, so it reaches
// the caller instead of ending the process. When no helper thread can be
// started, or while every core already runs a file worker (below), the
// calling thread does all the work.
void run_with_helper(const std::function<void()>& work);

// Marks the calling thread, while the object lives, as one of the workers
// that each take whole files of a run at once. While there are as many of
// them as cores, run_with_helper starts no thread: a helper would only take
// turns with the other workers, and cost its start.
class FileWorker {
 public:
  FileWorker();
  ~FileWorker();
  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;
};

}  // namespace kelvo
