// SPDX-License-Identifier: GPL-2.0-or-later
// The monotonic clock as std::chrono::steady_clock reads it (CLOCK_MONOTONIC), without the
// call into the C++ library: play reads the clock several times a frame, and the library's
// function lies on pages that a frame would otherwise touch for nothing else.
#pragma once
#include <time.h>

#include <chrono>

namespace tolvane {

inline std::chrono::steady_clock::time_point steadyNow() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace tolvane
