#include "image/helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace kelvo
