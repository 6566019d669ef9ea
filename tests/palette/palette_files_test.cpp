// The palette file readers and writers: one table of cases per format.
#include <gtest/gtest.h>

#include <string>

#include "palette/palette.h"

namespace kelvo {
namespace {

// One input with its outcome. An empty error text marks a case that must parse, so a refusal case
// needs a non-empty piece of the message or it would be checked as a success.
struct ReaderCase {
  const char* what;
  std::string text;
  std::vector<Rgb> colors;  // expected when `error` is empty
  std::string error;        // a piece of the expected error text
};

std::string many_lines(int n, const std::string& prefix, const char* format) {
  std::string out = prefix;
  for (int i = 0; i < n; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, format, i % 256, (i * 7) % 256, (i * 13) % 256);
    out += line;
  }
  return out;
}

// The ASSERT macros return from this function alone: a failed one skips the remaining cases of the
// table, while the calling test carries on after the call.
void check_cases(PaletteFormat format, const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    // Adds the case name to a failure, since the line number is the same for the whole table.
    SCOPED_TRACE(c.what);
    auto parsed = parse_palette_text(c.text, format);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().display();
      EXPECT_EQ(*parsed, c.colors);
    } else {
      ASSERT_FALSE(parsed.ok());
      // Matching a piece of the text leaves the rest of the wording free to change.
      EXPECT_NE(parsed.error().display().find(c.error), std::string::npos) << parsed.error().display();
    }
  }
}

// In hex these are ff0044, 110602 and 29adff, the spellings used by the hex and Paint.NET cases.
const Rgb kRed{255, 0, 68}, kInk{17, 6, 2}, kSky{0x29, 0xad, 0xff};

TEST(PaletteFiles, GimpPalette) {
  check_cases(
      PaletteFormat::Gpl,
      {{"good",
        "GIMP Palette\nName: Test\nColumns: 4\n#\n255   0  68\tRed\n 17   6   2 Ink\n",
        {kRed, kInk},
        ""},
       {"comments, blank lines, CRLF, BOM",
        "\xEF\xBB\xBFGIMP Palette\r\n# a comment\r\n\r\n255 0 68\r\n  # indented comment\r\n17 6 2\r\n",
        {kRed, kInk},
        ""},
       {"old Mac line ends", "GIMP Palette\r255 0 68\r17 6 2\r", {kRed, kInk}, ""},
       {"no name column", "GIMP Palette\n41 173 255\n", {kSky}, ""},
       {"missing header", "255 0 68\n17 6 2\n", {}, "first line must be \"GIMP Palette\""},
       {"empty file", "", {}, "GIMP Palette"},
       {"number out of range", "GIMP Palette\n255 0 300 Bad\n", {}, "line 2"},
       {"too few numbers", "GIMP Palette\n255 0\n", {}, "line 2: \"255 0\" is not a colour"},
       {"words", "GIMP Palette\nred green blue\n", {}, "line 2"},
       {"no colours", "GIMP Palette\nName: Empty\n#\n", {}, "holds no colours"},
       {"257 colours", many_lines(257, "GIMP Palette\n", "%d %d %d\n"), {}, "more than 256 colours"}});
  // The accepted side of the limit: 256 entries pass where 257 are refused above.
  auto exactly_256 = parse_palette_text(many_lines(256, "GIMP Palette\n", "%d %d %d\n"), PaletteFormat::Gpl);
  ASSERT_TRUE(exactly_256.ok());
  EXPECT_EQ(exactly_256->size(), 256u);
}

// A colour is six digits after an optional hash, so both the three-digit short form and the
// eight-digit form with alpha are refused.
TEST(PaletteFiles, HexList) {
  check_cases(PaletteFormat::Hex,
              {{"Lospec form", "ff0044\n110602\n29adff\n", {kRed, kInk, kSky}, ""},
               {"hash prefix, upper case, CRLF, blank lines", "#FF0044\r\n\r\n#110602\r\n", {kRed, kInk}, ""},
               {"no final line end", "ff0044", {kRed}, ""},
               {"bad digit", "ff0044\nff00gg\n", {}, "line 2: \"ff00gg\" is not a colour"},
               {"short", "fff\n", {}, "line 1"},
               {"with alpha", "ff0044ff\n", {}, "line 1"},
               {"no colours", "\n\n", {}, "holds no colours"},
               {"257 colours", many_lines(257, "", "%02x%02x%02x\n"), {}, "more than 256 colours"}});
}

