/*
 * Checks that read_image_size gives the same width and height as a full decode, and that it works
 * from header bytes alone. The files are written by write_image or built byte by byte in a
 * temporary folder. Unusable headers, an unknown extension and a missing file must come back as
 * errors.
 */
#include "codec/image_size.h"

#include <gtest/gtest.h>

#include "codec/image_io.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::TempDir;
using testing::write_bytes;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A 7 × 3 image in every format with a reader: the header gives the size a decode gives.
TEST(ReadImageSize, AgreesWithTheDecoderForEveryFormat) {
  TempDir dir;
  // The sides differ, so swapped width and height would show.
  const RgbaImage image = testing::solid_image(7, 3, {9, 8, 7, 255});
  for (const char* name : {"a.png", "a.PNG", "a.bmp", "a.webp"})
    ASSERT_TRUE(write_image(image, dir.file(name)).ok());
  std::vector<uint8_t> ppm = bytes_of("P6\n# comment\n7 3\n255\n");
  // Three bytes for each of the 21 pixels: load_image needs the data, even though the size
  // doesn't.
  ppm.resize(ppm.size() + 7 * 3 * 3, 200);
  write_bytes(dir.file("a.ppm"), ppm);
  // An 18-byte TGA header: type 2 is uncompressed true colour, then come width 7 and height 3, low
  // byte first, and 24 bits a pixel.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 3, 0, 24, 0};
  tga.resize(tga.size() + 7 * 3 * 3, 100);
  write_bytes(dir.file("a.tga"), tga);
  for (const char* name : {"a.png", "a.PNG", "a.bmp", "a.webp", "a.ppm", "a.tga"}) {
    auto size = read_image_size(dir.file(name));
    ASSERT_TRUE(size.ok()) << name << ": " << size.error().display();
    auto decoded = load_image(dir.file(name));
    ASSERT_TRUE(decoded.ok()) << name;
    EXPECT_EQ(size->width, decoded->width) << name;
    EXPECT_EQ(size->height, decoded->height) << name;
  }
}

// Only the header is needed: files whose pixel data is missing still give their size.
TEST(ReadImageSize, ReadsHeadersWithoutPixelData) {
  TempDir dir;
  auto png = *encode_png(RgbaImage::blank(300, 200));
  png.resize(33);  // signature and IHDR only
  write_bytes(dir.file("h.png"), png);
  // JPEG: start of image, an APP0 segment to skip, then a progressive frame header 640 × 480.
  write_bytes(dir.file("h.jpg"), {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x00, 0x00, 0xff, 0xff, 0xc2, 0x00,
                                  0x11, 0x08, 0x01, 0xe0, 0x02, 0x80, 0x03});
  write_bytes(dir.file("h.gif"), {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00});
  // The JPEG frame header has height before width, high byte first: 01 E0 is 480 and 02 80 is 640.
  // GIF has width first, low byte first: 10 00 is 16.
  const std::vector<std::tuple<const char*, uint32_t, uint32_t>> cases = {
      {"h.png", 300, 200}, {"h.jpg", 640, 480}, {"h.gif", 16, 32}};
  for (const auto& [name, w, h] : cases) {
    auto size = read_image_size(dir.file(name));
    ASSERT_TRUE(size.ok()) << name << ": " << size.error().display();
    EXPECT_EQ(size->width, w) << name;
    EXPECT_EQ(size->height, h) << name;
  }
}

TEST(ReadImageSize, BadHeadersAreErrors) {
  TempDir dir;
  write_bytes(dir.file("text.png"), bytes_of("not an image at all"));
  // Start of image followed directly by end of image, so no frame header gives a size.
  write_bytes(dir.file("noframe.jpg"), {0xff, 0xd8, 0xff, 0xd9});
  write_bytes(dir.file("cut.jpg"), {0xff, 0xd8, 0xff, 0xc0, 0x00});
  write_bytes(dir.file("empty.bmp"), {});
  auto zero = *encode_png(RgbaImage::blank(1, 1));
  zero[19] = 0;  // width 0
  write_bytes(dir.file("zero.png"), zero);
  write_bytes(dir.file("a.xyz"), bytes_of("x"));
  for (const char* name :
       {"text.png", "noframe.jpg", "cut.jpg", "empty.bmp", "zero.png", "a.xyz", "missing.png"}) {
    auto size = read_image_size(dir.file(name));
    EXPECT_FALSE(size.ok()) << name;
  }
}

}  // namespace
}  // namespace kelvo
