// Spectrum and peaks: the edge profile of one axis turned into a train of
// pulses (all of it, or only its prominent tops), the Fourier sum of that
// train at any frequency, and the peaks of its spectrum, which are the
// candidate cell sizes.
//
// Cell boundaries of enlarged art are where colour steps happen, so the edge
// profile is a train of pulses at offset + k·cell. Its Fourier sum at
// frequency 1/cell adds every pulse in phase: the share |S(f)| / ΣE (the
// coherence) is near 1 there and at the harmonics k/cell, while at 1/(2·cell)
// the pulses on odd and even boundaries cancel. The spectrum (zero-padded
// FFT) gives candidate periods; each is refined on the exact sum.
#include <algorithm>
#include <cmath>

#include "grid/grid.h"
#include "grid/grid_internal.h"
#include "grid/thresholds_internal.h"

namespace kelvo::grid_detail {

namespace {

// In-place radix-2 FFT; the length is a power of two.
void fft(std::vector<Complex>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -kTwoPi / static_cast<double>(len);
    const Complex wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      Complex w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

}  // namespace

// The edge profile with its noise floor removed (see kNoiseFloorShare).
std::vector<double> pulses(const std::vector<float>& edges) {
  std::vector<float> sorted(edges.begin() + (edges.empty() ? 0 : 1), edges.end());
  std::vector<double> out(edges.size(), 0.0);
  if (sorted.empty()) return out;
  auto nth = sorted.begin() +
             static_cast<std::ptrdiff_t>(static_cast<double>(sorted.size()) * thresholds::kNoiseFloorShare);
  std::nth_element(sorted.begin(), nth, sorted.end());
  const double floor = *nth;
  for (size_t i = 1; i < edges.size(); ++i) out[i] = std::max(0.0, edges[i] - floor);
  return out;
}

// Only the tops of the edge profile, each weighted by how far it stands out
// above the lower ground between it and the next higher point on either side
// (its prominence): a soft edge spreads one step over a few boundaries and
// only its top is where the cells meet, while ringing beside it and noise
// on its flanks stand out little.
std::vector<double> peaks_only(const std::vector<double>& pulses) {
  std::vector<double> peaks(pulses.size(), 0.0);
  const size_t n = pulses.size(), reach = static_cast<size_t>(2 * kMaxCell);
  for (size_t i = 1; i < n; ++i) {
    const double top = pulses[i];
    // The first boundary of a flat top stands for it.
    if (top <= pulses[i - 1] || (i + 1 < n && top < pulses[i + 1]) || top <= 0.0) continue;
    double left = top, right = top;
    for (size_t j = i; j-- > 1 && i - j <= reach && pulses[j] <= top;) left = std::min(left, pulses[j]);
    for (size_t j = i + 1; j < n && j - i <= reach && pulses[j] <= top; ++j)
      right = std::min(right, pulses[j]);
    if (i + 1 >= n) right = 0.0;
    peaks[i] = top - std::max(left, right);
  }
  // Ripples of rounding and noise on a wide soft edge are many and small:
  // tops far below the strong ones are dropped, or their number would make a
  // grid of their own.
  std::vector<double> strong;
  for (double p : peaks)
    if (p > 0.0) strong.push_back(p);
  if (strong.empty()) return peaks;
  auto decile = strong.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(strong.size() - 1));
  std::nth_element(strong.begin(), decile, strong.end());
  const double floor = thresholds::kMinProminence * *decile;
  for (double& p : peaks)
    if (p < floor) p = 0.0;
  return peaks;
}

PulseTrain pulse_train(const std::vector<float>& edges, EdgeKind kind) {
  PulseTrain t;
  switch (kind) {
    case EdgeKind::AsMeasured:
    case EdgeKind::Ramps: t.weight = pulses(edges); break;
    case EdgeKind::Peaks: t.weight = peaks_only(pulses(edges)); break;
    case EdgeKind::Bends:
      // The outline of a sprite on a backdrop or on transparency bends far
      // more than the colours inside it; square roots keep those two lines
      // from outweighing the dozens inside that show the cell.
      t.weight = peaks_only(pulses(edges));
      for (double& w : t.weight) w = std::sqrt(w);
      break;
  }
  bool any = false;
  for (size_t i = 0; i < t.weight.size(); ++i) {
    if (t.weight[i] <= 0.0) continue;
    t.total += t.weight[i];
    if (!any) t.first = i;
    t.last = i;
    any = true;
  }
  return t;
}

// Σ w[x]·e^(−2πi·f·x) over the boundaries that carry weight. This sum is
// most of the finder's work (every step of every frequency search takes one),
// so it runs four interleaved rotations in plain doubles: independent
// multiply chains the compiler can pair into vector registers.
Complex fourier_sum(const PulseTrain& t, double f) {
  constexpr int kLanes = 4;
  const double w = -kTwoPi * f;
  const double* weight = t.weight.data();
  double re[kLanes], im[kLanes], sum_re[kLanes] = {}, sum_im[kLanes] = {};
  for (int k = 0; k < kLanes; ++k) {
    re[k] = std::cos(w * static_cast<double>(t.first + k));
    im[k] = std::sin(w * static_cast<double>(t.first + k));
  }
  const double turn_re = std::cos(kLanes * w), turn_im = std::sin(kLanes * w);
  size_t x = t.first;
  for (; x + kLanes <= t.last + 1; x += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      sum_re[k] += weight[x + k] * re[k];
      sum_im[k] += weight[x + k] * im[k];
      const double r = re[k] * turn_re - im[k] * turn_im;
      im[k] = re[k] * turn_im + im[k] * turn_re;
      re[k] = r;
    }
  }
  for (int k = 0; x <= t.last; ++x, ++k) {
    sum_re[k] += weight[x] * re[k];
    sum_im[k] += weight[x] * im[k];
  }
  return {sum_re[0] + sum_re[1] + sum_re[2] + sum_re[3], sum_im[0] + sum_im[1] + sum_im[2] + sum_im[3]};
}

