// Removal of small detached pieces: a fragment of the neighbouring tile cut
// into the frame, specks of backdrop noise the flood could not explain. A
// piece is 8-connected (a diagonal step still joins a sprite's pixels) and
// counts only pixels at least half opaque, so faint halo pixels neither join
// a speck to the sprite nor make it larger.
#include <algorithm>
#include <vector>

#include "processor/backdrop.h"

namespace kelvo {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The 8-connected pieces of pixels at least half opaque: each pixel's piece
// (kNone for the others) and each piece's members.
struct Pieces {
  std::vector<uint32_t> of_pixel;
  std::vector<std::vector<uint32_t>> members;
};

Pieces find_pieces(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  const size_t n = static_cast<size_t>(w) * h;
  const uint8_t* data = image.data();
  std::vector<uint32_t> piece(n, kNone);
  std::vector<std::vector<uint32_t>> pieces;
  std::vector<uint32_t> stack;
  auto solid = [&](size_t i) { return data[i * 4 + 3] >= 128; };
  for (uint32_t s = 0; s < n; ++s) {
    if (piece[s] != kNone || !solid(s)) continue;
    const auto id = static_cast<uint32_t>(pieces.size());
    std::vector<uint32_t> members;
    piece[s] = id;
    stack.push_back(s);
    while (!stack.empty()) {
      const uint32_t i = stack.back();
      stack.pop_back();
      members.push_back(i);
      const uint32_t x = i % w, y = i / w;
      for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
        for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
          const uint32_t j = ny * w + nx;
          if (piece[j] == kNone && solid(j)) {
            piece[j] = id;
            stack.push_back(j);
          }
        }
    }
    pieces.push_back(std::move(members));
  }
  return {std::move(piece), std::move(pieces)};
}

}  // namespace

PieceCensus count_pieces(const RgbaImage& image) {
  PieceCensus census;
  for (const std::vector<uint32_t>& members : find_pieces(image).members) {
    census.solid_pixels += static_cast<uint32_t>(members.size());
    census.largest = std::max(census.largest, static_cast<uint32_t>(members.size()));
  }
  return census;
}

uint32_t remove_small_pieces(RgbaImage& image, uint32_t min_area) {
  const uint32_t w = image.width, h = image.height;
  if (min_area <= 1 || w == 0 || h == 0) return 0;
  const size_t n = static_cast<size_t>(w) * h;
  uint8_t* data = image.data();
  const Pieces found = find_pieces(image);
  const std::vector<uint32_t>& piece = found.of_pixel;
  const std::vector<std::vector<uint32_t>>& pieces = found.members;
  if (pieces.size() < 2) return 0;
  // The largest piece is the sprite, however small; the first of equal size wins.
  size_t largest = 0;
  for (size_t k = 1; k < pieces.size(); ++k)
    if (pieces[k].size() > pieces[largest].size()) largest = k;
  std::vector<uint8_t> cleared(pieces.size(), 0);
  uint32_t removed = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k == largest || pieces[k].size() >= min_area) continue;
    cleared[k] = 1;
    ++removed;
    for (uint32_t i : pieces[k]) std::fill_n(data + static_cast<size_t>(i) * 4, 4, uint8_t{0});
  }
  if (removed == 0) return 0;
  // Faint pixels that touch only cleared pieces went with them.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = data + static_cast<size_t>(i) * 4;
    if (p[3] == 0 || p[3] >= 128) continue;
    const uint32_t x = i % w, y = i / w;
    bool near_cleared = false, near_kept = false;
    for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
      for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx) {
        const uint32_t id = piece[ny * w + nx];
        if (id == kNone) continue;
        (cleared[id] ? near_cleared : near_kept) = true;
      }
    if (near_cleared && !near_kept) std::fill_n(p, 4, uint8_t{0});
  }
  return removed;
}

}  // namespace kelvo
