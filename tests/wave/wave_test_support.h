// Helpers shared by the wave player's tests: port-log entries written as data, a scripted
// card for the DSP routines, and the text of a screen row.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "wave/port_bus.h"

namespace tolvane::testing {

inline PortAccess in(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::Kind::in, port, value};
}
inline PortAccess out(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::Kind::out, port, value};
}

// "in 22E=FF, out 226=01, ..." for failure messages.
inline std::string describe(const std::vector<PortAccess>& log) {
  std::string text;
  char item[24];
  for (const PortAccess& a : log) {
    std::snprintf(item, sizeof item, "%s %X=%02X, ", a.kind == PortAccess::Kind::in ? "in" : "out",
                  a.port, a.value);
    text += item;
  }
  return text;
}

// A row of the screen without its trailing blanks.
inline std::string rowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= screenCols; ++col) text.push_back(static_cast<char>(screen.at(row, col).code));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Answers reads with `answer(port)`, drops writes; records nothing itself.
class ScriptedBus : public PortBus {
 public:
  std::function<std::uint8_t(std::uint16_t)> answer = [](std::uint16_t) { return 0xFF; };
  std::uint8_t inPort(std::uint16_t port) override { return answer(port); }
  void outPort(std::uint16_t, std::uint8_t) override {}
};

// Memory that has no room: for routines that never allocate.
class NoMemory : public DmaMemory {
 public:
  std::optional<DmaBlock> allocate(std::size_t) override { return std::nullopt; }
  void release(const DmaBlock&) override {}
};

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

}  // namespace tolvane::testing
