// The colour merge's count of an image's colours and its repaint, each shared
// between two threads on a large image.
#include <algorithm>
#include <atomic>
#include <bit>
#include <optional>

#include "image/helper_thread.h"
#include "processor/color_table_internal.h"

namespace kelvo {

namespace {

// Pixels are shared between two threads in blocks of this many, and an image
// of fewer than kWorthAThread is not worth starting a thread for.
constexpr size_t kBlock = size_t{1} << 15;
constexpr size_t kWorthAThread = 4 * kBlock;

uint32_t pack(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

}  // namespace

ColorTable count_opaque_colours(const RgbaImage& image) {
  // Sized for a noisy image up front: growing by doubling rehashes everything.
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  const size_t expected = std::min<size_t>(pixels / 4, size_t{1} << 18);
  ColorTable table(expected);
  if (pixels < kWorthAThread) {
    count_opaque_colors(image, table);
    return table;
  }
  // Two threads take blocks of pixels, each counting into a table of its
  // own; the second table is added into the first at the end. Alone, the
  // calling thread counts everything into the first and nothing is added.
  std::optional<ColorTable> second;
  std::atomic<size_t> next{0};
  std::atomic<int> workers{0};
  run_with_helper([&] {
    ColorTable& mine = workers.fetch_add(1) == 0 ? table : second.emplace(expected);
    for (size_t start; (start = next.fetch_add(kBlock)) < pixels;)
      count_opaque_span(image.data() + start * 4, std::min(kBlock, pixels - start), mine);
  });
  if (second)
    second->for_each_in(0, second->slot_count(), [&](uint32_t rgb, uint32_t n) { table.add(rgb, n); });
  return table;
}

namespace {

void repaint_span(uint8_t* p, size_t n, const ColorTable& table) {
  uint32_t last_in = 0xffffffffu, last_out = 0;
  for (size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] == 0) continue;
    const uint32_t rgb = pack(p);
    if (rgb != last_in) {
      last_in = rgb;
      last_out = table.get(rgb);
    }
    p[0] = static_cast<uint8_t>(last_out >> 16);
    p[1] = static_cast<uint8_t>(last_out >> 8);
    p[2] = static_cast<uint8_t>(last_out);
  }
}

}  // namespace

void repaint_opaque(RgbaImage& image, const ColorTable& table) {
  const size_t n = static_cast<size_t>(image.width) * image.height;
  // Each pixel is read and written on its own, so two cores share a large
  // image by blocks; a small one is not worth a thread.
  if (n < kWorthAThread) {
    repaint_span(image.data(), n, table);
    return;
  }
  std::atomic<size_t> next{0};
  run_with_helper([&] {
    for (size_t start; (start = next.fetch_add(kBlock)) < n;)
      repaint_span(image.data() + start * 4, std::min(kBlock, n - start), table);
  });
}

}  // namespace kelvo
