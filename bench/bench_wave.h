// SPDX-License-Identifier: GPL-2.0-or-later
// A wave file for the benchmarks: a 440 Hz sine, 8-bit, under the plain 44-byte header.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>

namespace tolvane::bench {

// Builds the samples first, since the header written ahead of them holds their byte count twice.
inline std::string sineWave(int sampleRate, int channels, double seconds) {
  const int frames = static_cast<int>(sampleRate * seconds);
  std::string samples;
  // The integer division gives all channels of a frame the same value: in stereo, i = 6 and 7 are
  // both frame 3.
  for (int i = 0; i < frames * channels; ++i)
    samples.push_back(static_cast<char>(std::lround(128 + 100 * std::sin(2 * M_PI * 440 * (i / channels) / sampleRate))));
  std::string file;
  auto put = [&](std::uint32_t v, int bytes) {
    // Low byte first, as RIFF requires, whatever the host's order: 16 in 4 bytes becomes 10 00 00
    // 00 in hex.
    for (int b = 0; b < bytes; ++b) file.push_back(static_cast<char>(v >> (8 * b)));
  };
  file += "RIFF";
  // The 44 header bytes less the 8 up to here.
  put(36 + static_cast<std::uint32_t>(samples.size()), 4);
  file += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(static_cast<std::uint32_t>(channels), 2);
  put(static_cast<std::uint32_t>(sampleRate), 4);
  put(static_cast<std::uint32_t>(sampleRate * channels), 4);
  put(static_cast<std::uint32_t>(channels), 2);
  put(8, 2);
  file += "data";
  put(static_cast<std::uint32_t>(samples.size()), 4);
  return file + samples;
}

}  // namespace tolvane::bench
