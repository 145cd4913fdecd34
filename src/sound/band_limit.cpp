// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/band_limit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane {

namespace {

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// The windowed impulse response at `u` tap spacings from its centre.
double impulse(const LowPassShape& shape, double u) {
  const double edge = u / shape.halfTaps;
  if (edge <= -1 || edge >= 1) return 0;
  const double x = 2 * shape.cutoff * u;
  const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  return 2 * shape.cutoff * sinc * besselI0(shape.beta * std::sqrt(1 - edge * edge)) / besselI0(shape.beta);
}

std::size_t phaseIndex(double fraction, int phases) {
  const long p = roundHalfAway(fraction * phases);
  return static_cast<std::size_t>(std::clamp<long>(p, 0, phases));
}

}  // namespace

SincTable::SincTable(LowPassShape shape) : half_(shape.halfTaps) {
  // One phase more than `phases`: a fraction that rounds up to 1 has its own row.
  table_.resize((phases + 1) * width());
  for (int p = 0; p <= phases; ++p) {
    float* row = &table_[static_cast<std::size_t>(p) * width()];
    double sum = 0;
    for (int k = 0; k < 2 * half_; ++k) sum += impulse(shape, half_ - 1 - k + static_cast<double>(p) / phases);
    for (int k = 0; k < 2 * half_; ++k)
      row[k] = static_cast<float>(impulse(shape, half_ - 1 - k + static_cast<double>(p) / phases) / sum);
  }
}

std::size_t SincTable::phaseOf(double fraction) const { return phaseIndex(fraction, phases); }

StepTable::StepTable(LowPassShape shape) : half_(shape.halfTaps) {
  // The step's rise, integrated finely over [-halfTaps, halfTaps] and scaled to end at 1.
  const int fine = phases * 2 * half_;
  std::vector<double> rise(static_cast<std::size_t>(fine) + 1, 0);
  const double du = 1.0 / phases;
  for (int i = 1; i <= fine; ++i) {
    const double a = -half_ + (i - 1) * du, b = a + du;
    rise[static_cast<std::size_t>(i)] = rise[static_cast<std::size_t>(i) - 1] +
        du / 6 * (impulse(shape, a) + 4 * impulse(shape, (a + b) / 2) + impulse(shape, b));
  }
  const double total = rise.back();
  table_.resize((phases + 1) * width());
  for (int p = 0; p <= phases; ++p) {
    float* row = &table_[static_cast<std::size_t>(p) * width()];
    // Frame J - halfTaps + 1 + k lies (k - halfTaps + 1) - p / phases frames from the step.
    for (int k = 0; k < 2 * half_; ++k) {
      const int i = (k + 1) * phases - p;  // its place on the fine grid, from -halfTaps
      row[k] = static_cast<float>(rise[static_cast<std::size_t>(i)] / total);
    }
  }
}

void StepTable::rise(double fraction, float* out) const {
  const double at = std::clamp(fraction, 0.0, 1.0) * phases;
  const auto p = std::min(static_cast<std::size_t>(at), static_cast<std::size_t>(phases - 1));
  const auto share = static_cast<float>(at - static_cast<double>(p));
  const float* a = &table_[p * width()];
  const float* b = a + width();
  for (std::size_t k = 0; k < width(); ++k) out[k] = a[k] + (b[k] - a[k]) * share;
}

const SincTable& cardInterpolation() {
  static const SincTable table({.halfTaps = 8, .cutoff = 0.5, .beta = 6.5});
  return table;
}

const StepTable& outputSteps() {
  static const StepTable table(outputStepShape);
  return table;
}

const SincTable& outputInterpolation() {
  static const SincTable table({.halfTaps = 8, .cutoff = 0.45, .beta = 7.0});
  return table;
}

}  // namespace tolvane
