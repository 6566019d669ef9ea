// The fast PNG reader against libpng on a generated corpus and on damaged
// files, and the fast writer's round trips and sizes.
#include "codec/png_fast.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "png_samples.h"
#include "support/pixel_art.h"

namespace kelvo {
namespace {

using testing::PngSample;

// The fast reader's contract on any bytes: it declines (leaving the bytes as
// they were) or gives exactly libpng's pixels. Returns whether it decoded.
bool expect_agrees_with_libpng(const std::vector<uint8_t>& png, const std::string& what) {
  // decode_png_fast takes a writable buffer and may change it, so it gets a copy, and png stays as
  // the input for libpng and the measure for the restore check.
  std::vector<uint8_t> bytes = png;
  auto fast = decode_png_fast(bytes.data(), bytes.size());
  auto reference = testing::libpng_decode(png);
  if (!fast) {
    EXPECT_EQ(bytes, png) << what << ": bytes not restored";
    return false;
  }
  EXPECT_TRUE(reference.image) << what << ": fast path took a file libpng rejects (" << reference.error
                               << ")";
  if (reference.image) {
    EXPECT_TRUE(same_pixels(*fast, *reference.image)) << what;
  }
  return true;
}

// The bit depths PNG permits for each colour type; libpng refuses to write others, which would
// make make_png throw.
std::vector<int> depths_of(int color_type) {
  switch (color_type) {
    case 0: return {1, 2, 4, 8, 16};
    case 3: return {1, 2, 4, 8};
    default: return {8, 16};
  }
}

// Crosses colour type, depth, filter, width and tRNS, with three palette sizes for type 3. Each
// sample has its own seed, which describe prints, so a failing one can be made again.
std::vector<PngSample> corpus() {
  std::vector<PngSample> samples;
  uint32_t seed = 1;
  for (int type : {0, 2, 3, 4, 6})
    for (int depth : depths_of(type))
      for (int filter = -1; filter <= 4; ++filter)
        for (uint32_t width : {1u, 3u, 7u, 1023u})
          for (bool trns : {false, true}) {
            if (trns && (type == 4 || type == 6)) continue;  // alpha types take no tRNS
            const int max_entries = 1 << std::min(depth, 8);
            // One entry, just over half, and full: 1, 129 and 256 at depth 8. At depth 1 the last
            // two are both 2.
            std::vector<int> palettes =
                type == 3 ? std::vector<int>{1, max_entries / 2 + 1, max_entries} : std::vector<int>{0};
            for (int palette : palettes) {
              PngSample s;
              s.width = width;
              s.height = width == 1023 ? 3 : 6;
              s.bit_depth = depth;
              s.color_type = type;
              s.filter = filter;
              s.palette_size = palette;
              // A palette of more than one entry keeps its last entry without alpha: 129 entries
              // get 128. For grey and RGB a positive number only asks for a colour key.
              s.trns_entries = trns ? (type == 3 ? std::max(1, palette - 1) : 1) : 0;
              s.seed = seed++;
              samples.push_back(s);
            }
          }
  return samples;
}

TEST(PngFastReader, DecodesEveryPlainKindExactlyAsLibpngAndLeavesTheRest) {
  for (PngSample s : corpus()) {
    for (bool interlaced : {false, true}) {
      s.interlaced = interlaced;
      const auto png = testing::make_png(s);
      // If libpng couldn't read the sample, a declined decode would prove nothing.
      ASSERT_TRUE(testing::libpng_decode(png).image) << describe(s);
      const bool decoded = expect_agrees_with_libpng(png, describe(s));
      // The fast reader must take every non-interlaced sample of up to 8 bits and decline the
      // others, so a needless decline fails too.
      EXPECT_EQ(decoded, !interlaced && s.bit_depth <= 8) << describe(s);
    }
  }
}

// A palette image whose PLTE and tRNS are rewritten by hand.
std::vector<uint8_t> palette_png(int depth, int plte_entries, int trns_entries) {
  PngSample s;
  s.width = 9;
  s.height = 4;
  s.bit_depth = depth;
  s.color_type = 3;
  // Pixels are drawn from the full index range, 0 to 15 at depth 4, before PLTE is replaced. With
  // 5 entries, indices 5 to 15 then lie past the palette.
  s.palette_size = 1 << depth;
  s.filter = 4;
  auto png = testing::make_png(s);
  std::vector<uint8_t> plte(3 * static_cast<size_t>(plte_entries));
  for (size_t i = 0; i < plte.size(); ++i) plte[i] = static_cast<uint8_t>(i * 37 + 5);
  // tRNS has to follow PLTE and precede IDAT. set_chunk replaces PLTE where it stands and puts a
  // new tRNS before IDAT, which keeps that order.
  testing::set_chunk(png, "PLTE", plte);
  if (trns_entries > 0) testing::set_chunk(png, "tRNS", std::vector<uint8_t>(trns_entries, 99));
  return png;
}

TEST(PngFastReader, PaletteEdgesMatchLibpng) {
  // decoded says whether the fast reader must take the file; whenever it does, its pixels are
  // compared with libpng's.
  struct Case {
    const char* what;
    int depth, plte, trns;
    bool decoded;
  } cases[] = {
      {"indices past a short palette are opaque black", 8, 3, 0, true},
      {"short palette with tRNS", 4, 5, 2, true},
      {"more entries than the depth can index", 2, 9, 0, true},
      {"tRNS longer than the palette", 8, 3, 4, false},
      {"empty palette", 8, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expect_agrees_with_libpng(palette_png(c.depth, c.plte, c.trns), c.what), c.decoded) << c.what;
}

// Makes scanlines as they are before compression: a filter byte, then width × 3 filtered bytes. At
// width 11 a row is 34 bytes, and 5 rows are 170.
std::vector<uint8_t> rgb_rows(uint32_t width, uint32_t height, uint8_t filter) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(filter);
    for (uint32_t i = 0; i < width * 3; ++i) raw.push_back(static_cast<uint8_t>(y * 31 + i * 7));
  }
  return raw;
}

// Flips one byte and, unless asked not to, repairs the chunk's CRC.
std::vector<uint8_t> with_byte(std::vector<uint8_t> png, const char* chunk, size_t offset, uint8_t value,
                               bool fix_crc = true) {
  // Chunk data starts 8 bytes in, after length and type, so offset 3 in IHDR is the low byte of
  // the width and offset 8 the bit depth.
  const size_t at = testing::find_chunk(png, chunk);
  png[at + 8 + offset] = value;
  // With the CRC repaired, the decoder has to notice the bad value itself; without that, the stale
  // CRC is the damage.
  if (fix_crc) testing::fix_chunk_crc(png, at);
  return png;
}

TEST(PngFastReader, DamagedFilesAreLeftToLibpngOrMatchIt) {
  const auto good = testing::png_from_rows(11, 5, 8, 2, rgb_rows(11, 5, 4));
  ASSERT_TRUE(expect_agrees_with_libpng(good, "the undamaged file"));
  auto raw = rgb_rows(11, 5, 1);
  auto short_rows = raw;
  short_rows.resize(raw.size() - 3);
  auto long_rows = raw;
  long_rows.insert(long_rows.end(), 40, 1);
  auto bad_filter = raw;
  // Rows are 34 bytes, so this is the filter byte of the third row. PNG defines filters 0 to 4.
  bad_filter[2 * 34] = 5;
  auto with_text = good;
  testing::set_chunk(with_text, "tEXt", {'a', 0, 'b'});
  auto bad_text_crc = with_text;
  // 8 bytes of length and type plus 3 of data put the first CRC byte at 11.
  bad_text_crc[testing::find_chunk(bad_text_crc, "tEXt") + 11] ^= 1;
  auto unknown_critical = good;
  // An upper-case first letter marks a chunk as critical, and a decoder that doesn't know such a
  // chunk can't go on.
  testing::set_chunk(unknown_critical, "CgBI", {1, 2, 3, 4});
  auto two_idat_runs = good;
  {
    const size_t idat = testing::find_chunk(good, "IDAT");
    const size_t end = testing::find_chunk(good, "IEND");
    std::vector<uint8_t> copy(good.begin() + idat, good.begin() + end);
    testing::set_chunk(two_idat_runs, "tEXt", {'a', 0, 'b'});
    // An IDAT after an ancillary chunk that follows the image data.
    const size_t iend = testing::find_chunk(two_idat_runs, "IEND");
    std::vector<uint8_t> empty_idat = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    two_idat_runs.insert(two_idat_runs.begin() + iend, empty_idat.begin(), empty_idat.end());
    testing::fix_chunk_crc(two_idat_runs, iend);
  }
  // libpng_reads is checked against libpng itself, so the table can't drift from the reference.
  // Where it is true, the fast reader may decode or decline.
  struct Case {
    const char* what;
    std::vector<uint8_t> png;
    bool libpng_reads;
  } cases[] = {
      {"empty file", {}, false},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), false},
      {"bad IHDR CRC", with_byte(good, "IHDR", 3, 12, false), false},
      {"zero width", with_byte(good, "IHDR", 3, 0), false},
      {"bit depth 3", with_byte(good, "IHDR", 8, 3), false},
      {"bad IDAT CRC", with_byte(good, "IDAT", 3, 0x55, false), false},
      {"damaged deflate data", with_byte(good, "IDAT", 4, 0xff), false},
      {"file cut inside IDAT", std::vector<uint8_t>(good.begin(), good.begin() + 60), false},
      {"file cut before IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), false},
      {"too little image data", testing::png_from_rows(11, 5, 8, 2, short_rows), false},
      {"too much image data", testing::png_from_rows(11, 5, 8, 2, long_rows), true},
      {"row filter 5", testing::png_from_rows(11, 5, 8, 2, bad_filter), false},
      {"ancillary chunk", with_text, true},
      {"ancillary chunk with a bad CRC", bad_text_crc, true},
      {"unknown critical chunk", unknown_critical, false},
      {"IDAT after another chunk", two_idat_runs, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::libpng_decode(c.png).image.has_value(), c.libpng_reads) << c.what;
    const bool decoded = expect_agrees_with_libpng(c.png, c.what);
    if (!c.libpng_reads) {
      EXPECT_FALSE(decoded) << c.what;
    }
  }
  // The loop would accept a decline for this file; here a decode is required.
  EXPECT_TRUE(expect_agrees_with_libpng(with_text, "ancillary chunk")) << "ancillary chunks are skipped";
}

