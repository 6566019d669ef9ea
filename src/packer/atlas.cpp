// Packing sprites into pages: trimming, storing identical sprites once,
// and painting the planned pages with extruded edges.
#include "packer/atlas.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kelvo {

namespace {

// FNV-1a over the size and bytes; equal hashes are compared in full.
uint64_t pixel_hash(const RgbaImage& image) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  // The size is mixed in so that a 1 × 4 and a 4 × 1 picture with the same bytes feed different
  // input to the hash.
  for (int shift = 0; shift < 32; shift += 8)
    mix(uint8_t(image.width >> shift)), mix(uint8_t(image.height >> shift));
  for (size_t i = 0; i < image.byte_size(); ++i) mix(image.data()[i]);
  return h;
}

// The picture turned a quarter turn clockwise: the pixel at (x, y) goes to (h - 1 - y, x).
RgbaImage turned_clockwise(const RgbaImage& in) {
  // The sides swap, and the mapping reaches every output pixel, so no uninitialised byte remains.
  // In a picture 3 wide and 2 high, (0, 0) goes to (1, 0).
  RgbaImage out = RgbaImage::uninitialized(in.height, in.width);
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x) std::memcpy(out.pixel(in.height - 1 - y, x), in.pixel(x, y), 4);
  return out;
}

// Copies the picture to (x, y) and repeats its outermost pixels `extrude`
// further out on every side, corners included: a filtered sample at the
// edge then sees the sprite's own colour instead of its neighbour's.
void paint(RgbaImage& page, const RgbaImage& picture, uint32_t x, uint32_t y, uint32_t extrude) {
  // Signed, so that the loops can start at minus the extrusion.
  const int64_t e = extrude;
  for (int64_t dy = -e; dy < int64_t{picture.height} + e; ++dy) {
    // Rows outside the picture read its nearest row: with height 4 and extrude 2, dy runs from -2
    // to 5 and sy is 0, 0, 0, 1, 2, 3, 3, 3. The picture must not be empty, since height - 1 would
    // wrap; pack_atlas refuses empty sprites.
    const uint32_t sy = uint32_t(std::clamp<int64_t>(dy, 0, picture.height - 1));
    // Nothing here checks bounds: the place must leave `extrude` pixels of page on every side.
    uint8_t* row = page.pixel(uint32_t(x - e), uint32_t(y + dy));
    for (int64_t dx = -e; dx < 0; ++dx, row += 4) std::memcpy(row, picture.pixel(0, sy), 4);
    std::memcpy(row, picture.pixel(0, sy), size_t{picture.width} * 4);
    row += size_t{picture.width} * 4;
    for (int64_t dx = 0; dx < e; ++dx, row += 4) std::memcpy(row, picture.pixel(picture.width - 1, sy), 4);
  }
}

}  // namespace

