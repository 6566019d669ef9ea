// PNG decoding: the fast reader for the plain files it takes, libpng for the
// rest (interlaced, 16-bit, anything unusual) and for every file the fast
// reader declines, so libpng decides what is readable. libpng runs through
// its classic API: the simplified one converts 16-bit linear samples to sRGB
// when reducing them to 8 bits. Work that may longjmp runs in small functions
// holding only plain data, so no C++ object is ever jumped over.
//
// Encoding is the fast writer's.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "codec/decoders.h"
#include "codec/png_fast.h"

namespace kelvo {

namespace {

struct PngContext {
  char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// libpng's own reader says only "Read Error" at the end of the data.
void read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in->size - in->pos < n) png_error(png, "The PNG file is truncated: its data ends early");
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int passes = 1;
  size_t rowbytes = 0;
};

bool read_header(ReadHandles& h, MemoryInput* input, Header* out) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_read_fn(h.png, input, read_memory);
  png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
  png_read_info(h.png, h.info);
  out->width = png_get_image_width(h.png, h.info);
  out->height = png_get_image_height(h.png, h.info);
  return true;
}

// Palette, low bit depths and tRNS expanded, 16 bits scaled, grey to RGB and
// a filler alpha wherever no alpha came out (also when libpng drops a tRNS it
// finds out of place).
bool setup_transforms(ReadHandles& h, Header* out) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_expand(h.png);
  png_set_scale_16(h.png);
  png_set_gray_to_rgb(h.png);
  png_set_add_alpha(h.png, 0xff, PNG_FILLER_AFTER);
  out->passes = png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  out->rowbytes = png_get_rowbytes(h.png, h.info);
  return true;
}

// Row by row: no array of row pointers, whose size the header alone decides.
bool read_rows(ReadHandles& h, RgbaImage* image, int passes) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < image->height; ++y) png_read_row(h.png, image->pixel(0, y), nullptr);
  png_read_end(h.png, nullptr);
  return true;
}

// libpng's two row buffers, sized for the widest pixel it may handle
// (16-bit RGBA), with its padding.
uint64_t libpng_row_buffers(uint64_t width) { return 2 * (width * 8 + 64); }

}  // namespace

Result<RgbaImage> decode_png_with_libpng(const uint8_t* data, size_t size) {
  if (size == 0) return KelvoError::image("The file is empty");
  PngContext ctx;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_png_error, on_png_warning);
  if (!h.png) return KelvoError::image("out of memory");
  h.info = png_create_info_struct(h.png);
  if (!h.info) return KelvoError::image("out of memory");

  MemoryInput input{data, size, 0};
  Header header;
  if (!read_header(h, &input, &header)) return KelvoError::image(ctx.message);
  if (auto limit = check_decode_budget(header.width, header.height, size + libpng_row_buffers(header.width)))
    return KelvoError::image(*limit);
  if (!setup_transforms(h, &header)) return KelvoError::image(ctx.message);
  if (header.rowbytes != static_cast<size_t>(header.width) * 4)
    return KelvoError::image("unexpected PNG row layout");

  RgbaImage image = RgbaImage::uninitialized(header.width, header.height);
  if (!read_rows(h, &image, header.passes)) return KelvoError::image(ctx.message);
  return image;
}

Result<RgbaImage> decode_png_bytes(uint8_t* data, size_t size) {
  if (size == 0) return KelvoError::image("The file is empty");
  const auto header = read_png_header(data, size);
  if (header && png_fast_reader_takes(*header) &&
      !check_decode_budget(0, 0, size + png_fast_reader_bytes(*header))) {
    if (auto image = decode_png_fast(data, size)) return std::move(*image);
  }
  return decode_png_with_libpng(data, size);
}

Result<RgbaImage> decode_png_file(const std::string& path) {
  KELVO_TRY(auto file, read_image_file(path));
  return decode_png_bytes(file.data(), file.size);
}

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  auto png = encode_png_fast(image);
  if (!png.ok()) return KelvoError::processing("Failed to encode PNG: " + png.error().message());
  return png;
}

}  // namespace kelvo
