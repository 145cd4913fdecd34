// SPDX-License-Identifier: GPL-2.0-or-later
// CPU time of another process, from /proc: what the benchmarks that run the built program
// measure it by.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace tolvane::bench {

// CPU time of one thread ("pid/task/tid") in seconds, to the nanosecond (schedstat).
inline double taskCpuSeconds(const std::string& task) {
  std::ifstream in("/proc/" + task + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// The same summed over every thread of a process (threads that ended are not counted, so
// the measurement spans a stretch in which the program's threads all live).
inline double cpuSeconds(const std::string& pid) {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task"))
    total += taskCpuSeconds(pid + "/task/" + entry.path().filename().string());
  return total;
}

// How many times the process's threads were put on a CPU (schedstat's third field, summed):
// each wake-up is one.
inline long long cpuRuns(const std::string& pid) {
  long long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task")) {
    std::ifstream in("/proc/" + pid + "/task/" + entry.path().filename().string() + "/schedstat");
    long long cpu = 0, wait = 0, runs = 0;
    in >> cpu >> wait >> runs;
    total += runs;
  }
  return total;
}

}  // namespace tolvane::bench
