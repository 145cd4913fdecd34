// SPDX-License-Identifier: GPL-2.0-or-later
// Band-limiting filters shared by the sound sources and the output: a windowed-sinc
// low-pass tabulated by phase, as interpolation weights (a polyphase resampler's taps) and
// as the residual of a band-limited step (what a hard edge needs added so that it does not
// alias). Both are Kaiser-windowed; the tables are built once and only read after.
#pragma once
#include <cstddef>
#include <vector>

namespace tolvane {

// std::lround's result (halves away from zero) without its call into libm, for the inner
// loops: x - trunc(x) is exact, so the comparison decides as lround does.
template <class Real>
inline long roundHalfAway(Real x) {
  auto whole = static_cast<long>(x);
  const Real rest = x - static_cast<Real>(whole);
  if (rest >= Real(0.5)) ++whole;
  else if (rest <= Real(-0.5)) --whole;
  return whole;
}

struct LowPassShape {
  int halfTaps;    // taps on each side of the point
  double cutoff;   // in cycles per tap spacing (0.5: half the taps' rate)
  double beta;     // the Kaiser window's: higher, a deeper stop band and a wider transition
};

class SincTable {
 public:
  static constexpr int phases = 1024;

  explicit SincTable(LowPassShape shape);
  int halfTaps() const { return half_; }
  // The 2 * halfTaps weights (summing to 1) of taps J - halfTaps + 1 .. J + halfTaps for a
  // point `fraction` (0 <= fraction < 1) of a tap spacing past tap J.
  const float* weights(double fraction) const { return &table_[phaseOf(fraction) * width()]; }

 private:
  std::size_t width() const { return static_cast<std::size_t>(2 * half_); }
  std::size_t phaseOf(double fraction) const;
  int half_;
  std::vector<float> table_;
};

class StepTable {
 public:
  static constexpr int phases = 1024;

  explicit StepTable(LowPassShape shape);
  int halfTaps() const { return half_; }
  // For a unit step at `fraction` (0 <= fraction < 1) of a frame past frame J's instant:
  // the band-limited step's level at frames J - halfTaps + 1 .. J + halfTaps (0 long
  // before, 1 long after). Less the naive step's level there, that is what an edge adds to
  // a wave sampled plainly; the caller knows exactly which frames the naive step has
  // reached. Written to `out` (2 * halfTaps values), between the table's phases linearly.
  void rise(double fraction, float* out) const;

 private:
  std::size_t width() const { return static_cast<std::size_t>(2 * half_); }
  int half_;
  std::vector<float> table_;
};

// The card's converter: samples at the card's rate rebuilt up to its half rate. Its stop band
// begins at 0.625 of the card's rate, below the 8-bit floor.
const SincTable& cardInterpolation();
// Steps at the output rate, flat to 17 kHz and below -70 dB from 23.5 kHz (where an alias
// would fold back under the output's half rate).
inline constexpr LowPassShape outputStepShape{.halfTaps = 16, .cutoff = 20250.0 / 48000, .beta = 7.5};
const StepTable& outputSteps();
// Fractional delays at the output rate, for the output's rate control.
const SincTable& outputInterpolation();

}  // namespace tolvane
