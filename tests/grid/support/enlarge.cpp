/*
 * Makes enlarged images from small sprites with a known answer, plus look-alikes of photos and
 * screenshots, and compares images with that answer. The path through enlarge is: put the sprite
 * on a native canvas, work out the crop on each axis, scale by nearest pixel or by a filter,
 * record the native cells that stay whole, then add margins, blur, noise and JPEG in that order.
 * Both axes share one cut description, so the pixels, the grid offset and the expected native
 * image agree. Randomness comes from seeded generators, which makes the order of draws part of the
 * result.
 */
#include "enlarge.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "image/composite.h"

namespace kelvo::testing {

namespace {

// Rounds to the nearest byte, halves away from zero, and holds overshoot at the ends: 254.6 gives
// 255 and -3.2 gives 0. The filters with negative weights, the noise and the photo waves rely on
// this clamp.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The first enlarged pixel whose centre lies on or past native edge k. With cells of 2.5 the edges
// 0, 1, 2, 3 fall at pixels 0, 2, 5, 7, so cells are 2, 3 and 2 wide. Crop, nearest scaling and
// the margin code must share this rounding, or the expected cells would slip by a pixel.
int64_t pixel_boundary(double cell, int64_t k) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(k) * cell - 0.5));
}

// The sprite on its backdrop with the margins around it.
RgbaImage native_canvas(const RgbaImage& sprite, const Damage& d) {
  // Margins are counted in native cells here, so they are enlarged along with the sprite, unlike
  // the pads, which add_margins counts in enlarged pixels.
  const uint32_t w = sprite.width + d.margin_left + d.margin_right;
  const uint32_t h = sprite.height + d.margin_top + d.margin_bottom;
  RgbaImage canvas = RgbaImage::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) std::copy_n(d.backdrop, 4, canvas.pixel(x, y));
  composite_over(canvas, sprite, d.margin_left, d.margin_top);
  return canvas;
}

struct AxisCut {
  int64_t crop = 0;        // pixels cut at the start
  int64_t length = 0;      // pixels kept
  int64_t first_cell = 0;  // first whole native cell
  int64_t cells = 0;       // whole native cells
  // Ideal start of the first whole cell, measured from the first kept pixel. It may be fractional,
  // and as low as just above -0.5, because a cell owns a pixel by that pixel's centre.
  double offset = 0.0;
};

// Crops are given in cells and floored to pixels. For 10 native cells of 2.5 with half a cell cut
// at both ends, full is 25, crop is 1 and length is 23. Edge 1 at pixel 2 is the first not before
// the crop, so first_cell is 1 and offset is 1.5. Edge 9 at pixel 22 still fits before 24 but edge
// 10 at 25 does not, which leaves 8 whole cells.
AxisCut cut_axis(uint32_t native, double cell, double crop_start, double crop_end) {
  AxisCut a;
  const int64_t full = pixel_boundary(cell, native);
  a.crop = static_cast<int64_t>(std::floor(crop_start * cell));
  const int64_t crop_end_px = static_cast<int64_t>(std::floor(crop_end * cell));
  // At least one pixel is kept even if the two crops together use up the whole axis.
  a.length = std::max<int64_t>(1, full - a.crop - crop_end_px);
  while (pixel_boundary(cell, a.first_cell) < a.crop) ++a.first_cell;
  a.offset = static_cast<double>(a.first_cell) * cell - static_cast<double>(a.crop);
  while (pixel_boundary(cell, a.first_cell + a.cells + 1) <= a.crop + a.length) ++a.cells;
  return a;
}

