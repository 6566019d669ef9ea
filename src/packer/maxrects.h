// MaxRects: rectangles placed one at a time into a bin whose free space is
// kept as the list of maximal free rectangles (they may overlap). Each
// placement picks a free rectangle by one of several scores; the sheet
// packer tries them all and keeps the tightest sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo {

enum class Placement { BestShortSide, BestLongSide, BestArea, BottomLeft, ContactPoint };

inline constexpr Placement kAllPlacements[] = {Placement::BestShortSide, Placement::BestLongSide,
                                               Placement::BestArea, Placement::BottomLeft,
                                               Placement::ContactPoint};

struct PackRect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// The free space of one bin. Coordinates fit in 32 bits because the bin's
// size does; sums are taken in 64 bits.
struct FreeSpace {
  uint32_t width = 0, height = 0;
  std::vector<PackRect> free;
  std::vector<PackRect> used;     // kept for the contact-point score
  std::vector<PackRect> scratch;  // reused between placements, to spare allocations
};

FreeSpace empty_bin(uint32_t width, uint32_t height);

struct Placed {
  PackRect rect;         // as it lies in the bin (w and h swapped when rotated)
  bool rotated = false;  // turned a quarter turn to fit
};

// Finds the best place for a w x h rectangle (also h x w when rotation is
// allowed) and takes it out of the free space; nothing when it fits nowhere.
std::optional<Placed> place_rect(FreeSpace& bin, uint32_t w, uint32_t h, Placement how, bool allow_rotation);

}  // namespace kelvo
