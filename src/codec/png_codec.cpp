// PNG through libpng's classic API. The simplified API is avoided on purpose:
// it converts 16-bit linear samples to sRGB when reducing them to 8 bits.
// Work that may longjmp runs in small functions holding only plain data, so no
// C++ object is ever jumped over.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codec/image_io.h"
#include "error/error.h"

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

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  size_t rowbytes = 0;
};

// Reads the header and sets up the conversion to 8-bit RGBA. Returns false on error.
bool read_header(ReadHandles& h, FILE* file, Header* out) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_init_io(h.png, file);
  png_set_user_limits(h.png, 0x7fffffff, 0x7fffffff);
  png_read_info(h.png, h.info);
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(h.png, h.info, &out->width, &out->height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  out->rowbytes = 0;
  return true;
}

bool setup_transforms(ReadHandles& h, Header* out) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  int color_type = png_get_color_type(h.png, h.info);
  int bit_depth = png_get_bit_depth(h.png, h.info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
  bool has_trns = png_get_valid(h.png, h.info, PNG_INFO_tRNS) != 0;
  if (has_trns) png_set_tRNS_to_alpha(h.png);
  if (bit_depth == 16) png_set_scale_16(h.png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(h.png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_add_alpha(h.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(h.png);
  png_read_update_info(h.png, h.info);
  out->rowbytes = png_get_rowbytes(h.png, h.info);
  return true;
}

bool read_rows(ReadHandles& h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_read_image(h.png, rows);
  png_read_end(h.png, nullptr);
  return true;
}

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

struct Sink {
  std::vector<uint8_t>* bytes;
};

void write_to_vector(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes->insert(sink->bytes->end(), data, data + size);
}

void flush_nothing(png_structp) {}

bool write_png(WriteHandles& h, Sink* sink, const RgbaImage& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(h.png))) return false;
  png_set_write_fn(h.png, sink, write_to_vector, flush_nothing);
  png_set_IHDR(h.png, h.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(h.png, 1);
  png_set_filter(h.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(h.png, h.info);
  png_write_image(h.png, rows);
  png_write_end(h.png, nullptr);
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<RgbaImage> decode_png_file(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return KelvoError::image(os_message(errno));
  char iobuf[1 << 16];
  std::setvbuf(file.get(), iobuf, _IOFBF, sizeof iobuf);

  PngContext ctx;
  ReadHandles h;
  h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_png_error, on_png_warning);
  if (!h.png) return KelvoError::image("out of memory");
  h.info = png_create_info_struct(h.png);
  if (!h.info) return KelvoError::image("out of memory");

  Header header;
  if (!read_header(h, file.get(), &header)) {
    if (std::ferror(file.get()) && errno) return KelvoError::image(os_message(errno));
    return KelvoError::image(ctx.message);
  }
  if (auto limit = check_decode_limit(header.width, header.height)) return KelvoError::image(*limit);
  if (!setup_transforms(h, &header)) return KelvoError::image(ctx.message);
  if (header.rowbytes != static_cast<size_t>(header.width) * 4)
    return KelvoError::image("unexpected PNG row layout");

  RgbaImage image = RgbaImage::uninitialized(header.width, header.height);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = image.pixel(0, y);
  if (!read_rows(h, rows.data())) return KelvoError::image(ctx.message);
  return image;
}

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  PngContext ctx;
  WriteHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_png_error, on_png_warning);
  if (!h.png) return KelvoError::processing("Failed to encode PNG: out of memory");
  h.info = png_create_info_struct(h.png);
  if (!h.info) return KelvoError::processing("Failed to encode PNG: out of memory");

  std::vector<uint8_t> bytes;
  bytes.reserve(image.byte_size() / 4 + 1024);
  Sink sink{&bytes};
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.pixel(0, y));
  if (!write_png(h, &sink, image, rows.data()))
    return KelvoError::processing(std::string("Failed to encode PNG: ") + ctx.message);
  return bytes;
}

}  // namespace kelvo
