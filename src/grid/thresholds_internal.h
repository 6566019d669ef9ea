// Every tuned number of the grid finder in one place, each with the reason it
// has its value. They were set on the tuning split of bench/accuracy (three
// quarters of the sprites, one seed) and checked on the held-out split; a
// change here is measured there first (`make accuracy`).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::grid_detail::thresholds {

// ---- Edge profiles ----

// Past this many rows the steps along x of a large image are measured on
// evenly spread rows: enough to see every cell boundary, and it keeps the
// finder well below the cost of decoding the file.
inline constexpr uint32_t kMaxProfileLines = 192;

// Sampling measures the steps along y at the rows near the grid's lines
// only when they are fewer than one in this many rows: more, and one pass
// over every row, shared with the steps along x, costs less.
inline constexpr size_t kPartialProfileShare = 4;

// The lowest fifth of the boundaries is taken as the level that noise and
// texture give everywhere (most boundaries of enlarged art lie inside cells).
inline constexpr double kNoiseFloorShare = 0.2;

// ---- Spectrum ----

// A spectral peak below this coherence is texture, noise or a sidelobe ...
inline constexpr double kMinPeakCoherence = 0.15;
// ... and so is one below this share of the strongest peak.
inline constexpr double kPeakShareOfBest = 0.45;
// Fourfold zero padding loses at most about a tenth of a peak's height, so
// bins below this share of the keep level cannot reach it once refined.
inline constexpr double kPaddingLoss = 0.6;
// Tops of soft edges standing out less than this share of the strong ones
// (the top tenth) are ripples of rounding and noise, not cell boundaries.
inline constexpr double kMinProminence = 0.1;
// Candidates refined and measured per axis, strongest first.
inline constexpr int kMaxCandidates = 10;

// ---- Lattice fit ----

// Cells within this share of an integer are that integer: enlargements by
// whole factors are by far the most common, and a fit this close cannot tell
// them apart from the fractional neighbour anyway.
inline constexpr double kIntegerSnap = 0.004;
// A fractional cell moves to a half, third or quarter inside its range of
// equal fits only when that is this close: never further than a right answer
// may be off.
inline constexpr double kSimpleFractionSnap = 0.003;
// The same on soft edges, whose tops wander by a pixel and pin the cell down
// less closely.
inline constexpr double kSoftIntegerSnap = 0.008;
// Noise and ringing move a little weight on or off any boundary, so fits
// within this share of the best count as equal (their middle is taken).
inline constexpr double kEqualFit = 0.01;
// The range of cells an axis allows (how closely its cell is known) takes in
// fits within this share of the best: noise and JPEG move that much weight
// off the boundaries of the true grid, whose cell may then lie outside the
// ties above.
inline constexpr double kAllowedFit = 0.03;
// Edges between the boundaries of a cell, relative to those on them, above
// which the cell is too large (a whole multiple of the true one).
inline constexpr double kBetweenLimit = 0.3;

// ---- Uneven cells ----

// Generators that draw columns a pixel wider or narrower let boundaries
// wander by up to this many pixels from the even grid.
inline constexpr int kUnevenWander = 2;
// Cells smaller than this cannot wander by a pixel and stay cells.
inline constexpr double kUnevenMinCell = 4.0;
// A fitted cell this close to a whole one may be that whole cell, uneven.
inline constexpr double kUnevenSnap = 0.03;
// Uneven: the whole cell's grid, allowed the wander, holds at least this
// share of the edge tops ...
inline constexpr double kUnevenNear = 0.7;
// ... while the exact fit has at most this share of them on its lines (even
// art, sharp or soft, has nearly all).
inline constexpr double kUnevenOn = 0.8;
// Sampling moves a boundary to an edge this many times stronger than the one
// on the even grid, by up to kFitBoundaryFar pixels from cells of
// kFitBoundaryFarCell up, by one pixel from kFitBoundaryNearCell up.
inline constexpr double kFitBoundaryStronger = 1.5;
inline constexpr int kFitBoundaryFar = 2;
inline constexpr double kFitBoundaryFarCell = 6.0;
inline constexpr double kFitBoundaryNearCell = 3.0;

// ---- Flatness ----

// Lines, cells per line and pixels per cell that the colour spread inside
// cells is measured on: enough to tell a true grid from one moved by half a
// cell, few enough to compare dozens of candidates quickly.
inline constexpr uint32_t kSpreadLines = 24;
inline constexpr uint32_t kSpreadCells = 64;
inline constexpr uint32_t kSpreadPixels = 16;

// ---- Curves through the cell centres (smooth enlargements) ----

