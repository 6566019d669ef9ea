// Every reader on damaged and hostile files: truncated or empty images are
// errors, zero sizes are refused, 16-bit PNM is scaled, and headers claiming
// huge images are refused by the memory limit (counting everything the
// decode would allocate) before anything is allocated.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <string>

#include "codec/decoders.h"
#include "codec/image_io.h"
#include "png_samples.h"
#include "support/test_support.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::get_pixel;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The left side is taken by value and extended, so the caller's buffer is not changed. It joins a
// text header to raw samples in the cases below.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Drops bytes from the end to imitate a file that stops early. The count must not exceed the size.
Bytes cut(const Bytes& b, size_t drop) {
  return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(drop));
}
// Writes the low byte first, the order BMP and TGA headers use. It overwrites in place, so the
// offset must lie inside the buffer.
void put_le16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(Bytes& b, size_t at, uint32_t v) {
  // The low half goes first: 11585 is 0x2d41 and is stored as 41 2d 00 00.
  put_le16(b, at, v & 0xffff);
  put_le16(b, at + 2, v >> 16);
}

// The format is passed in, so these tests reach the chosen reader without detection by name or
// content.
Result<RgbaImage> decode(ImageFormat format, Bytes bytes) {
  return decode_image_bytes(format, bytes.data(), bytes.size());
}

Bytes bmp_4x3() {
  RgbaImage img = testing::solid_image(4, 3, {10, 20, 30, 255});
  return *encode_bmp(img);
}

// Uncompressed (type 2) or run-length (type 10) 24-bit TGA of w × h grey pixels.
Bytes tga(uint32_t w, uint32_t h, bool rle) {
  // The TGA header is 18 bytes, with width at 12, height at 14 and bits per pixel at 16. With a
  // width of 0 the loop below adds nothing and only the header is returned.
  Bytes b(18, 0);
  b[2] = rle ? 10 : 2;
  put_le16(b, 12, w);
  put_le16(b, 14, h);
  b[16] = 24;
  b[17] = 0x20;  // top-down
  for (uint32_t i = 0; i < w * h;) {
    if (rle) {
      // A packet covers at most 128 pixels, as its low seven bits hold the run minus one. For 20 x
      // 20 the 400 pixels become runs of 128, 128, 128 and 16, and the last packet starts with
      // 0x8f.
      const uint32_t run = std::min<uint32_t>(128, w * h - i);
      b.insert(b.end(), {static_cast<uint8_t>(0x80 | (run - 1)), 50, 60, 70});
      i += run;
    } else {
      // TGA stores blue, green, red, so these bytes decode to red 70, green 60, blue 50.
      b.insert(b.end(), {50, 60, 70});
      ++i;
    }
  }
  return b;
}

int write_to_bytes(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  // giflib takes a count other than n as a failed write, so the full length is returned.
  return n;
}

// A w × h GIF with a four-colour table whose index 3 is transparent; pixel
// (x, y) has index (x + y) % 4.
Bytes gif(int w, int h) {
  Bytes out;
  int error = 0;
  // giflib hands &out back to the callback as UserData, so out has to outlive the handle.
  GifFileType* g = EGifOpen(&out, write_to_bytes, &error);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Selects GIF89a, the version that defines the graphics control extension written below.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, w, h, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 3;
  GifByteType ext[4];
  const size_t len = EGifGCBToExtension(&gcb, ext);
  // The extension applies to the image that follows it, so it has to be written before the image
  // descriptor.
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[x] = static_cast<GifPixelType>((x + y) % 4);
    EGifPutLine(g, line.data(), w);
  }
  EGifCloseFile(g, &error);
  // The screen descriptor holds its own copy of the colour map, so this one is still ours to free.
  GifFreeMapObject(map);
  return out;
}

