// Runs command calls: looks the name up, decodes the arguments on the calling
// thread, then runs the body by its kind and hands the reply to the caller's
// responder (possibly on another thread). Blocking bodies each get a worker
// thread of their own: no queue, no de-duplication, no cancellation.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/command_table.h"

namespace kelvo {

using Responder = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppState& state, EventSink& events);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // `duplicates` are the duplicate keys found inside `args`.
  void dispatch(const std::string& name, const Json& args, std::vector<DuplicateKey> duplicates,
                Responder respond);

  // Waits until every call dispatched so far has been answered.
  void wait_idle();

 private:
  void run_async(std::function<void()> task);
  void async_loop();
  void begin_call();
  void end_call();

  const CommandTable& table_;
  CommandContext context_;

  std::mutex mutex_;
  std::condition_variable idle_;
  size_t in_flight_ = 0;

  std::condition_variable async_ready_;
  std::deque<std::function<void()>> async_queue_;
  bool stopping_ = false;
  std::thread async_thread_;
};

// Runs a job, turning an abnormal end into "Processing error: Task join error: ...".
Reply run_guarded(const Job& job);

}  // namespace kelvo
