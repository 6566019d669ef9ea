// Rendering of sprites on generator-style backdrops, and their scoring.
#include "backdrop_scene.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "enlarge.h"
#include "processor/processor.h"

namespace kelvo::testing {

// Builds synthetic test scenes from small sprites and scores how well a processed result recovers
// the sprite from its backdrop. make_scene first fixes the native truth with its margin, then
// enlarges it, blurs it, lays it over the backdrop, adds noise and applies JPEG last. Scoring
// calls the same backdrop function as rendering, so it must receive the recipe that made the
// scene. A trimmed result is first laid back on a canvas of the truth's size and then scored like
// an untrimmed one.
const char* backdrop_style_name(BackdropStyle style) {
  switch (style) {
    case BackdropStyle::Flat: return "flat";
    case BackdropStyle::Gradient: return "gradient";
    case BackdropStyle::Checker: return "checker";
    case BackdropStyle::Noisy: return "noisy";
  }
  return "?";
}

std::array<uint8_t, 3> scene_backdrop_at(const SceneRecipe& recipe, uint32_t width, uint32_t height,
                                         uint32_t x, uint32_t y) {
  switch (recipe.style) {
    case BackdropStyle::Gradient: {
      // Runs from 0 at the top left pixel to 1 at the bottom right, along the diagonal. The lower
      // bound of 1 avoids dividing by zero on a 1 × 1 image. At (50, 50) of a 101 × 101 image t is
      // 100 / 200 = 0.5, so a channel going from 255 to 204 gives 229.5, rounded to 230.
      const double t = (static_cast<double>(x) + y) / std::max(1.0, static_cast<double>(width + height - 2));
      std::array<uint8_t, 3> out{};
      for (int c = 0; c < 3; ++c)
        out[c] =
            static_cast<uint8_t>(std::lround(recipe.color[c] + t * (recipe.second[c] - recipe.color[c])));
      return out;
    }
    case BackdropStyle::Checker:
      // Squares are counted in enlarged pixels from the image's corner, independent of the
      // sprite's cells, and the side must not be 0. With side 16, (15, 0) takes the first tone,
      // (16, 0) the second, and (16, 16) the first again since 1 + 1 is even.
      return ((x / recipe.square + y / recipe.square) & 1) ? recipe.second : recipe.color;
    default: return recipe.color;
  }
}

namespace {

// The radius covers three sigmas, so sigma 1 gives 7 weights. Dividing by their sum keeps a
// uniform area at its value after the blur.
std::vector<float> gaussian_kernel(double sigma) {
  const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> k(2 * r + 1);
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& v : k) v /= sum;
  return k;
}

// Separable blur of premultiplied RGBA planes, clamped at the image's edges.
void blur(std::vector<std::array<float, 4>>& px, uint32_t w, uint32_t h, double sigma) {
  // Also keeps a zero sigma out of the kernel, which divides by its square.
  if (sigma <= 0) return;
  const std::vector<float> k = gaussian_kernel(sigma);
  const int r = static_cast<int>(k.size() / 2);
  // The horizontal pass writes here and the vertical pass reads only from here, so neither reads a
  // pixel it has already blurred.
  std::vector<std::array<float, 4>> tmp(px.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      std::array<float, 4> acc{};
      for (int i = -r; i <= r; ++i) {
        // The signed 64-bit sum lets x + i go below 0 and be clamped, where unsigned arithmetic
        // would wrap round.
        const auto sx = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{x} + i, 0, w - 1));
        for (int c = 0; c < 4; ++c) acc[c] += k[i + r] * px[size_t{y} * w + sx][c];
      }
      tmp[size_t{y} * w + x] = acc;
    }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      std::array<float, 4> acc{};
      for (int i = -r; i <= r; ++i) {
        const auto sy = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{y} + i, 0, h - 1));
        for (int c = 0; c < 4; ++c) acc[c] += k[i + r] * tmp[size_t{sy} * w + x][c];
      }
      px[size_t{y} * w + x] = acc;
    }
}

}  // namespace