// A small progressive JPEG whose frame header then claims width × height.
Bytes progressive_jpeg_claiming(uint16_t width, uint16_t height) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before the compressor is created, because creation can
  // already report errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // Has to follow jpeg_set_defaults, which would reset the scan script. Progressive output is what
  // makes the frame header an SOF2 marker, the one searched for below.
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16 * 3, 128);
  while (c.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out after finishing, when mem and size are final. jpeg_mem_dest leaves
  // its buffer to the caller, hence the free below.
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  // The bound keeps i + 8, the last byte patched, inside the buffer.
  for (size_t i = 0; i + 9 < out.size(); ++i)
    if (out[i] == 0xff && out[i + 1] == 0xc2) {  // SOF2: length, precision, height, width
      out[i + 5] = static_cast<uint8_t>(height >> 8);
      out[i + 6] = static_cast<uint8_t>(height);
      out[i + 7] = static_cast<uint8_t>(width >> 8);
      out[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  return out;
}

// A PNG whose IHDR claims width × height, with a tiny IDAT.
Bytes png_claiming(uint32_t width, uint32_t height) {
  auto png = testing::png_from_rows(1, 1, 8, 2, {0, 1, 2, 3});
  for (int i = 0; i < 4; ++i) {
    // The PNG signature takes 8 bytes and the chunk's length and type another 8, so the IHDR data
    // starts at 16: width in 16 to 19 and height in 20 to 23, high byte first.
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  // The checksum covers the changed fields. Without a new one the file could be refused for a bad
  // CRC and never reach the size check.
  testing::fix_chunk_crc(png, 8);
  return png;
}

TEST(HostileReaders, DamagedAndHugeFilesAreErrors) {
  Bytes bmp_zero_height = bmp_4x3();
  put_le32(bmp_zero_height, 22, 0);
  Bytes bmp_claiming = bmp_4x3();
  // 11585 x 11585 pixels at 4 bytes each come to 536848900, just under 512 MiB (536870912). The
  // pixel buffer alone therefore fits, and the BMP, TGA and PPM cases are expected to fail as
  // truncated, while the progressive JPEG needs further memory and goes over.
  put_le32(bmp_claiming, 18, 11585);
  put_le32(bmp_claiming, 22, 11585);
  Bytes tga_claiming = tga(2, 2, false);
  put_le16(tga_claiming, 12, 11585);
  put_le16(tga_claiming, 14, 11585);
  const Bytes good_gif = gif(5, 4);
  // 134217727 pixels at 4 bytes are 536870908, only 4 bytes below 512 MiB, so the refusal depends
  // on counting more than the pixel buffer.
  const Bytes png_69 = png_claiming(1, 134217727);
  ASSERT_EQ(png_69.size(), 69u);

  // Each case cuts a known unit: 16 bytes are one BMP row of 4 pixels, 3 bytes one TGA pixel, 4
  // bytes one run-length packet, and 12 bytes the whole IEND chunk.
  struct Case {
    const char* what;
    ImageFormat format;
    Bytes bytes;
    const char* error;  // a part of the expected message
  } cases[] = {
      {"empty PNG", ImageFormat::Png, {}, "empty"},
      {"PNG cut in its image data", ImageFormat::Png,
       cut(testing::png_from_rows(40, 4, 8, 2, Bytes(4 * 121, 7)), 20), "truncated"},
      {"PNG without IEND", ImageFormat::Png, cut(testing::png_from_rows(3, 1, 8, 2, Bytes(10, 1)), 12),
       "truncated"},
      {"BMP of height 0", ImageFormat::Bmp, bmp_zero_height, "no pixels"},
      {"BMP missing its last row", ImageFormat::Bmp, cut(bmp_4x3(), 16), "truncated"},
      {"118-byte BMP claiming 11585 x 11585", ImageFormat::Bmp, cut(bmp_claiming, bmp_claiming.size() - 118),
       "truncated"},
      {"TGA of width 0", ImageFormat::Tga, tga(0, 3, false), "no pixels"},
      {"TGA missing a pixel", ImageFormat::Tga, cut(tga(3, 3, false), 3), "truncated"},
      {"run-length TGA missing its last packet", ImageFormat::Tga, cut(tga(20, 20, true), 4), "truncated"},
      {"58-byte TGA claiming 11585 x 11585", ImageFormat::Tga, tga_claiming + Bytes(28, 0), "truncated"},
      {"GIF cut in its image data", ImageFormat::Gif, cut(good_gif, 6), "truncated"},
      {"PPM of size 0 x 0", ImageFormat::Pnm, text("P6\n0 0\n255\n"), "no pixels"},
      {"PGM missing a sample", ImageFormat::Pnm, text("P5\n2 2\n255\n") + Bytes(3, 9), "truncated"},
      {"16-bit PPM missing a byte", ImageFormat::Pnm, text("P6 1 1 65535\n") + Bytes(5, 9), "truncated"},
      {"plain PGM missing a sample", ImageFormat::Pnm, text("P2 2 1 255 7"), "truncated"},
      {"49-byte PPM claiming 11585 x 11585", ImageFormat::Pnm, text("P6\n11585 11585\n255\n") + Bytes(30, 1),
       "truncated"},
      {"69-byte PNG claiming 1 x 134217727", ImageFormat::Png, png_69, "512 MiB"},
      {"PNG claiming 20000 x 20000", ImageFormat::Png, png_claiming(20000, 20000), "512 MiB"},
      {"progressive JPEG claiming 11585 x 11585", ImageFormat::Jpeg, progressive_jpeg_claiming(11585, 11585),
       "512 MiB"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.format, c.bytes);
    // A file that is wrongly accepted ends the test here, since there is no error to read. A wrong
    // message is only recorded, and the other cases still run.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.what << ": " << r.error().message();
  }
}

TEST(HostileReaders, SmallValidFilesOfEveryReaderStillDecode) {
  // Samples are two bytes, high byte first, and 65535 / 255 is 257. So 0x8000 gives 127.5 and
  // rounds to 128, while 0x0101, 0x0202 and 0xfefe give exactly 1, 2 and 254.
  auto ppm16 = decode(ImageFormat::Pnm, text("P6\n2 1\n65535\n") + Bytes{0xff, 0xff, 0x80, 0x00, 0x00, 0x00,
                                                                         0x01, 0x01, 0x02, 0x02, 0xfe, 0xfe});
  ASSERT_TRUE(ppm16.ok()) << ppm16.error().message();
  EXPECT_EQ(get_pixel(*ppm16, 0, 0), (std::array<uint8_t, 4>{255, 128, 0, 255}));
  EXPECT_EQ(get_pixel(*ppm16, 1, 0), (std::array<uint8_t, 4>{1, 2, 254, 255}));

  // A maximum above 255 means two bytes per sample. 0x01f4 is 500, and 500 * 255 / 1000 is 127.5,
  // which rounds up to 128.
  auto pgm16 = decode(ImageFormat::Pnm, text("P5 1 1 1000\n") + Bytes{0x01, 0xf4});  // 500 of 1000
  ASSERT_TRUE(pgm16.ok());
  EXPECT_EQ(get_pixel(*pgm16, 0, 0), (std::array<uint8_t, 4>{128, 128, 128, 255}));

  // The comment line must be skipped, and samples are scaled by the maximum of 15, so 15 becomes
  // 255.
  auto plain = decode(ImageFormat::Pnm, text("P3\n# a comment\n2 1\n15\n15 0 0  0 15 0\n"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(get_pixel(*plain, 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  // Plain bitmap digits may stand without spaces between them, and 1 means black.
  auto bits = decode(ImageFormat::Pnm, text("P1 3 1 010"));
  ASSERT_TRUE(bits.ok());
  EXPECT_EQ(get_pixel(*bits, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  // Nine pixels take two bytes, filled from the top bit. Pixel 8 is the top bit of the second byte
  // and is black; pixel 7 is the lowest bit of the first and is white.
  auto raw_bits = decode(ImageFormat::Pnm, text("P4 9 1\n") + Bytes{0x80, 0x80});
  ASSERT_TRUE(raw_bits.ok());
  EXPECT_EQ(get_pixel(*raw_bits, 8, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(get_pixel(*raw_bits, 7, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));

  auto g = decode(ImageFormat::Gif, gif(5, 4));
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ(get_pixel(*g, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(get_pixel(*g, 2, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  // A transparent pixel comes back as all zeros, not as its table colour 9, 9, 9 with alpha 0.
  EXPECT_EQ(get_pixel(*g, 3, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));  // transparent index

  for (bool rle : {false, true}) {
    auto t = decode(ImageFormat::Tga, tga(20, 20, rle));
    ASSERT_TRUE(t.ok()) << t.error().message();
    // The last pixel lies in the final 16-pixel packet of the run-length file, so it shows that
    // every packet was read, including runs that cross rows.
    EXPECT_EQ(get_pixel(*t, 19, 19), (std::array<uint8_t, 4>{70, 60, 50, 255}));
  }
  auto b = decode(ImageFormat::Bmp, bmp_4x3());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(get_pixel(*b, 3, 2), (std::array<uint8_t, 4>{10, 20, 30, 255}));
}

TEST(HostileReaders, LoadImageNamesTruncationAndEmptinessClearly) {
  testing::TempDir dir;
  testing::write_bytes(dir.file("empty.png"), {});
  // Cutting 12 bytes removes just the IEND chunk. The image data is complete, and the file must
  // still be called truncated.
  testing::write_bytes(dir.file("cut.png"), cut(testing::png_from_rows(3, 1, 8, 2, Bytes(10, 1)), 12));
  auto empty = load_image(dir.file("empty.png"));
  ASSERT_FALSE(empty.ok());
  // The whole text is compared, since it is what the user reads: the error kind, the path and then
  // the reader's reason.
  EXPECT_EQ(empty.error().display(),
            "Processing error: Failed to load " + dir.file("empty.png") + ": The file is empty");
  auto truncated = load_image(dir.file("cut.png"));
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().display(), "Processing error: Failed to load " + dir.file("cut.png") +
                                             ": The PNG file is truncated: its data ends early");
}

}  // namespace
}  // namespace kelvo
