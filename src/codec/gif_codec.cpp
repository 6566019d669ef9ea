// GIF through giflib, which reports a stream that ends early (stb read the
// missing rows as zeros). The first image of the file is drawn onto the
// logical screen, transparent black where it does not reach or where its
// graphic control block marks the transparent index; later frames are not
// read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/decoders.h"

namespace kelvo {

namespace {

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t count = std::min(static_cast<size_t>(std::max(n, 0)), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, count);
  in->pos += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

KelvoError gif_error(int code) {
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
    return KelvoError::image("The GIF data ends early: the file is truncated");
  const char* text = GifErrorString(code);
  return KelvoError::image(text ? text : "invalid GIF data");
}

// The transparent index of a graphic control extension, or -1.
int transparent_index(GifByteType* block) {
  if (block[0] >= 4 && (block[1] & 1)) return block[4];
  return -1;
}

Status skip_extension(GifFileType* gif, int* transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
  if (code == GRAPHICS_EXT_FUNC_CODE && block) *transparent = transparent_index(block);
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
  }
  return ok_status();
}

// Rows of an interlaced frame arrive in four passes.
std::vector<uint32_t> row_order(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static constexpr uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  return order;
}

Result<RgbaImage> draw_first_frame(GifFileType* gif, size_t file_size, int transparent) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map) return KelvoError::image("The GIF image has no colour table");
  if (frame.Width <= 0 || frame.Height <= 0) return KelvoError::image("The image has no pixels");
  const uint32_t fw = static_cast<uint32_t>(frame.Width), fh = static_cast<uint32_t>(frame.Height);
  if (auto limit = check_decode_budget(gif->SWidth, gif->SHeight, file_size + fw + fh * 4u))
    return KelvoError::image(*limit);
  RgbaImage image = RgbaImage::blank(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
  std::vector<GifPixelType> line(fw);
  for (uint32_t y : row_order(fh, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) return gif_error(gif->Error);
    const int64_t cy = int64_t{frame.Top} + y;
    if (cy < 0 || cy >= gif->SHeight) continue;
    for (uint32_t x = 0; x < fw; ++x) {
      const int64_t cx = int64_t{frame.Left} + x;
      if (cx < 0 || cx >= gif->SWidth || line[x] == transparent) continue;
      uint8_t* p = image.pixel(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
      if (line[x] < map->ColorCount) {
        const GifColorType& c = map->Colors[line[x]];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
      }
      p[3] = 255;  // an index past the table is opaque black
    }
  }
  return image;
}

}  // namespace

Result<RgbaImage> decode_gif_bytes(const uint8_t* data, size_t size) {
  MemoryInput input{data, size, 0};
  int error = 0;
  GifHandle gif(DGifOpen(&input, read_memory, &error));
  if (!gif) return gif_error(error);
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return KelvoError::image("The image has no pixels");
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_error(gif->Error);
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE: return draw_first_frame(gif.get(), size, transparent);
      case EXTENSION_RECORD_TYPE: KELVO_CHECK(skip_extension(gif.get(), &transparent)); break;
      case TERMINATE_RECORD_TYPE: return KelvoError::image("The GIF file holds no image");
      default: return KelvoError::image("invalid GIF data");
    }
  }
}

}  // namespace kelvo
