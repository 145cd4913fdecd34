#include "sound/sample_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sound/band_limit.h"

namespace tolvane {
namespace {

using Units = SampleSchedule::Units;
constexpr std::int64_t us = Units::perTick;  // a microsecond
constexpr std::int64_t framesPerMs = outputSampleRate / 1000;

// `count` samples of one level from `at`, `step` apart.
void playLevel(SampleSchedule& s, std::int64_t at, std::int64_t step, int count, std::int32_t level) {
  for (int i = 0; i < count; ++i) s.play(at + i * step, step, level, level);
}

// The left channel of the first `frames` output frames.
std::vector<std::int32_t> heard(const SampleSchedule& s, std::size_t frames) {
  std::vector<std::int32_t> mix(2 * frames, 0);
  s.render(mix.data(), 0, frames);
  std::vector<std::int32_t> left;
  for (std::size_t f = 0; f < frames; ++f) left.push_back(mix[2 * f]);
  return left;
}

// The output frames whose middle lies in [fromUs, toUs) microseconds.
std::pair<std::size_t, std::size_t> framesBetween(std::int64_t fromUs, std::int64_t toUs) {
  auto first = [](std::int64_t t) {  // the first frame whose middle is at or after t
    return static_cast<std::size_t>(std::max<std::int64_t>(0, (t * us - Units::perFrame / 2 + Units::perFrame - 1) / Units::perFrame));
  };
  return {first(fromUs), first(toUs)};
}

// A constant level comes out at the schedule's gain, within the filter's ripple.
constexpr double ripple = 0.01;

// The inner loops' rounding is lround's: halves away from zero, on either side, in float
// and double, and just beside a half.
TEST(SampleSchedule, ItsRoundingIsLroundsAtEveryHalf) {
  for (const double x : {0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                         1.4999999999, 32767.5, -32768.5, 1023.5, 1023.4999999999999, 7.25, -7.75}) {
    EXPECT_EQ(roundHalfAway(x), std::lround(x)) << x;
    const auto f = static_cast<float>(x);
    EXPECT_EQ(roundHalfAway(f), std::lround(f)) << f;
  }
}

// A silence cuts the level where it comes, also in the middle of a block, and one after the
// block's hold holds nothing longer: either way the output is 0 from the release's end and
// the filter's reach after it on.
TEST(SampleSchedule, ASilenceEndsTheLevelThereAndNeverHoldsItLonger) {
  constexpr std::int64_t step = 125;  // us: 8000 Hz
  constexpr std::int64_t reach = 8 * step, release = 500;
  struct Case {
    const char* what;
    int samples;
    std::int64_t silenceAt;  // us
    std::int64_t soundsUntil;  // us: where the level ends (the hold included)
  };
  for (const Case c : {Case{"in the middle of the block", 80, 5000, 5000},
                       Case{"long after the block and its hold", 8, 20000, 1000 + 2000}}) {
    SCOPED_TRACE(c.what);
    SampleSchedule s;
    playLevel(s, 0, step * us, c.samples, 1000);
    s.silence(c.silenceAt * us);
    const auto left = heard(s, 30 * framesPerMs);
    const auto [loud, loudEnd] = framesBetween(reach, c.soundsUntil - reach);
    ASSERT_LT(loud, loudEnd);
    for (std::size_t f = loud; f < loudEnd; ++f)
      ASSERT_NEAR(left[f], 1000 * SampleSchedule::gain, 1000 * ripple) << "frame " << f;
    const auto quiet = framesBetween(c.soundsUntil + release + reach, 0).first;
    for (std::size_t f = quiet; f < left.size(); ++f) ASSERT_EQ(left[f], 0) << "frame " << f;
    EXPECT_TRUE(s.silentFrom(static_cast<std::int64_t>(quiet + 1) * Units::perFrame));
  }
}

// A block that begins while the last one's level holds takes over from it there, on the
// same sample grid: the output is the one unbroken run of the held level and then the new
// block, with no tail of the old level's release added to it (a click at the join).
TEST(SampleSchedule, ABlockThatFollowsWithinTheHoldGoesOnFromItSeamlessly) {
  constexpr std::int64_t step = 125 * us;
  SampleSchedule joined, unbroken;
  playLevel(joined, 0, step, 8, 1000);            // ends at 1 ms; would hold to 3 ms
  playLevel(joined, 12 * step, step, 40, -2000);  // from 1.5 ms
  playLevel(unbroken, 0, step, 12, 1000);         // the held level as samples of its own
  playLevel(unbroken, 12 * step, step, 40, -2000);
  const auto a = heard(joined, 10 * framesPerMs), b = heard(unbroken, 10 * framesPerMs);
  for (std::size_t f = 0; f < a.size(); ++f) ASSERT_NEAR(a[f], b[f], 1) << "frame " << f;
  const auto [from, to] = framesBetween(1500 + 1000, 6500 - 1000);  // a filter's reach inside
  for (std::size_t f = from; f < to; ++f)
    ASSERT_NEAR(a[f], -2000 * SampleSchedule::gain, 2000 * ripple) << "frame " << f;
}

}  // namespace
}  // namespace tolvane
