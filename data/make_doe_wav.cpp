// SPDX-License-Identifier: GPL-2.0-or-later
// Makes data/doe.wav: half a second of a soft bell on the note C5, 8-bit mono at 11025 Hz,
// under the plain 44-byte header. Deterministic, so the committed file can be checked
// against it:  c++ -std=c++20 data/make_doe_wav.cpp -o make_doe_wav && ./make_doe_wav data/doe.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace doe_wav {

constexpr int sampleRate = 11025;
constexpr int sampleCount = sampleRate / 2;
constexpr double pitchHz = 523.25;  // C5: "do"
constexpr double pi = 3.14159265358979323846;
constexpr double peakLevel = 100.0;  // of 127
constexpr double attackSeconds = 0.004;
constexpr double decayPerSecond = 7.0;

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void putId(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

inline std::vector<std::uint8_t> makeDoeWav() {
  std::vector<std::uint8_t> out;
  putId(out, "RIFF");
  put32(out, 36 + sampleCount);
  putId(out, "WAVE");
  putId(out, "fmt ");
  put32(out, 16);
  put16(out, 1);           // PCM
  put16(out, 1);           // mono
  put32(out, sampleRate);
  put32(out, sampleRate);  // bytes a second
  put16(out, 1);           // bytes a frame
  put16(out, 8);           // bits a sample
  putId(out, "data");
  put32(out, sampleCount);
  for (int i = 0; i < sampleCount; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double envelope = std::fmin(1.0, t / attackSeconds) * std::exp(-decayPerSecond * t);
    // A bell: the fundamental with a fading octave and a faint twelfth.
    const double tone = std::sin(2 * pi * pitchHz * t) +
                        0.5 * std::exp(-6.0 * t) * std::sin(2 * pi * 2 * pitchHz * t) +
                        0.2 * std::exp(-12.0 * t) * std::sin(2 * pi * 3 * pitchHz * t);
    const long level = std::lround(128.0 + peakLevel * envelope * tone / 1.7);
    out.push_back(static_cast<std::uint8_t>(std::fmax(0.0, std::fmin(255.0, static_cast<double>(level)))));
  }
  return out;
}

}  // namespace doe_wav

#ifndef DOE_WAV_NO_MAIN
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "doe.wav";
  const std::vector<std::uint8_t> bytes = doe_wav::makeDoeWav();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    return 1;
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
#endif
