// Tight sprite sheets: sprites trimmed (optionally), identical ones stored
// once, placed by MaxRects under several sort orders, placement scores and
// sheet widths, keeping the smallest sheet; overflow goes onto further pages
// when a maximum size is set. Beside the shelf layout of packer.h, which
// pack_sprites_command keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"
#include "image/image.h"
#include "packer/maxrects.h"
#include "packer/packer.h"

namespace kelvo {

struct AtlasSettings {
  uint32_t padding = 0;  // gap between sprites (after extrusion)
  uint32_t border = 0;   // margin between the sprites and the sheet's edge
  uint32_t extrude = 0;  // edge pixels repeated this far outward, against bleeding when filtered
  bool trim = false;     // cut fully transparent borders, recording the offsets
  bool power_of_two = false;
  bool square = false;
  uint32_t max_width = 4096;  // a page never exceeds these; more sprites go onto further pages
  uint32_t max_height = 4096;
  bool allow_rotation = false;  // a quarter turn clockwise when that packs tighter
};

// Where one sprite lies in a packed layout, in the terms engines use.
struct AtlasFrame {
  std::string name;
  uint32_t page = 0;
  PackRect frame;        // the sprite's pixels on the page; w and h as the sprite stands (unrotated)
  bool rotated = false;  // drawn on the page turned a quarter turn clockwise (h wide, w tall)
  bool trimmed = false;
  PackRect source;  // the frame's part of the original picture (spriteSourceSize)
  uint32_t source_width = 0, source_height = 0;
  size_t same_as = 0;  // index of the first frame with identical pixels (its own index when none)
};

struct AtlasPage {
  uint32_t width = 0, height = 0;
  RgbaImage image;  // empty in a layout made from sizes alone
};

struct Atlas {
  std::vector<AtlasPage> pages;
  std::vector<AtlasFrame> frames;  // one per input sprite, in input order
};

// A sprite as the layout sees it: its size after trimming, and the name an
// error calls it by.
struct AtlasBox {
  uint32_t width = 0, height = 0;
  std::string name;
};

struct BoxPlace {
  uint32_t page = 0, x = 0, y = 0;  // top-left corner of the sprite's pixels (inside any extrusion)
  bool rotated = false;
};

struct AtlasPlan {
  std::vector<std::pair<uint32_t, uint32_t>> pages;  // width, height
  std::vector<BoxPlace> places;                      // one per box
};

// Settings that can never give a sheet (border or padding past the size
// limit, a maximum size of zero) as an invalid-parameter error.
Status check_atlas_settings(const AtlasSettings& settings);

// Places boxes of these sizes; deterministic. A box that fits no page is an
// invalid-parameter error naming it.
Result<AtlasPlan> plan_atlas(const std::vector<AtlasBox>& boxes, const AtlasSettings& settings);

// The smallest rectangle holding every pixel with alpha above zero, as a
// part of the picture; a picture with none keeps its top-left pixel.
PackRect opaque_bounds(const RgbaImage& picture);

// Trims, finds duplicates, plans, and paints the pages (transparent where no
// sprite lies). "No input files provided" for an empty list; a sprite that
// fits no page is refused by name.
Result<Atlas> pack_atlas(const std::vector<Sprite>& sprites, const AtlasSettings& settings);

// Sum of the distinct sprites' areas over the pages' area, 0..1.
double atlas_fill(const Atlas& atlas);

}  // namespace kelvo
