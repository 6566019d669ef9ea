// The RGBA pixel buffer every engine operation works on.
//
// Shared rules:
// - width × height pixels, rows top to bottom, pixels left to right, each
//   R, G, B, A as 8 bits; alpha is straight (colour bytes never premultiplied),
//   so a fully transparent pixel may carry any colour.
// - A new image made by the engine starts as transparent black (all bytes 0).
// - Large buffers are allocated so the kernel can back them with huge pages:
//   on these machines first touch of fresh 4 KiB pages costs more than the
//   codec passes over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace kelvo {

// An owned byte buffer that may be left uninitialised (for decoders that
// write every byte) and is backed by huge pages when large.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  static PixelBuffer uninitialized(size_t size);
  static PixelBuffer zeroed(size_t size);

  PixelBuffer(PixelBuffer&&) noexcept = default;
  PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;

  // A transparent black image.
  static RgbaImage blank(uint32_t width, uint32_t height);
  // An image whose bytes the caller will all overwrite.
  static RgbaImage uninitialized(uint32_t width, uint32_t height);

  size_t byte_size() const { return static_cast<size_t>(width) * height * 4; }
  uint8_t* data() { return pixels.data(); }
  const uint8_t* data() const { return pixels.data(); }
  uint8_t* pixel(uint32_t x, uint32_t y) { return data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    return data() + (static_cast<size_t>(y) * width + x) * 4;
  }
  uint8_t alpha(uint32_t x, uint32_t y) const { return pixel(x, y)[3]; }
  // The copy of a rectangle that lies inside the image.
  RgbaImage crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
};

bool same_pixels(const RgbaImage& a, const RgbaImage& b);

// An image may take at most this many bytes (width × height × 4): decoders,
// canvases and sprite sheets check it before they allocate.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{512} << 20;

// The refusal text when an image of this size would exceed the memory limit.
std::optional<std::string> check_decode_limit(uint64_t width, uint64_t height);

}  // namespace kelvo