TEST(PngFastReader, OutOfRangeColourKeysAreLeftToLibpng) {
  // libpng masks a tRNS value wider than the bit depth; the fast path declines it.
  PngSample s;
  s.width = 5;
  s.height = 2;
  s.bit_depth = 2;
  s.color_type = 0;
  auto png = testing::make_png(s);
  // Read high byte first the key is 0x0102, or 258, while 2-bit samples end at 3. Masked to 2 bits
  // it would be 2.
  testing::set_chunk(png, "tRNS", {0x01, 0x02});
  EXPECT_FALSE(expect_agrees_with_libpng(png, "grey key 0x102 at depth 2"));
}

TEST(PngFastReader, JoinsManyIdatChunksAndRestoresThemWhenDeclining) {
  // libpng writes IDAT in 8 KiB chunks; noise makes many of them.
  PngSample s;
  s.width = 300;
  s.height = 40;
  s.color_type = 6;
  s.seed = 5;
  auto png = testing::make_png(s);
  ASSERT_TRUE(expect_agrees_with_libpng(png, "many IDAT chunks"));
  // Damage the stream's last byte (the Adler-32) so libdeflate fails after the join.
  size_t last_idat = 0;
  // Walks the run of IDAT chunks up to the next chunk type. last_idat takes each offset before at
  // moves on, so it ends at the last IDAT.
  for (size_t at = testing::find_chunk(png, "IDAT"); std::memcmp(&png[at + 4], "IDAT", 4) == 0;)
    at += 12 + testing::chunk_length(png, last_idat = at);
  png[last_idat + 8 + testing::chunk_length(png, last_idat) - 1] ^= 0xff;
  // The repaired CRC leaves the zlib checksum as the only mismatch; a stale CRC could end the
  // decode earlier.
  testing::fix_chunk_crc(png, last_idat);
  EXPECT_FALSE(expect_agrees_with_libpng(png, "bad Adler-32 across many chunks"));
}

