#include "sound/speaker.h"

#include <algorithm>
#include <cmath>

#include "console/checked.h"
#include "console/fatal_error.h"
#include "console/runtime.h"

namespace tolvane {

namespace {

// Below this divisor the tone lies above speakerHighestAudibleHz.
constexpr std::uint32_t lowestAudibleDivisor =
    (pitClockHz + speakerHighestAudibleHz - 1) / speakerHighestAudibleHz;
// One output frame, in the units of the wave's phase (tone ticks times the output rate).
constexpr std::uint64_t frameWidth = pitClockHz;
// At most one edge of the wave falls inside a frame of an audible tone.
static_assert(std::uint64_t{lowestAudibleDivisor} * outputSampleRate / 2 > frameWidth);

constexpr int lowestToneHz = 37;
constexpr int highestToneHz = 32767;
constexpr double ticksLimit = 65535;
// A tick counts 22, and an entry lasts 1.5 times its count: 33 periods a tick, near the 32.
constexpr double countPerTick = 22;

std::uint64_t overlap(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  const std::uint64_t lo = std::max(a, c);
  const std::uint64_t hi = std::min(b, d);
  return hi > lo ? hi - lo : 0;
}

// Writes an entry, waiting for room while the player drains the ring.
void queueEntry(Runtime& rt, const SpeakerEntry& entry) {
  while (!rt.speaker.tryQueue(entry)) {
    rt.speaker.startPlayer();
    rt.waitStep(rt.speaker.secondsBeforeLastPeriod());
  }
}

void queueWait(Runtime& rt) {
  rt.speaker.beginQueueWait();
  while (!rt.speaker.queueWaitDone()) rt.waitStep(rt.speaker.secondsBeforeLastPeriod());
}

class QueueingSink : public MusicSink {
 public:
  explicit QueueingSink(Runtime& rt) : rt_(rt) {}
  void queue(const SpeakerEntry& entry) override { queueEntry(rt_, entry); }

 private:
  Runtime& rt_;
};

}  // namespace

bool SpeakerQueue::isIdle() const {
  std::lock_guard lock(mutex_);
  return !playing_;
}

int SpeakerQueue::waitingTones() const {
  std::lock_guard lock(mutex_);
  return waitingTones_;
}

unsigned SpeakerQueue::remainingPeriods() const {
  std::lock_guard lock(mutex_);
  return remainingPeriods_;
}

double SpeakerQueue::secondsBeforeLastPeriod() const {
  std::lock_guard lock(mutex_);
  if (remainingPeriods_ <= 1) return 0;
  return (remainingPeriods_ - 1) * (static_cast<double>(speakerPeriodPitTicks) / pitClockHz);
}

std::size_t SpeakerQueue::bytesInUse() const {
  std::lock_guard lock(mutex_);
  return used_;
}

bool SpeakerQueue::speakerOn() const {
  std::lock_guard lock(mutex_);
  return speakerOn_;
}

SpeakerEntry SpeakerQueue::entryAt(std::size_t offset) const {
  auto byte = [&](std::size_t i) -> unsigned { return ring_[(head_ + offset + i) % ringBytes]; };
  return {static_cast<SpeakerEntryKind>(byte(0)), static_cast<std::uint16_t>(byte(1) | byte(2) << 8),
          static_cast<std::uint16_t>(byte(3) | byte(4) << 8)};
}

std::vector<SpeakerEntry> SpeakerQueue::queuedEntries() const {
  std::lock_guard lock(mutex_);
  std::vector<SpeakerEntry> entries;
  for (std::size_t offset = 0; offset < used_; offset += entryBytes) entries.push_back(entryAt(offset));
  return entries;
}

bool SpeakerQueue::tryQueue(const SpeakerEntry& entry) {
  std::lock_guard lock(mutex_);
  if (used_ > acceptLimit) return false;
  const std::uint8_t bytes[entryBytes] = {
      static_cast<std::uint8_t>(entry.kind),
      static_cast<std::uint8_t>(entry.periods & 0xFF), static_cast<std::uint8_t>(entry.periods >> 8),
      static_cast<std::uint8_t>(entry.divisor & 0xFF), static_cast<std::uint8_t>(entry.divisor >> 8)};
  for (std::size_t i = 0; i < entryBytes; ++i) ring_[(head_ + used_ + i) % ringBytes] = bytes[i];
  used_ += entryBytes;
  if (entry.kind == SpeakerEntryKind::tone) ++waitingTones_;
  return true;
}

void SpeakerQueue::startPlayer() {
  std::lock_guard lock(mutex_);
  if (playing_ || used_ == 0) return;
  playing_ = true;
  begun_ = false;
}

void SpeakerQueue::stop() {
  std::lock_guard lock(mutex_);
  head_ = used_ = 0;
  waitingTones_ = 0;
  remainingPeriods_ = 0;
  playing_ = begun_ = speakerOn_ = false;
  divisor_ = 0;
}

void SpeakerQueue::beginQueueWait() {
  std::lock_guard lock(mutex_);
  drainSeen_ = false;
}

bool SpeakerQueue::queueWaitDone() const {
  std::lock_guard lock(mutex_);
  return drainSeen_ || drainedNow();
}

// One tick of the player: count a period off the sounding entry, or begin the next one,
// or switch the speaker off and stop when the ring has run dry.
void SpeakerQueue::interrupt() {
  if (remainingPeriods_ > 0 && --remainingPeriods_ > 0) {
    drainSeen_ = drainSeen_ || drainedNow();
    return;
  }
  if (used_ == 0) {
    playing_ = begun_ = speakerOn_ = false;
    divisor_ = 0;
  } else {
    const SpeakerEntry entry = entryAt(0);
    head_ = (head_ + entryBytes) % ringBytes;
    used_ -= entryBytes;
    if (entry.kind == SpeakerEntryKind::tone) --waitingTones_;
    remainingPeriods_ = entry.periods;
    // A new pitch starts its wave afresh; the same pitch carries on without a click.
    if (entry.divisor != divisor_) phase_ = 0;
    divisor_ = entry.divisor;
    speakerOn_ = true;
  }
  drainSeen_ = drainSeen_ || drainedNow();
}

// Adds a square wave of pitClockHz / divisor_ Hz. Each frame gets the share of its width
// that the wave spends high against low, which keeps the edges from aliasing harshly.
void SpeakerQueue::addSquare(std::int32_t* mix, std::size_t frames) {
  const std::uint64_t cycle = std::uint64_t{divisor_} * outputSampleRate;
  const std::uint64_t half = cycle / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t end = phase_ + frameWidth;
    const std::uint64_t high = overlap(phase_, end, 0, half) + overlap(phase_, end, cycle, cycle + half);
    const auto value = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(2 * high) - static_cast<std::int64_t>(frameWidth)) * speakerAmplitude /
        static_cast<std::int64_t>(frameWidth));
    mix[2 * i] += value;
    mix[2 * i + 1] += value;
    phase_ = end >= cycle ? end - cycle : end;
  }
}

