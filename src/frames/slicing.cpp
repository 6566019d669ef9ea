// Cutting a generated sheet into its sprites: along a regular grid of rows ×
// columns, or by the parts that stand apart from the backdrop. Parts are
// grouped by the sheet's layout when it has one (every part inside one cell
// of the grid the sheet was drawn on belongs to that cell's sprite, however
// far its pieces lie apart), else by how close they come.
#include <algorithm>
#include <cstring>

#include "frames/frames.h"
#include "frames/sheet_internal.h"

namespace kelvo {

std::vector<SliceRect> slice_regular(uint32_t width, uint32_t height, uint32_t rows, uint32_t columns) {
  std::vector<SliceRect> out;
  if (rows == 0 || columns == 0 || rows > height || columns > width) return out;
  const uint32_t cw = width / columns, ch = height / rows;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t x = c * cw, y = r * ch;
      out.push_back(SliceRect{x, y, c + 1 == columns ? width - x : cw, r + 1 == rows ? height - y : ch});
    }
  return out;
}

RgbaImage crop_image(const RgbaImage& image, const SliceRect& rect) {
  const uint32_t x0 = std::min(rect.x, image.width), y0 = std::min(rect.y, image.height);
  const uint32_t w = std::min(rect.width, image.width - x0), h = std::min(rect.height, image.height - y0);
  RgbaImage out = RgbaImage::uninitialized(w, h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * w * 4,
                image.data() + (static_cast<size_t>(y0 + y) * image.width + x0) * 4,
                static_cast<size_t>(w) * 4);
  return out;
}