// The native column (or row) of every enlarged pixel along one axis, before
// the crop: the even grid, or for uneven cells boundaries that wander from it
// by a bounded walk of a pixel more or less per cell.
std::vector<int64_t> source_index(uint32_t native, double cell, int drift, std::mt19937_64& rng) {
  // One more edge than cells: native cell i covers the pixels from bound[i] up to, but not
  // including, bound[i + 1].
  std::vector<int64_t> bound(native + 1);
  int shift = 0;
  for (uint32_t i = 0; i <= native; ++i) {
    if (drift > 0 && i > 0 && i < native) {
      // Each inner edge moves the shift by -1, 0 or 1 from the previous edge's shift, so
      // neighbouring edges wander together. With cells of 4 and shifts 1 then 0, the edges 0, 4,
      // 8, 12 become 0, 5, 8, 12 and the cells are 5, 3 and 4 wide. With no drift nothing is drawn
      // from the generator.
      shift = std::clamp(shift + std::uniform_int_distribution<int>(-1, 1)(rng), -drift, drift);
    } else {
      shift = 0;  // the ends stay put so the image keeps its size
    }
    bound[i] = pixel_boundary(cell, i) + shift;
    // Keeps the edges strictly rising, so each native cell owns at least one pixel whatever the
    // shifts are.
    if (i > 0) bound[i] = std::max(bound[i], bound[i - 1] + 1);
  }
  std::vector<int64_t> index(static_cast<size_t>(bound[native]));
  for (uint32_t i = 0; i < native; ++i)
    for (int64_t x = bound[i]; x < bound[i + 1]; ++x) index[static_cast<size_t>(x)] = i;
  return index;
}

// Weight of a native pixel at distance t, in native pixels. Bicubic and Lanczos go negative beyond
// 1, for example -0.0625 for bicubic at 1.5, and that is what makes them ring beside sharp steps.
double filter_weight(Kernel k, double t) {
  t = std::abs(t);
  switch (k) {
    case Kernel::Bilinear: return t < 1.0 ? 1.0 - t : 0.0;
    case Kernel::Bicubic: {
      // Keys' cubic with a = −0.5, as image libraries' "bicubic" uses: it
      // overshoots next to steps.
      constexpr double a = -0.5;
      if (t < 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
      if (t < 2.0) return (((t - 5.0) * t + 8.0) * t - 4.0) * a;
      return 0.0;
    }
    case Kernel::Lanczos: {
      // The sine formula is 0 / 0 at the centre, where its limit is 1.
      if (t < 1e-9) return 1.0;
      if (t >= 3.0) return 0.0;
      const double x = std::numbers::pi * t;
      return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
    }
    // Nearest has no taps: enlarge handles it through source_index and does not come here with it.
    case Kernel::Nearest: break;
  }
  return 0.0;
}

// Must reach as far as filter_weight is non-zero for the same kernel; a smaller value would cut
// off taps.
double filter_support(Kernel k) { return k == Kernel::Bilinear ? 1.0 : k == Kernel::Bicubic ? 2.0 : 3.0; }

// Taps of a filter at every enlarged pixel of one axis: the pixel centre
// x + 0.5 maps to native coordinate (x + 0.5) / cell, and the taps are the
// native pixels within the filter's support, weights summing to 1.
struct Taps {
  // The lowest native pixel used by each enlarged pixel; weight[x][k] belongs to native pixel
  // first[x] + k.
  std::vector<int64_t> first;
  std::vector<std::vector<double>> weight;
};
Taps filter_taps(Kernel k, uint32_t native, double cell, int64_t crop, int64_t length) {
  Taps taps;
  const double support = filter_support(k);
  for (int64_t x = 0; x < length; ++x) {
    // The last 0.5 turns a position into an index, since native pixel j has its centre at j + 0.5.
    // With cells of 4 and no crop, pixel 5 gives 5.5 / 4 - 0.5 = 0.875, so bilinear takes pixels 0
    // and 1 with weights 0.125 and 0.875.
    const double centre = (static_cast<double>(x + crop) + 0.5) / cell - 0.5;
    // Taps at exactly the support distance weigh nothing and are left out, and those beyond the
    // canvas are dropped.
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)) + 1);
    const int64_t hi = std::min<int64_t>(native - 1, static_cast<int64_t>(std::ceil(centre + support)) - 1);
    std::vector<double> w;
    double sum = 0.0;
    for (int64_t j = lo; j <= hi; ++j)
      sum += w.emplace_back(filter_weight(k, centre - static_cast<double>(j)));
    // Makes up for taps lost at the border. With cells of 4, pixel 0 has its centre at -0.375 and
    // keeps only native pixel 0 at 0.625, which becomes 1, so the edge does not darken.
    for (double& v : w) v /= sum;
    taps.first.push_back(lo);
    taps.weight.push_back(std::move(w));
  }
  return taps;
}

