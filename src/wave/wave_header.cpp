// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/wave_header.h"

#include "console/checked.h"
#include "console/files.h"
#include "console/runtime.h"
#include "wave/wave_messages.h"

namespace tolvane {

namespace {

// Reads a WAVE header field by field in file order and reports the format, the data length and
// where the samples start. readWaveFields does the parsing through a WaveFieldSource, so the same
// steps serve an open file and bytes in memory. readWaveHeader opens the file, runs the parser and
// hands the results to its caller.
constexpr std::size_t idBytes = 4;

// Folds only ASCII letters, so "data" matches "DATA". Blanks count: the format id must be "FMT "
// with its trailing blank.
bool idIs(const std::string& id, const char* expected) {
  std::string upper = id;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == expected;
}

class FileFieldSource : public WaveFieldSource {
 public:
  FileFieldSource(Runtime& rt, int number, std::source_location where)
      : rt_(rt), number_(number), where_(where) {}
  void readBytes(std::string& target) override {
    tolvane::readBytes(rt_, number_, target, where_);
  }
  std::int16_t readInt16() override { return tolvane::readInt16(rt_, number_, where_); }
  std::int32_t readInt32() override { return tolvane::readInt32(rt_, number_, where_); }
  std::int32_t position() override { return filePosition(rt_, number_, where_); }

 private:
  Runtime& rt_;
  int number_;
  std::source_location where_;
};

}  // namespace

// Past the end it yields 0 without moving on, so a cut-off header reads as zeros rather than
// raising an error.
std::uint8_t ByteFieldSource::next() {
  if (position_ >= bytes_.size()) return 0;
  return bytes_[position_++];
}

void ByteFieldSource::readBytes(std::string& target) {
  for (char& c : target) c = static_cast<char>(next());
}

std::int16_t ByteFieldSource::readInt16() {
  const unsigned low = next();
  const unsigned high = next();
  // The shift binds tighter than the or: bytes 0x44 and 0xAC give 0xAC44, which is -21436 as a
  // signed value.
  return static_cast<std::int16_t>(low | high << 8);
}

std::int32_t ByteFieldSource::readInt32() {
  std::uint32_t value = 0;
  // Assembled unsigned, since the last byte reaches the sign bit.
  for (int shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(next()) << shift;
  return static_cast<std::int32_t>(value);
}

// The ids are tested only after every field has been read, so info is filled in even for a
// rejected file. formatValid is set on success and otherwise left as it came, so the caller must
// clear it first.
void readWaveFields(WaveFieldSource& source, WaveInfo& info, std::source_location where) {
  std::string riffId(idBytes, ' '), waveId(idBytes, ' '), fmtId(idBytes, ' '),
      chunkId(idBytes, ' '), skipped(1, ' ');

  source.readBytes(riffId);
  source.readInt32();  // riffSize
  source.readBytes(waveId);
  source.readBytes(fmtId);
  const std::int32_t fmtLength = source.readInt32();
  source.readInt16();  // formatTag
  info.channelCount = source.readInt16();
  info.sampleRate = source.readInt32();
  info.byteRate = source.readInt32();
  source.readInt16();  // blockAlign
  const std::int16_t bitsPerSample = source.readInt16();

  // Subtracted in 64 bits so that an extreme length cannot overflow before narrow16 checks it; a
  // negative result skips nothing.
  const std::int16_t extraFormatBytes =
      narrow16(static_cast<long long>(fmtLength) - plainFormatLength, where);
  for (std::int16_t i = 0; i < extraFormatBytes; ++i) source.readBytes(skipped);

  source.readBytes(chunkId);
  if (idIs(chunkId, "FACT")) {
    // Its length field and four bytes of content, whatever the length says.
    source.readInt32();
    source.readInt32();
    source.readBytes(chunkId);
  }
  info.dataLength = source.readInt32();
  // Without extra format bytes or a FACT chunk, 44 bytes have been read by now. playWave seeks to
  // this value plus one.
  info.dataStart = narrow16(source.position(), where);

  if (!idIs(riffId, "RIFF")) return;
  if (!idIs(waveId, "WAVE")) return;
  if (!idIs(chunkId, "DATA")) return;
  if (!idIs(fmtId, "FMT ")) return;
  if (bitsPerSample != requiredBitsPerSample) return;
  info.formatValid = -1;
}

void readWaveHeader(Runtime& rt, std::string& fileName, std::int16_t& dataStart,
                    std::int32_t& dataLength, std::int16_t& channelCount,
                    std::int32_t& sampleRate, std::int32_t& byteRate, std::int16_t& formatValid,
                    std::source_location where) {
  const int number = freeFileNumber(rt, where);
  // Replaces the caller's name before opening, so playWave later opens the same file for the
  // samples.
  fileName = wave_text::waveFileName;
  openFile(rt, fileName, number, FileMode::forBinary, where);

  WaveInfo info;
  info.formatValid = formatValid;
  FileFieldSource source(rt, number, where);
  readWaveFields(source, info, where);
  closeFile(rt, number, where);
  // The results are copied out only after the file is closed; an error raised earlier leaves these
  // variables untouched.
  dataStart = info.dataStart;
  dataLength = info.dataLength;
  channelCount = info.channelCount;
  sampleRate = info.sampleRate;
  byteRate = info.byteRate;
  formatValid = info.formatValid;
}

}  // namespace tolvane
