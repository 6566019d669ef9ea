/*
 * Checks image saving and loading through real files in a temporary folder. Some tests send pixels
 * through write_image and load_image and compare them; others build input with libpng, libjpeg or
 * hand-changed bytes and check the decoded pixels or the error. The rest look at the disk after a
 * refused, failed or repeated write: old content, number of files, permissions. One test lowers
 * the file size limit of the whole process for a while, so the order of its steps matters.
 */
#include "codec/image_io.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "support/pixel_art.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using testing::get_pixel;
using testing::read_bytes;
using testing::set_pixel;
using testing::TempDir;
using testing::write_bytes;

// Neighbouring pixels differ and alpha runs from 255 down to 251, so swapped rows, columns or
// channels show up in a comparison. At (4, 2) the formula gives {200, 200, 7, 251}.
RgbaImage sample_image() {
  RgbaImage img = RgbaImage::blank(5, 3);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      set_pixel(
          img, x, y,
          {static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 100), 7, static_cast<uint8_t>(255 - x)});
  // A codec that premultiplies or clears transparent pixels would lose 200, 100, 50 here.
  set_pixel(img, 1, 1, {200, 100, 50, 0});  // transparent, with a colour
  return img;
}

// Writes a PNG with libpng directly, for bit depths and colour types Kelvo never writes.
void write_raw_png(const std::string& path, uint32_t w, uint32_t h, int bit_depth, int color_type,
                   const std::vector<uint8_t>& rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // rows holds h equally long rows, already packed as PNG stores them (16-bit samples high byte
  // first), so the total divided by h is one row. h must not be 0.
  const size_t stride = rows.size() / h;
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows.data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_grey_jpeg(const std::string& path, uint32_t w, uint32_t h, uint8_t value) {
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set first. The quality comes after, because
  // jpeg_set_defaults sets its own quantisation tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w, value);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

TEST(ImageIo, RoundTripsThroughEveryWritableFormatKeepingHiddenColours) {
  TempDir dir;
  const RgbaImage img = sample_image();
  for (const char* name : {"a.png", "b.BMP", "c.webp", "d.Png"}) {
    const std::string path = dir.file(name);
    ASSERT_TRUE(write_image(img, path).ok()) << name;
    auto back = load_image(path);
    ASSERT_TRUE(back.ok()) << name << ": " << back.error().display();
    EXPECT_TRUE(same_pixels(*back, img)) << name;
  }
}

TEST(ImageIo, EncodesOnePixelAsAValidPng) {
  RgbaImage one = RgbaImage::blank(1, 1);
  set_pixel(one, 0, 0, {1, 2, 3, 4});
  auto png = encode_png(one);
  ASSERT_TRUE(png.ok());
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ((*png)[0], 0x89);
  EXPECT_EQ((*png)[1], 'P');
  TempDir dir;
  write_bytes(dir.file("one.png"), *png);
  auto back = load_image(dir.file("one.png"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(get_pixel(*back, 0, 0), (std::array<uint8_t, 4>{1, 2, 3, 4}));
  // Colour type 6, bit depth 8, no interlace, and nothing but IHDR, IDAT and IEND.
  EXPECT_EQ((*png)[24], 8);
  // The signature, chunk length and chunk type put the IHDR data at offset 16. Two 4-byte sizes
  // follow, then depth at 24, colour type at 25 and interlace at 28.
  EXPECT_EQ((*png)[25], 6);
  EXPECT_EQ((*png)[28], 0);
  std::string chunks;
  // A chunk is length, type, data and CRC, so the next one starts 12 + len bytes on: IHDR with 13
  // data bytes leads from 8 to 33. The bound keeps length and type readable.
  for (size_t i = 8; i + 8 <= png->size();) {
    const uint32_t len =
        (uint32_t{(*png)[i]} << 24) | ((*png)[i + 1] << 16) | ((*png)[i + 2] << 8) | (*png)[i + 3];
    chunks += std::string(reinterpret_cast<const char*>(png->data() + i + 4), 4) + " ";
    i += 12 + len;
  }
  EXPECT_EQ(chunks, "IHDR IDAT IEND ");
}

TEST(ImageIo, SixteenBitAndGreyInputsBecomeEightBitRgba) {
  TempDir dir;
  // 16-bit RGB: 0x8000 must scale to 128 (no linear-to-sRGB conversion).
  std::vector<uint8_t> rgb16 = {0x80, 0x00, 0xFF, 0xFF, 0x00, 0x00};
  write_raw_png(dir.file("deep.png"), 1, 1, 16, PNG_COLOR_TYPE_RGB, rgb16);
  auto deep = load_image(dir.file("deep.png"));
  ASSERT_TRUE(deep.ok()) << deep.error().display();
  // 0x8000 is 32768, and 32768 / 257 is 127.5, rounded to 128; taken as linear light it would give
  // about 188. Alpha, absent in the file, becomes 255.
  EXPECT_EQ(get_pixel(*deep, 0, 0), (std::array<uint8_t, 4>{128, 255, 0, 255}));

  std::vector<uint8_t> grey_alpha = {90, 30};
  write_raw_png(dir.file("ga.png"), 1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, grey_alpha);
  EXPECT_EQ(get_pixel(*load_image(dir.file("ga.png")), 0, 0), (std::array<uint8_t, 4>{90, 90, 90, 30}));

  write_grey_jpeg(dir.file("grey.jpg"), 8, 8, 77);
  auto grey = load_image(dir.file("grey.jpg"));
  ASSERT_TRUE(grey.ok());
  const auto p = get_pixel(*grey, 3, 3);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  EXPECT_NEAR(p[0], 77, 1);
  EXPECT_EQ(p[3], 255);
}

TEST(ImageIo, LoadFailuresAreProcessingErrorsNamingThePath) {
  TempDir dir;
  const RgbaImage img = sample_image();
  ASSERT_TRUE(write_image(img, dir.file("real.png")).ok());
  // PNG bytes named .jpg or without an extension must fail below, while the same bytes as
  // UPPER.PNG load: the name picks the decoder, in either case of letters.
  std::filesystem::copy_file(dir.file("real.png"), dir.file("fake.jpg"));
  std::filesystem::copy_file(dir.file("real.png"), dir.file("noext"));
  std::filesystem::copy_file(dir.file("real.png"), dir.file("UPPER.PNG"));
  auto bytes = read_bytes(dir.file("real.png"));
  write_bytes(dir.file("truncated.png"),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  write_bytes(dir.file("empty.png"), {});
  write_bytes(dir.file("garbage.webp"), std::vector<uint8_t>(100, 0x42));
  write_bytes(dir.file("garbage.bmp"), std::vector<uint8_t>(100, 0x42));
  std::filesystem::create_directory(dir.file("folder.png"));

  EXPECT_TRUE(load_image(dir.file("UPPER.PNG")).ok());
  for (const char* name : {"missing.png", "fake.jpg", "noext", "truncated.png", "empty.png", "garbage.webp",
                           "garbage.bmp", "folder.png", "x.tiff"}) {
    const std::string path = dir.file(name);
    auto r = load_image(path);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Processing) << name;
    // rfind from position 0 can match only at the start, so this tests a prefix; the reason after
    // the path is left open.
    EXPECT_EQ(r.error().display().rfind("Processing error: Failed to load " + path + ": ", 0), 0u)
        << r.error().display();
  }
  EXPECT_EQ(load_image(dir.file("missing.png")).error().display(),
            "Processing error: Failed to load " + dir.file("missing.png") + ": No such file or directory");
}

TEST(ImageIo, HugeDimensionsAreRefusedBeforeAllocating) {
  TempDir dir;
  // A valid header claiming 20000 × 20000 RGBA (1.6 GB decoded), and no data.
  RgbaImage small = RgbaImage::blank(1, 1);
  auto png = *encode_png(small);
  png[16] = 0x00;
  png[17] = 0x00;
  png[18] = 0x4E;
  png[19] = 0x20;
  png[20] = 0x00;
  png[21] = 0x00;
  png[22] = 0x4E;
  png[23] = 0x20;
  // The CRC covers the chunk type and 13 header bytes, 17 from offset 12. With the old value the
  // file could be turned down as damaged before its size counts.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
  png[29] = static_cast<uint8_t>(crc >> 24);
  png[30] = static_cast<uint8_t>(crc >> 16);
  png[31] = static_cast<uint8_t>(crc >> 8);
  png[32] = static_cast<uint8_t>(crc);
  write_bytes(dir.file("huge.png"), png);
  auto r = load_image(dir.file("huge.png"));
  ASSERT_FALSE(r.ok());
  // The text shows that size was the reason: 20000 × 20000 × 4 is 1,600,000,000 bytes, against
  // 536,870,912 in 512 MiB.
  EXPECT_NE(r.error().message().find("512 MiB"), std::string::npos) << r.error().display();
}

TEST(ImageIo, RefusedWritesCreateFoldersButLeaveTheTargetAlone) {
  TempDir dir;
  const RgbaImage img = sample_image();
  const std::string nested = dir.file("one/two/out.png");
  ASSERT_TRUE(write_image(img, nested).ok());
  EXPECT_TRUE(std::filesystem::exists(nested));

  // The parent folders are made before the extension is turned down, so three/four exists
  // afterwards and the file doesn't.
  auto unknown = write_image(img, dir.file("three/four/out.xyz"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::Image);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("three/four")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("three/four/out.xyz")));

  testing::write_text(dir.file("old.jpg"), "old bytes");
  auto jpeg = write_image(img, dir.file("old.jpg"));
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error().kind(), ErrorKind::Image);
  EXPECT_EQ(testing::read_text(dir.file("old.jpg")), "old bytes");

  // A regular file stands where the folder should be, so the parent can't be created, and the
  // error is Io where the refusals above gave Image.
  testing::write_text(dir.file("blocker"), "a file");
  auto blocked = write_image(img, dir.file("blocker/out.png"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

// A write that fails after the file was opened (here: the file size limit,
// which binds root too) leaves the old content and no temporary file behind.
TEST(ImageIo, FailedWriteKeepsTheOldFileAndNoTemporaries) {
  TempDir dir;
  const std::string target = dir.file("keep.png");
  ASSERT_TRUE(write_image(sample_image(), target).ok());
  const auto before = read_bytes(target);

  testing::ArtSpec recipe;
  recipe.native_w = 120;
  recipe.native_h = 120;
  recipe.noise = 20;
  const RgbaImage big = testing::make_enlarged_art(recipe);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // The default action of SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG
  // instead and write_image can return an error.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit drops: an unprivileged process can't raise a lowered hard limit again, so
  // the restore below would fail.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = write_image(big, target);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  // The checks wait until limit and handler are restored, because a failed ASSERT returns at once
  // and would leave later tests under the limit.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Image);
  EXPECT_EQ(read_bytes(target), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(ImageIo, InPlaceWriteReplacesContentAndKeepsPermissions) {
  TempDir dir;
  const std::string target = dir.file("img.png");
  ASSERT_TRUE(write_image(sample_image(), target).ok());
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_image(RgbaImage::blank(2, 2), target).ok());
  struct stat st {};
  ::stat(target.c_str(), &st);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(load_image(target)->width, 2u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace kelvo
