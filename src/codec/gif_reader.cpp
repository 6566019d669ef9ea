// The GIF reading both decoders share (gif_reader_internal.h): giflib over a
// buffer, its errors as KelvoError, the extension records and one image drawn.
#include <algorithm>
#include <cstring>

#include "codec/gif_reader_internal.h"

namespace kelvo::gif_reader {

namespace {

// Gives out what is left when fewer than n bytes remain; giflib sees the short count as a failed
// read, which error_for reports as truncation. A negative n counts as 0, and pos never passes
// size.
int read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t count = std::min(static_cast<size_t>(std::max(n, 0)), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, count);
  in->pos += count;
  return static_cast<int>(count);
}

}  // namespace

void Closer::operator()(GifFileType* gif) const {
  int error = 0;
  DGifCloseFile(gif, &error);
}

// giflib keeps the address of input as its UserData and reads through it after this returns, so
// the caller's object must stay where it is.
Result<Handle> open_memory(MemoryInput& input) {
  int error = 0;
  Handle gif(DGifOpen(&input, read_memory, &error));
  if (!gif) return error_for(error);
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return KelvoError::image("The image has no pixels");
  return gif;
}

KelvoError error_for(int code) {
  if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
    return KelvoError::image("The GIF data ends early: the file is truncated");
  const char* text = GifErrorString(code);
  return KelvoError::image(text ? text : "invalid GIF data");
}

// The passes start at rows 0, 4, 2 and 1 and step by 8, 8, 4 and 2: ten rows arrive as 0, 8, 4, 2,
// 6, 1, 3, 5, 7, 9. Each row comes up once.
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

Status read_extension(GifFileType* gif, FrameControl& control, std::optional<uint32_t>* loop_count) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return error_for(gif->Error);
  // block[0] is the byte count, so 4 guarantees the four bytes read here. A packed byte of 9 means
  // disposal 2 with a transparent index; delay bytes 0x2c, 0x01 make 300 hundredths.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    control.disposal = (block[1] >> 2) & 7;
    control.delay_cs = static_cast<uint32_t>(block[2]) | (static_cast<uint32_t>(block[3]) << 8);
    control.transparent = (block[1] & 1) ? block[4] : -1;
  }
  // Decided before the loop, which overwrites block with the sub-blocks that follow.
  const bool looping =
      loop_count && code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
      (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
  // Runs to the end of the record even when nothing in it is wanted, since the next record starts
  // after the last sub-block. A later loop count replaces an earlier one.
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return error_for(gif->Error);
    if (looping && block && block[0] >= 3 && block[1] == 1)
      *loop_count = static_cast<uint32_t>(block[2]) | (static_cast<uint32_t>(block[3]) << 8);
  }
  return ok_status();
}

Status read_image_desc(GifFileType* gif) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return error_for(gif->Error);
  const GifImageDesc& frame = gif->Image;
  if (!frame.ColorMap && !gif->SColorMap) return KelvoError::image("The GIF image has no colour table");
  if (frame.Width <= 0 || frame.Height <= 0) return KelvoError::image("The image has no pixels");
  return ok_status();
}

Status draw_image(GifFileType* gif, RgbaImage& canvas, int transparent) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  const uint32_t fw = static_cast<uint32_t>(frame.Width), fh = static_cast<uint32_t>(frame.Height);
  std::vector<GifPixelType> line(fw);
  for (uint32_t y : row_order(fh, frame.Interlace)) {
    // Read before the bounds tests: the rows come from one compressed stream, so one off the
    // canvas must still be consumed.
    if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) return error_for(gif->Error);
    const int64_t cy = int64_t{frame.Top} + y;
    if (cy < 0 || cy >= canvas.height) continue;
    for (uint32_t x = 0; x < fw; ++x) {
      const int64_t cx = int64_t{frame.Left} + x;
      // line[x] is unsigned, so a transparent value of -1 matches no pixel.
      if (cx < 0 || cx >= canvas.width || line[x] == transparent) continue;
      uint8_t* p = canvas.pixel(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
      if (line[x] < map->ColorCount) {
        const GifColorType& c = map->Colors[line[x]];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = 255;
    }
  }
  return ok_status();
}

}  // namespace kelvo::gif_reader