void SpeakerQueue::render(std::int32_t* mix, std::size_t frames) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < frames && playing_) {
    if (!begun_) {
      begun_ = true;
      periodsDone_ = 0;
      playerFrames_ = 0;
    }
    while (playing_ && playerFrames_ == speakerPeriodEndFrame(periodsDone_)) {
      interrupt();
      ++periodsDone_;
    }
    if (!playing_) break;
    const auto span = static_cast<std::size_t>(
        std::min<std::uint64_t>(frames - done, speakerPeriodEndFrame(periodsDone_) - playerFrames_));
    if (speakerOn_ && divisor_ >= lowestAudibleDivisor) addSquare(mix + done * outputChannels, span);
    done += span;
    playerFrames_ += span;
  }
}

void playTone(Runtime& rt, int frequency, float ticks, std::source_location where) {
  if (!(ticks >= 0.0f)) raiseError(err::illegalFunctionCall, where);
  if (ticks == 0.0f) {
    rt.speaker.stop();
    return;
  }
  if (roundHalfEven(ticks) > ticksLimit) raiseError(err::illegalFunctionCall, where);
  // The product is exact in double; only the final rounding happens.
  const double count = std::min(roundHalfEven(static_cast<double>(ticks) * countPerTick),
                                static_cast<double>(maxEntryPeriods));
  if (count == 0) return;
  queueWait(rt);
  if (frequency < 0 || (frequency > 0 && frequency < lowestToneHz) || frequency > highestToneHz)
    raiseError(err::illegalFunctionCall, where);
  const auto periods = static_cast<long>(count);
  const auto length = static_cast<std::uint16_t>(std::min<long>(periods + periods / 2, maxEntryPeriods));
  const auto divisor = frequency == 0 ? pauseDivisor
                                      : static_cast<std::uint16_t>(pitClockHz / static_cast<unsigned>(frequency));
  queueEntry(rt, {SpeakerEntryKind::tone, length, divisor});
  rt.speaker.startPlayer();
}

void beep(Runtime& rt) { rt.console.consoleBell(); }

void playMusic(Runtime& rt, std::string_view text, std::source_location where) {
  QueueingSink sink(rt);
  const MusicResult result = parseMusic(text, rt.music, sink);
  if (!result.ok) raiseError(err::illegalFunctionCall, where);
  rt.speaker.startPlayer();
  queueWait(rt);
}

void waitSpeakerIdle(Runtime& rt) {
  while (!rt.speaker.isIdle()) rt.waitStep(rt.speaker.secondsBeforeLastPeriod());
}

}  // namespace tolvane
