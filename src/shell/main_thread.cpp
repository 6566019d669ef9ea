#include "shell/main_thread.h"

#include <glib.h>

namespace kelvo {

void MainThreadQueue::post(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // Default priority: at idle priority replies would wait behind redraws.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
}

void MainThreadQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  tasks_.clear();
}

int MainThreadQueue::drain(void* self) {
  auto* queue = static_cast<MainThreadQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
  }
  for (auto& task : batch) task();
  // Tasks posted meanwhile run in the next round, after the loop has had a
  // chance to handle input and drawing.
  std::lock_guard lock(queue->mutex_);
  if (!queue->tasks_.empty() && !queue->closed_) return G_SOURCE_CONTINUE;
  queue->scheduled_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace kelvo
