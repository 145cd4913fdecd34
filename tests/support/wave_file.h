// SPDX-License-Identifier: GPL-2.0-or-later
// A wave file as bytes, for any test that needs one on disk or in memory.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::testing {

// A wave file as bytes: the header fields in their fixed order, optional extra format bytes,
// an optional chunk between the format and the data chunk, then the samples.
struct WaveLayout {
  const char* riff = "RIFF";
  const char* wave = "WAVE";
  const char* fmt = "fmt ";
  std::int32_t fmtLength = 16;
  std::int16_t formatTag = 1;
  std::int16_t channels = 1;
  std::int32_t sampleRate = 11025;
  std::int32_t byteRate = 11025;
  std::int16_t bitsPerSample = 8;
  std::string extraFormat{};    // bytes after the 16 plain ones
  const char* chunk = nullptr;  // e.g. "fact" or "LIST", with `chunkLength` and `chunkBody`
  std::int32_t chunkLength = 4;
  std::string chunkBody = std::string(4, '\0');
  const char* data = "data";
  std::optional<std::int32_t> dataLength{};  // default: the size of the samples
  std::string samples{};
};

inline void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

inline std::string makeWave(const WaveLayout& w) {
  std::string body;
  body += w.wave;
  body += w.fmt;
  putLe(body, static_cast<std::uint32_t>(w.fmtLength), 4);
  putLe(body, static_cast<std::uint16_t>(w.formatTag), 2);
  putLe(body, static_cast<std::uint16_t>(w.channels), 2);
  putLe(body, static_cast<std::uint32_t>(w.sampleRate), 4);
  putLe(body, static_cast<std::uint32_t>(w.byteRate), 4);
  putLe(body, static_cast<std::uint16_t>(w.channels * w.bitsPerSample / 8), 2);
  putLe(body, static_cast<std::uint16_t>(w.bitsPerSample), 2);
  body += w.extraFormat;
  if (w.chunk) {
    body += w.chunk;
    putLe(body, static_cast<std::uint32_t>(w.chunkLength), 4);
    body += w.chunkBody;
  }
  body += w.data;
  putLe(body, static_cast<std::uint32_t>(w.dataLength.value_or(static_cast<std::int32_t>(w.samples.size()))), 4);
  body += w.samples;
  std::string file = w.riff;
  putLe(file, static_cast<std::uint32_t>(body.size()), 4);
  return file + body;
}

// `frames` 8-bit frames of a sine at `hz` (and `rightHz` in a second channel), amplitude 100.
inline std::string sine(double hz, int sampleRate, int frames, int channels, double rightHz = 0) {
  std::string samples;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double f = c == 1 ? rightHz : hz;
      samples.push_back(static_cast<char>(std::lround(128 + 100 * std::sin(2 * M_PI * f * i / sampleRate))));
    }
  return samples;
}

}  // namespace tolvane::testing
