// Spectra, dominant period and autocorrelation of one-dimensional profiles.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "downscaler/downscaler.h"
#include "downscaler/numeric_internal.h"

namespace kelvo {

namespace {

constexpr size_t kMinProfile = 20;

void make_planner_thread_safe() {
  static std::once_flag once;
  std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// FFTW reports a failed allocation as a null pointer: it ends the call like
// any other failed allocation instead of being written through.
struct FftwBuffer {
  explicit FftwBuffer(size_t n) : data(fftwf_alloc_complex(n)) {
    if (!data) throw std::bad_alloc();
  }
  ~FftwBuffer() { fftwf_free(data); }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
  fftwf_complex* data;
};

}  // namespace

std::vector<float> compute_fft_magnitudes(const std::vector<float>& profile) {
  const size_t n = profile.size();
  // FFTW counts points in an int; no image is that wide (the image size limit
  // keeps sides far below it), so a longer profile simply has no spectrum.
  if (n < kMinProfile || n > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  float sum = 0.0f;
  for (float v : profile) sum += v;
  const float mean = sum / static_cast<float>(n);

  make_planner_thread_safe();
  FftwBuffer in(n), out(n);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), in.data, out.data, FFTW_FORWARD, FFTW_ESTIMATE);
  // With FFTW_ESTIMATE planning measures nothing; it fails only when it
  // cannot allocate, which is reported like any other exhausted memory.
  if (!plan) throw std::bad_alloc();
  for (size_t i = 0; i < n; ++i) {
    in.data[i][0] = profile[i] - mean;
    in.data[i][1] = 0.0f;
  }
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);

  std::vector<float> magnitudes(n);
  for (size_t k = 0; k < n; ++k) magnitudes[k] = std::hypot(out.data[k][0], out.data[k][1]);
  return magnitudes;
}

std::optional<float> fft_detect_period(const std::vector<float>& profile) {
  const size_t n_samples = profile.size();
  if (n_samples < kMinProfile) return std::nullopt;
  const std::vector<float> magnitudes = compute_fft_magnitudes(profile);
  if (magnitudes.empty()) return std::nullopt;
  const float n = static_cast<float>(n_samples);
  const size_t k_lo = float_to_u32(std::max(0.05f * n, 1.0f));
  const size_t k_hi = float_to_u32(std::min(0.16666667f * n, static_cast<float>(n_samples / 2)));
  size_t best_k = 0;
  float best_mag = 0.0f;
  for (size_t k = k_lo; k < k_hi; ++k) {
    if (magnitudes[k] > best_mag) {
      best_mag = magnitudes[k];
      best_k = k;
    }
  }
  if (best_k == 0 || !(best_mag > 0.0f)) return std::nullopt;
  return n / static_cast<float>(best_k);
}

float autocorrelation_at_lag(const std::vector<float>& profile, size_t lag) {
  const size_t n = profile.size();
  if (lag >= n / 2 || n < kMinProfile) return 0.0f;
  const size_t margin = n / 8;
  const size_t end = n - margin;
  if (margin >= end - lag) return 0.0f;
  float sum = 0.0f;
  for (size_t i = margin; i < end; ++i) sum += profile[i];
  const float mean = sum / static_cast<float>(end - margin);
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (size_t i = margin; i < end - lag; ++i) {
    const double a = static_cast<double>(profile[i] - mean);
    const double b = static_cast<double>(profile[i + lag] - mean);
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  const double d = std::sqrt(saa * sbb);
  if (d < 1e-10) return 0.0f;
  return static_cast<float>(sab / d);
}

namespace {

void luminance_row(const RgbaImage& image, uint32_t y, float* out) {
  const uint8_t* p = image.pixel(0, y);
  for (uint32_t x = 0; x < image.width; ++x, p += 4) {
    const float l = (0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
                     0.114f * static_cast<float>(p[2])) /
                    255.0f;
    out[x] = p[3] == 0 ? 0.0f : l;
  }
}

}  // namespace

std::pair<std::vector<float>, std::vector<float>> luminance_difference_profiles(const RgbaImage& image) {
  const uint32_t w = image.width, h = image.height;
  std::vector<float> dx(w, 0.0f), dy(h, 0.0f);
  // Rows are taken four at a time so that the four row sums grow side by
  // side; each still adds its columns in ascending order.
  constexpr uint32_t kBand = 4;
  std::vector<float> lum(static_cast<size_t>(kBand + 1) * w);
  auto row = [&](uint32_t k) { return lum.data() + static_cast<size_t>(k) * w; };
  if (w > 0 && h > 0) luminance_row(image, 0, row(0));
  for (uint32_t y0 = 0; y0 < h; y0 += kBand) {
    const uint32_t rows = std::min(kBand, h - y0);
    const uint32_t below = std::min(rows, h - 1 - y0);  // rows that have a row below them
    for (uint32_t k = 1; k <= below; ++k) luminance_row(image, y0 + k, row(k));
    for (uint32_t k = 0; k < rows; ++k) {
      const float* l = row(k);
      for (uint32_t x = 0; x + 1 < w; ++x) dx[x] += std::fabs(l[x + 1] - l[x]);
    }
    float sums[kBand] = {};
    for (uint32_t k = 0; k < below; ++k) sums[k] = dy[y0 + k];
    if (below == kBand) {
      const float *l0 = row(0), *l1 = row(1), *l2 = row(2), *l3 = row(3), *l4 = row(4);
      for (uint32_t x = 0; x < w; ++x) {
        sums[0] += std::fabs(l1[x] - l0[x]);
        sums[1] += std::fabs(l2[x] - l1[x]);
        sums[2] += std::fabs(l3[x] - l2[x]);
        sums[3] += std::fabs(l4[x] - l3[x]);
      }
    } else {
      for (uint32_t k = 0; k < below; ++k)
        for (uint32_t x = 0; x < w; ++x) sums[k] += std::fabs(row(k + 1)[x] - row(k)[x]);
    }
    for (uint32_t k = 0; k < below; ++k) dy[y0 + k] = sums[k];
    if (below == kBand) std::memcpy(row(0), row(kBand), w * sizeof(float));
  }
  return {std::move(dx), std::move(dy)};
}

std::optional<float> detect_grid_size(const RgbaImage& image) {
  const auto [dx, dy] = luminance_difference_profiles(image);
  const auto px = fft_detect_period(dx);
  const auto py = fft_detect_period(dy);
  if (px && py) return (*px + *py) * 0.5f;
  if (px) return px;
  return py;
}

}  // namespace kelvo
