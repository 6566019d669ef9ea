// The scale decision: every candidate scale 3..20 is scored by how strongly
// the colour edges repeat with its period and by how uniform its blocks are
// at the best phase; a rule preferring the smallest plausible scale picks one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "downscaler/block_variance_internal.h"
#include "downscaler/downscaler.h"
#include "downscaler/numeric_internal.h"
#include "downscaler/reference_internal.h"
#include "image/helper_thread.h"

namespace kelvo {

namespace {

constexpr uint32_t kMinScale = 3;
constexpr uint32_t kMaxScale = 20;

// Counts accumulated one by one in a float stop growing at 2^24.
float float_count(uint32_t n) { return n <= (1u << 24) ? static_cast<float>(n) : 16777216.0f; }

// 1 when both pixels are opaque (alpha above 128), else 0; pixels as
// little-endian words R | G << 8 | B << 16 | A << 24.
inline uint32_t both_opaque(uint32_t a, uint32_t b) { return ((a >> 24) > 128) & ((b >> 24) > 128); }

// 1 when some colour channel differs by more than 2.
inline uint32_t colours_differ(uint32_t a, uint32_t b) {
  uint32_t any = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t d = static_cast<int32_t>((a >> shift) & 0xff) - static_cast<int32_t>((b >> shift) & 0xff);
    any |= static_cast<uint32_t>(d > 2 || d < -2);
  }
  return any;
}

}  // namespace

EdgeProfiles edge_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  std::vector<uint32_t> edges_x(w, 0), pairs_x(w, 0), edges_y(h, 0), pairs_y(h, 0);
  std::vector<uint32_t> row(w), above(w);
  // Branch-free counting over whole rows, so the compiler can vectorise it.
  auto load = [&](uint32_t y, std::vector<uint32_t>& out) {
    std::memcpy(out.data(), image.pixel(0, y), w * size_t{4});
  };
  for (uint32_t y = 0; y < h; ++y) {
    load(y, row);
    for (uint32_t x = 0; x + 1 < w; ++x) {
      const uint32_t both = both_opaque(row[x], row[x + 1]);
      pairs_x[x + 1] += both;
      edges_x[x + 1] += both & colours_differ(row[x], row[x + 1]);
    }
    if (y > 0) {
      uint32_t pairs = 0, edges = 0;
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t both = both_opaque(row[x], above[x]);
        pairs += both;
        edges += both & colours_differ(row[x], above[x]);
      }
      pairs_y[y] = pairs;
      edges_y[y] = edges;
    }
    std::swap(row, above);
  }
  auto fractions = [](const std::vector<uint32_t>& edges, const std::vector<uint32_t>& pairs) {
    std::vector<float> out(edges.size(), 0.0f);
    for (size_t i = 0; i < edges.size(); ++i)
      if (pairs[i] != 0) out[i] = float_count(edges[i]) / static_cast<float>(pairs[i]);
    return out;
  };
  return {fractions(edges_x, pairs_x), fractions(edges_y, pairs_y)};
}

