// GIF through giflib, which reports a stream that ends early (stb read the
// missing rows as zeros). The first image of the file is drawn onto the
// logical screen, transparent black where it does not reach or where its
// graphic control block marks the transparent index; later frames are not
// read.
#include "codec/decoders.h"
#include "codec/gif_reader_internal.h"

namespace kelvo {

namespace {

Result<RgbaImage> draw_first_frame(GifFileType* gif, size_t file_size, int transparent) {
  KELVO_CHECK(gif_reader::read_image_desc(gif));
  const uint32_t fw = static_cast<uint32_t>(gif->Image.Width), fh = static_cast<uint32_t>(gif->Image.Height);
  if (auto limit = check_decode_budget(gif->SWidth, gif->SHeight, file_size + fw + fh * 4u))
    return KelvoError::image(*limit);
  RgbaImage image = RgbaImage::blank(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight));
  KELVO_CHECK(gif_reader::draw_image(gif, image, transparent));
  return image;
}

}  // namespace

Result<RgbaImage> decode_gif_bytes(const uint8_t* data, size_t size) {
  gif_reader::MemoryInput input{data, size};
  KELVO_TRY(const gif_reader::Handle gif, gif_reader::open_memory(input));
  gif_reader::FrameControl control;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_reader::error_for(gif->Error);
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE: return draw_first_frame(gif.get(), size, control.transparent);
      case EXTENSION_RECORD_TYPE: KELVO_CHECK(gif_reader::read_extension(gif.get(), control)); break;
      case TERMINATE_RECORD_TYPE: return KelvoError::image("The GIF file holds no image");
      default: return KelvoError::image("invalid GIF data");
    }
  }
}

}  // namespace kelvo
