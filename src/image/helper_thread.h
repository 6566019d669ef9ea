// Sharing a loop between the calling thread and one helper thread.
#pragma once

#include <functional>

namespace kelvo {

// Runs `work` on the calling thread and on one helper thread at once (the two
// share their items through state captured by `work`). Returns when both have
// stopped; an exception thrown on either side is rethrown here, so it reaches
// the caller instead of ending the process. When no helper thread can be
// started, the calling thread does all the work.
void run_with_helper(const std::function<void()>& work);

}  // namespace kelvo
