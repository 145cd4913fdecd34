// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/repeat_guess.h"

namespace tolvane {

bool RepeatGuess::repeat(Keystroke key, Time at, bool together) {
  bool repeat = false;
  if (last_ && *last_ == key && !together) {
    const auto gap = at - lastAt_;
    // The same key at 0, 500 and 533 ms gives false, true, true.
    repeat = lastRepeat_ ? gap <= repeatGapAtMost : gap >= repeatDelayAtLeast && gap <= repeatDelayAtMost;
  }
  // Stored for presses too, so the next gap counts from the newest event.
  last_ = key;
  lastAt_ = at;
  lastRepeat_ = repeat;
  return repeat;
}

}  // namespace tolvane
