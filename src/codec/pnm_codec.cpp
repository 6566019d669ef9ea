// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), read here: the header is
// parsed first and the raster's length checked against it, so a truncated
// file is an error rather than zeros, and 16-bit samples (maximum value above
// 255, two bytes big-endian) are scaled to 8 bits with rounding.
#include <cstring>

#include "codec/decoders.h"
#include "codec/image_size.h"

namespace kelvo {

namespace {

const char* const kTruncated = "The PNM data ends early: the file is truncated";

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next decimal number of the header, skipping blanks and comments.
  bool number(uint32_t* out) {
    skip_blanks();
    if (pos_ >= size_ || !is_digit(data_[pos_])) return false;
    uint64_t v = 0;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      v = v * 10 + (data_[pos_++] - '0');
      if (v > 0xffffffffu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }
  // A plain PBM sample is one digit, with or without blanks between.
  bool bit(uint32_t* out) {
    skip_blanks();
    if (pos_ >= size_ || (data_[pos_] != '0' && data_[pos_] != '1')) return false;
    *out = data_[pos_++] - '0';
    return true;
  }
  // Raw rasters start after exactly one blank following the header.
  bool single_blank() {
    if (pos_ >= size_ || !is_blank(data_[pos_])) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return size_ - pos_; }

 private:
  static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
  static bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  void skip_blanks() {
    while (pos_ < size_) {
      if (data_[pos_] == '#') {
        while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else if (is_blank(data_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 2;  // after the magic number
};

struct PnmHeader {
  int kind = 0;  // 1-6, as in the magic number
  uint32_t width = 0, height = 0, max_value = 1;
  int channels() const { return kind == 3 || kind == 6 ? 3 : 1; }
  bool bitmap() const { return kind == 1 || kind == 4; }
  bool raw() const { return kind >= 4; }
};

Result<PnmHeader> read_header(Cursor& in, int kind) {
  PnmHeader h;
  h.kind = kind;
  if (!in.number(&h.width) || !in.number(&h.height)) return KelvoError::image("invalid PNM header");
  if (!h.bitmap() && !in.number(&h.max_value)) return KelvoError::image("invalid PNM header");
  if (h.width == 0 || h.height == 0) return KelvoError::image("The image has no pixels");
  if (h.max_value == 0 || h.max_value > 65535) return KelvoError::image("invalid PNM maximum value");
  if (h.raw() && !in.single_blank()) return KelvoError::image("invalid PNM header");
  return h;
}

// Bytes of raster a raw file must hold.
uint64_t raw_size(const PnmHeader& h) {
  if (h.bitmap()) return (uint64_t{h.width} + 7) / 8 * h.height;
  return uint64_t{h.width} * h.height * h.channels() * (h.max_value > 255 ? 2 : 1);
}

uint8_t scale(uint32_t v, uint32_t max_value) {
  return static_cast<uint8_t>((uint64_t{v} * 255 + max_value / 2) / max_value);
}

void put(uint8_t* p, const uint32_t* samples, const PnmHeader& h) {
  if (h.bitmap()) {  // 1 is black
    p[0] = p[1] = p[2] = samples[0] ? 0 : 255;
  } else if (h.channels() == 1) {
    p[0] = p[1] = p[2] = scale(samples[0], h.max_value);
  } else {
    for (int c = 0; c < 3; ++c) p[c] = scale(samples[c], h.max_value);
  }
  p[3] = 255;
}

Status read_raw(const uint8_t* data, const PnmHeader& h, RgbaImage& image) {
  const bool wide = h.max_value > 255;
  const size_t bitmap_row = (size_t{h.width} + 7) / 8;
  for (uint32_t y = 0; y < h.height; ++y) {
    for (uint32_t x = 0; x < h.width; ++x) {
      uint32_t samples[3] = {0, 0, 0};
      if (h.bitmap()) {
        samples[0] = (data[y * bitmap_row + x / 8] >> (7 - x % 8)) & 1;
      } else {
        const size_t index = (size_t{y} * h.width + x) * h.channels();
        for (int c = 0; c < h.channels(); ++c)
          samples[c] =
              wide ? (uint32_t{data[2 * (index + c)]} << 8) | data[2 * (index + c) + 1] : data[index + c];
      }
      for (int c = 0; c < h.channels(); ++c)
        if (samples[c] > h.max_value) return KelvoError::image("PNM sample above the maximum value");
      put(image.pixel(x, y), samples, h);
    }
  }
  return ok_status();
}

Status read_plain(Cursor& in, const PnmHeader& h, RgbaImage& image) {
  for (uint32_t y = 0; y < h.height; ++y) {
    for (uint32_t x = 0; x < h.width; ++x) {
      uint32_t samples[3] = {0, 0, 0};
      for (int c = 0; c < h.channels(); ++c) {
        if (!(h.bitmap() ? in.bit(&samples[c]) : in.number(&samples[c])))
          return KelvoError::image(kTruncated);
        if (samples[c] > h.max_value) return KelvoError::image("PNM sample above the maximum value");
      }
      put(image.pixel(x, y), samples, h);
    }
  }
  return ok_status();
}

}  // namespace

Result<ImageSize> pnm_image_size(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    return KelvoError::image("not a PNM file");
  Cursor in(data, size);
  KELVO_TRY(const PnmHeader h, read_header(in, data[1] - '0'));
  return checked_image_size(h.width, h.height);
}

Result<RgbaImage> decode_pnm_bytes(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    return KelvoError::image("not a PNM file");
  Cursor in(data, size);
  KELVO_TRY(const PnmHeader h, read_header(in, data[1] - '0'));
  if (h.raw() && raw_size(h) > in.left()) return KelvoError::image(kTruncated);
  // A plain file needs a byte per sample, and a blank between numbers, which
  // bounds a size claimed by a short file before the image is allocated.
  const uint64_t per_sample = h.bitmap() ? 1 : 2;
  if (!h.raw() && uint64_t{h.width} * h.height * h.channels() > (in.left() + 1) / per_sample)
    return KelvoError::image(kTruncated);
  if (auto limit = check_decode_budget(h.width, h.height, size)) return KelvoError::image(*limit);
  RgbaImage image = RgbaImage::uninitialized(h.width, h.height);
  KELVO_CHECK(h.raw() ? read_raw(data + in.pos(), h, image) : read_plain(in, h, image));
  return image;
}

}  // namespace kelvo
