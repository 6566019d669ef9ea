#include "image/helper_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

TEST(HelperThread, BothSidesShareTheItems) {
  std::atomic<int> next{0}, done{0};
  run_with_helper([&] {
    while (next++ < 1000) ++done;
  });
  EXPECT_EQ(done.load(), 1000);
}

TEST(HelperThread, AFailureOnEitherSideReachesTheCaller) {
  // Whichever thread takes the failing item, the error comes back here after
  // both have stopped, instead of ending the process.
  for (int failing = 0; failing < 4; ++failing) {
    std::atomic<int> next{0};
    EXPECT_THROW(run_with_helper([&] {
                   for (int i = next++; i < 4; i = next++)
                     if (i == failing) throw std::runtime_error("item failed");
                 }),
                 std::runtime_error);
  }
  const auto caller = std::this_thread::get_id();
  EXPECT_THROW(run_with_helper([&] {
                 if (std::this_thread::get_id() != caller) throw std::bad_alloc();
               }),
               std::bad_alloc);
}

// With a file worker on every core, a helper would only take turns with
// them: the loop runs on the calling thread alone, and still does every item.
TEST(HelperThread, NoHelperWhileEveryCoreRunsAFileWorker) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<FileWorker>> workers;
  for (unsigned i = 0; i < cores; ++i) workers.push_back(std::make_unique<FileWorker>());
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> next{0}, done{0}, elsewhere{0};
  run_with_helper([&] {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    while (next++ < 1000) ++done;
  });
  EXPECT_EQ(done.load(), 1000);
  EXPECT_EQ(elsewhere.load(), 0);

  workers.pop_back();  // a core free again: the helper runs beside the caller
  run_with_helper([&] {
    if (std::this_thread::get_id() != caller) ++elsewhere;
  });
  EXPECT_EQ(elsewhere.load(), 1);
}

}  // namespace
}  // namespace kelvo
