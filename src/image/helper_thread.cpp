#include "image/helper_thread.h"

#include <exception>
#include <system_error>
#include <thread>

namespace kelvo {

void run_with_helper(const std::function<void()>& work) {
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
  try {
    work();
  } catch (...) {
    own_failure = std::current_exception();
  }
  if (helper.joinable()) helper.join();
  if (own_failure) std::rethrow_exception(own_failure);
  if (helper_failure) std::rethrow_exception(helper_failure);
}

}  // namespace kelvo
