#include "image/image.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace kelvo {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Buffers of half a huge page or more are laid out in huge pages: the first
// touch of each small page costs a fault, and an image just under 4 MiB (a
// 1024 x 1024 one cropped by a few pixels) took a thousand of them, a file
// of 1.5 MiB read into its buffer some four hundred.
uint8_t* allocate(size_t size) {
  if (size == 0) return nullptr;
  if (size >= kHugePage / 2) {
    size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
    // Touched here, in user space, each huge page comes in one fault; a
    // file read() into the buffer first would fault it in 4 KiB at a time.
    for (size_t at = 0; at < rounded; at += kHugePage) static_cast<volatile uint8_t*>(p)[at] = 0;
    return static_cast<uint8_t*>(p);
  }
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

void PixelBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

PixelBuffer PixelBuffer::uninitialized(size_t size) {
  PixelBuffer b;
  b.data_.reset(allocate(size));
  b.size_ = size;
  return b;
}

PixelBuffer PixelBuffer::zeroed(size_t size) {
  PixelBuffer b = uninitialized(size);
  if (size) std::memset(b.data(), 0, size);
  return b;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(uninitialized(other.size_)) {
  if (size_) std::memcpy(data(), other.data(), size_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

RgbaImage RgbaImage::blank(uint32_t width, uint32_t height) {
  return RgbaImage{width, height, PixelBuffer::zeroed(static_cast<size_t>(width) * height * 4)};
}

RgbaImage RgbaImage::uninitialized(uint32_t width, uint32_t height) {
  return RgbaImage{width, height, PixelBuffer::uninitialized(static_cast<size_t>(width) * height * 4)};
}

RgbaImage RgbaImage::crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
  RgbaImage out = uninitialized(w, h);
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(out.pixel(0, row), pixel(x, y + row), static_cast<size_t>(w) * 4);
  return out;
}

bool same_pixels(const RgbaImage& a, const RgbaImage& b) {
  return a.width == b.width && a.height == b.height &&
         (a.byte_size() == 0 || std::memcmp(a.data(), b.data(), a.byte_size()) == 0);
}

std::optional<std::string> check_decode_limit(uint64_t width, uint64_t height) {
  // Both factors are below 2^32, so only the product by 4 can overflow: compare by division.
  if (width != 0 && height > kMaxDecodedBytes / 4 / width)
    return "Memory limit exceeded: a " + std::to_string(width) + " x " + std::to_string(height) +
           " image needs more than 512 MiB";
  return std::nullopt;
}

}  // namespace kelvo