Scene make_scene(const RgbaImage& sprite, const SceneRecipe& recipe) {
  Scene scene;
  scene.cell = recipe.cell;
  const uint32_t nw = sprite.width + 2 * recipe.margin, nh = sprite.height + 2 * recipe.margin;
  scene.native = RgbaImage::blank(nw, nh);
  for (uint32_t y = 0; y < sprite.height; ++y)
    for (uint32_t x = 0; x < sprite.width; ++x) {
      const uint8_t* s = sprite.pixel(x, y);
      uint8_t* d = scene.native.pixel(x + recipe.margin, y + recipe.margin);
      std::copy(s, s + 4, d);
      // Makes the truth's alpha two-valued: 127 becomes fully clear with zeroed colour, 128
      // becomes opaque.
      if (d[3] < 128)
        std::fill(d, d + 4, uint8_t{0});
      else
        d[3] = 255;
    }
  // A fractional cell can cut the last column and row short: 18 native pixels at 7.3 give 131
  // pixels, not 131.4.
  const auto w = static_cast<uint32_t>(std::floor(nw * recipe.cell));
  const auto h = static_cast<uint32_t>(std::floor(nh * recipe.cell));
  std::vector<std::array<float, 4>> layer(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    const auto row = std::min(nh - 1, static_cast<uint32_t>((y + 0.5) / recipe.cell));
    for (uint32_t x = 0; x < w; ++x) {
      // Samples at the pixel's centre: with cell 8, x = 7 falls in column 0 (7.5 / 8) and x = 8 in
      // column 1. The minimum keeps the index inside the native image.
      const auto col = std::min(nw - 1, static_cast<uint32_t>((x + 0.5) / recipe.cell));
      const uint8_t* p = scene.native.pixel(col, row);
      const float a = p[3] / 255.0f;
      // Colour is multiplied by alpha before the blur, so clear pixels add no black to the
      // softened edges.
      layer[size_t{y} * w + x] = {p[0] * a, p[1] * a, p[2] * a, a};
    }
  }
  // Blurring before the backdrop is laid under softens the sprite's edges alone; checkerboard
  // boundaries stay sharp.
  blur(layer, w, h, recipe.blur_sigma);
  std::mt19937_64 rng(recipe.seed);
  // The noise must not be negative, since the distribution needs its lower bound at or below its
  // upper one.
  std::uniform_int_distribution<int> jitter(-recipe.noise, recipe.noise);
  scene.image = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto& l = layer[size_t{y} * w + x];
      const auto b = scene_backdrop_at(recipe, w, h, x, y);
      uint8_t* d = scene.image.pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        // The layer is already premultiplied, so only the backdrop is weighted here. Noise is
        // drawn separately for each channel, whatever the style, and falls on sprite and backdrop
        // alike.
        const float v = l[c] + (1 - l[3]) * b[c] + (recipe.noise ? jitter(rng) : 0);
        d[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
      }
      d[3] = 255;
    }
  if (recipe.jpeg_quality > 0) scene.image = jpeg_round_trip(scene.image, recipe.jpeg_quality);
  return scene;
}

RgbaImage ring_sprite_with_speck() {
  RgbaImage s = RgbaImage::blank(12, 12);
  const std::array<uint8_t, 4> rim{40, 90, 160, 255}, body{200, 60, 50, 255};
  for (uint32_t y = 2; y < 12; ++y)
    for (uint32_t x = 2; x < 12; ++x) {
      const bool hole = x >= 5 && x < 9 && y >= 5 && y < 9;
      if (hole) continue;
      // The lines at 4 and 9 cross the whole sprite instead of stopping at the hole's corners: (4,
      // 3) is rim while (3, 3) is body.
      const bool edge = x == 2 || x == 11 || y == 2 || y == 11 || x == 4 || x == 9 || y == 4 || y == 9;
      const auto& c = edge ? rim : body;
      std::copy(c.begin(), c.end(), s.pixel(x, y));
    }
  // The nearest ring pixel is (2, 2), so the speck does not touch it even diagonally.
  std::copy(rim.begin(), rim.end(), s.pixel(0, 0));  // the detached speck
  return s;
}

RgbaImage block_with_hole_and_pane(const std::array<uint8_t, 3>& pane) {
  RgbaImage s = RgbaImage::blank(22, 12);
  const std::array<uint8_t, 4> rim{30, 20, 60, 255}, body{190, 50, 40, 255};
  for (uint32_t y = 1; y < 11; ++y)
    for (uint32_t x = 1; x < 21; ++x) {
      const bool inner_y = y >= 4 && y < 8;
      // Skipped pixels stay transparent, whereas the pane is opaque and so counts as visible in
      // the truth, even in the backdrop's own colour.
      if (inner_y && x >= 5 && x < 9) continue;  // the hole
      if (inner_y && x >= 13 && x < 17) {
        std::copy(pane.begin(), pane.end(), s.pixel(x, y));
        s.pixel(x, y)[3] = 255;
        continue;
      }
      const auto& c = x == 1 || x == 20 || y == 1 || y == 10 ? rim : body;
      std::copy(c.begin(), c.end(), s.pixel(x, y));
    }
  return s;
}

