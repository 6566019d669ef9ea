// Every frame of an animated GIF through giflib's record reader, composed as
// viewers show them: each frame drawn over the canvas at its offset with its
// transparent index left through, after the previous frame's disposal
// (leave, clear its rectangle to transparent, or restore what was under it).
// The loop count comes from the NETSCAPE2.0 block; durations from each
// graphic control block (hundredths of a second).
#include <algorithm>
#include <cstring>
#include <optional>

#include "codec/animation.h"
#include "codec/decoders.h"
#include "codec/gif_reader_internal.h"

namespace kelvo {

namespace {

struct Rect {
  int64_t left = 0, top = 0, width = 0, height = 0;
};

void clear_rect(RgbaImage& canvas, const Rect& r) {
  const int64_t x0 = std::max<int64_t>(r.left, 0), y0 = std::max<int64_t>(r.top, 0);
  const int64_t x1 = std::min<int64_t>(r.left + r.width, canvas.width);
  const int64_t y1 = std::min<int64_t>(r.top + r.height, canvas.height);
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x)
      std::memset(canvas.pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), 0, 4);
}

// Draws the next image record over the canvas; `drawn` is where it lies.
Status draw_frame(GifFileType* gif, RgbaImage& canvas, int transparent, Rect& drawn) {
  KELVO_CHECK(gif_reader::read_image_desc(gif));
  drawn = Rect{gif->Image.Left, gif->Image.Top, gif->Image.Width, gif->Image.Height};
  return gif_reader::draw_image(gif, canvas, transparent);
}

}  // namespace

Result<Animation> decode_gif_animation(const uint8_t* data, size_t size) {
  gif_reader::MemoryInput input{data, size};
  KELVO_TRY(const gif_reader::Handle gif, gif_reader::open_memory(input));
  const uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
  const uint64_t canvas_bytes = uint64_t{width} * height * 4;

  Animation animation;
  animation.width = width;
  animation.height = height;
  std::optional<uint32_t> loop_count;
  RgbaImage canvas;
  gif_reader::FrameControl control, previous_control;
  Rect previous_rect;
  std::optional<RgbaImage> before_previous;  // the canvas under a restore-previous frame
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_reader::error_for(gif->Error);
    if (record == EXTENSION_RECORD_TYPE) {
      KELVO_CHECK(gif_reader::read_extension(gif.get(), control, &loop_count));
      continue;
    }
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record != IMAGE_DESC_RECORD_TYPE) return KelvoError::image("invalid GIF data");

    // The canvas, the saved frames, one restore copy and the file bytes.
    const uint64_t held = (animation.frames.size() + 3) * canvas_bytes + size;
    if (auto limit = check_decode_budget(width, height, held)) return KelvoError::image(*limit);
    if (animation.frames.empty()) {
      canvas = RgbaImage::blank(width, height);
    } else if (previous_control.disposal == 2) {
      clear_rect(canvas, previous_rect);
    } else if (previous_control.disposal == 3 && before_previous) {
      canvas = std::move(*before_previous);
    }
    before_previous.reset();
    if (control.disposal == 3) before_previous = canvas;
    KELVO_CHECK(draw_frame(gif.get(), canvas, control.transparent, previous_rect));
    animation.frames.push_back(AnimationFrame{canvas, control.delay_cs * 10});
    previous_control = control;
    control = gif_reader::FrameControl{};
  }
  if (animation.frames.empty()) return KelvoError::image("The GIF file holds no image");
  animation.loop_count = loop_count.value_or(1);
  return animation;
}

}  // namespace kelvo
