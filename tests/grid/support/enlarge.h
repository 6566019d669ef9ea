// Enlarged pixel art with its ground truth, the way upscalers and generators
// deliver it: any real cell size per axis, a random crop phase, and one of
// thirteen kinds of damage (blur, noise, JPEG, backdrops, resampling filters,
// transparent margins unrelated to the cell, uneven cells). Shared by the grid
// finder's tests and its accuracy benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"

namespace kelvo::testing {

enum class Family {
  Clean,        // nearest-neighbour, transparent around the sprite
  Soft,         // on a backdrop, edges blurred
  Noise,        // on a backdrop, every channel jittered
  Jpeg,         // on a backdrop, saved as JPEG
  Backdrop,     // on a wide flat backdrop, clean
  Padded,       // wide transparent padding, clean
  JpegLight,    // on a light backdrop, saved as JPEG (4:2:0) at quality 70-95
  Bicubic,      // resampled by a Catmull-Rom-like cubic (overshoot at edges)
  BicubicJpeg,  // the same on a light backdrop, then saved as JPEG
  Lanczos,      // resampled by a three-lobe Lanczos filter
  Bilinear,     // resampled by a linear filter
  Margin,       // one cropped sprite on a transparent canvas, margins 8-120 px
  Uneven,       // each native column and row drawn 1 px wider or narrower
};
inline constexpr Family kFamilies[] = {
    Family::Clean,    Family::Soft,      Family::Noise,   Family::Jpeg,        Family::Backdrop,
    Family::Padded,   Family::JpegLight, Family::Bicubic, Family::BicubicJpeg, Family::Lanczos,
    Family::Bilinear, Family::Margin,    Family::Uneven};
const char* family_name(Family f);

// How the enlarged pixels are computed from the native ones.
enum class Kernel { Nearest, Bilinear, Bicubic, Lanczos };

// How the sprite is laid out and damaged; drawn at random by random_damage.
struct Damage {
  Kernel kernel = Kernel::Nearest;
  // Transparent pixels of the enlarged image added around it after the crop,
  // unrelated to the cell.
  uint32_t pad_left = 0, pad_top = 0, pad_right = 0, pad_bottom = 0;
  // Uneven cells: each cell boundary wanders from where the even grid puts
  // it by up to this many pixels, a pixel more or less per cell.
  int drift = 0;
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
  // Which native pixels have one right colour (alpha 255): a cell that a
  // crop cut through before margins were added is part sprite, part margin.
  // Empty: all of them.
  RgbaImage care;
  double cell_w = 1, cell_h = 1;
  double offset_x = 0, offset_y = 0;
  bool jpeg = false;  // `image` went through a JPEG round trip
};

// Enlarges `sprite` (its margin and backdrop added first) so that pixel x
// belongs to native column ⌊(x + 0.5) / cell_w⌋ (moved by the drift of uneven
// cells, or resampled around that centre by a filter), crops a part of a cell
// at each end, adds the transparent margins, then applies the damage.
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
// the sizes differ). Pixels whose `care` alpha is 0 are not compared.
bool same_art(const RgbaImage& a, const RgbaImage& b, const RgbaImage& care = {});
double share_within(const RgbaImage& a, const RgbaImage& b, int tolerance, const RgbaImage& care = {});

}  // namespace kelvo::testing
