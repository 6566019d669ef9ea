// The palette engine's file-facing side: reading palette files (text
// formats by extension, anything else as a palette image), the JSON form of
// the chain's palette record and of extracted palettes, and one palette for a
// set of files.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "json/codec.h"
#include "palette/palette.h"
#include "processor/processor.h"

namespace kelvo {

// {"colors": 2-256 | "auto", "palette": [[r,g,b], ...], "dither": "none" | "ordered",
//  "max_delta_e": number}; every key may be left out. A non-empty palette
// wins over the count. Out-of-range values are refused rather than clamped.
template <>
struct JsonCodec<PaletteSettings> {
  static PaletteSettings read(const Json& j);
  static Json write(const PaletteSettings& s);
};

// Reads a palette file: .gpl, .hex, .pal and .txt as text (at most
// kMaxPaletteTextBytes), any other name as an image whose distinct colours in
// order of first appearance are the palette.
Result<std::vector<Rgb>> read_palette_file(const std::string& path);

// Writes a palette as .gpl or .hex text (by the name's extension).
Status write_palette_file(const std::string& path, const std::vector<Rgb>& palette);

struct ImagePalette {
  uint64_t total_colors = 0;
  uint64_t total_pixels = 0;         // pixels with alpha above 0
  std::vector<PaletteEntry> colors;  // most frequent first, at most the asked limit
};
ImagePalette image_palette(const std::vector<const RgbaImage*>& images, size_t limit);
template <>
struct JsonCodec<ImagePalette> {
  static Json write(const ImagePalette& p);
};

// One palette for every file: each is loaded and run through the chain up
// to the palette step (the settings' own palette record is ignored), then
// their colours are quantised jointly to `colors` (0 = automatic count).
// Files that fail to load are left out (a run over them reports each); the
// error when none gives a colour. An outline in the settings keeps its colour
// in the palette, as the chain's own palette step does.
Result<std::vector<Rgb>> shared_palette_for_files(const std::vector<std::string>& paths,
                                                  ChainSettings settings, uint32_t colors);

}  // namespace kelvo
