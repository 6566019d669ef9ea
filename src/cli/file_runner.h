// Runs one piece of work per input file on several workers. Workers take the
// files in order; what each file prints, and its failure line, come out in
// the order of the inputs, whatever order the workers finish in.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace kelvo::cli {

struct FileOutcome {
  std::optional<std::string> error;  // the reason the file failed
  std::string stdout_text;           // printed as it is, in input order
};

struct RunSummary {
  size_t done = 0;
  size_t failed = 0;
  bool cancelled = false;  // some inputs were not started
};

// Once `cancel` is set no new file starts; the files in progress finish.
RunSummary for_each_file(const std::vector<std::string>& inputs, unsigned jobs, Progress& progress,
                         const std::atomic<bool>& cancel, const std::function<FileOutcome(size_t)>& work);

// 130 when cancelled, 1 when a file failed, else 0.
int exit_status(const RunSummary& summary);

}  // namespace kelvo::cli
