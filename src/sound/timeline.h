// SPDX-License-Identifier: GPL-2.0-or-later
// The sound time line: the speaker and the card run on the program's own time
// (Clock::programNanoseconds), exact to the sample, and keep what they play as schedules that
// the output renders a fixed latency later. These are the units and conversions they share.
//
//   program time t (ns) ──► devices decide periods, entries, DMA bytes and terminal counts at t
//   output frame f      ──► renders what the schedules hold for f, at program time f + latency
//
// A device is never run ahead of program time by the output as long as the output asks for
// no frame later than "now": so the latency must cover one whole device buffer.
#pragma once
#include <cstdint>

namespace tolvane {

inline constexpr int outputSampleRate = 48000;
inline constexpr int outputChannels = 2;
inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

// Output frame in which program time `ns` falls (floor; exact for whole milliseconds).
constexpr std::int64_t frameAtNanoseconds(std::int64_t ns) {
  return static_cast<std::int64_t>(static_cast<__int128>(ns) * outputSampleRate / nanosecondsPerSecond);
}
// Program time at which output frame `f` begins (floor).
constexpr std::int64_t nanosecondsAtFrame(std::int64_t f) {
  return static_cast<std::int64_t>(static_cast<__int128>(f) * nanosecondsPerSecond / outputSampleRate);
}

// Units of 1 / (rate * output rate) s for a device clocked at `rateHz`: one of its ticks is
// outputSampleRate units and one output frame rateHz units, so both count exactly.
template <std::int64_t rateHz>
struct DeviceUnits {
  static constexpr std::int64_t perTick = outputSampleRate;
  static constexpr std::int64_t perFrame = rateHz;
  static constexpr std::int64_t fromNanoseconds(std::int64_t ns) {
    return static_cast<std::int64_t>(static_cast<__int128>(ns) * rateHz * outputSampleRate / nanosecondsPerSecond);
  }
  static constexpr double toSeconds(std::int64_t units) {
    return static_cast<double>(units) / (static_cast<double>(rateHz) * outputSampleRate);
  }
};

// The audio output plays the time line this many frames behind program time, beyond the
// device's own buffer: room for a callback that comes early or late.
inline constexpr int outputLatencyMarginFrames = 256;  // 5.3 ms
// How far past a stretch the sources must be known when it is rendered: their filters
// reach that far (the card's rebuilt samples, the speaker's band-limited steps).
inline constexpr int outputLookaheadFrames = 144;  // 3 ms
// The output latency for a device that takes `bufferFrames` at a time.
constexpr int outputLatencyFrames(int bufferFrames) {
  return bufferFrames + outputLatencyMarginFrames + outputLookaheadFrames;
}

// How long a device keeps what it played for an output that is late to render it.
inline constexpr std::int64_t scheduleHistoryNanoseconds = nanosecondsPerSecond / 2;

}  // namespace tolvane