TEST(PngFastReader, LargeStreamsHaveEveryIdatCrcChecked) {
  // Large enough for the CRCs to be checked on a second thread, over the
  // joined stream: a damaged chunk anywhere must still make the reader decline.
  PngSample s;
  s.width = 420;
  s.height = 220;
  s.color_type = 6;
  s.seed = 9;
  const auto png = testing::make_png(s);
  ASSERT_TRUE(expect_agrees_with_libpng(png, "large noisy image"));
  // The offsets come from the intact file. The damage below changes no length, so they hold for
  // each copy.
  std::vector<size_t> idats;
  for (size_t at = testing::find_chunk(png, "IDAT"); std::memcmp(&png[at + 4], "IDAT", 4) == 0;
       at += 12 + testing::chunk_length(png, at))
    idats.push_back(at);
  ASSERT_GE(idats.size(), 3u);
  for (size_t k : {size_t{0}, idats.size() / 2, idats.size() - 1}) {
    auto damaged = png;
    // A byte of the data whose change the CRC alone catches: its own CRC left stale.
    damaged[idats[k] + 8 + testing::chunk_length(png, idats[k]) / 2] ^= 0x10;
    EXPECT_FALSE(expect_agrees_with_libpng(damaged, "IDAT " + std::to_string(k) + " with a stale CRC"));
    auto crc_only = png;
    // The stored CRC follows the 8 header bytes and the data; here the data stays intact.
    crc_only[idats[k] + 8 + testing::chunk_length(png, idats[k])] ^= 1;
    EXPECT_FALSE(expect_agrees_with_libpng(crc_only, "IDAT " + std::to_string(k) + " with a wrong CRC"));
  }
}

