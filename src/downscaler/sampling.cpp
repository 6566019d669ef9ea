// Trimming, phase sampling and resizing to target dimensions: all
// nearest-neighbour, so every output pixel is a copy of an input pixel.
#include <algorithm>
#include <cstring>

#include "downscaler/downscaler.h"
#include "downscaler/numeric_internal.h"
#include "image/composite.h"

namespace kelvo {

namespace {

// Reduces an enlarged image by picking one source pixel for each output pixel, with optional
// trimming before and padding after. Both trims take their box from content_bounds. The box must
// be cut before the scale search, because the phase that find_optimal_scale returns counts from
// the origin of the image it was given. downscale_image and apply_downscale_step keep that order
// and hand scale and phase straight to downsample_with_phase.
struct Bounds {
  uint32_t x, y, w, h;
};

// The bounding box of the pixels whose alpha is not 0, if any.
std::optional<Bounds> content_bounds(const RgbaImage& image) {
  // min_x keeps its starting value only when no row has content, which the final test uses to
  // report an empty result.
  uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.pixel(0, y);
    auto content = [p](uint32_t x) { return p[static_cast<size_t>(x) * 4 + 3] != 0; };
    // Only the ends of a row matter: search inwards from both sides.
    uint32_t first = 0;
    while (first < image.width && !content(first)) ++first;
    if (first == image.width) continue;
    // Needs no lower bound: the pixel at first has content, so the search stops there at the
    // latest.
    uint32_t last = image.width - 1;
    while (!content(last)) --last;
    min_x = std::min(min_x, first);
    max_x = std::max(max_x, last);
    min_y = std::min(min_y, y);
    max_y = y;
  }
  if (min_x == UINT32_MAX) return std::nullopt;
  // Both ends are inclusive, hence the + 1: content in columns 3 to 7 gives a width of 5.
  return Bounds{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

}  // namespace

RgbaImage auto_trim(const RgbaImage& image) {
  const auto b = content_bounds(image);
  // A fully transparent image becomes a single blank pixel rather than an image with no size.
  if (!b) return RgbaImage::blank(1, 1);
  return image.crop(b->x, b->y, b->w, b->h);
}

void auto_trim_in_place(RgbaImage& image) {
  const auto b = content_bounds(image);
  if (!b) {
    image = RgbaImage::blank(1, 1);
  } else if (b->w != image.width || b->h != image.height) {
    // Rows move towards the front of the buffer the image already owns: a
    // fresh buffer of nearly the same size would cost its first touch of
    // every page, more than the move. Each row's destination starts at or
    // before its source, so rows taken top to bottom never overwrite a row
    // still to move.
    uint8_t* data = image.data();
    const size_t row_bytes = static_cast<size_t>(b->w) * 4;
    for (uint32_t row = 0; row < b->h; ++row)
      std::memmove(data + row * row_bytes, image.pixel(b->x, b->y + row), row_bytes);
    // The size changes only after the last move, since the loop still addresses source rows by the
    // old layout.
    image.width = b->w;
    image.height = b->h;
  }
}

// Samples the pixel at offset scale / 2 of each whole block and drops partial blocks at the right
// and bottom. With width 35, scale 8 and phase 3, 32 columns remain, giving 4 samples at 7, 15, 23
// and 31.
RgbaImage downsample_with_phase(const RgbaImage& image, uint32_t scale, uint32_t phase_x, uint32_t phase_y) {
  // A phase at or past the edge gives 0 here instead of wrapping around in unsigned arithmetic.
  const uint32_t rem_w = image.width > phase_x ? image.width - phase_x : 0;
  const uint32_t rem_h = image.height > phase_y ? image.height - phase_y : 0;
  // Without one whole block in both directions the result is a full copy, and the phase is
  // ignored.
  if (scale == 0 || rem_w < scale || rem_h < scale) return image.crop(0, 0, image.width, image.height);
  const uint32_t out_w = rem_w / scale, out_h = rem_h / scale;
  RgbaImage out = RgbaImage::uninitialized(out_w, out_h);
  const uint32_t half = scale / 2;
  for (uint32_t j = 0; j < out_h; ++j) {
    const uint8_t* src_row = image.pixel(0, phase_y + half + scale * j);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.pixel(0, j));
    for (uint32_t i = 0; i < out_w; ++i)
      std::memcpy(dst + i, src_row + static_cast<size_t>(phase_x + half + scale * i) * 4, 4);
  }
  return out;
}

// Returns a plain copy only when neither side would shrink; if just one shrinks, the other may be
// enlarged by repeating pixels.
RgbaImage downscale_to_dimensions(const RgbaImage& image, uint32_t tw, uint32_t th) {
  if (tw == 0 || th == 0 || (tw >= image.width && th >= image.height))
    return image.crop(0, 0, image.width, image.height);
  const float ratio_x = static_cast<float>(image.width) / static_cast<float>(tw);
  const float ratio_y = static_cast<float>(image.height) / static_cast<float>(th);
  // The source columns are the same for every row, so they are worked out once. Going from 10 to 4
  // columns the ratio is 2.5, and the centres 1.25, 3.75, 6.25 and 8.75 truncate to 1, 3, 6 and 8.
  // The clamp keeps float rounding from reaching past the last column.
  std::vector<uint32_t> columns(tw);
  for (uint32_t i = 0; i < tw; ++i)
    columns[i] = std::min(float_to_u32(ratio_x * (static_cast<float>(i) + 0.5f)), image.width - 1);
  RgbaImage out = RgbaImage::uninitialized(tw, th);
  for (uint32_t j = 0; j < th; ++j) {
    const uint32_t sy = std::min(float_to_u32(ratio_y * (static_cast<float>(j) + 0.5f)), image.height - 1);
    const uint8_t* src_row = image.pixel(0, sy);
    uint8_t* dst = out.pixel(0, j);
    for (uint32_t i = 0; i < tw; ++i)
      std::memcpy(dst + static_cast<size_t>(i) * 4, src_row + static_cast<size_t>(columns[i]) * 4, 4);
  }
  return out;
}

RgbaImage downscale_manual_preview(const RgbaImage& image, uint32_t tw, uint32_t th, bool trim) {
  if (!trim) return downscale_to_dimensions(image, tw, th);
  // The input is const, so the in-place trim works on a copy; the targets are then compared with
  // the trimmed size.
  RgbaImage trimmed = image;
  auto_trim_in_place(trimmed);
  return downscale_to_dimensions(trimmed, tw, th);
}

Result<RgbaImage> pad_to_multiple(RgbaImage image, uint32_t multiple) {
  if (multiple == 0) return KelvoError::invalid_parameter("canvas_multiple must be at least 1");
  // 64-bit arithmetic keeps the rounding up from wrapping. Width 37 with multiple 16 gives 52 / 16
  // = 3 blocks, so 48, with 5 of the 11 added columns on the left.
  const uint64_t w = image.width, h = image.height;
  const uint64_t padded_w = (w + multiple - 1) / multiple * multiple;
  const uint64_t padded_h = (h + multiple - 1) / multiple * multiple;
  if (padded_w == w && padded_h == h) return image;
  // Must come before the canvas is created, as it also makes the narrowing casts below lossless.
  if (padded_w > UINT32_MAX || padded_h > UINT32_MAX || check_decode_limit(padded_w, padded_h))
    return KelvoError::invalid_parameter("padded canvas of " + std::to_string(padded_w) + " x " +
                                         std::to_string(padded_h) + " pixels is too large");
  RgbaImage canvas = RgbaImage::blank(static_cast<uint32_t>(padded_w), static_cast<uint32_t>(padded_h));
  composite_over(canvas, image, static_cast<int64_t>((padded_w - w) / 2),
                 static_cast<int64_t>((padded_h - h) / 2));
  return canvas;
}

RgbaImage apply_downscale_step(RgbaImage image, const std::optional<PreviewDownscaleSettings>& settings) {
  if (!settings || !settings->enabled) return image;
  if (settings->auto_trim) auto_trim_in_place(image);
  // Both targets are needed to skip the search; with only one set, it is ignored and the scale is
  // detected.
  if (settings->target_width && settings->target_height)
    return downscale_to_dimensions(image, *settings->target_width, *settings->target_height);
  const ScaleDecision d = find_optimal_scale(image);
  if (d.scale >= 2) return downsample_with_phase(image, d.scale, d.phase_x, d.phase_y);
  return image;
}

Status check_downscaler_settings(const DownscalerSettings& settings) {
  if (settings.pad_canvas && settings.canvas_multiple == 0)
    return KelvoError::invalid_parameter("canvas_multiple must be at least 1");
  return ok_status();
}

Result<DownscaledImage> downscale_image(RgbaImage image, const DownscalerSettings& settings) {
  KELVO_CHECK(check_downscaler_settings(settings));
  DownscaledImage out;
  out.result.original_size = {image.width, image.height};
  if (settings.auto_trim) auto_trim_in_place(image);
  // Only reported: the sampling below follows find_optimal_scale whether or not a period was
  // found.
  out.result.grid_detected = detect_grid_size(image).has_value();
  const ScaleDecision d = find_optimal_scale(image);
  if (d.scale > 1) image = downsample_with_phase(image, d.scale, d.phase_x, d.phase_y);
  if (settings.pad_canvas) {
    KELVO_TRY(image, pad_to_multiple(std::move(image), settings.canvas_multiple));
  }
  out.result.final_size = {image.width, image.height};
  // The decided scale, not a ratio of the two sizes, which trimming and padding also change.
  out.result.scale_factor = static_cast<float>(d.scale);
  out.image = std::move(image);
  return out;
}

}  // namespace kelvo
