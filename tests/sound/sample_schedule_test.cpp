#include "sound/sample_schedule.h"

#include <gtest/gtest.h>

#include <vector>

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

// A silence cuts the level where it comes, also in the middle of a sample, and one after the
// last sample's time holds nothing longer: either way the output falls to 0 within the
// release and stays there.
TEST(SampleSchedule, ASilenceEndsTheLevelThereAndNeverHoldsItLonger) {
  struct Case {
    const char* what;
    std::int64_t silenceAt;  // µs; the samples last 1 ms
    std::int64_t soundUntil;  // µs: where the level ends
  };
  for (const Case c : {Case{"in the middle", 500, 500}, Case{"long after the last sample", 20000, 1000}}) {
    SCOPED_TRACE(c.what);
    SampleSchedule s;
    playLevel(s, 0, 125 * us, 8, 1000);  // 8000 Hz for 1 ms
    s.silence(c.silenceAt * us);
    const auto left = heard(s, 30 * framesPerMs);
    const auto endFrame = static_cast<std::size_t>(c.soundUntil * framesPerMs / 1000);
    const auto quietFrame = endFrame + framesPerMs / 2;  // after the 0.5 ms release
    for (std::size_t f = 0; f < endFrame; ++f) ASSERT_EQ(left[f], 1000) << "frame " << f;
    for (std::size_t f = endFrame; f < quietFrame; ++f) {
      EXPECT_GT(left[f], 0) << "frame " << f;
      EXPECT_LT(left[f], f == endFrame ? 1000 : left[f - 1]) << "frame " << f << " falls";
    }
    for (std::size_t f = quietFrame; f < left.size(); ++f) ASSERT_EQ(left[f], 0) << "frame " << f;
    EXPECT_TRUE(s.silentFrom(static_cast<std::int64_t>(quietFrame) * Units::perFrame));
  }
}

// A block that begins before the last one's release is over cuts that release short: the
// new block sounds alone, with no tail of the old level added to it (a click at the join).
TEST(SampleSchedule, TheNextBlockCutsTheReleaseOfTheLastShort) {
  SampleSchedule s;
  playLevel(s, 0, 125 * us, 8, 1000);  // ends at 1 ms, its release would last to 1.5 ms
  playLevel(s, 1100 * us, 100 * us, 20, -2000);  // 10 kHz from 1.1 ms to 3.1 ms
  const auto left = heard(s, 4 * framesPerMs);
  const auto secondStarts = static_cast<std::size_t>(1100 * framesPerMs / 1000) + 1;  // first whole frame
  const auto secondEnds = static_cast<std::size_t>(3100 * framesPerMs / 1000);
  for (std::size_t f = secondStarts; f < secondEnds; ++f) ASSERT_EQ(left[f], -2000) << "frame " << f;
  for (std::size_t f = 48; f < secondStarts - 1; ++f) {  // the first release, while it lasts
    EXPECT_GT(left[f], 0) << "frame " << f;
    EXPECT_LT(left[f], 1000) << "frame " << f;
  }
}

}  // namespace
}  // namespace tolvane