// The canvas resampled by a filter in premultiplied colour (transparent
// pixels carry no colour into their neighbours), rows first, then columns.
RgbaImage resample(const RgbaImage& canvas, const Taps& tx, const Taps& ty) {
  const size_t w = tx.first.size(), h = ty.first.size();
  // The horizontal result stays in floats, unrounded and unclamped, so negative lobes and values
  // above 255 can still cancel in the vertical pass.
  std::vector<float> rows(w * canvas.height * 4, 0.0f);
  for (uint32_t y = 0; y < canvas.height; ++y)
    for (size_t x = 0; x < w; ++x) {
      float* o = &rows[(y * w + x) * 4];
      for (size_t k = 0; k < tx.weight[x].size(); ++k) {
        const uint8_t* p = canvas.pixel(static_cast<uint32_t>(tx.first[x] + k), y);
        // Colour is scaled by opacity while alpha itself is summed plainly in the range 0 to 255,
        // so dividing by the summed alpha later gives the colour back.
        const double a = p[3] / 255.0, wt = tx.weight[x][k];
        o[0] += static_cast<float>(wt * p[0] * a), o[1] += static_cast<float>(wt * p[1] * a);
        o[2] += static_cast<float>(wt * p[2] * a), o[3] += static_cast<float>(wt * p[3]);
      }
    }
  RgbaImage out = RgbaImage::blank(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      double v[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < ty.weight[y].size(); ++k) {
        const float* p = &rows[((ty.first[y] + k) * w + x) * 4];
        for (int c = 0; c < 4; ++c) v[c] += ty.weight[y][k] * p[c];
      }
      uint8_t* o = out.pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      const uint8_t alpha = clamp_byte(v[3]);
      // A pixel that rounds to fully transparent stays as the blank image made it, with no colour
      // computed from a near-zero alpha.
      if (alpha == 0) continue;
      // Undoes the premultiplying. Opaque red 200 at half weight beside a transparent pixel sums
      // to 100 with alpha 127.5, and 100 * 255 / 127.5 is 200 again. The floor of 1 limits how far
      // very faint pixels are scaled up.
      for (int c = 0; c < 3; ++c) o[c] = clamp_byte(v[c] * 255.0 / std::max(v[3], 1.0));
      o[3] = alpha;
    }
  return out;
}

// Blurs in place with two one-dimensional passes, which equal a square Gaussian apart from
// rounding to bytes after each. All four channels are blurred alike, without premultiplying. Sigma
// must be above 0 since it is a divisor; enlarge checks that first.
void gaussian_blur(RgbaImage& image, double sigma) {
  // Three sigmas hold nearly all of the bell: sigma 0.5 gives radius 2 and a kernel of 5 values.
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& k : kernel) k /= sum;
  const int64_t w = image.width, h = image.height;
  auto pass = [&](bool horizontal) {
    // Writes go to a copy because neighbours still to be computed need the values from before this
    // pass.
    RgbaImage out = image;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          double v = 0.0;
          for (int i = -radius; i <= radius; ++i) {
            // Beyond the border the edge pixel is repeated, so the full kernel applies everywhere
            // and edges keep their brightness.
            const int64_t sx = horizontal ? std::clamp<int64_t>(x + i, 0, w - 1) : x;
            const int64_t sy = horizontal ? y : std::clamp<int64_t>(y + i, 0, h - 1);
            v += kernel[i + radius] * image.pixel(sx, sy)[c];
          }
          out.pixel(x, y)[c] = clamp_byte(v);
        }
    image = std::move(out);
  };
  pass(true);
  pass(false);
}