namespace {

using sheet::Part;
using sheet::Span;

// Bits smaller than this share of the largest sprite are joined to a close
// sprite; specks, smaller than the second share, are noise when they stand
// alone and are left out of the layout, which one stray pixel would break.
constexpr double kSmallShare = 1.0 / 20.0;
constexpr double kSpeckShare = 1.0 / 400.0;

bool is_speck(const Part& p, size_t largest) { return double(p.pixels) < double(largest) * kSpeckShare; }

size_t largest_part(const std::vector<Part>& parts) {
  size_t largest = 0;
  for (const Part& p : parts) largest = std::max(largest, p.pixels);
  return largest;
}

// The sprite nearest to `part` no farther than `reach`, or sprites.size().
size_t nearest_within(const Part& part, const std::vector<Part>& sprites, int64_t reach) {
  size_t nearest = sprites.size();
  int64_t nearest_gap = reach;
  for (size_t i = 0; i < sprites.size(); ++i)
    if (const int64_t g = sheet::gap_between(part, sprites[i]); g <= nearest_gap)
      nearest_gap = g, nearest = i;
  return nearest;
}

// Joins each bit to the nearest sprite within `reach`; a bit with none near
// stays a sprite of its own unless it is a speck.
std::vector<Part> attach_bits(const std::vector<Part>& sprites_and_bits, int64_t reach, size_t largest) {
  std::vector<Part> sprites, bits;
  for (const Part& p : sprites_and_bits)
    (double(p.pixels) < double(largest) * kSmallShare ? bits : sprites).push_back(p);
  for (const Part& bit : bits) {
    if (const size_t nearest = nearest_within(bit, sprites, reach); nearest < sprites.size())
      sprites[nearest] = sheet::joined(sprites[nearest], bit);
    else if (!is_speck(bit, largest))
      sprites.push_back(bit);
  }
  return sprites;
}

// The lane holding [a, b], or lanes.size() when it falls in a gutter.
size_t lane_of(const std::vector<Span>& lanes, int64_t a, int64_t b) {
  for (size_t i = 0; i < lanes.size(); ++i)
    if (a >= lanes[i].first && b <= lanes[i].last) return i;
  return lanes.size();
}

// The narrowest empty run between neighbouring lanes (none: no limit).
int64_t narrowest_gutter(const std::vector<Span>& lanes) {
  int64_t narrowest = 0;
  for (size_t i = 0; i + 1 < lanes.size(); ++i) {
    const int64_t g = lanes[i + 1].first - lanes[i].last - 1;
    narrowest = i == 0 ? g : std::min(narrowest, g);
  }
  return narrowest;
}

struct Cells {
  std::vector<std::vector<Part>> cells;  // the parts of each cell that holds more than specks
  std::vector<Part> strays;              // specks alone, parts in gutters
};

// The parts grouped by the sheet's grid, read band by band: rows of the
// whole sheet, then the columns inside each row (or columns, then rows).
// A band takes the sheet's lanes unless a division of the band alone finds
// more (rows of a sheet need not share their columns) with gutters as wide
// as the sheet's, about (a gap inside a sprite is narrower than the space
// between sprites). That division is tried over the whole sheet only, so
// that a lone sprite's inner gap never splits it.
Cells cells_by_bands(const std::vector<Part>& parts, uint32_t width, uint32_t height, size_t largest,
                     bool rows_first) {
  const size_t band_length = rows_first ? height : width, lane_length = rows_first ? width : height;
  auto band_span = [&](const Part& p) { return rows_first ? Span{p.y0, p.y1} : Span{p.x0, p.x1}; };
  auto lane_span = [&](const Part& p) { return rows_first ? Span{p.x0, p.x1} : Span{p.y0, p.y1}; };
  auto occupied = [&](const std::vector<Part>& some, bool along_lanes) {
    std::vector<uint8_t> out(along_lanes ? lane_length : band_length, 0);
    for (const Part& p : some) {
      if (is_speck(p, largest)) continue;
      const Span s = along_lanes ? lane_span(p) : band_span(p);
      std::fill(out.begin() + s.first, out.begin() + s.last + 1, uint8_t{1});
    }
    return out;
  };
  const std::vector<Span> bands = sheet::grid_lanes(occupied(parts, false), true);
  const std::vector<Span> sheet_lanes = sheet::grid_lanes(occupied(parts, true), true);
  const int64_t sheet_gutter = narrowest_gutter(sheet_lanes);
  Cells out;
  std::vector<std::vector<Part>> in_band(bands.size());
  for (const Part& p : parts) {
    const Span s = band_span(p);
    const size_t b = lane_of(bands, s.first, s.last);
    (b < bands.size() ? in_band[b] : out.strays).push_back(p);
  }
  for (const std::vector<Part>& band : in_band) {
    const std::vector<Span> own = sheet::grid_lanes(occupied(band, true), false);
    std::vector<std::vector<Part>> cells(std::max(own.size(), sheet_lanes.size()));
    auto fill = [&](const std::vector<Span>& lanes) {
      for (auto& cell : cells) cell.clear();
      for (const Part& p : band) {
        const Span s = lane_span(p);
        if (const size_t l = lane_of(lanes, s.first, s.last); l < lanes.size()) cells[l].push_back(p);
      }
      return static_cast<size_t>(std::count_if(cells.begin(), cells.end(), [&](const auto& cell) {
        return std::any_of(cell.begin(), cell.end(), [&](const Part& p) { return !is_speck(p, largest); });
      }));
    };
    const bool own_is_finer = fill(own) > fill(sheet_lanes) && narrowest_gutter(own) * 2 >= sheet_gutter;
    const std::vector<Span>& lanes = own_is_finer ? own : sheet_lanes;
    fill(lanes);
    for (auto& cell : cells) {
      const bool solid =
          std::any_of(cell.begin(), cell.end(), [&](const Part& p) { return !is_speck(p, largest); });
      auto& target = solid ? out.cells.emplace_back() : out.strays;
      target.insert(target.end(), cell.begin(), cell.end());
    }
    for (const Part& p : band) {
      const Span s = lane_span(p);
      if (lane_of(lanes, s.first, s.last) == lanes.size()) out.strays.push_back(p);
    }
  }
  return out;
}

// One sprite per cell of the sheet's grid that holds more than specks; the
// other parts join a sprite within `reach` or are dropped. Empty when the
// sheet shows no grid of more than one cell.
std::vector<Part> group_by_layout(const std::vector<Part>& parts, uint32_t width, uint32_t height,
                                  int64_t reach) {
  const size_t largest = largest_part(parts);
  Cells by_rows = cells_by_bands(parts, width, height, largest, true);
  Cells by_columns = cells_by_bands(parts, width, height, largest, false);
  Cells& layout = by_columns.cells.size() > by_rows.cells.size() ? by_columns : by_rows;
  if (layout.cells.size() <= 1) return {};
  std::vector<Part> sprites;
  for (const std::vector<Part>& cell : layout.cells) {
    Part sprite = cell.front();
    for (size_t i = 1; i < cell.size(); ++i) sprite = sheet::joined(sprite, cell[i]);
    sprites.push_back(sprite);
  }
  for (const Part& s : layout.strays) {
    if (const size_t nearest = nearest_within(s, sprites, reach); nearest < sprites.size())
      sprites[nearest] = sheet::joined(sprites[nearest], s);
  }
  return sprites;
}

// Sprites in reading order: rows of sprites whose vertical spans overlap,
// each left to right.
std::vector<SliceRect> in_reading_order(std::vector<Part> sprites) {
  std::sort(sprites.begin(), sprites.end(), [](const Part& a, const Part& b) { return a.y0 < b.y0; });
  std::vector<std::vector<Part>> rows;
  int64_t row_bottom = -1;
  for (const Part& p : sprites) {
    if (rows.empty() || p.y0 > row_bottom) rows.emplace_back(), row_bottom = -1;
    rows.back().push_back(p);
    row_bottom = std::max(row_bottom, p.y1);
  }
  std::vector<SliceRect> out;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(), [](const Part& a, const Part& b) { return a.x0 < b.x0; });
    for (const Part& p : row)
      out.push_back(SliceRect{static_cast<uint32_t>(p.x0), static_cast<uint32_t>(p.y0),
                              static_cast<uint32_t>(p.x1 - p.x0 + 1),
                              static_cast<uint32_t>(p.y1 - p.y0 + 1)});
  }
  return out;
}

}  // namespace

std::vector<SliceRect> slice_components(const RgbaImage& image, uint32_t gap) {
  if (image.width == 0 || image.height == 0) return {};
  const std::vector<uint8_t> mask = sheet::foreground_mask(image);
  const std::vector<Part> parts = sheet::connected_parts(mask, image.width, image.height, 1);
  if (parts.empty()) return {};
  const int64_t reach = std::max<int64_t>(4 * int64_t{gap}, 2);
  std::vector<Part> sprites = group_by_layout(parts, image.width, image.height, reach);
  if (sprites.empty()) {
    // Closeness counts pixel to pixel, not box to box: two diagonal strokes
    // side by side have touching boxes and are still two sprites.
    const std::vector<Part> close = sheet::connected_parts(mask, image.width, image.height, gap);
    sprites = attach_bits(close, reach, largest_part(close));
  }
  return in_reading_order(std::move(sprites));
}

}  // namespace kelvo
