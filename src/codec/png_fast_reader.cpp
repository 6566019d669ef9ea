// Fast PNG decoding: the chunk walk plans the decode, the joined IDAT stream
// is inflated by libdeflate in one call into the tail of the image buffer
// itself, and rows are unfiltered into two small scratch rows and expanded to
// RGBA in front of the compressed rows still waiting, while the image data's
// CRCs are checked on a second core. Any step that finds
// something irregular declines, and the file's bytes are put back for libpng.
#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

#include "codec/png_fast.h"
#include "codec/png_reader_internal.h"

namespace kelvo {

namespace {

using namespace png_format;

struct Layout {
  size_t row_bytes;    // bytes of one unfiltered row
  size_t raw_size;     // height × (1 + row_bytes): the inflated stream
  size_t image_size;   // width × height × 4
  size_t buffer_size;  // the image buffer, large enough to hold the stream at its tail
};

Layout layout_for(const PngHeader& h) {
  Layout l;
  l.row_bytes = static_cast<size_t>(png_row_bytes(h));
  l.raw_size = static_cast<size_t>(h.height) * (l.row_bytes + 1);
  l.image_size = static_cast<size_t>(h.width) * h.height * 4;
  l.buffer_size = std::max(l.image_size, l.raw_size) + kSlack;
  return l;
}

// Every output row ends no later than the next compressed row starts (the
// stream is at the buffer's tail and output rows are never shorter than input
// rows plus their filter byte, except for RGBA, where the buffer is one byte
// per row longer), so rows expand in place front to back.
bool unfilter_and_expand(const Plan& plan, const Layout& l, uint8_t* buffer) {
  const uint8_t* raw = buffer + l.buffer_size - kSlack - l.raw_size;
  for (uint32_t y = 0; y < plan.header.height; ++y)
    if (raw[y * (l.row_bytes + 1)] > kFilterPaeth) return false;
  const size_t stride = l.row_bytes + kSlack;
  std::unique_ptr<uint8_t[]> rows(new uint8_t[2 * stride]());
  uint8_t* prev = rows.get();
  uint8_t* cur = prev + stride;
  const size_t bpp = png_filter_bpp(plan.header);
  for (uint32_t y = 0; y < plan.header.height; ++y) {
    const uint8_t* in = raw + y * (l.row_bytes + 1);
    uint8_t* out = buffer + static_cast<size_t>(y) * plan.header.width * 4;
    if (plan.header.color_type == kRgba) {
      // Already RGBA: unfilter straight into place, the row above as reference.
      unfilter_row(in[0], in + 1, prev, out, l.row_bytes, bpp);
      prev = out;
      continue;
    }
    unfilter_row(in[0], in + 1, prev, cur, l.row_bytes, bpp);
    expand_row(plan, cur, out);
    std::swap(prev, cur);
  }
  return true;
}

// Streams from this size on have their CRCs checked on a helper thread while
// they are inflated: the check is a few percent of a large decode, and a
// thread costs more than the whole check of a small file.
constexpr size_t kCrcThreadBytes = size_t{256} << 10;

std::future<bool> check_crcs_meanwhile(const JoinedStream& stream, const std::vector<Span>& pieces) {
  auto check = [&stream, &pieces] { return idat_crcs_match(stream, pieces); };
  if (stream.size() >= kCrcThreadBytes) {
    try {
      return std::async(std::launch::async, check);
    } catch (const std::system_error&) {
      // No thread to spare: checked here after the inflate.
    }
  }
  return std::async(std::launch::deferred, check);
}

}  // namespace

uint64_t png_fast_reader_bytes(const PngHeader& header) {
  const uint64_t row_bytes = png_row_bytes(header);
  const uint64_t raw = uint64_t{header.height} * (row_bytes + 1);
  const uint64_t image = uint64_t{header.width} * header.height * 4;
  return std::max(raw, image) + kSlack + 2 * (row_bytes + kSlack) + sizeof(Plan);
}

std::optional<RgbaImage> decode_png_fast(uint8_t* data, size_t size) {
  Plan plan;
  if (!plan_decode(data, size, plan)) return std::nullopt;
  const Layout l = layout_for(plan.header);
  JoinedStream stream(data, plan.idat);
  if (!window_covers(stream.data(), stream.size(), l.raw_size)) {
    stream.restore();
    return std::nullopt;
  }
  std::future<bool> crcs_match = check_crcs_meanwhile(stream, plan.idat);
  PixelBuffer buffer = PixelBuffer::uninitialized(l.buffer_size);
  uint8_t* raw = buffer.data() + l.buffer_size - kSlack - l.raw_size;
  // The last row's vector reads run into the slack: keep it defined.
  std::memset(buffer.data() + l.buffer_size - kSlack, 0, kSlack);
  const bool decoded = inflate(stream, raw, l.raw_size) && unfilter_and_expand(plan, l, buffer.data());
  // Both only read the stream; it is put back only once the check is done.
  if (!crcs_match.get() || !decoded) {
    stream.restore();
    return std::nullopt;
  }
  return RgbaImage{plan.header.width, plan.header.height, std::move(buffer)};
}

}  // namespace kelvo