double coherence(const PulseTrain& t, double f) { return std::abs(fourier_sum(t, f)) / t.total; }

// The frequency in [lo, hi] where the coherence peaks (golden-section search).
double refine_frequency(const PulseTrain& t, double lo, double hi) {
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = lo, b = hi;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = coherence(t, c), fd = coherence(t, d);
  for (int i = 0; i < 16; ++i) {
    if (fc >= fd) {
      b = d, d = c, fd = fc;
      c = b - g * (b - a);
      fc = coherence(t, c);
    } else {
      a = c, c = d, fc = fd;
      d = a + g * (b - a);
      fd = coherence(t, d);
    }
  }
  return fc >= fd ? c : d;
}

// Peaks of the coherence spectrum for cells from 2 up to `max_cell`.
std::vector<Candidate> spectral_candidates(const PulseTrain& t, double max_cell) {
  size_t n = 64;
  while (n < 4 * t.weight.size()) n <<= 1;
  std::vector<Complex> spectrum(n, Complex(0.0, 0.0));
  for (size_t i = 0; i < t.weight.size(); ++i) spectrum[i] = t.weight[i];
  fft(spectrum);

  const size_t k_lo = static_cast<size_t>(std::ceil(static_cast<double>(n) / max_cell));
  const size_t k_hi = n / 2;
  auto level = [&](size_t k) { return std::abs(spectrum[k]) / t.total; };
  // Local maxima of the padded spectrum; a noisy profile has hundreds, so
  // only those that can still be strong once refined are refined (the
  // fourfold padding loses at most about a tenth of a peak's height).
  std::vector<size_t> maxima;
  double highest = 0.0;
  for (size_t k = std::max<size_t>(k_lo, 1); k <= k_hi; ++k) {
    const double c = level(k);
    const bool left = k == k_lo || c >= level(k - 1);
    const bool right = k == k_hi || c > level(k + 1);
    if (!left || !right) continue;
    maxima.push_back(k);
    highest = std::max(highest, c);
  }
  std::erase_if(maxima, [&](size_t k) {
    return level(k) < thresholds::kPaddingLoss *
                          std::max(thresholds::kMinPeakCoherence, thresholds::kPeakShareOfBest * highest);
  });
  std::sort(maxima.begin(), maxima.end(), [&](size_t a, size_t b) { return level(a) > level(b); });

  std::vector<Candidate> peaks;
  double best = 0.0;
  for (size_t k : maxima) {
    // The peak between bins from the parabola through the three around it:
    // with fourfold padding that is good to a few hundredths of a bin, and
    // the chosen cell is fitted exactly later.
    const double a = level(k - 1), b = level(k), c = k + 1 <= n / 2 ? level(k + 1) : b;
    const double bend = a - 2.0 * b + c;
    const double shift = bend < 0.0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
    const double f = std::clamp((static_cast<double>(k) + shift) / n, 1.0 / max_cell, 0.5);
    peaks.push_back({1.0 / f, coherence(t, f)});
    best = std::max(best, peaks.back().coherence);
  }
  // Keep the strong peaks only; weak ones are texture, noise or sidelobes.
  std::erase_if(peaks, [&](const Candidate& c) {
    return c.coherence < std::max(thresholds::kMinPeakCoherence, thresholds::kPeakShareOfBest * best);
  });
  std::sort(peaks.begin(), peaks.end(),
            [](const Candidate& a, const Candidate& b) { return a.coherence > b.coherence; });
  if (peaks.size() > thresholds::kMaxCandidates) peaks.resize(thresholds::kMaxCandidates);
  return peaks;
}

}  // namespace kelvo::grid_detail
