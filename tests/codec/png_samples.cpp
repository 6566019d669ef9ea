/*
 * Makes PNG test files and supplies the reference results they are judged by. make_png has libpng
 * encode seeded random rows, while png_from_rows assembles a file by hand, so its rows may break
 * the format. find_chunk, set_chunk and fix_chunk_crc alter finished files in memory.
 * libpng_decode turns bytes into RGBA or an error text: on_error jumps from libpng to the setjmp
 * in read_sample or write_sample, and their caller frees the libpng structs.
 */
#include "png_samples.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <random>

namespace kelvo::testing {

namespace {

struct Sink {
  std::vector<uint8_t>* bytes;
};
void write_to_vector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// Without a flush function libpng would flush the I/O pointer as a FILE*, and here that pointer is
// a vector.
void flush_nothing(png_structp) {}

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};
void read_from_vector(png_structp png, png_bytep out, png_size_t size) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction can't wrap. png_error doesn't return, so the
  // copy runs only when enough bytes are left.
  if (r->bytes->size() - r->pos < size) png_error(png, "unexpected end of data");
  std::memcpy(out, r->bytes->data() + r->pos, size);
  r->pos += size;
}

struct Failure {
  char message[256] = "";
};
// An error handler for libpng must not return. The text is saved first, cut to 255 characters if
// need be, for the caller to report after the jump.
void on_error(png_structp png, png_const_charp msg) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", msg);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

int channel_count(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGBA: return 4;
    default: return 1;
  }
}

// Packs random samples; each row draws from a few values so colour keys repeat.
std::vector<std::vector<uint8_t>> random_rows(const PngSample& s, std::mt19937& rng) {
  const int channels = channel_count(s.color_type);
  // Palette samples must stay below the palette size: 3 entries give 0 to 2. Other types use the
  // full range, 0 to 15 at depth 4. max keeps an empty palette from wrapping below 0.
  const uint32_t max_sample = s.color_type == PNG_COLOR_TYPE_PALETTE
                                  ? static_cast<uint32_t>(std::max(1, s.palette_size)) - 1
                                  : (1u << s.bit_depth) - 1;
  const size_t row_bytes = (size_t{s.width} * channels * s.bit_depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(s.height, std::vector<uint8_t>(row_bytes, 0));
  for (auto& row : rows) {
    uint32_t choices[4];
    for (auto& c : choices) c = std::uniform_int_distribution<uint32_t>(0, max_sample)(rng);
    const bool noisy = rng() % 2 == 0;
    for (size_t i = 0; i < size_t{s.width} * channels; ++i) {
      uint32_t v = noisy ? std::uniform_int_distribution<uint32_t>(0, max_sample)(rng) : choices[rng() % 4];
      // About a third of the samples become extremes: the last channel gets the maximum, which
      // makes alpha opaque, and the others 0. With one channel it is always the maximum.
      if (s.color_type != PNG_COLOR_TYPE_PALETTE && rng() % 3 == 0)
        v = (i % channels == static_cast<size_t>(channels) - 1) ? max_sample : 0;
      if (s.bit_depth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        const size_t bit = i * s.bit_depth;
        // The leftmost sample takes the highest bits: at depth 2, sample 1 starts at bit 2 and
        // shifts by 8 - 2 - 2 = 4. The OR relies on the zeroed row.
        row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.bit_depth - bit % 8));
      }
    }
  }
  return rows;
}

bool write_sample(png_structp png, png_infop info, const PngSample& s, std::vector<uint8_t>* out,
                  std::vector<png_bytep>& rows) {
  // setjmp returns a second time, with a non-zero value, after on_error, so it has to run before
  // the libpng calls that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::mt19937 rng(s.seed * 7919u + 17);
  std::vector<png_color> palette(s.palette_size);
  for (auto& c : palette) {
    c.red = static_cast<png_byte>(rng());
    c.green = static_cast<png_byte>(rng());
    c.blue = static_cast<png_byte>(rng());
  }
  if (s.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), s.palette_size);
  std::vector<png_byte> alphas(s.trns_entries);
  for (auto& a : alphas) a = static_cast<png_byte>(rng());
  if (s.trns_entries > 0) {
    // The colour key is the first pixel, so it certainly occurs.
    const auto sample = [&](int channel) -> png_uint_16 {
      if (s.bit_depth == 16)
        return static_cast<png_uint_16>((rows[0][2 * channel] << 8) | rows[0][2 * channel + 1]);
      if (s.bit_depth == 8) return rows[0][channel];
      // Below 8 bits only grey has a colour key, so the first pixel is the top bits of the first
      // byte: 0xB1 at depth 2 gives 2.
      return static_cast<png_uint_16>(rows[0][0] >> (8 - s.bit_depth));
    };
    png_color_16 key{};
    key.gray = sample(0);
    if (s.color_type == PNG_COLOR_TYPE_RGB) {
      key.red = sample(0);
      key.green = sample(1);
      key.blue = sample(2);
    }
    if (s.color_type == PNG_COLOR_TYPE_PALETTE)
      png_set_tRNS(png, info, alphas.data(), s.trns_entries, nullptr);
    else
      png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_set_compression_level(png, 6);
  static constexpr int kFilters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                      PNG_FILTER_PAETH};
  // A negative filter lets libpng choose for each row. Other values index kFilters, so they must
  // not exceed 4.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filter < 0 ? PNG_ALL_FILTERS : kFilters[s.filter]);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  return true;
}