// ---- writer ----

RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed) {
  // A fixed seed repeats the image in every run. Alpha is random too, so colours under low alpha
  // must survive the round trip.
  std::mt19937 rng(seed);
  RgbaImage img = RgbaImage::uninitialized(w, h);
  for (size_t i = 0; i < img.byte_size(); ++i) img.data()[i] = static_cast<uint8_t>(rng());
  return img;
}

TEST(PngFastWriter, RoundTripsNoLargerThanLibpngLevelOne) {
  struct Case {
    const char* what;
    RgbaImage image;
  } cases[] = {
      {"one pixel", noise(1, 1, 1)},
      {"odd sizes", noise(7, 3, 2)},
      {"a column", noise(1, 50, 3)},
      {"enlarged pixel art",
       testing::make_enlarged_art(
           {.native_w = 60, .native_h = 50, .scale = 4, .soft_edges = true, .noise = 3})},
      {"noise over a megabyte (several IDAT chunks)", noise(700, 500, 4)},
  };
  for (const auto& c : cases) {
    auto png = encode_png_fast(c.image);
    ASSERT_TRUE(png.ok()) << c.what;
    auto back = testing::libpng_decode(*png);
    ASSERT_TRUE(back.image) << c.what << ": " << back.error;
    EXPECT_TRUE(same_pixels(*back.image, c.image)) << c.what;
    // libpng at level 1 sets the upper limit for the size, even for a single pixel.
    EXPECT_LE(png->size(), testing::libpng_encode_level1(c.image).size()) << c.what;
    EXPECT_TRUE(expect_agrees_with_libpng(*png, c.what));
  }
}

TEST(PngFastWriter, RefusesAnEmptyImage) {
  // Width 0 leaves no pixels in spite of the 3 rows, and PNG can't store a zero size.
  auto png = encode_png_fast(RgbaImage::blank(0, 3));
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error().kind(), ErrorKind::Image);
}

}  // namespace
}  // namespace kelvo
