/*
 * Converts a colour list to Lab in chunks of 1024 so that a second thread can work ahead of the
 * reader. Both threads draw chunk numbers from one shared counter, so no chunk is filled twice. A
 * flag per chunk publishes the finished values: it is stored with release order after the writes
 * and loaded with acquire order before the reads.
 */
#include <algorithm>

#include "image/helper_thread.h"
#include "processor/lab_list_internal.h"

namespace kelvo {

namespace {

// Below this many colours the conversions cost less than starting a thread.
constexpr size_t kWorthAThread = 16384;

}  // namespace

// The list is held by reference, so it must outlive this object unchanged. Chunk counts round up:
// 1025 colours give 2 chunks, an empty list none.
ListLabs::ListLabs(const ColourList& list)
    : list_(list),
      labs_(new Lab[list.size()]),
      done_(new std::atomic<bool>[(list.size() + kChunk - 1) / kChunk]),
      chunks_((list.size() + kChunk - 1) / kChunk) {
  for (size_t c = 0; c < chunks_; ++c) done_[c].store(false, std::memory_order_relaxed);
}

void ListLabs::wait_for(size_t chunk) {
  while (!done_[chunk].load(std::memory_order_acquire)) {
    // Claims can run past chunks_; by then each chunk has an owner, so the wanted one is done or
    // being filled.
    const size_t claimed = next_.fetch_add(1, std::memory_order_relaxed);
    if (claimed < chunks_)
      fill(claimed);
    else
      done_[chunk].wait(false, std::memory_order_acquire);  // the other thread is filling it
  }
}

void ListLabs::fill_unclaimed() {
  for (size_t claimed; (claimed = next_.fetch_add(1, std::memory_order_relaxed)) < chunks_;) fill(claimed);
}

void ListLabs::fill(size_t chunk) {
  const size_t end = std::min(list_.size(), (chunk + 1) * kChunk);
  for (size_t i = chunk * kChunk; i < end; ++i) {
    const uint32_t c = list_[i].first;
    labs_[i] =
        rgb_to_lab(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
  }
  done_[chunk].store(true, std::memory_order_release);
  done_[chunk].notify_all();
}

void with_labs_ahead(const ColourList& list, const std::function<void(ListLabs& labs)>& read) {
  ListLabs labs(list);
  if (list.size() < kWorthAThread) {
    read(labs);
    return;
  }
  // Whichever thread arrives first reads; the other fills ahead of it.
  std::atomic<bool> reader_taken{false};
  run_with_helper([&] {
    if (!reader_taken.exchange(true))
      read(labs);
    else
      labs.fill_unclaimed();
  });
}

}  // namespace kelvo