namespace {

float delta_e(const std::array<uint8_t, 3>& a, const uint8_t* b) {
  const Lab x = rgb_to_lab(a[0], a[1], a[2]), y = rgb_to_lab(b[0], b[1], b[2]);
  return std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b));
}

std::array<uint8_t, 3> as_rgb(const uint8_t* p) { return {p[0], p[1], p[2]}; }

}  // namespace

SceneScore score_scene(const RgbaImage& result, const Scene& scene, const SceneRecipe& recipe) {
  SceneScore score;
  const RgbaImage& truth = scene.native;
  if (result.width != truth.width || result.height != truth.height) {
    score.halo_pixels = 1;
    score.size_mismatch = true;
    return score;
  }
  const uint32_t w = truth.width, h = truth.height;
  uint32_t agree = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool visible = result.alpha(x, y) != 0;
      // Cells clear in both images count as agreement too, so the margin contributes to the share.
      agree += visible == (truth.alpha(x, y) != 0);
      if (!visible) continue;
      // The border tests come first, so the neighbour reads after them never leave the image.
      const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h || result.alpha(x - 1, y) == 0 ||
                        result.alpha(x + 1, y) == 0 || result.alpha(x, y - 1) == 0 ||
                        result.alpha(x, y + 1) == 0;
      if (!edge) continue;
      // The backdrop under the middle of this cell.
      const auto bx = static_cast<uint32_t>((x + 0.5) * scene.cell),
                 by = static_cast<uint32_t>((y + 0.5) * scene.cell);
      const auto backdrop = scene_backdrop_at(recipe, scene.image.width, scene.image.height, bx, by);
      const auto other = recipe.style == BackdropStyle::Checker ? recipe.second : backdrop;
      const bool near = delta_e(backdrop, result.pixel(x, y)) < 10 || delta_e(other, result.pixel(x, y)) < 10;
      const bool truly_near = truth.alpha(x, y) != 0 && (delta_e(backdrop, truth.pixel(x, y)) < 10 ||
                                                         delta_e(other, truth.pixel(x, y)) < 10);
      // A sprite colour a few levels from the backdrop, delivered as it was
      // drawn, is the sprite's own colour, not the backdrop's left behind.
      const bool own_colour =
          truth.alpha(x, y) != 0 &&
          2 * delta_e(as_rgb(truth.pixel(x, y)), result.pixel(x, y)) <
              std::min(delta_e(backdrop, result.pixel(x, y)), delta_e(other, result.pixel(x, y)));
      // Where the truth is clear, both exemptions are false and a near-backdrop pixel always
      // counts. Elsewhere, a pixel 4 from the truth and 9 from the backdrop is exempt (8 < 9), but
      // one 5 from the truth is not (10 > 9).
      score.halo_pixels += near && !truly_near && !own_colour;
    }
  score.alpha_agreement = static_cast<double>(agree) / (static_cast<double>(w) * h);
  return score;
}

SceneScore score_trimmed_scene(const RgbaImage& trimmed, const Scene& scene, const SceneRecipe& recipe) {
  const RgbaImage& truth = scene.native;
  // The box is half-open and starts inverted, so a truth with nothing visible leaves x1 at 0 and
  // ends as a mismatch.
  uint32_t x0 = truth.width, y0 = truth.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < truth.height; ++y)
    for (uint32_t x = 0; x < truth.width; ++x)
      if (truth.alpha(x, y) != 0) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
  // For the ring sprite with margin 3 the box runs from 3 to 15, so 12 × 12 is expected. A result
  // that lost the speck would trim to 10 × 10 and be a mismatch.
  if (x1 <= x0 || trimmed.width != x1 - x0 || trimmed.height != y1 - y0) {
    SceneScore mismatch;
    mismatch.halo_pixels = 1;
    mismatch.size_mismatch = true;
    return mismatch;
  }
  // Restoring the full size lets each cell line up with the truth and with the backdrop under it.
  RgbaImage placed = RgbaImage::blank(truth.width, truth.height);
  for (uint32_t y = 0; y < trimmed.height; ++y)
    std::copy(trimmed.pixel(0, y), trimmed.pixel(0, y) + size_t{trimmed.width} * 4, placed.pixel(x0, y0 + y));
  return score_scene(placed, scene, recipe);
}

}  // namespace kelvo::testing