// Each colour channel gets its own whole-number offset from -amplitude to amplitude, and alpha is
// kept.
void add_noise(RgbaImage& image, int amplitude, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> jitter(-amplitude, amplitude);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t* p = image.pixel(x, y);
      // Transparent pixels take no draws, so which pixels are transparent also decides the noise
      // that later pixels get.
      if (p[3] == 0) continue;
      for (int c = 0; c < 3; ++c) p[c] = clamp_byte(p[c] + jitter(rng));
    }
}

RgbaImage decode_jpeg(const std::vector<uint8_t>& bytes) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  // The decoder reads straight from this memory, so bytes must stay alive and unchanged until
  // decoding finishes.
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to sit between reading the header, which sets a default colour space, and starting the
  // decoder, which fixes the output format and size used below.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  RgbaImage out = RgbaImage::blank(cinfo.output_width, cinfo.output_height);
  std::vector<uint8_t> row(cinfo.output_width * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (uint32_t x = 0; x < out.width; ++x) {
      uint8_t* p = out.pixel(x, y);
      p[0] = row[x * 3], p[1] = row[x * 3 + 1], p[2] = row[x * 3 + 2], p[3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace

// Names for messages; a value that matches no enumerator gives "?".
const char* family_name(Family f) {
  switch (f) {
    case Family::Clean: return "clean";
    case Family::Soft: return "soft";
    case Family::Noise: return "noise";
    case Family::Jpeg: return "jpeg";
    case Family::Backdrop: return "backdrop";
    case Family::Padded: return "padded";
    case Family::JpegLight: return "jpeg-light";
    case Family::Bicubic: return "bicubic";
    case Family::BicubicJpeg: return "bicubic-jpeg";
    case Family::Lanczos: return "lanczos";
    case Family::Bilinear: return "bilinear";
    case Family::Margin: return "margin";
    case Family::Uneven: return "uneven";
  }
  return "?";
}

// Picks the strength of one family's damage; what a family does not set keeps the defaults of
// Damage. Draws happen in written order, since the comma operator runs left to right, so adding or
// moving one changes everything later from the same generator.
Damage random_damage(Family family, double cell_w, double cell_h, std::mt19937_64& rng) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Damage d;
  auto margins = [&](int lo, int hi) {
    d.margin_left = integer(lo, hi), d.margin_top = integer(lo, hi);
    d.margin_right = integer(lo, hi), d.margin_bottom = integer(lo, hi);
  };
  auto backdrop = [&] {
    for (int c = 0; c < 3; ++c) d.backdrop[c] = static_cast<uint8_t>(integer(0, 255));
    d.backdrop[3] = 255;
  };
  auto light_backdrop = [&] {
    for (int c = 0; c < 3; ++c) d.backdrop[c] = static_cast<uint8_t>(integer(200, 255));
    d.backdrop[3] = 255;
  };
  switch (family) {
    case Family::Clean: break;
    case Family::Soft:
      margins(1, 4), backdrop();
      // Blur is measured in enlarged pixels, so cells under 3 wide get a weaker one, which leaves
      // their colours apart.
      d.blur_sigma = std::min(cell_w, cell_h) >= 3.0 ? uniform(0.4, 0.8) : uniform(0.3, 0.45);
      break;
    case Family::Noise: margins(1, 4), backdrop(), d.noise = integer(4, 12); break;
    case Family::Jpeg: margins(1, 4), backdrop(), d.jpeg_quality = integer(75, 92); break;
    case Family::JpegLight: margins(1, 4), light_backdrop(), d.jpeg_quality = integer(70, 95); break;
    case Family::Backdrop: margins(2, 8), backdrop(); break;
    case Family::Padded: margins(2, 10); break;
    case Family::Bicubic: d.kernel = Kernel::Bicubic; break;
    case Family::BicubicJpeg:
      margins(1, 4), light_backdrop(), d.kernel = Kernel::Bicubic, d.jpeg_quality = integer(70, 95);
      break;
    case Family::Lanczos:
    case Family::Bilinear:
      d.kernel = family == Family::Lanczos ? Kernel::Lanczos : Kernel::Bilinear;
      if (integer(0, 1)) margins(1, 4), backdrop();
      break;
    case Family::Margin:
      d.margin_left = d.margin_top = d.margin_right = d.margin_bottom = 0;
      // These pads are enlarged pixels, not cells, so the grid in the padded image can start at
      // any phase.
      d.pad_left = integer(8, 120), d.pad_top = integer(8, 120);
      d.pad_right = integer(8, 120), d.pad_bottom = integer(8, 120);
      break;
    case Family::Uneven:
      if (integer(0, 1)) margins(1, 4), backdrop();
      // A wander of two pixels in cells of three would swallow cells whole,
      // and cells of two drawn one or three wide are no grid of two at all.
      d.drift = std::min(cell_w, cell_h) >= 4.0 ? 2 : std::min(cell_w, cell_h) >= 3.0 ? 1 : 0;
      break;
  }
  // Drawn for every family, Clean included: each side loses less than one cell, so the grid seldom
  // starts exactly at the image edge.
  d.crop_left = uniform(0, 1), d.crop_top = uniform(0, 1);
  d.crop_right = uniform(0, 1), d.crop_bottom = uniform(0, 1);
  return d;
}

namespace {

// A crop of the enlarged image placed on a transparent canvas: the grid
// moves with it, and the native image covers every whole cell of the new
// canvas; cells the crop cut through are marked as having no one right colour.
void add_margins(EnlargedCase& out, const RgbaImage& canvas, const AxisCut& ax, const AxisCut& ay,
                 const Damage& d) {
  // Pads are added after scaling and cropping, so the outermost cells of the crop may be partial
  // and now lie inside the image.
  RgbaImage padded = RgbaImage::blank(out.image.width + d.pad_left + d.pad_right,
                                      out.image.height + d.pad_top + d.pad_bottom);
  for (uint32_t y = 0; y < out.image.height; ++y)
    std::copy_n(out.image.pixel(0, y), size_t{out.image.width} * 4, padded.pixel(d.pad_left, d.pad_top + y));
  // Along one axis: the native index of every new cell inside the crop, or
  // −1 for a cell wholly in the margin, or −2 for one the crop cut through.
  auto cells = [](const AxisCut& a, double cell, uint32_t pad, uint32_t length, double& offset) {
    // The grid is extended outwards through the margin: whole cells are taken off until the first
    // grid line lies within one cell of the new edge.
    offset = std::fmod(a.offset + pad, cell);
    // A line less than half a pixel short of a full cell means the cell before it starts at pixel
    // 0 and is whole. With cells of 2.5, offset 2.3 becomes -0.2 and that cell covers pixels 0 and
    // 1; without this step it would be missed.
    if (offset > cell - 0.5) offset -= cell;
    std::vector<int64_t> index;
    const int64_t crop_lo = pad, crop_hi = pad + a.length;  // pixels of the crop in the new canvas
    for (int64_t k = 0;; ++k) {
      // Same rounding as pixel_boundary, moved by the offset. With cells of 2.5, crop 1, crop
      // offset 1.5 and pad 8, the offset is 2. Cell 2 covers pixels 7 and 8, straddles the crop's
      // start at 8 and gets -2. Cell 3 starts at 9, which is pixel 2 of the uncropped image, and
      // (2 + 0.5) / 2.5 gives native index 1.
      const int64_t s = static_cast<int64_t>(std::ceil(offset + k * cell - 0.5));
      const int64_t e = static_cast<int64_t>(std::ceil(offset + (k + 1) * cell - 0.5));
      // A cell that runs past the far edge is not whole, so it ends the list.
      if (e > static_cast<int64_t>(length)) break;
      if (e <= crop_lo || s >= crop_hi) {
        index.push_back(-1);
      } else if (s >= crop_lo && e <= crop_hi) {
        // The cell's native index: its start in the uncropped enlargement.
        index.push_back(static_cast<int64_t>(std::floor((s - pad + a.crop + 0.5) / cell)));
      } else {
        index.push_back(-2);
      }
    }
    return index;
  };
  double ox = 0, oy = 0;
  const auto cx = cells(ax, out.cell_w, d.pad_left, padded.width, ox);
  const auto cy = cells(ay, out.cell_h, d.pad_top, padded.height, oy);
  out.native = RgbaImage::blank(static_cast<uint32_t>(cx.size()), static_cast<uint32_t>(cy.size()));
  out.care = RgbaImage::blank(out.native.width, out.native.height);
  for (uint32_t j = 0; j < cy.size(); ++j)
    for (uint32_t i = 0; i < cx.size(); ++i) {
      const bool cut = cx[i] == -2 || cy[j] == -2;
      // Only alpha carries the mark: 0 leaves the cell out of comparisons. Margin cells count, and
      // they are expected to be transparent.
      out.care.pixel(i, j)[3] = cut ? 0 : 255;
      if (cut || cx[i] < 0 || cy[j] < 0) continue;
      std::copy_n(canvas.pixel(static_cast<uint32_t>(cx[i]), static_cast<uint32_t>(cy[j])), 4,
                  out.native.pixel(i, j));
    }
  // Done last, since the copy above reads the old image and the cell lists need the padded size.
  out.image = std::move(padded);
  out.offset_x = ox, out.offset_y = oy;
}

}  // namespace

// Returns the damaged image together with its cell size, grid offset and expected native pixels.
// Equal arguments give an equal image within one build, as the random steps share the one seeded
// generator.
EnlargedCase enlarge(const RgbaImage& sprite, double cell_w, double cell_h, const Damage& damage,
                     uint64_t seed) {
  const RgbaImage canvas = native_canvas(sprite, damage);
  const AxisCut ax = cut_axis(canvas.width, cell_w, damage.crop_left, damage.crop_right);
  const AxisCut ay = cut_axis(canvas.height, cell_h, damage.crop_top, damage.crop_bottom);
  std::mt19937_64 rng(seed);

  EnlargedCase out;
  out.cell_w = cell_w, out.cell_h = cell_h;
  out.offset_x = ax.offset, out.offset_y = ay.offset;
  if (damage.kernel == Kernel::Nearest) {
    // Columns draw before rows, and noise draws later from the same generator, so this order is
    // part of what a seed means.
    const auto column = source_index(canvas.width, cell_w, damage.drift, rng);
    const auto row = source_index(canvas.height, cell_h, damage.drift, rng);
    out.image = RgbaImage::uninitialized(static_cast<uint32_t>(ax.length), static_cast<uint32_t>(ay.length));
    for (int64_t y = 0; y < ay.length; ++y) {
      // The index covers the uncropped axis, so the crop is added back here; the bound matters
      // when cut_axis had to force a length of one pixel.
      const int64_t ny = row[static_cast<size_t>(std::min<int64_t>(y + ay.crop, row.size() - 1))];
      for (int64_t x = 0; x < ax.length; ++x) {
        const int64_t nx = column[static_cast<size_t>(std::min<int64_t>(x + ax.crop, column.size() - 1))];
        std::copy_n(canvas.pixel(nx, ny), 4, out.image.pixel(x, y));
      }
    }
  } else {
    // The filters work from an even grid: drift has no effect on this branch.
    out.image = resample(canvas, filter_taps(damage.kernel, canvas.width, cell_w, ax.crop, ax.length),
                         filter_taps(damage.kernel, canvas.height, cell_h, ay.crop, ay.length));
  }
  // The answer is cut from the undamaged canvas, before blur, noise or JPEG can touch it.
  // add_margins replaces it when there are pads.
  out.native = canvas.crop(ax.first_cell, ay.first_cell, ax.cells, ay.cells);
  if (damage.pad_left + damage.pad_top + damage.pad_right + damage.pad_bottom > 0)
    add_margins(out, canvas, ax, ay, damage);

  // Damage comes after the pads so that it also acts across the crop's border and in the margins.
  // JPEG is last, as a saved file would hold the other damage already.
  if (damage.blur_sigma > 0) gaussian_blur(out.image, damage.blur_sigma);
  if (damage.noise > 0) add_noise(out.image, damage.noise, rng);
  if (damage.jpeg_quality > 0) {
    out.image = jpeg_round_trip(out.image, damage.jpeg_quality);
    out.jpeg = true;
  }
  return out;
}

// JPEG holds no alpha: the colour bytes of transparent pixels are written as they are, and
// decode_jpeg makes every pixel opaque.
std::vector<uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // A null buffer makes libjpeg allocate one with malloc and enlarge it as needed. It belongs to
  // the caller, so it is copied out and freed here after the compressor is destroyed.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, and resets the sampling factors, so those have to be
  // changed after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Chroma at half resolution both ways (4:2:0), as cameras and the web
  // save JPEG: colour steps bleed over two pixels.
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(image.width * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) std::copy_n(image.pixel(x, y), 3, &row[x * 3]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

RgbaImage jpeg_round_trip(const RgbaImage& image, int quality) {
  return decode_jpeg(encode_jpeg(image, quality));
}

// Smooth waves over a base colour with independent grain on every pixel and channel, so there is
// detail at single-pixel scale and no repeated blocks.
RgbaImage make_photo_like(uint32_t width, uint32_t height, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> grain(0.0, 3.0 + 5.0 * unit(rng));
  struct Wave {
    double fx, fy, phase, amp[3];
  };
  std::vector<Wave> waves(8);
  for (Wave& w : waves) {
    // Frequencies stay within 0.04 radians per pixel on each axis, so a wave takes at least about
    // 157 pixels to repeat along either one.
    w.fx = (unit(rng) - 0.5) * 0.08, w.fy = (unit(rng) - 0.5) * 0.08, w.phase = unit(rng) * 6.3;
    for (double& a : w.amp) a = 10 + 25 * unit(rng);
  }
  double base[3] = {60 + 120 * unit(rng), 60 + 120 * unit(rng), 60 + 120 * unit(rng)};
  RgbaImage out = RgbaImage::blank(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = out.pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        double v = base[c] + grain(rng);
        // Adding c shifts the wave by one radian per channel, so hue varies as well as brightness.
        for (const Wave& w : waves) v += w.amp[c] * std::sin(w.fx * x + w.fy * y + w.phase + c);
        p[c] = clamp_byte(v);
      }
      p[3] = 255;
    }
  return out;
}

RgbaImage make_screenshot_like(uint32_t width, uint32_t height, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RgbaImage out = RgbaImage::blank(width, height);
  // Fills a rectangle without its right and bottom ends, clipped to the image, so callers may pass
  // parts that stick out.
  auto fill = [&](int x0, int y0, int w, int h, const uint8_t* c) {
    for (int y = std::max(y0, 0); y < std::min<int>(y0 + h, height); ++y)
      for (int x = std::max(x0, 0); x < std::min<int>(x0 + w, width); ++x) std::copy_n(c, 4, out.pixel(x, y));
  };
  const uint8_t page[4] = {static_cast<uint8_t>(integer(225, 250)), static_cast<uint8_t>(integer(225, 250)),
                           static_cast<uint8_t>(integer(225, 250)), 255};
  fill(0, 0, width, height, page);
  // Panels with one-pixel borders, a vertical gradient in each, text lines in
  // a proportional font and a few icons.
  const int panels = integer(2, 5);
  for (int i = 0; i < panels; ++i) {
    const int pw = integer(width / 4, width * 3 / 4), ph = integer(height / 5, height / 2);
    const int px = integer(0, width - pw), py = integer(0, height - ph);
    const uint8_t border[4] = {static_cast<uint8_t>(integer(90, 160)), static_cast<uint8_t>(integer(90, 160)),
                               static_cast<uint8_t>(integer(90, 160)), 255};
    fill(px, py, pw, ph, border);
    for (int y = 1; y < ph - 1; ++y) {
      // Falls by at most 24 from top to bottom: in a panel 100 high, row 1 is 255 and row 98 is
      // 255 - 23 = 232.
      const uint8_t shade = static_cast<uint8_t>(255 - (y * 24) / ph);
      const uint8_t row[4] = {shade, shade, static_cast<uint8_t>(std::min(255, shade + 3)), 255};
      fill(px + 1, py + y, pw - 2, 1, row);
    }
    const uint8_t ink[4] = {static_cast<uint8_t>(integer(0, 60)), static_cast<uint8_t>(integer(0, 60)),
                            static_cast<uint8_t>(integer(0, 80)), 255};
    const int line_height = integer(11, 16);
    for (int ty = py + 4; ty + 9 < py + ph; ty += line_height) {
      int tx = px + 4;
      while (tx + 8 < px + pw - 4) {
        // Glyphs are 2 to 6 wide and advance by their width plus 1 or 2, so the text has no fixed
        // pitch that could pass for a pixel grid.
        const int gw = integer(2, 6);
        if (integer(0, 6) == 0) {  // a space
          tx += 4;
          continue;
        }
        // A glyph is four random strokes one pixel thick, running either across its full width or
        // down for 3 to 8 pixels.
        for (int s = 0; s < 4; ++s) {
          const bool across = integer(0, 1) == 0;
          const int sx = tx + integer(0, gw - 1), sy = ty + integer(0, 7);
          if (across)
            fill(tx, sy, gw, 1, ink);
          else
            fill(sx, ty + integer(0, 3), 1, integer(3, 8), ink);
        }
        tx += gw + 1 + integer(0, 1);
      }
    }
    // The bound is drawn again before each icon; as it is at most 3, there are at most three
    // icons.
    for (int k = 0; k < integer(0, 3); ++k) {
      const uint8_t icon[4] = {static_cast<uint8_t>(integer(0, 255)), static_cast<uint8_t>(integer(0, 255)),
                               static_cast<uint8_t>(integer(0, 255)), 255};
      // The floor of 1 keeps the range valid in panels smaller than the 16-pixel icon.
      fill(px + integer(0, std::max(1, pw - 16)), py + integer(0, std::max(1, ph - 16)), 16, 16, icon);
    }
  }
  return out;
}

namespace {
bool cared_for(const RgbaImage& care, uint32_t x, uint32_t y) {
  // An empty care image means that every pixel counts; otherwise it must cover the compared
  // images.
  return care.width == 0 || care.pixel(x, y)[3] != 0;
}
}  // namespace

// Exact comparison, except that two fully transparent pixels match whatever colour bytes they
// hold. Differing sizes are unequal.
bool same_art(const RgbaImage& a, const RgbaImage& b, const RgbaImage& care) {
  if (a.width != b.width || a.height != b.height) return false;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) {
      if (!cared_for(care, x, y)) continue;
      const uint8_t *p = a.pixel(x, y), *q = b.pixel(x, y);
      if (p[3] == 0 && q[3] == 0) continue;
      if (!std::equal(p, p + 4, q)) return false;
    }
  return true;
}

// Share of counted pixels whose four channels each differ by at most tolerance: with 8, values 100
// and 108 are close but 100 and 109 are not. Differing sizes or empty images give 0.
double share_within(const RgbaImage& a, const RgbaImage& b, int tolerance, const RgbaImage& care) {
  if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return 0.0;
  uint64_t close = 0, counted = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) {
      if (!cared_for(care, x, y)) continue;
      ++counted;
      const uint8_t *p = a.pixel(x, y), *q = b.pixel(x, y);
      bool ok = (p[3] == 0 && q[3] == 0);
      if (!ok) {
        ok = true;
        for (int c = 0; c < 4; ++c) ok = ok && std::abs(p[c] - q[c]) <= tolerance;
      }
      close += ok;
    }
  // If care leaves no pixel to count, nothing disagrees and the share is 1, which also avoids
  // dividing by zero.
  return counted ? static_cast<double>(close) / static_cast<double>(counted) : 1.0;
}

}  // namespace kelvo::testing