namespace {

float spectral_score(const std::vector<float>& magnitudes, uint32_t length, uint32_t s) {
  if (length < 4 || magnitudes.empty()) return 0.0f;
  const uint32_t half = length / 2;
  double sum = 0.0;
  uint32_t used = 0;
  for (uint32_t h = 1; h <= 6; ++h) {
    const uint32_t k = double_to_u32(std::round(static_cast<double>(length) * h / static_cast<double>(s)));
    if (k == 0 || k >= half) break;
    float peak = 0.0f;
    for (uint32_t j = k - 1; j < std::min(k + 2, half); ++j) peak = std::max(peak, magnitudes[j]);
    sum += (1.0 / h) * static_cast<double>(peak);
    ++used;
  }
  return used > 0 ? static_cast<float>(sum / used) : 0.0f;
}

using Phase = std::pair<uint32_t, uint32_t>;

uint32_t phase_step(uint32_t s) { return s / 3 < 2 ? 1 : s / 3; }

std::vector<Phase> coarse_phases(uint32_t s) {
  std::vector<Phase> out;
  const uint32_t step = phase_step(s);
  for (uint32_t py = 0; py < s; py += step)
    for (uint32_t px = 0; px < s; px += step) out.emplace_back(px, py);
  return out;
}

std::vector<Phase> refine_phases(uint32_t s, Phase around) {
  std::vector<Phase> out;
  const uint32_t step = phase_step(s);
  const uint32_t y_lo = around.second > step ? around.second - step : 0;
  const uint32_t x_lo = around.first > step ? around.first - step : 0;
  const uint32_t y_hi = std::min(s, around.second + step + 1);
  const uint32_t x_hi = std::min(s, around.first + step + 1);
  for (uint32_t py = y_lo; py < y_hi; ++py)
    for (uint32_t px = x_lo; px < x_hi; ++px) out.emplace_back(px, py);
  return out;
}

struct PhaseChoice {
  Phase phase{0, 0};
  float variance = kNoVariance;
};

// The literal search: a strict-less scan, so equal values keep the earlier phase.
PhaseChoice scan_literal(const RgbaImage& image, uint32_t s, PhaseChoice best,
                         const std::vector<Phase>& phases) {
  for (const Phase& p : phases) {
    const float v = calculate_block_variance(image, s, p.first, p.second);
    if (v < best.variance) best = {p, v};
  }
  return best;
}

PhaseChoice phase_search_literal(const RgbaImage& image, uint32_t s) {
  PhaseChoice best = scan_literal(image, s, PhaseChoice{}, coarse_phases(s));
  if (s >= 6) best = scan_literal(image, s, best, refine_phases(s, best.phase));
  return best;
}

// One contender of a scan: its phase, its exact mean variance and, once
// computed, its literal float value.
struct Contender {
  Phase phase;
  double exact;
  std::optional<float> literal;
};

float literal_of(const RgbaImage& image, uint32_t s, Contender& c) {
  if (!c.literal) c.literal = calculate_block_variance(image, s, c.phase.first, c.phase.second);
  return *c.literal;
}

// The winner of a strict-less scan over `list` (in scan order), found from the
// exact values and settled by the literal values wherever two contenders are
// too close for float rounding to be ruled out. The literal float sums of a
// block variance stay well within 1e-4 of the exact value (all terms are
// non-negative and a block holds at most 400 pixels), so contenders beyond
// 1e-3 of the minimum cannot win.
Contender& first_minimum(const RgbaImage& image, uint32_t s, std::vector<Contender>& list) {
  double least = list.front().exact;
  for (const Contender& c : list) least = std::min(least, c.exact);
  if (least >= static_cast<double>(kNoVariance)) return list.front();
  std::vector<Contender*> close;
  for (Contender& c : list) {
    // Exact zeros are exact in floats too: every block is flat.
    if (least == 0.0 ? c.exact == 0.0 : c.exact <= least * (1.0 + 1e-3)) close.push_back(&c);
  }
  if (close.size() == 1 || least == 0.0) return *close.front();
  Contender* best = close.front();
  for (Contender* c : close)
    if (literal_of(image, s, *c) < literal_of(image, s, *best)) best = c;
  return *best;
}

std::vector<Contender> contenders(const std::vector<double>& exact, uint32_t s,
                                  const std::vector<Phase>& phases) {
  std::vector<Contender> out;
  out.reserve(phases.size() + 1);
  for (const Phase& p : phases)
    out.push_back({p, exact[static_cast<size_t>(p.second) * s + p.first], std::nullopt});
  return out;
}

PhaseChoice phase_search_fast(const RgbaImage& image, uint32_t s) {
  // Every phase's exact value comes from one pass over the sampled blocks.
  const std::vector<double> exact = block_variances_all_phases(image, s);
  // The literal scan starts from "no measurement" at phase (0, 0).
  std::vector<Contender> coarse = contenders(exact, s, coarse_phases(s));
  coarse.insert(coarse.begin(), Contender{{0, 0}, static_cast<double>(kNoVariance), kNoVariance});
  Contender winner = first_minimum(image, s, coarse);
  if (s >= 6) {
    std::vector<Contender> refined = contenders(exact, s, refine_phases(s, winner.phase));
    refined.insert(refined.begin(), winner);
    winner = first_minimum(image, s, refined);
  }
  return {winner.phase, literal_of(image, s, winner)};
}

struct Spectra {
  EdgeProfiles profiles;
  std::vector<float> mx, my;
};

ScaleResult evaluate_candidate(const RgbaImage& image, const Spectra& sp, uint32_t s, bool literal) {
  const float fx = spectral_score(sp.mx, image.width, s);
  const float fy = spectral_score(sp.my, image.height, s);
  const float fft = (fx + fy) * 0.5f;
  const float ac =
      (autocorrelation_at_lag(sp.profiles.ex, s) + autocorrelation_at_lag(sp.profiles.ey, s)) * 0.5f;
  const float score = std::max(ac, 0.0f) * fft * 0.5f + fft;
  const PhaseChoice best = literal ? phase_search_literal(image, s) : phase_search_fast(image, s);
  return ScaleResult{s, best.phase.first, best.phase.second, best.variance, score};
}

ScaleDecision find_scale(const RgbaImage& image, bool literal) {
  Spectra sp;
  sp.profiles = edge_profiles(image);
  sp.mx = compute_fft_magnitudes(sp.profiles.ex);
  sp.my = compute_fft_magnitudes(sp.profiles.ey);

  std::vector<ScaleResult> results(kMaxScale - kMinScale + 1);
  if (literal) {
    for (uint32_t s = kMinScale; s <= kMaxScale; ++s)
      results[s - kMinScale] = evaluate_candidate(image, sp, s, true);
  } else {
    // Large scales cost most; two workers take candidates from the top down.
    std::atomic<uint32_t> next{kMaxScale};
    auto work = [&] {
      for (uint32_t s = next--; s >= kMinScale && s <= kMaxScale; s = next--)
        results[s - kMinScale] = evaluate_candidate(image, sp, s, false);
    };
    run_with_helper(work);
  }
  return decide_scale(std::move(results), image.width, image.height);
}

}  // namespace

