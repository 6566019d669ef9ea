// Enlarged pixel art with its ground truth, the way upscalers and generators
// deliver it: any real cell size per axis, a random crop phase, and one of six
// kinds of damage. Shared by the grid finder's tests and its accuracy
// benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"

namespace kelvo::testing {

enum class Family {
  Clean,     // nearest-neighbour, transparent around the sprite
  Soft,      // on a backdrop, edges blurred
  Noise,     // on a backdrop, every channel jittered
  Jpeg,      // on a backdrop, saved as JPEG
  Backdrop,  // on a wide flat backdrop, clean
  Padded,    // wide transparent padding, clean
};
inline constexpr Family kFamilies[] = {Family::Clean, Family::Soft,     Family::Noise,
                                       Family::Jpeg,  Family::Backdrop, Family::Padded};
const char* family_name(Family f);

// How the sprite is laid out and damaged; drawn at random by random_damage.
struct Damage {
  uint32_t margin_left = 1, margin_top = 1, margin_right = 1, margin_bottom = 1;  // native pixels
  uint8_t backdrop[4] = {0, 0, 0, 0};
  double blur_sigma = 0.0;                                              // pixels of the enlarged image
  int noise = 0;                                                        // ± per channel
  int jpeg_quality = 0;                                                 // 0: no JPEG
  double crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;  // 0..1 of a cell
};
Damage random_damage(Family family, double cell_w, double cell_h, std::mt19937_64& rng);

struct EnlargedCase {
  RgbaImage image;   // what the finder sees
  RgbaImage native;  // the whole cells inside the image, undamaged
  double cell_w = 1, cell_h = 1;
  double offset_x = 0, offset_y = 0;
  bool jpeg = false;  // `image` went through a JPEG round trip
};

// Enlarges `sprite` (its margin and backdrop added first) so that pixel x
// belongs to native column ⌊(x + 0.5) / cell_w⌋, crops a part of a cell at
// each end, then applies the damage.
EnlargedCase enlarge(const RgbaImage& sprite, double cell_w, double cell_h, const Damage& damage,
                     uint64_t seed);

// JPEG bytes of an image at a quality (alpha dropped), and the image they
// decode to.
std::vector<uint8_t> encode_jpeg(const RgbaImage& image, int quality);
RgbaImage jpeg_round_trip(const RgbaImage& image, int quality);

// Images that are not enlarged pixel art.
RgbaImage make_photo_like(uint32_t width, uint32_t height, uint64_t seed);
RgbaImage make_screenshot_like(uint32_t width, uint32_t height, uint64_t seed);

// Same size and same pixels, any two fully transparent pixels counting as
// equal; and the share of pixels within `tolerance` in every channel (0 when
// the sizes differ).
bool same_art(const RgbaImage& a, const RgbaImage& b);
double share_within(const RgbaImage& a, const RgbaImage& b, int tolerance);

}  // namespace kelvo::testing
