// Hands work from any thread to the GTK main thread, in the order it was
// posted. Replies and events share this one queue, so a bulk run's last
// progress event always reaches the page before the run's reply.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kelvo {

class MainThreadQueue {
 public:
  // Thread-safe. Tasks posted after `close` are dropped.
  void post(std::function<void()> task);
  // Stops delivery; called when the event loop has ended.
  void close();

 private:
  static int drain(void* self);  // a GSourceFunc

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace kelvo
