// The L*a*b* values of a list of colours, worked out ahead on a helper thread
// while the caller reads them in list order (the colour merge's first fit).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "processor/processor.h"

namespace kelvo {

// (colour as 0xRRGGBB, count) pairs, in the merge's order.
using ColourList = std::vector<std::pair<uint32_t, uint32_t>>;

// The Lab of each listed colour, filled in chunks by whichever thread claims
// a chunk first. Chunks are claimed in list order, so a reader that finds its
// chunk unclaimed fills it (and any before it) itself and never waits on a
// thread that has not started.
class ListLabs {
 public:
  explicit ListLabs(const ColourList& list);

  // The Lab of list entry i: filled here if no thread has claimed its chunk
  // yet, waited for if the other thread is filling it.
  const Lab& at(size_t i) {
    const size_t chunk = i / kChunk;
    if (!done_[chunk].load(std::memory_order_acquire)) wait_for(chunk);
    return labs_[i];
  }

  // Fills every chunk not yet claimed: the helper thread's part.
  void fill_unclaimed();

 private:
  static constexpr size_t kChunk = 1024;

  void wait_for(size_t chunk);
  void fill(size_t chunk);

  const ColourList& list_;
  std::unique_ptr<Lab[]> labs_;  // each written once, by the chunk's filler
  std::unique_ptr<std::atomic<bool>[]> done_;
  size_t chunks_;
  std::atomic<size_t> next_{0};
};

// Runs `read` on one thread with `labs` filled ahead of it on another, when
// the list is long enough to repay starting a thread; otherwise `read` fills
// them itself as it goes. The Labs are those of rgb_to_lab either way.
void with_labs_ahead(const ColourList& list, const std::function<void(ListLabs& labs)>& read);

}  // namespace kelvo
