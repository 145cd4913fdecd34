// SPDX-License-Identifier: GPL-2.0-or-later
// Tells a held key's auto-repeats from presses in a terminal that reports neither, by the
// shape every keyboard's auto-repeat has: the second event of a run of one key comes only
// after the repeat delay (200 ms or more on every common system), and the events after it
// follow each other at the repeat rate (10 a second or faster). So the same key 60 ms after
// a press is another press, and keys read together (typed ahead, pasted) are presses. Pure:
// the caller passes each key's arrival time.
#pragma once
#include <chrono>
#include <optional>

#include "console/keyboard.h"

namespace tolvane {

class RepeatGuess {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Shorter than any system's repeat delay, with room for a slow link's jitter.
  static constexpr std::chrono::milliseconds repeatDelayAtLeast{180};
  // Longer than any system's repeat delay: a key again after this is pressed anew.
  static constexpr std::chrono::milliseconds repeatDelayAtMost{1000};
  // Between two repeats at the slowest repeat rate in use, with room for jitter.
  static constexpr std::chrono::milliseconds repeatGapAtMost{120};

  // Whether `key`, arriving at `at`, is a repeat of the key before it. `together`: it came
  // in the same read as the key before it, while the terminal was being read as keys came
  // (then it is a press); keys that waited unread are judged as if they came at `at`.
  bool repeat(Keystroke key, Time at, bool together);

 private:
  std::optional<Keystroke> last_;
  Time lastAt_{};
  bool lastRepeat_ = false;
};

}  // namespace tolvane
