// Palettes of RGBA images: quantising to N colours in CIE L*a*b*, an
// automatic colour count, mapping onto a fixed palette (optionally with
// ordered dithering), extracting the colours of one image or a set, and
// reading and writing palette files given as text.
//
// Shared rules:
// - Only pixels with alpha above 0 take part; a pixel keeps its own alpha and
//   fully transparent pixels are left exactly as they were.
// - Results are the same bits on every machine: the colour conversions use
//   only + - * / and sqrt (no libm pow or cbrt, whose last bit differs between
//   versions), sums run in a fixed order over colours sorted by value, and no
//   hashed container is iterated for output.
// - A palette holds 1-256 colours (kMaxPaletteColors); quantising asks for 2-256.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "image/image.h"

namespace kelvo {

using Rgb = std::array<uint8_t, 3>;

inline constexpr uint32_t kMinQuantizeColors = 2;
inline constexpr uint32_t kMaxPaletteColors = 256;
// The automatic count's default bound: no pixel moves further than this
// (Euclidean distance in L*a*b*) from its colour. Tuned on generated sprites
// with ±4 noise (bench/accuracy/palette): the noise moves a colour by up to about 6,
// and sprites whose colours are only 8-10 apart still need them kept apart.
inline constexpr float kDefaultAutoDeltaE = 7.5f;

// ---- colour space ----

struct LabColor {
  float l = 0, a = 0, b = 0;
};
LabColor srgb_to_lab(Rgb c);
// The nearest 8-bit sRGB colour of a L*a*b* colour (out-of-gamut clamped).
Rgb lab_to_srgb(const LabColor& lab);
// CIEDE2000 colour difference (for measurements; decisions use the Euclidean distance).
double delta_e_2000(const LabColor& x, const LabColor& y);

// ---- colours of an image ----

struct PaletteEntry {
  Rgb color{};
  uint64_t count = 0;
};

// The distinct colours of the pixels with alpha above 0, most frequent first
// (ties in ascending RGB order).
std::vector<PaletteEntry> extract_palette(const RgbaImage& image);
std::vector<PaletteEntry> extract_palette(const std::vector<const RgbaImage*>& images);

// The distinct colours of a palette image (a strip or swatch sheet) in order
// of first appearance, rows top to bottom; fully transparent pixels are
// skipped. Error when it holds none or more than 256.
Result<std::vector<Rgb>> palette_from_image(const RgbaImage& image);

// ---- quantising ----

// A palette of at most `colors` (clamped to 2-256) for the image, or for a set
// jointly. An image with no more distinct colours than that gets exactly its
// own colours. `pinned` colours are kept in the palette as they are (they
// count towards `colors`) and pixels may map onto them.
std::vector<Rgb> quantize_palette(const RgbaImage& image, uint32_t colors,
                                  const std::vector<Rgb>& pinned = {});
std::vector<Rgb> quantize_palette(const std::vector<const RgbaImage*>& images, uint32_t colors,
                                  const std::vector<Rgb>& pinned = {});

// The same from colours already counted (e.g. gathered from many files one
// at a time); equal colours are summed.
std::vector<Rgb> quantize_palette(const std::vector<PaletteEntry>& colors, uint32_t count,
                                  const std::vector<Rgb>& pinned = {});

// The smallest palette (at most 256 colours) such that every counted pixel
// lies within `max_delta_e` of its nearest palette colour.
std::vector<Rgb> auto_palette(const RgbaImage& image, float max_delta_e = kDefaultAutoDeltaE);
std::vector<Rgb> auto_palette(const std::vector<const RgbaImage*>& images,
                              float max_delta_e = kDefaultAutoDeltaE);
std::vector<Rgb> auto_palette(const std::vector<PaletteEntry>& colors,
                              float max_delta_e = kDefaultAutoDeltaE);

enum class Dither { None, Ordered };

// Gives every pixel with alpha above 0 the RGB of its nearest palette colour
// (Euclidean L*a*b* distance; ties to the earlier entry). Ordered dithering
// offsets each pixel's lightness by an 8 × 8 Bayer threshold scaled to the
// palette's spacing before choosing. An empty palette changes nothing.
void map_to_palette(RgbaImage& image, const std::vector<Rgb>& palette, Dither dither = Dither::None);

// The palette entry nearest to a colour (the palette must not be empty).
Rgb nearest_palette_color(const std::vector<Rgb>& palette, Rgb color);

// ---- the chain's step ----

struct PaletteSettings {
  // Quantise to this many colours (2-256), unless `automatic` or a fixed palette.
  uint32_t colors = 16;
  bool automatic = false;
  float max_delta_e = kDefaultAutoDeltaE;
  // When not empty: map onto these colours instead of quantising.
  std::vector<Rgb> palette;
  Dither dither = Dither::None;
};

struct PaletteStepResult {
  std::vector<Rgb> palette;  // the colours the image was mapped onto
  // The colour a later outline should take so that the image stays on the
  // palette: the requested one when the palette was chosen here (it was
  // reserved in it), else its nearest fixed palette colour.
  std::optional<Rgb> outline_color;
};

// Quantises or maps the image as the settings ask. `outline_color` is the
// colour a later step will draw; a count then includes it, so that the
// finished image has at most `colors` colours.
PaletteStepResult apply_palette_step(RgbaImage& image, const PaletteSettings& settings,
                                     std::optional<Rgb> outline_color = std::nullopt);

// ---- palette files (text in, text out; the caller reads and writes files) ----

enum class PaletteFormat { Gpl, Hex, JascPal, PaintNet };

// The format of a file name's extension (.gpl, .hex, .pal, .txt; any case).
std::optional<PaletteFormat> palette_format_for_name(std::string_view name);

// Palette texts larger than this are refused before parsing.
inline constexpr size_t kMaxPaletteTextBytes = 1u << 20;

// Parses a palette file's text. Errors (InvalidParameter) name the line and
// what is wrong: a missing header, a bad colour, no colours, more than 256.
Result<std::vector<Rgb>> parse_palette_text(std::string_view text, PaletteFormat format);

std::string write_gpl(const std::vector<Rgb>& palette, std::string_view name);
std::string write_hex(const std::vector<Rgb>& palette);

// "#rrggbb"
std::string hex_color(Rgb c);

}  // namespace kelvo