// Curves through the centres of the true grid of a linear, cubic or Lanczos
// enlargement leave a fifth or less of what they leave on the grid moved by
// half a cell; harmonics, multiples and unrelated grids leave about as much
// on both. Counted as flat cells from the first level, fully from the second.
inline constexpr double kCentresFrom = 0.55, kCentresTo = 0.75;
// Below this cell the grid moved by half a cell falls between two pixels,
// whose linear blend is itself a smooth curve: no test there.
inline constexpr double kCentresMinCell = 3.0;
// Sampled lines the curves are fitted on (of the kSpreadLines).
inline constexpr uint32_t kCentresLines = 8;
// A soft cell this close to a whole one is tried as that whole cell ...
inline constexpr double kCentresWholeSnap = 0.03;
// ... at phases up to this many pixels (in whole pixels for whole cells, in
// halves for fractional ones) either side of the found phase and of half a
// cell from it: soft tops and bends place a grid to within a pixel or two ...
inline constexpr int kCentresPhases = 2;
// ... and a whole cell preferred unless the fraction fits this much better.
inline constexpr double kCentresTie = 0.02;
// From this whole cell up, the whole cells a pixel either side of a soft
// cell are tried on the curves through the centres too: a pixel is a tenth
// of the cell or less, within what ringing can move the period of the
// edges by.
inline constexpr double kCentresNeighbourCell = 10.0;
// ... and taken when they explain the pixels by this much better: on the
// true cell of a smooth enlargement the curves explain a tenth or more of
// the pixels more than a pixel off, while uneven cells or a clipped last
// cell can make a neighbour look a little better.
inline constexpr double kCentresNeighbourBetter = 0.1;
// Multiples of a soft cell up to this are tried on the curves through the
// centres (linear enlargements fit every whole fraction of their cell) ...
inline constexpr int kCentresMultiples = 3;
// ... when the image holds at least this many of their cells (fewer leave
// too few curves to compare) ...
inline constexpr uint32_t kCentresMultipleCells = 8;
// ... and taken when they explain the pixels within this of the cell found:
// fewer cells near the image's ends are fitted on the coarser grid.
inline constexpr double kCentresMultipleTie = 0.05;

// ---- Centre search (smooth enlargements whose edges show no grid) ----

// Phases tried per cell before the best is refined by halving steps: the
// fit falls off within a fraction of a cell of the true phase and has side
// peaks, so the phases are tried a sixth of a cell apart; refined to a pixel
// while cells are ranked, to a quarter of one for the chosen cell.
inline constexpr double kCentreSearchPhases = 6.0;
inline constexpr double kCentrePhaseCoarse = 1.0, kCentrePhaseFine = 0.25;
// Sampled lines the scan over every whole cell reads (the chosen cell is
// refined on kCentresLines): enough to rank cells, a quarter of the cost.
inline constexpr uint32_t kCentreSearchLines = 4;
// Cells tried only when the axis holds this many of them: fewer leave too
// few curves through centres to tell grids apart.
inline constexpr double kCentreSearchMinCells = 8.0;
// Below this the best cell explains the pixels no better than chance does on
// textures and photos: no cell is proposed.
inline constexpr double kCentreSearchFrom = 0.5;
// Fractional cells around the chosen whole one: coarse steps of this share
// over half a pixel either way (at least kCentreSearchSteps of them), then
// kCentreSearchSteps fine steps either way, well inside the half percent a
// right answer may be off.
inline constexpr double kCentreSearchCoarse = 0.01, kCentreSearchFine = 0.002;
inline constexpr int kCentreSearchSteps = 4;
// Cells within this share (or a pixel and a half) of the chosen one are the
// same peak of the fit, not rivals of it.
inline constexpr double kCentreSearchNear = 0.05;
// How much better the chosen cell must explain the pixels than the best
// rival (another cell, not a fraction of it) to count, and to count fully:
// on a smooth enlargement the true cell stands out by a fifth or more.
inline constexpr double kCentreMarginFrom = 0.05, kCentreMarginTo = 0.15;

// A whole fraction of a soft cell whose curves through the centres explain
// the pixels by this much better than the cell's own says the cell is a
// multiple of the true one.
inline constexpr double kFractionBetter = 0.1;

// ---- Per-axis search ----

// A multiple of the best cell is measured only when it lines up at least
// this share as well as the best (most multiples do not line up at all) ...
inline constexpr double kMultipleQuickCoherence = 0.3;
// ... and taken only when, refined, it still lines up this share as well,
inline constexpr double kMultipleCoherence = 0.6;
// its cells are nearly as much flatter than the shifted grid,
inline constexpr double kMultipleContrast = 0.75;
// and not much less flat inside (a factor and a small allowance for noise).
inline constexpr double kMultipleSpread = 1.5;
inline constexpr double kMultipleSpreadSlack = 0.5;

