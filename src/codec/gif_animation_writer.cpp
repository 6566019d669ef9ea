// Animated GIF through giflib: every frame a whole canvas with a colour table
// of its own that holds its exact colours (pixel art must not be dithered or
// reduced behind the user's back), index 0 transparent, cleared before the
// next frame so transparent pixels never show an earlier frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "codec/animation.h"

namespace kelvo {

namespace {

// giflib reaches this through UserData, so it must outlive the handle: encode_gif_animation
// declares it first, and it is destroyed last.
struct MemoryOutput {
  std::vector<uint8_t> bytes;
};

// Returning n reports the whole block as written; giflib takes a different count as a failed
// write.
int write_memory(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<MemoryOutput*>(gif->UserData);
  out->bytes.insert(out->bytes.end(), data, data + std::max(n, 0));
  return n;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

struct MapCloser {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapHandle = std::unique_ptr<ColorMapObject, MapCloser>;

KelvoError gif_error(int code) {
  const char* text = GifErrorString(code);
  return KelvoError::image(std::string("GIF encoding failed: ") + (text ? text : "unknown error"));
}

bool is_transparent(const uint8_t* p) { return p[3] < 128; }

// Packs red, green and blue from the high byte down: 0x12, 0x34, 0x56 gives 0x123456. Alpha is
// left out, so opaque pixels differing just in alpha share one entry.
uint32_t rgb_key(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

// A frame as indices into its own table; index 0 is transparent.
struct IndexedFrame {
  std::vector<GifPixelType> indices;
  std::vector<uint32_t> colours;  // RGB of indices 1..n, in ascending order
};

// The first pass collects the opaque colours, stopping at the 256th; the second looks pixels up
// once the ascending keys have their indices: with 0x0000ff and 0xff0000, blue gets 1 and red 2.
Result<IndexedFrame> index_frame(const RgbaImage& image, size_t number) {
  std::map<uint32_t, uint8_t> table;  // ordered, so the same frame always gives the same file
  const size_t count = size_t{image.width} * image.height;
  const uint8_t* px = image.data();
  for (size_t i = 0; i < count; ++i) {
    if (is_transparent(px + i * 4)) continue;
    table.emplace(rgb_key(px + i * 4), 0);
    if (table.size() > 255)
      return KelvoError::image(
          "frame " + std::to_string(number + 1) +
          " has more than 255 colours, more than a GIF frame can hold; limit the colours "
          "first or write WebP");
  }
  IndexedFrame frame;
  // 255 colours take indices 1 to 255; the increment after the last wraps to 0, which is not
  // handed out.
  uint8_t next = 1;
  for (auto& [rgb, index] : table) {
    index = next++;
    frame.colours.push_back(rgb);
  }
  frame.indices.resize(count);
  for (size_t i = 0; i < count; ++i)
    frame.indices[i] = is_transparent(px + i * 4) ? 0 : table[rgb_key(px + i * 4)];
  return frame;
}

// giflib wants a table size that is a power of two, so it doubles from 2 until the colours and
// index 0 fit: 4 colours need 5 entries and get 8, 255 get 256. A null handle means the table
// could not be made.
MapHandle colour_map(const std::vector<uint32_t>& colours) {
  int size = 2;
  while (size < static_cast<int>(colours.size()) + 1) size *= 2;
  MapHandle map(GifMakeMapObject(size, nullptr));
  if (!map) return map;
  std::memset(map->Colors, 0, sizeof(GifColorType) * static_cast<size_t>(size));
  // The shift by one matches the indices given out by index_frame; entry 0 and the unused tail
  // stay black.
  for (size_t i = 0; i < colours.size(); ++i) {
    map->Colors[i + 1] =
        GifColorType{static_cast<GifByteType>(colours[i] >> 16), static_cast<GifByteType>(colours[i] >> 8),
                     static_cast<GifByteType>(colours[i])};
  }
  return map;
}

Status put_loop_count(GifFileType* gif, uint32_t loop_count) {
  if (loop_count == 1) return ok_status();  // no block: played once
  // The count is stored in 16 bits, low byte first, so larger counts are capped at 65535; 300
  // becomes 0x2c, 0x01. Zero passes through as forever.
  const uint16_t repeat = static_cast<uint16_t>(std::min<uint32_t>(loop_count, 65535));
  const GifByteType id[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByteType sub[] = {1, static_cast<GifByteType>(repeat & 0xff),
                             static_cast<GifByteType>(repeat >> 8)};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof id, id) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof sub, sub) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return gif_error(gif->Error);
  return ok_status();
}

Status put_frame(GifFileType* gif, const Animation& animation, const IndexedFrame& frame,
                 uint32_t duration_ms) {
  // Hundredths of a second, rounded; disposal 2 clears the frame before the next.
  const uint32_t delay = std::min<uint32_t>((duration_ms + 5) / 10, 65535);
  // The first byte is 9: disposal 2 in bits 2 to 4 and the transparency flag in bit 0. The last
  // names index 0 as the transparent one.
  const GifByteType control[] = {static_cast<GifByteType>((2 << 2) | 1),
                                 static_cast<GifByteType>(delay & 0xff), static_cast<GifByteType>(delay >> 8),
                                 0};
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_ERROR)
    return gif_error(gif->Error);
  MapHandle map = colour_map(frame.colours);
  if (!map) return KelvoError::image("out of memory");
  const int w = static_cast<int>(animation.width), h = static_cast<int>(animation.height);
  if (EGifPutImageDesc(gif, 0, 0, w, h, false, map.get()) == GIF_ERROR) return gif_error(gif->Error);
  for (int y = 0; y < h; ++y) {
    // EGifPutLine takes a non-const row; the cast is legal because the frame in
    // encode_gif_animation is not a const object.
    auto* row =
        const_cast<GifPixelType*>(frame.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w));
    if (EGifPutLine(gif, row, w) == GIF_ERROR) return gif_error(gif->Error);
  }
  return ok_status();
}

}  // namespace

Result<std::vector<uint8_t>> encode_gif_animation(const Animation& animation) {
  if (animation.frames.empty()) return KelvoError::image("an animation needs at least one frame");
  if (animation.width == 0 || animation.height == 0 || animation.width > 65535 || animation.height > 65535)
    return KelvoError::image("a GIF canvas must be 1 to 65535 pixels on each side");
  MemoryOutput output;
  int error = 0;
  GifHandle gif(EGifOpen(&output, write_memory, &error));
  if (!gif) return gif_error(error);
  // The loop count and graphic control blocks belong to GIF89a, and the version goes out with the
  // screen descriptor, so it is chosen before that.
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), static_cast<int>(animation.width), static_cast<int>(animation.height), 8,
                        0, nullptr) == GIF_ERROR)
    return gif_error(gif->Error);
  KELVO_CHECK(put_loop_count(gif.get(), animation.loop_count));
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const AnimationFrame& f = animation.frames[i];
    // put_frame steps through the indices by canvas width, so a smaller frame would make it read
    // past their end.
    if (f.image.width != animation.width || f.image.height != animation.height)
      return KelvoError::image("every frame of an animation must have the canvas size");
    KELVO_TRY(IndexedFrame frame, index_frame(f.image, i));
    KELVO_CHECK(put_frame(gif.get(), animation, frame, f.duration_ms));
  }
  // Closing writes the trailer, so the bytes are complete after it and its error counts. The
  // release keeps GifCloser from closing the same handle again.
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &error) == GIF_ERROR) return gif_error(error);
  return std::move(output.bytes);
}

}  // namespace kelvo