TEST(PaletteFiles, JascPalette) {
  check_cases(
      PaletteFormat::JascPal,
      {{"good", "JASC-PAL\n0100\n2\n255 0 68\n17 6 2\n", {kRed, kInk}, ""},
       {"CRLF and trailing blank line", "JASC-PAL\r\n0100\r\n1\r\n41 173 255\r\n\r\n", {kSky}, ""},
       {"alpha column", "JASC-PAL\n0100\n1\n41 173 255 255\n", {kSky}, ""},
       {"missing header", "0100\n1\n41 173 255\n", {}, "first line must be \"JASC-PAL\""},
       {"binary RIFF palette", std::string("RIFF\x10\0\0\0PAL ", 12), {}, "RIFF"},
       {"bad version", "JASC-PAL\n0200\n1\n1 2 3\n", {}, "version"},
       {"count is not a number", "JASC-PAL\n0100\nmany\n1 2 3\n", {}, "line 3"},
       {"fewer than declared", "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n", {}, "declares 3 colours but holds 2"},
       {"more than declared", "JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n", {}, "line 5"},
       {"bad colour", "JASC-PAL\n0100\n1\n1 2 x\n", {}, "line 4"},
       {"zero colours", "JASC-PAL\n0100\n0\n", {}, "holds no colours"},
       {"257 declared", many_lines(257, "JASC-PAL\n0100\n257\n", "%d %d %d\n"), {}, "more than 256"}});
}

// Eight digits put alpha first: FFFF0044 drops the leading FF and leaves ff0044. An alpha of 00
// still yields the colour, and six digits are read as plain RRGGBB.
TEST(PaletteFiles, PaintNetPalette) {
  check_cases(
      PaletteFormat::PaintNet,
      {{"good", "; Paint.NET Palette File\n; comment\nFFFF0044\nFF110602\n", {kRed, kInk}, ""},
       {"CRLF, blank lines, RRGGBB, alpha dropped", "\r\n;c\r\n00FF0044\r\n29ADFF\r\n", {kRed, kSky}, ""},
       {"bad hex", "FFFF00ZZ\n", {}, "line 1: \"FFFF00ZZ\" is not a colour"},
       {"only comments", "; nothing\n", {}, "holds no colours"},
       {"257 colours", many_lines(257, "", "FF%02x%02x%02x\n"), {}, "more than 256 colours"}});
}

TEST(PaletteFiles, OversizedAndBinaryTextAreRefused) {
  // Nothing but line ends, one byte over the limit. Such text also lacks headers and colours, so
  // expecting "larger than" shows that the size is checked before the content.
  const std::string huge(kMaxPaletteTextBytes + 1, '\n');
  for (PaletteFormat f :
       {PaletteFormat::Gpl, PaletteFormat::Hex, PaletteFormat::JascPal, PaletteFormat::PaintNet}) {
    auto parsed = parse_palette_text(huge, f);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().display().find("larger than"), std::string::npos);
  }
  // The explicit length 9 keeps the zero byte and the line end after it; without it the string
  // would stop at a valid single colour.
  EXPECT_FALSE(parse_palette_text(std::string("ff0044\n\0\n", 9), PaletteFormat::Hex).ok());
}

// Case is ignored and the last dot decides, so the dot in the directory a.b does not matter. Names
// with another extension or none give nullopt.
TEST(PaletteFiles, FormatsByExtension) {
  EXPECT_EQ(palette_format_for_name("db32.GPL"), PaletteFormat::Gpl);
  EXPECT_EQ(palette_format_for_name("/a.b/pico-8.hex"), PaletteFormat::Hex);
  EXPECT_EQ(palette_format_for_name("x.pal"), PaletteFormat::JascPal);
  EXPECT_EQ(palette_format_for_name("x.txt"), PaletteFormat::PaintNet);
  EXPECT_EQ(palette_format_for_name("strip.png"), std::nullopt);
  EXPECT_EQ(palette_format_for_name("noext"), std::nullopt);
}

// Black and white cover both ends of the channel range. The line break in the name must become a
// space, or "Palette" would stand on its own line and be read as a bad colour.
TEST(PaletteFiles, WrittenPalettesReadBackUnchanged) {
  const std::vector<Rgb> palette = {kRed, kInk, kSky, {0, 0, 0}, {255, 255, 255}};
  auto gpl = parse_palette_text(write_gpl(palette, "My\nPalette"), PaletteFormat::Gpl);
  ASSERT_TRUE(gpl.ok()) << gpl.error().display();
  EXPECT_EQ(*gpl, palette);
  // 13 is the length of "GIMP Palette\n", so the name line directly follows the header.
  EXPECT_EQ(write_gpl(palette, "My\nPalette").find("Name: My Palette\n"), 13u);
  auto hex = parse_palette_text(write_hex(palette), PaletteFormat::Hex);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(*hex, palette);
  // Pins the written form: lower case, no hash, two digits even for a zero channel, and a final
  // line end.
  EXPECT_EQ(write_hex({kRed}), "ff0044\n");
}

}  // namespace
}  // namespace kelvo
