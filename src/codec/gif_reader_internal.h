// What the still GIF decoder (gif_codec.cpp) and the animation reader
// (gif_animation_reader.cpp) share: giflib reading from memory, its error
// texts, the extension records before an image, and drawing one image record
// onto a canvas, so that a still GIF and the first frame of the same file as
// an animation come out alike.
#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo::gif_reader {

struct Closer {
  void operator()(GifFileType* gif) const;
};
using Handle = std::unique_ptr<GifFileType, Closer>;

// The bytes giflib reads from; they must outlive the handle.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

// Opens the GIF in `input` and checks its logical screen has pixels.
Result<Handle> open_memory(MemoryInput& input);

// giflib's error code as a message; a stream that ends early says so.
KelvoError error_for(int code);

// The order rows arrive in: top to bottom, or the four passes of an interlaced image.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced);

// What the graphic control block before an image says about it.
struct FrameControl {
  int transparent = -1;  // the index left see-through, or -1
  int disposal = 0;      // 0/1 leave, 2 clear to transparent, 3 restore previous
  uint32_t delay_cs = 0;
};

// Reads one extension record: a graphic control block into `control` (one
// too short to hold its fields leaves it as it was), and the loop count of a
// NETSCAPE2.0 / ANIMEXTS1.0 block into `loop_count` when one is asked for.
Status read_extension(GifFileType* gif, FrameControl& control, std::optional<uint32_t>* loop_count = nullptr);

// Reads the next image descriptor and checks it has pixels and a colour table.
Status read_image_desc(GifFileType* gif);

// Draws the image whose descriptor was just read over `canvas` at its offset:
// pixels of the transparent index (-1: none) leave the canvas as it was, an
// index past the colour table is opaque black, and what lies off the canvas
// is dropped.
Status draw_image(GifFileType* gif, RgbaImage& canvas, int transparent);

}  // namespace kelvo::gif_reader
