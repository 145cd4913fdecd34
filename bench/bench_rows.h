// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks share: the machine-readable rows of `--rows` (one figure a line, which
// scripts/bench.sh gathers over several runs into the one table), a median, a percentile, and CPU time.
// Under callgrind (--collect-atstart=no) CALLGRIND_TOGGLE_COLLECT brackets what a benchmark
// counts in instructions; natively it does nothing.
// A goal is written as a comparison the script can test: "<2", "<=33.3", or "" for none.
#pragma once
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace tolvane::bench {

// ROW <key> <value> <unit> <goal> <label>, tab-separated.
inline void printRow(const char* key, double value, const char* unit, const char* goal, const char* label) {
  std::printf("ROW\t%s\t%.6g\t%s\t%s\t%s\n", key, value, unit, goal, label);
}

inline bool hasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

// The value after `flag` as a number, or `fallback`.
inline long flagValue(int argc, char** argv, const char* flag, long fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return std::atol(argv[i + 1]);
  return fallback;
}

// The text after `flag`, or `fallback`.
inline const char* flagText(int argc, char** argv, const char* flag, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
  return fallback;
}

// The value at fraction `p` (0 to 1) of the sorted sample, 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace tolvane::bench