// ---- Confidence ----

// Edge coherence from which a grid starts and ends counting as lined up.
inline constexpr double kLinedUpFrom = 0.3, kLinedUpTo = 0.7;
// Ramp centres line up less well: every texture and rounding ripple is a
// small ramp somewhere, and a wide ramp's centre wanders by a pixel.
inline constexpr double kRampsLinedUpFrom = 0.2, kRampsLinedUpTo = 0.45;
// How much flatter cells must be than the grid moved by half a cell: sharp
// edges leave cells flat; soft ones keep some of their neighbours' blend.
inline constexpr double kFlatFrom = 0.1, kFlatTo = 0.5;
inline constexpr double kSoftFlatFrom = 0.05, kSoftFlatTo = 0.25;
// Cells a grid must span: a few cells line up by chance on any image.
inline constexpr double kEnoughCellsFrom = 3.0, kEnoughCellsTo = 8.0;
// A grid seen on about two boundaries only (the outline of a flat sprite)
// fits any cell dividing their distance: it stays below the level to rely
// on (kOutlineOnly × 1 < 0.5).
inline constexpr double kOutlineOnly = 0.45;
inline constexpr double kDetailedFrom = 2.4, kDetailedTo = 2.7;
// ... unless the other axis is sure of the same cell and the cell is at
// least this large: two outline edges a whole number of such cells apart
// by chance are rare, while for small cells nearly any two edges are.
inline constexpr double kOutlineConfirmedCell = 8.0;
// The level to rely on: callers act on a grid from here.
inline constexpr double kSure = 0.5;
// Below this the image is called not enlarged: the evidence of a grid is no
// stronger than what textures, photos and user interfaces show by chance.
inline constexpr double kVerdictConfidence = 0.25;

// ---- Both axes ----

// A fractional cell known to within the first share either way is known
// well inside what a right answer may be off (half a percent); from the
// second share on, the middle of its range may be off by that much, and it
// stands at kImpreciseSure, below the level to rely on.
inline constexpr double kPreciseCell = 0.005, kImpreciseCell = 0.01;
inline constexpr double kImpreciseSure = 0.45;
// A soft fractional cell is tried this share either way: a right answer may
// be off by half a percent.
inline constexpr double kPreciseSoft = 0.005;

// Cells of the two axes this close are the same cell.
inline constexpr double kSameCell = 0.01;
// A cell explains the other axis when it scores this share of that axis's
// own best.
inline constexpr double kExplainsOther = 0.9;
// Cells whole multiples of each other across the axes fit both when sparse
// edges and an uneven stretch look alike: the answer stands at this
// confidence, below the level to rely on.
inline constexpr double kMultipleAcrossAxes = 0.4;
// A fractional cell found on a sprite's visible part is refined on its whole
// canvas when the refined cell stays this close.
inline constexpr double kRefineOnCanvas = 0.005;
// Cells this close across the axes but not the same are a measuring error
// far more often than art drawn so; they are reported at this confidence.
inline constexpr double kNearlySquare = 0.1;
inline constexpr double kNearlySquareSure = 0.45;
// Tops and bends of soft edges are taken from cells this size up (a native
// image's fine detail looks like a grid of 2 on them; ramp centres do not), and when their cells are not
// square only at this confidence.
inline constexpr double kSoftMinCell = 2.5;
inline constexpr double kSoftNotSquareSure = 0.9;

// ---- Doubts about a chosen grid (doubts.cpp) ----

// The allowance for noise when two spreads are compared for how sure a grid
// is: their difference over the larger plus this.
inline constexpr double kSpreadNoise = 0.5;
// A soft grid whose cells are less than this share flatter than the grid
// moved by half a cell (and whose centres explain less than kCentresFrom)
// explains nothing of the image.
inline constexpr double kExplainsNothing = 0.15;
// A cell whose whole fraction has cells this share as spread inside (or
// flatter) holds several native pixels: it is a multiple of the true cell.
// Only cells spread by at least kPartsMinSpread are checked: flat art is
// as flat on any fraction of its cell.
inline constexpr double kPartsFlatter = 0.5;
inline constexpr double kPartsMinSpread = 2.0;
// Multiples up to this many times the true cell are looked for: the search
// already prefers the largest cell with nothing between its boundaries, so
// what slips through is two to four times the cell (soft edges of a cubic
// filter under JPEG showed 12 for 3), and each part tried costs a pass over
// the sampled lines.
inline constexpr int kMostParts = 4;

}  // namespace kelvo::grid_detail::thresholds
