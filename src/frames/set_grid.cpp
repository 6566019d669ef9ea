// One grid for a set of frames: each frame's own grid votes for its cell with
// its confidence; the cell with the most support wins and every frame is then
// fitted on it, so a frame too flat or too blurred to find its grid alone
// still gets the set's. A sure frame whose own cell differs is reported.
#include <algorithm>
#include <cmath>

#include "frames/frames.h"

namespace kelvo {

namespace {

// Cells within 1.5 % count as the same (fractional estimates of one grid
// scatter by less than that).
constexpr float kSameCell = 0.015f;
// A frame's own grid must be this sure to vote, and to be reported as disagreeing.
constexpr float kVoteConfidence = 0.25f;
constexpr float kSureConfidence = 0.5f;

bool same_cell(float a, float b) { return std::fabs(a - b) <= kSameCell * std::max(a, b); }

bool same_grid(const GridFit& a, float cw, float ch) {
  return same_cell(a.cell_width, cw) && same_cell(a.cell_height, ch);
}

SetGrid fit_frames(const std::vector<RgbaImage>& frames, std::vector<GridFit> own, float cw, float ch,
                   bool upscaled) {
  SetGrid set;
  set.cell_width = upscaled ? cw : 1.0f;
  set.cell_height = upscaled ? ch : 1.0f;
  set.is_upscaled = upscaled;
  for (size_t i = 0; i < frames.size(); ++i) {
    SetFrameGrid frame;
    frame.own = own[i];
    frame.grid = upscaled ? fit_grid_with_cell(frames[i], cw, ch) : fit_grid_with_cell(frames[i], 1.0f, 1.0f);
    const bool own_sure = own[i].confidence >= kSureConfidence;
    frame.disagrees =
        own_sure && (upscaled ? !own[i].is_upscaled || !same_grid(own[i], cw, ch) : own[i].is_upscaled);
    set.frames.push_back(frame);
  }
  return set;
}

}  // namespace

SetGrid find_set_grid(const std::vector<RgbaImage>& frames) {
  std::vector<GridFit> own;
  own.reserve(frames.size());
  for (const RgbaImage& frame : frames) own.push_back(find_grid(frame));

  // Support for "not enlarged" and for each distinct cell.
  float support_native = 0.0f, best_support = 0.0f;
  size_t best = own.size();
  for (size_t i = 0; i < own.size(); ++i) {
    if (!own[i].is_upscaled) {
      support_native += std::max(own[i].confidence, kVoteConfidence);
      continue;
    }
    if (own[i].confidence < kVoteConfidence) continue;
    float support = 0.0f;
    for (const GridFit& other : own)
      if (other.is_upscaled && other.confidence >= kVoteConfidence &&
          same_grid(other, own[i].cell_width, own[i].cell_height))
        support += other.confidence;
    // Ties go to the larger cell, as a whole multiple explains the smaller's edges too.
    if (support > best_support + 1e-6f ||
        (std::fabs(support - best_support) <= 1e-6f && best < own.size() &&
         own[i].cell_width * own[i].cell_height > own[best].cell_width * own[best].cell_height)) {
      best_support = support;
      best = i;
    }
  }
  if (best == own.size() || best_support <= support_native) {
    SetGrid set = fit_frames(frames, own, 1.0f, 1.0f, false);
    set.confidence = frames.empty() ? 0.0f : support_native / static_cast<float>(frames.size());
    return set;
  }
  // The cell: the confidence-weighted mean of the frames that support it.
  double sw = 0, sh = 0, total = 0;
  for (const GridFit& g : own) {
    if (!g.is_upscaled || g.confidence < kVoteConfidence ||
        !same_grid(g, own[best].cell_width, own[best].cell_height))
      continue;
    sw += double{g.cell_width} * g.confidence;
    sh += double{g.cell_height} * g.confidence;
    total += g.confidence;
  }
  const float cw = static_cast<float>(sw / total), ch = static_cast<float>(sh / total);
  // Whole cells stay whole: a mean of 5.999 and 6.001 is 6.
  auto tidy = [](float c) { return std::fabs(c - std::round(c)) < 0.01f ? std::round(c) : c; };
  SetGrid set = fit_frames(frames, own, tidy(cw), tidy(ch), true);
  set.confidence = std::min(1.0f, best_support / static_cast<float>(frames.size()));
  return set;
}

SetGrid set_grid_with_cell(const std::vector<RgbaImage>& frames, float cell_width, float cell_height) {
  std::vector<GridFit> own;
  own.reserve(frames.size());
  for (const RgbaImage& frame : frames) own.push_back(find_grid(frame));
  const bool upscaled = cell_width >= kMinCell || cell_height >= kMinCell;
  SetGrid set = fit_frames(frames, own, std::max(cell_width, 1.0f), std::max(cell_height, 1.0f), upscaled);
  set.confidence = 1.0f;
  return set;
}

}  // namespace kelvo
