/*
 * A process-wide count of live FileWorker objects decides whether run_with_helper works alone or
 * shares with a thread it joins before returning.
 */
#include "image/helper_thread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace kelvo {

namespace {

std::atomic<unsigned> file_workers{0};

bool every_core_has_a_worker() {
  // An unknown core count comes back as 0 and is raised to 1, so with no workers 0 >= 1 is false.
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return file_workers.load(std::memory_order_relaxed) >= cores;
}

}  // namespace

FileWorker::FileWorker() { file_workers.fetch_add(1, std::memory_order_relaxed); }
FileWorker::~FileWorker() { file_workers.fetch_sub(1, std::memory_order_relaxed); }

void run_with_helper(const std::function<void()>& work) {
  if (every_core_has_a_worker()) {
    work();
    return;
  }
  std::exception_ptr helper_failure;
  std::thread helper;
  try {
    helper = std::thread([&] {
      try {
        work();
      } catch (...) {
        helper_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the loop simply runs here alone.
  }
  std::exception_ptr own_failure;
  // Held until after the join: unwinding past a joinable std::thread would terminate the process.
  try {
    work();
  } catch (...) {
    own_failure = std::current_exception();
  }
  if (helper.joinable()) helper.join();
  // If both sides threw, the helper's exception is dropped.
  if (own_failure) std::rethrow_exception(own_failure);
  if (helper_failure) std::rethrow_exception(helper_failure);
}

}  // namespace kelvo