PackRect opaque_bounds(const RgbaImage& picture) {
  // The bounds start inverted, so the first visible pixel sets both ends, and a picture without
  // one leaves x0 above x1.
  uint32_t x0 = picture.width, y0 = picture.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (picture.alpha(x, y) == 0) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x0 > x1 || y0 > y1) return PackRect{0, 0, std::min(picture.width, 1u), std::min(picture.height, 1u)};
  // Both ends are inclusive, hence the + 1: columns 2 to 5 give width 4.
  return PackRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Result<Atlas> pack_atlas(const std::vector<Sprite>& sprites, const AtlasSettings& settings) {
  if (sprites.empty()) return KelvoError::invalid_parameter("No input files provided");
  KELVO_CHECK(check_atlas_settings(settings));
  Atlas atlas;
  std::vector<RgbaImage> kept;     // the distinct pictures, trimmed
  std::vector<size_t> kept_frame;  // the frame that first showed each
  // Index into kept for each sprite; duplicates share one.
  std::vector<size_t> picture_of(sprites.size());
  std::unordered_multimap<uint64_t, size_t> by_hash;
  for (size_t i = 0; i < sprites.size(); ++i) {
    const RgbaImage& in = sprites[i].picture;
    if (in.width == 0 || in.height == 0)
      return KelvoError::invalid_parameter("Sprite " + sprites[i].name + " is empty");
    AtlasFrame f;
    f.name = sprites[i].name;
    f.source_width = in.width;
    f.source_height = in.height;
    f.source = settings.trim ? opaque_bounds(in) : PackRect{0, 0, in.width, in.height};
    // Comparing sizes is enough: a part as large as the whole picture can only start at (0, 0).
    f.trimmed = f.source.w != in.width || f.source.h != in.height;
    RgbaImage picture = f.trimmed ? in.crop(f.source.x, f.source.y, f.source.w, f.source.h) : in;
    const uint64_t hash = pixel_hash(picture);
    // Its own index stands for "no duplicate found" until the search below replaces it.
    f.same_as = i;
    auto [from, to] = by_hash.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      if (same_pixels(kept[it->second], picture)) {
        picture_of[i] = it->second;
        // Points at the first frame, never at another duplicate: pictures A, B, A, A give 0, 1, 0,
        // 0.
        f.same_as = kept_frame[it->second];
        break;
      }
    }
    if (f.same_as == i) {
      // kept.size() is the new picture's index only until the push_back below.
      picture_of[i] = kept.size();
      by_hash.emplace(hash, kept.size());
      kept.push_back(std::move(picture));
      kept_frame.push_back(i);
    }
    atlas.frames.push_back(std::move(f));
  }

  std::vector<AtlasBox> boxes;
  // Box k is kept[k], and the painting below relies on plan.places[k] following the same order.
  for (size_t k = 0; k < kept.size(); ++k)
    boxes.push_back(AtlasBox{kept[k].width, kept[k].height, sprites[kept_frame[k]].name});
  KELVO_TRY(AtlasPlan plan, plan_atlas(boxes, settings));
  // Every page is checked before the first one is allocated.
  for (const auto& [w, h] : plan.pages) {
    if (auto refusal = check_decode_limit(w, h)) return KelvoError::invalid_parameter(*refusal);
  }
  for (const auto& [w, h] : plan.pages) atlas.pages.push_back(AtlasPage{w, h, RgbaImage::blank(w, h)});
  for (size_t k = 0; k < kept.size(); ++k) {
    const BoxPlace& at = plan.places[k];
    paint(atlas.pages[at.page].image, at.rotated ? turned_clockwise(kept[k]) : kept[k], at.x, at.y,
          settings.extrude);
  }
  for (size_t i = 0; i < atlas.frames.size(); ++i) {
    AtlasFrame& f = atlas.frames[i];
    // Duplicates take the place of the shared picture but keep their own source rectangle, as
    // equal trimmed pictures may come from different offsets.
    const BoxPlace& at = plan.places[picture_of[i]];
    f.page = at.page;
    f.rotated = at.rotated;
    // The size stays unrotated even when the picture was painted turned; `rotated` tells a reader
    // to swap the sides.
    f.frame = PackRect{at.x, at.y, f.source.w, f.source.h};
  }
  return atlas;
}

double atlas_fill(const Atlas& atlas) {
  // 64-bit sums, as the product of two 32-bit sides can overflow 32 bits. Each shared picture
  // counts once, through its first frame; padding, border and extruded edges count as unused.
  uint64_t used = 0, total = 0;
  for (size_t i = 0; i < atlas.frames.size(); ++i)
    if (atlas.frames[i].same_as == i) used += uint64_t{atlas.frames[i].frame.w} * atlas.frames[i].frame.h;
  for (const AtlasPage& p : atlas.pages) total += uint64_t{p.width} * p.height;
  return total == 0 ? 0.0 : double(used) / double(total);
}

}  // namespace kelvo
