// SPDX-License-Identifier: GPL-2.0-or-later
// The hosts' own bell: bells in a row are separate beeps, and a burst queues only a few.
#include "sound/bell_voice.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

// The lengths of the sounding and the silent stretches of everything the bell renders,
// pulled in the odd stretches an output asks for.
std::vector<int> runsOf(BellVoice& bell) {
  std::vector<int> runs;
  bool sounding = false;
  std::vector<std::int32_t> mix;
  for (std::size_t stretch = 1000; !bell.silentFrom(0); stretch = stretch % 997 + 331) {
    mix.assign(2 * stretch, 0);
    bell.render(mix.data(), 0, stretch);
    for (std::size_t i = 0; i < stretch; ++i) {
      const bool now = mix[2 * i] != 0;
      if (runs.empty() || now != sounding) runs.push_back(0);
      sounding = now;
      ++runs.back();
    }
  }
  // What trails after the last beep is its gap (or silence the last stretch padded out).
  if (!sounding && !runs.empty()) runs.pop_back();
  return runs;
}

TEST(BellVoice, BellsInARowAreBeepsWithASilenceBetween) {
  BellVoice bell;
  for (int i = 0; i < 3; ++i) bell.ring();
  EXPECT_EQ(runsOf(bell), (std::vector<int>{BellVoice::lengthFrames, BellVoice::gapFrames, BellVoice::lengthFrames,
                                             BellVoice::gapFrames, BellVoice::lengthFrames}));
}

TEST(BellVoice, ABurstQueuesNoMoreThanItsLimitAndARingWhileSoundingFollows) {
  BellVoice bell;
  for (int i = 0; i < 50; ++i) bell.ring();
  EXPECT_EQ(runsOf(bell).size(), 2u * BellVoice::maxQueued - 1);

  // Rung again halfway through a beep: the second comes after the first's gap.
  bell.ring();
  std::vector<std::int32_t> mix(2 * BellVoice::lengthFrames / 2, 0);
  bell.render(mix.data(), 0, BellVoice::lengthFrames / 2);
  bell.ring();
  const auto rest = runsOf(bell);
  EXPECT_EQ(rest, (std::vector<int>{BellVoice::lengthFrames - BellVoice::lengthFrames / 2, BellVoice::gapFrames,
                                    BellVoice::lengthFrames}));
}

}  // namespace
}  // namespace tolvane
