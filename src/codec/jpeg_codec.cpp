// JPEG decoding through libjpeg-turbo's libjpeg API. Grey and colour images
// come out as RGBA directly; CMYK (Adobe, inverted) is converted here.
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "codec/decoders.h"

namespace kelvo {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// A file that ends early decodes as grey filler in libjpeg; treat it as the
// corrupt file it is.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(cinfo);
}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  JpegError err;
  bool created = false;
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool start(Decompress& d, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height, bool* cmyk) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  *cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  d.cinfo.out_color_space = *cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  *width = d.cinfo.image_width;
  *height = d.cinfo.image_height;
  return true;
}

bool begin_output(Decompress& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool read_rows(Decompress& d, uint8_t* pixels, size_t stride) {
  if (setjmp(d.err.jump)) return false;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = pixels + d.cinfo.output_scanline * stride;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

void cmyk_to_rgba(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    unsigned k = p[3];
    p[0] = static_cast<uint8_t>(p[0] * k / 255);
    p[1] = static_cast<uint8_t>(p[1] * k / 255);
    p[2] = static_cast<uint8_t>(p[2] * k / 255);
    p[3] = 255;
  }
}

// What libjpeg allocates beside the output image. A progressive or
// multi-scan file keeps every DCT coefficient of the image (128 bytes per
// 8 × 8 block and component) until its last scan; otherwise a few rows of
// blocks and samples are held at a time.
uint64_t working_bytes(const jpeg_decompress_struct& cinfo) {
  const uint64_t rows = uint64_t{cinfo.image_width} * 4 * 64;
  const bool multi_scan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
  if (!multi_scan) return rows;
  uint64_t coefficients = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const auto round_up = [](uint64_t v, uint64_t m) { return m ? (v + m - 1) / m * m : v; };
    coefficients += round_up(comp.width_in_blocks, comp.h_samp_factor) *
                    round_up(comp.height_in_blocks, comp.v_samp_factor) * sizeof(JBLOCK);
  }
  return rows + coefficients;
}

}  // namespace

Result<RgbaImage> decode_jpeg_file(const std::string& path) {
  KELVO_TRY(auto file, read_image_file(path));
  return decode_jpeg_bytes(file.data(), file.size);
}

Result<RgbaImage> decode_jpeg_bytes(const uint8_t* data, size_t size) {
  Decompress d;
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = on_jpeg_error;
  d.err.mgr.emit_message = on_jpeg_message;

  uint32_t width = 0, height = 0;
  bool cmyk = false;
  if (!start(d, data, size, &width, &height, &cmyk)) return KelvoError::image(d.err.message);
  const uint64_t working = size + working_bytes(d.cinfo);
  if (auto limit = check_decode_budget(width, height, working)) return KelvoError::image(*limit);
  // A second guard inside libjpeg, should the estimate above miss a buffer:
  // with no backing store, exceeding this fails instead of allocating.
  d.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodedBytes - uint64_t{width} * height * 4 - size);
  if (!begin_output(d)) return KelvoError::image(d.err.message);
  if (d.cinfo.output_components != 4) return KelvoError::image("unsupported JPEG colour layout");

  RgbaImage image = RgbaImage::uninitialized(width, height);
  if (!read_rows(d, image.data(), static_cast<size_t>(width) * 4)) return KelvoError::image(d.err.message);
  if (cmyk) cmyk_to_rgba(image.data(), static_cast<size_t>(width) * height);
  return image;
}

}  // namespace kelvo
