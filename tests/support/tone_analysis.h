// SPDX-License-Identifier: GPL-2.0-or-later
// Spectra of captured sound, for the tests and benchmarks that measure its purity: a
// Blackman-Harris window (side lobes at -92 dB) and a radix-2 FFT.
#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tolvane::testing {

// Power per bin (0 .. n/2) of `samples`, whose length must be a power of 2.
inline std::vector<double> powerSpectrum(const std::vector<double>& samples) {
  const std::size_t n = samples.size();
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    a[i] = samples[i] * w;
  }
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= turn) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> power(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) power[k] = std::norm(a[k]);
  return power;
}

// The window's main lobe: a tone's power lies within this many bins of it.
inline constexpr std::size_t lobeBins = 6;

// Power within the main lobe around `hz`.
inline double powerAt(const std::vector<double>& power, double hz, double rate) {
  const double n = 2.0 * static_cast<double>(power.size() - 1);
  const auto centre = static_cast<std::size_t>(std::lround(hz * n / rate));
  double sum = 0;
  for (std::size_t k = centre > lobeBins ? centre - lobeBins : 0; k <= centre + lobeBins && k < power.size(); ++k)
    sum += power[k];
  return sum;
}

inline double decibels(double ratio) { return 10 * std::log10(ratio); }

// Power outside DC and the harmonics of `hz` below half the rate, against the fundamental's,
// in dB.
inline double inharmonicDbc(const std::vector<double>& power, double hz, double rate) {
  const double n = 2.0 * static_cast<double>(power.size() - 1);
  std::vector<bool> harmonic(power.size(), false);
  for (std::size_t k = 0; k <= lobeBins; ++k) harmonic[k] = true;
  for (double h = hz; h < rate / 2; h += hz) {
    const auto centre = static_cast<std::size_t>(std::lround(h * n / rate));
    for (std::size_t k = centre - lobeBins; k <= centre + lobeBins && k < power.size(); ++k) harmonic[k] = true;
  }
  double other = 0;
  for (std::size_t k = 0; k < power.size(); ++k)
    if (!harmonic[k]) other += power[k];
  return decibels(other / powerAt(power, hz, rate));
}

}  // namespace tolvane::testing
