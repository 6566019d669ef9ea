/*
 * Spreads the inputs over a pool of threads that claim indexes from one atomic counter. Finished
 * outcomes wait in a map until all earlier files are reported, so output follows input order. The
 * options that subcommands share and the exit status are handled here too.
 */
#include "cli/file_runner.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "cli/common.h"
#include "image/helper_thread.h"

namespace kelvo::cli {

RunSummary for_each_file(const std::vector<std::string>& inputs, unsigned jobs, Progress& progress,
                         const std::atomic<bool>& cancel, const std::function<FileOutcome(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::map<size_t, FileOutcome> waiting;  // finished, but an earlier file is still running
  size_t next_to_report = 0;
  RunSummary summary;

  // The caller must hold the mutex, which guards the map, the counts and stdout. If file 2 ends
  // first it waits; file 0 is then printed alone, and the end of file 1 releases 1 and 2.
  auto report_ready_locked = [&] {
    for (auto it = waiting.begin(); it != waiting.end() && it->first == next_to_report;
         it = waiting.erase(it), ++next_to_report) {
      const FileOutcome& outcome = it->second;
      if (!outcome.stdout_text.empty()) {
        std::fwrite(outcome.stdout_text.data(), 1, outcome.stdout_text.size(), stdout);
        std::fflush(stdout);
      }
      progress.finished(inputs[it->first], outcome.error ? &*outcome.error : nullptr);
      ++(outcome.error ? summary.failed : summary.done);
    }
  };

  auto worker = [&] {
    const FileWorker busy;
    // Cancel is read before an index is claimed, so a claimed file is always worked on and no gap
    // holds back later results.
    while (!cancel.load()) {
      const size_t i = next.fetch_add(1);
      if (i >= inputs.size()) return;
      progress.started(inputs[i]);
      FileOutcome outcome = work(i);
      std::lock_guard lock(mutex);
      waiting.emplace(i, std::move(outcome));
      report_ready_locked();
    }
  };

  // No more workers than files: 8 jobs for 3 inputs give 3. The inner max keeps the clamp's bounds
  // valid for an empty list.
  const unsigned workers =
      static_cast<unsigned>(std::clamp<size_t>(jobs, 1, std::max<size_t>(inputs.size(), 1)));
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread is a worker too.
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  // A cancel that arrives after the last file was claimed does not count, since every file was
  // still done.
  summary.cancelled = summary.done + summary.failed < inputs.size();
  return summary;
}

void add_run_options(CLI::App& command, unsigned& jobs, bool* quiet) {
  command.add_option("-j,--jobs", jobs, "Files processed at once (default: every core)")
      ->check(CLI::Range(1u, std::numeric_limits<unsigned>::max()));
  if (quiet) command.add_flag("-q,--quiet", *quiet, "No progress, only failures");
}

void add_output_options(CLI::App& command, OutputChoice& out) {
  command.add_option("-o,--output", out.output, "Output file (one input only)");
  command.add_option("--out-dir", out.out_dir, "Folder for the outputs, named as their inputs");
  command.add_flag("-f,--force", out.force, "Replace outputs that exist");
}

int exit_status(const RunSummary& summary) {
  if (summary.cancelled) return kExitInterrupted;
  return summary.failed ? kExitFileFailed : kExitOk;
}

}  // namespace kelvo::cli