ScaleDecision decide_scale(std::vector<ScaleResult> results, uint32_t width, uint32_t height) {
  ScaleDecision d;
  d.results = std::move(results);
  float max_score = 0.0f;
  for (const ScaleResult& r : d.results) max_score = std::max(max_score, r.score);
  if (max_score <= 0.0f) return d;  // scale 8 at phase (0, 0)

  float min_var = kNoVariance, max_var = 0.0f;
  for (const ScaleResult& r : d.results) {
    min_var = std::min(min_var, r.variance);
    max_var = std::max(max_var, r.variance);
  }
  std::vector<float> combined(d.results.size());
  float best_combined = 0.0f;
  for (size_t i = 0; i < d.results.size(); ++i) {
    const ScaleResult& r = d.results[i];
    const float sv = std::max(r.score / max_score, 0.05f);
    const float range = max_var - min_var;
    const float vv = range > 0.0f ? std::max((max_var - r.variance) / range, 0.05f) : 0.5f;
    combined[i] = std::sqrt(sv * vv);
    best_combined = std::max(best_combined, combined[i]);
  }
  const float threshold = 0.8f * best_combined;
  std::optional<size_t> chosen;
  for (size_t i = 0; i < d.results.size(); ++i) {
    if (!(combined[i] >= threshold)) continue;
    if (!chosen) {
      chosen = i;
    } else if (combined[i] > 1.2f * combined[*chosen] && d.results[i].scale % d.results[*chosen].scale != 0) {
      chosen = i;
    }
  }
  const ScaleResult& c = d.results[chosen.value_or(0)];
  d.scale = c.scale;
  d.phase_x = (width / 6 + c.phase_x) % c.scale;
  d.phase_y = (height / 6 + c.phase_y) % c.scale;
  return d;
}

ScaleDecision find_optimal_scale(const RgbaImage& image) { return find_scale(image, false); }

ScaleDecision find_optimal_scale_literal(const RgbaImage& image) { return find_scale(image, true); }

float scale_confidence(const ScaleDecision& decision) {
  float best_score = 0.0f, best_var = kNoVariance;
  std::vector<float> other_scores, other_vars;
  for (const ScaleResult& r : decision.results) {
    if (r.scale == decision.scale) {
      best_score = r.score;
      best_var = r.variance;
      continue;
    }
    other_scores.push_back(r.score);
    if (r.variance < kNoVariance) other_vars.push_back(r.variance);
  }
  std::sort(other_scores.begin(), other_scores.end(), std::greater<float>());
  float cs = 0.0f;
  if (best_score > 0.0f && !other_scores.empty() && other_scores.front() > 0.0f) {
    cs = std::clamp(1.0f - 1.0f / (best_score / other_scores.front()), 0.0f, 1.0f);
  } else {
    cs = best_score > 0.0f ? 0.8f : 0.0f;
  }
  std::sort(other_vars.begin(), other_vars.end());
  const float ref = other_vars.empty() ? best_var : other_vars[other_vars.size() / 2];
  float cv = 0.0f;
  if (best_var > 0.0f && ref > 0.0f) cv = std::clamp(1.0f - 1.0f / (ref / best_var), 0.0f, 1.0f);
  return std::max(cs, cv);
}

ScaleDetectionResult detect_scale(RgbaImage image) {
  const uint32_t width = image.width, height = image.height;
  auto_trim_in_place(image);
  const RgbaImage& trimmed = image;
  ScaleDetectionResult out;
  // The grid-size check and the scale search each read the whole image and
  // depend on nothing of the other: the check runs on a second core while
  // the search builds its edge profiles.
  ScaleDecision decision;
  std::atomic<int> next{0};
  run_with_helper([&] {
    for (int task = next++; task < 2; task = next++) {
      if (task == 0)
        decision = find_optimal_scale(trimmed);
      else
        out.grid_detected = detect_grid_size(trimmed).has_value();
    }
  });
  out.detected_scale = decision.scale;
  out.confidence = scale_confidence(decision);
  out.is_ai_upscaled = out.confidence > 0.1f;
  out.dimensions = {width, height};
  out.estimated_native_size = {width / decision.scale, height / decision.scale};
  return out;
}

}  // namespace kelvo
