// The grid of the sprite a backdrop removal left. The finder reads a sprite
// best on a plain opaque backdrop: on transparency, margins unrelated to the
// cell (the removal leaves the sprite wherever the backdrop was) can pass for
// cells of their own. So the sprite is also laid on the backdrop's own colour,
// flat, with the noise, gradient and checkerboard squares gone; of that answer
// and the one on transparency the more confident is taken.
#include "processor/backdrop.h"

namespace kelvo {

namespace {

// The image over a flat colour, every pixel opaque (alpha taken as coverage).
RgbaImage laid_on(const RgbaImage& image, const std::array<uint8_t, 3>& colour) {
  RgbaImage out = image;
  uint8_t* p = out.data();
  for (size_t i = 0, n = static_cast<size_t>(out.width) * out.height; i < n; ++i, p += 4) {
    const uint32_t a = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + colour[c] * (255 - a) + 127) / 255);
    p[3] = 255;
  }
  return out;
}

}  // namespace

GridFit find_grid_past_backdrop(const RgbaImage& removed, const BackdropModel& model) {
  if (model.kind == BackdropKind::None) return find_grid(removed);
  const GridFit on_backdrop = find_grid(laid_on(removed, model.color));
  if (on_backdrop.confidence >= 1.0f) return on_backdrop;
  const GridFit on_transparency = find_grid(removed);
  return on_transparency.confidence > on_backdrop.confidence ? on_transparency : on_backdrop;
}

}  // namespace kelvo