bool read_sample(png_structp png, png_infop info, RgbaImage* image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  // Together these turn each colour type into 8-bit RGBA: expand unpacks palettes, small greys and
  // tRNS, scale_16 rounds to 8 bits, and the alpha of 255 is added only where there is none yet.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Gives 7 passes for Adam7 and 1 otherwise, and must come before png_read_update_info.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Rows are read straight into the image, so each must be exactly 4 bytes a pixel.
  if (png_get_rowbytes(png, info) != size_t{w} * 4) png_error(png, "unexpected row layout");
  // 2^26 pixels are 256 MiB of RGBA. The check precedes the allocation because damaged headers can
  // claim huge sizes.
  if (uint64_t{w} * h > (uint64_t{1} << 26)) png_error(png, "too large for a test");
  *image = RgbaImage::uninitialized(w, h);
  // Each Adam7 pass fills in more pixels of the same rows, so the buffer has to persist between
  // passes.
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < h; ++y) png_read_row(png, image->pixel(0, y), nullptr);
  // Reads on to IEND, so a file cut off after its image data still fails.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::string describe(const PngSample& s) {
  return "type " + std::to_string(s.color_type) + " depth " + std::to_string(s.bit_depth) + " " +
         std::to_string(s.width) + "x" + std::to_string(s.height) + " filter " + std::to_string(s.filter) +
         " palette " + std::to_string(s.palette_size) + " trns " + std::to_string(s.trns_entries) +
         (s.interlaced ? " interlaced" : "") + " seed " + std::to_string(s.seed);
}

std::vector<uint8_t> make_png(const PngSample& s) {
  std::mt19937 rng(s.seed);
  auto rows = random_rows(s, rng);
  std::vector<png_bytep> pointers;
  // The pointers refer into rows, which must stay alive and unmoved until libpng has written them.
  for (auto& r : rows) pointers.push_back(r.data());
  Failure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  const bool ok = write_sample(png, info, s, &out, pointers);
  png_destroy_write_struct(&png, &info);
  if (!ok)
    throw std::runtime_error(std::string("libpng could not write ") + describe(s) + ": " + failure.message);
  return out;
}

LibpngResult libpng_decode(const std::vector<uint8_t>& bytes) {
  Failure failure;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  Reader reader{&bytes, 0};
  png_set_read_fn(png, &reader, read_from_vector);
  LibpngResult result;
  RgbaImage image;
  if (read_sample(png, info, &image))
    result.image = std::move(image);
  else
    result.error = failure.message;
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

uint32_t chunk_length(const std::vector<uint8_t>& png, size_t at) {
  return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) |
         png[at + 3];
}

void fix_chunk_crc(std::vector<uint8_t>& png, size_t at) {
  const uint32_t length = chunk_length(png, at);
  // The CRC covers type and data but not the length, and is stored right after the data. The
  // length field must already be right and the four CRC bytes present.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, length + 4));
  for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

size_t find_chunk(const std::vector<uint8_t>& png, const char* type) {
  for (size_t at = 8; at + 12 <= png.size();) {
    if (std::memcmp(png.data() + at + 4, type, 4) == 0) return at;
    // size_t keeps a damaged length near 2^32 from wrapping, which could stop the walk from moving
    // forward.
    at += 12 + size_t{chunk_length(png, at)};
  }
  return std::string::npos;
}

namespace {
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void append_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  const size_t at = png.size();
  put_be32(png, static_cast<uint32_t>(body.size()));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  put_be32(png, 0);
  fix_chunk_crc(png, at);
}
}  // namespace

// The rows come with their filter bytes and aren't checked against the height, so tests can pass
// too few, too many or invalid ones.
std::vector<uint8_t> png_from_rows(uint32_t width, uint32_t height, int bit_depth, int color_type,
                                   const std::vector<uint8_t>& filtered_rows) {
  std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bit_depth), static_cast<uint8_t>(color_type), 0, 0, 0});
  append_chunk(png, "IHDR", ihdr);
  // compressBound gives the largest possible size; compress2 then sets size to the bytes it used.
  uLongf size = compressBound(static_cast<uLong>(filtered_rows.size()));
  std::vector<uint8_t> z(size);
  compress2(z.data(), &size, filtered_rows.data(), static_cast<uLong>(filtered_rows.size()), 6);
  z.resize(size);
  append_chunk(png, "IDAT", z);
  append_chunk(png, "IEND", {});
  return png;
}

void set_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  size_t at = find_chunk(png, type);
  if (at != std::string::npos) {
    const uint32_t old = chunk_length(png, at);
    png.erase(png.begin() + static_cast<std::ptrdiff_t>(at),
              png.begin() + static_cast<std::ptrdiff_t>(at + 12 + old));
  } else {
    // A new chunk goes before the first IDAT, so the file needs to have one.
    at = find_chunk(png, "IDAT");
  }
  std::vector<uint8_t> chunk;
  append_chunk(chunk, type, body);
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
}

std::vector<uint8_t> libpng_encode_level1(const RgbaImage& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.pixel(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kelvo::testing
