// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the header of the 8-bit wave file "doe.wav" field by field, in a fixed order: the
// RIFF and WAVE ids, the format chunk, an optional fact chunk and the data chunk's length.
// It does not walk chunks in general. Reads past the end of the file give zero bytes. The
// field reading runs over a WaveFieldSource, so a test or fuzzer can feed it bytes.
#pragma once
#include <cstdint>
#include <source_location>
#include <span>
#include <string>

namespace tolvane {

struct Runtime;

struct WaveInfo {
  std::int16_t dataStart = 0;
  std::int32_t dataLength = 0;
  std::int16_t channelCount = 0;
  std::int32_t sampleRate = 0;
  std::int32_t byteRate = 0;
  std::int16_t formatValid = 0;  // -1 once the header passed; left as it was otherwise
};

inline constexpr std::int16_t requiredBitsPerSample = 8;
inline constexpr std::int32_t plainFormatLength = 16;

// The reads the header reader makes, with the file layer's rules: bytes past the end read
// as zero and the position advances by the bytes really read.
class WaveFieldSource {
 public:
  virtual ~WaveFieldSource() = default;
  virtual void readBytes(std::string& target) = 0;  // fills target.size() bytes
  virtual std::int16_t readInt16() = 0;
  virtual std::int32_t readInt32() = 0;
  virtual std::int32_t position() = 0;  // bytes before the next byte to be read
};

// The same rules over bytes in memory.
class ByteFieldSource : public WaveFieldSource {
 public:
  explicit ByteFieldSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  void readBytes(std::string& target) override;
  std::int16_t readInt16() override;
  std::int32_t readInt32() override;
  std::int32_t position() override { return static_cast<std::int32_t>(position_); }

 private:
  std::uint8_t next();
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads the fields and writes the first five values of `info` every time; sets formatValid
// to -1 only when the ids read RIFF, WAVE, data and "fmt " and the samples have 8 bits.
// Error 6 "Overflow" when the format chunk's extra length or the data start leave 16 bits.
void readWaveFields(WaveFieldSource& source, WaveInfo& info,
                    std::source_location where = std::source_location::current());

// Stores "doe.wav" into `fileName`, opens it for binary (a missing file is created empty),
// reads its header into the caller's variables and closes it.
void readWaveHeader(Runtime& rt, std::string& fileName, std::int16_t& dataStart,
                    std::int32_t& dataLength, std::int16_t& channelCount,
                    std::int32_t& sampleRate, std::int32_t& byteRate, std::int16_t& formatValid,
                    std::source_location where = std::source_location::current());
inline void readWaveHeader(Runtime& rt, std::string& fileName, WaveInfo& info,
                           std::source_location where = std::source_location::current()) {
  readWaveHeader(rt, fileName, info.dataStart, info.dataLength, info.channelCount,
                 info.sampleRate, info.byteRate, info.formatValid, where);
}

}  // namespace tolvane
