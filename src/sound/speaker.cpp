// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/speaker.h"

#include <algorithm>
#include <cmath>

#include "console/checked.h"
#include "console/fatal_error.h"
#include "console/runtime.h"
#include "sound/band_limit.h"

namespace tolvane {

namespace {

// Below this divisor the tone lies above speakerHighestAudibleHz.
constexpr std::uint32_t lowestAudibleDivisor =
    (pitClockHz + speakerHighestAudibleHz - 1) / speakerHighestAudibleHz;
// An audible cycle is longer than an output frame.
static_assert(std::int64_t{lowestAudibleDivisor} * SpeakerUnits::perTick > SpeakerUnits::perFrame);

constexpr int lowestToneHz = 37;
constexpr int highestToneHz = 32767;
constexpr double ticksLimit = 65535;
// A tick counts 22, and an entry lasts 1.5 times its count: 33 periods a tick, near the 32.
constexpr double countPerTick = 22;

// The 8253's square wave: an odd count stays high one tick longer than low.
std::int64_t highUnits(std::uint16_t divisor) { return std::int64_t{(divisor + 1u) / 2u} * SpeakerUnits::perTick; }
std::int64_t cycleUnits(std::uint16_t divisor) { return std::int64_t{divisor} * SpeakerUnits::perTick; }

constexpr std::int64_t historyUnits = SpeakerUnits::fromNanoseconds(scheduleHistoryNanoseconds);

// Writes an entry, waiting for room while the player drains the ring.
void queueEntry(Runtime& rt, const SpeakerEntry& entry) {
  while (!rt.speaker.tryQueue(entry)) {
    rt.speaker.startPlayer();
    rt.waitStep(rt.speaker.secondsUntilRoom());
  }
}

void queueWait(Runtime& rt) {
  // No key is looked at until the tune's wait ends: the keys may wait for it.
  const Keyboard::Unheeded unheeded(rt.keyboard);
  rt.speaker.beginQueueWait();
  while (!rt.speaker.queueWaitDone()) rt.waitStep(rt.speaker.secondsUntilQueueWaitDone());
}

class QueueingSink : public MusicSink {
 public:
  explicit QueueingSink(Runtime& rt) : rt_(rt) {}
  void queue(const SpeakerEntry& entry) override { queueEntry(rt_, entry); }

 private:
  Runtime& rt_;
};

}  // namespace

std::int64_t SpeakerQueue::nowUnits() const {
  return std::max(p_.at, SpeakerUnits::fromNanoseconds(clock_.programNanoseconds()));
}

// Runs the player's period interrupts up to `units`, and forgets what the output can no
// longer ask for.
void SpeakerQueue::advanceTo(std::int64_t units) const {
  while (p_.playing && p_.nextInterrupt <= units) {
    const std::int64_t at = p_.nextInterrupt;
    p_.nextInterrupt += speakerPeriodUnits;
    interrupt(at);
  }
  p_.at = std::max(p_.at, units);
  while (p_.wave.size() >= 2 && p_.wave[1].from <= p_.at - historyUnits) p_.wave.pop_front();
}

bool SpeakerQueue::isIdle() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return !p_.playing;
}

int SpeakerQueue::waitingTones() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return p_.waitingTones;
}

unsigned SpeakerQueue::remainingPeriods() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return p_.remainingPeriods;
}

std::size_t SpeakerQueue::bytesInUse() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return p_.used;
}

bool SpeakerQueue::speakerOn() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return p_.playing;
}

SpeakerEntry SpeakerQueue::entryAt(std::size_t offset) const {
  auto byte = [&](std::size_t i) -> unsigned { return p_.ring[(p_.head + offset + i) % ringBytes]; };
  return {static_cast<SpeakerEntryKind>(byte(0)), static_cast<std::uint16_t>(byte(1) | byte(2) << 8),
          static_cast<std::uint16_t>(byte(3) | byte(4) << 8)};
}

std::vector<SpeakerEntry> SpeakerQueue::queuedEntries() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  std::vector<SpeakerEntry> entries;
  for (std::size_t offset = 0; offset < p_.used; offset += entryBytes) entries.push_back(entryAt(offset));
  return entries;
}

bool SpeakerQueue::tryQueue(const SpeakerEntry& entry) {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  if (p_.used > acceptLimit) return false;
  const std::uint8_t bytes[entryBytes] = {
      static_cast<std::uint8_t>(entry.kind),
      static_cast<std::uint8_t>(entry.periods & 0xFF), static_cast<std::uint8_t>(entry.periods >> 8),
      static_cast<std::uint8_t>(entry.divisor & 0xFF), static_cast<std::uint8_t>(entry.divisor >> 8)};
  for (std::size_t i = 0; i < entryBytes; ++i) p_.ring[(p_.head + p_.used + i) % ringBytes] = bytes[i];
  p_.used += entryBytes;
  if (entry.kind == SpeakerEntryKind::tone) ++p_.waitingTones;
  return true;
}

void SpeakerQueue::startPlayer() {
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = nowUnits();
    advanceTo(now);
    if (p_.playing || p_.used == 0) return;
    p_.playing = true;
    p_.remainingPeriods = 0;
    p_.nextInterrupt = now + 1;
  }
  announceSound();
}

void SpeakerQueue::stop() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = nowUnits();
  advanceTo(now);
  p_.head = p_.used = 0;
  p_.waitingTones = 0;
  p_.remainingPeriods = 0;
  if (p_.playing) switchOff(now);
  p_.playing = false;
}

void SpeakerQueue::beginQueueWait() {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  p_.drainSeen = false;
}

bool SpeakerQueue::queueWaitDone() const {
  std::lock_guard lock(mutex_);
  advanceTo(nowUnits());
  return p_.drainSeen || drainedNow();
}

// The time of the first period interrupt from now on after which `holds` is true of the
// queue, supposing nothing more is queued; nullopt when no interrupt will ever bring it.
// Only the interrupts that leave one period or take an entry can change what a wait asks.
template <class Condition>
std::optional<std::int64_t> SpeakerQueue::firstMoment(Condition holds) const {
  Moment m{p_.waitingTones, p_.remainingPeriods, p_.used, p_.playing};
  if (holds(m)) return p_.at;
  if (!m.playing) return std::nullopt;
  std::int64_t next = p_.nextInterrupt;
  std::size_t offset = 0;
  for (;;) {
    if (m.remainingPeriods >= 2) {
      const std::int64_t at = next + (m.remainingPeriods - 2) * speakerPeriodUnits;
      next = at + speakerPeriodUnits;
      m.remainingPeriods = 1;
      if (holds(m)) return at;
    }
    const std::int64_t at = next;
    next += speakerPeriodUnits;
    if (m.used == 0) {
      m = {0, 0, 0, false};
      return holds(m) ? std::optional(at) : std::nullopt;
    }
    const SpeakerEntry entry = entryAt(offset);
    offset += entryBytes;
    m.used -= entryBytes;
    if (entry.kind == SpeakerEntryKind::tone) --m.waitingTones;
    m.remainingPeriods = entry.periods;
    if (holds(m)) return at;
  }
}

template <class Condition>
double SpeakerQueue::secondsUntil(Condition holds) const {
  std::lock_guard lock(mutex_);
  const std::int64_t now = nowUnits();
  advanceTo(now);
  const std::optional<std::int64_t> at = firstMoment(holds);
  if (!at) return idleLookSeconds;
  return SpeakerUnits::toSeconds(std::max<std::int64_t>(0, *at - now));
}

double SpeakerQueue::secondsUntilQueueWaitDone() const {
  {
    std::lock_guard lock(mutex_);
    advanceTo(nowUnits());
    if (p_.drainSeen) return 0;
  }
  return secondsUntil([](const Moment& m) { return m.waitingTones <= 1 && m.remainingPeriods <= 1; });
}

double SpeakerQueue::secondsUntilRoom() const {
  return secondsUntil([](const Moment& m) { return m.used <= acceptLimit; });
}

double SpeakerQueue::secondsUntilIdle() const {
  return secondsUntil([](const Moment& m) { return !m.playing; });
}

// One tick of the player: count a period off the sounding entry, or begin the next one,
// or switch the speaker off and stop when the ring has run dry.
void SpeakerQueue::interrupt(std::int64_t at) const {
  if (p_.remainingPeriods > 0 && --p_.remainingPeriods > 0) {
    p_.drainSeen = p_.drainSeen || drainedNow();
    return;
  }
  if (p_.used == 0) {
    p_.playing = false;
    switchOff(at);
  } else {
    const SpeakerEntry entry = entryAt(0);
    p_.head = (p_.head + entryBytes) % ringBytes;
    p_.used -= entryBytes;
    if (entry.kind == SpeakerEntryKind::tone) --p_.waitingTones;
    p_.remainingPeriods = entry.periods;
    load(entry.divisor, at);
  }
  p_.drainSeen = p_.drainSeen || drainedNow();
}

// A divisor written to the tone generator. From a switched-off speaker (the player starts
// and programs the timer afresh) the wave begins high at once. While it runs, the new pitch
// takes over at once but the timer keeps counting: the wave goes on from the same point of
// its cycle, so a run of short low tones is a buzz, not a pulse that starts high each time.
void SpeakerQueue::load(std::uint16_t divisor, std::int64_t at) const {
  std::deque<Segment>& wave = p_.wave;
  if (wave.empty() || wave.back().divisor == 0) {
    wave.push_back({at, divisor, at});
    return;
  }
  const Segment& last = wave.back();
  if (last.divisor == divisor) return;
  const std::int64_t phase = (at - last.anchor) % cycleUnits(last.divisor);
  const auto scaled = static_cast<std::int64_t>(static_cast<__int128>(phase) * divisor / last.divisor);
  wave.push_back({at, divisor, at - scaled});
}

void SpeakerQueue::switchOff(std::int64_t at) const { p_.wave.push_back({at, 0, at}); }

// The speaker's level at `t` within `seg` (0 while off or above hearing).
std::int32_t SpeakerQueue::levelAt(const Segment& seg, std::int64_t t) {
  if (seg.divisor < lowestAudibleDivisor) return 0;
  const std::int64_t phase = (t - seg.anchor) % cycleUnits(seg.divisor);
  return phase < highUnits(seg.divisor) ? speakerAmplitude : -speakerAmplitude;
}

// Adds the square wave the schedule holds for the frames: each frame takes the level at its
// middle, and each edge near it a band-limited step's residual, so the edges do not alias.
void SpeakerQueue::addWave(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const {
  const std::deque<Segment>& wave = p_.wave;
  if (wave.empty()) return;
  const StepTable& steps = outputSteps();
  const int half = steps.halfTaps();
  constexpr std::int64_t width = SpeakerUnits::perFrame;
  const std::int64_t origin = firstFrame * width + width / 2;  // frame firstFrame's middle
  const auto count = static_cast<std::int64_t>(frames);
  std::vector<float>& out = p_.scratch;
  out.assign(frames, 0.0f);
  // The plain levels, segment by segment: within one the phase moves a frame's width at a
  // time (less than a cycle, so one wrap at most), with no division per frame.
  {
    std::int64_t i = 0;
    std::size_t s = 0;
    while (i < count && wave[0].from > origin + i * width) ++i;  // before the first: silent
    while (i < count) {
      const std::int64_t t = origin + i * width;
      while (s + 1 < wave.size() && wave[s + 1].from <= t) ++s;
      // Frames [i, stop) lie in segment s.
      std::int64_t stop = count;
      if (s + 1 < wave.size()) stop = std::min(count, (wave[s + 1].from - origin + width - 1) / width);
      const Segment& seg = wave[s];
      if (seg.divisor >= lowestAudibleDivisor) {
        const std::int64_t cycle = cycleUnits(seg.divisor), up = highUnits(seg.divisor);
        std::int64_t phase = (t - seg.anchor) % cycle;
        for (; i < stop; ++i) {
          out[static_cast<std::size_t>(i)] = phase < up ? speakerAmplitude : -speakerAmplitude;
          phase += width;
          if (phase >= cycle) phase -= cycle;
        }
      }
      i = stop;
    }
  }
  // Edges whose step reaches a frame of the stretch.
  const std::int64_t low = origin - half * width, high = origin + (count + half) * width;
  auto addStep = [&](std::int64_t at, float size) {
    const std::int64_t d = at - origin;
    const std::int64_t j = d >= 0 ? d / width : -((-d + width - 1) / width);
    const std::int64_t past = d - j * width;  // the step lies this far after frame j's middle
    float rise[2 * outputStepShape.halfTaps];
    steps.rise(static_cast<double>(past) / width, rise);
    for (int k = 0; k < 2 * half; ++k) {
      const std::int64_t i = j - half + 1 + k;
      // Frames after j have the step in their plain level already, and j itself if it lies
      // exactly on it.
      const float naive = k >= half || (k == half - 1 && past == 0) ? 1.0f : 0.0f;
      if (i >= 0 && i < count) out[static_cast<std::size_t>(i)] += size * (rise[k] - naive);
    }
  };
  for (std::size_t k = 0; k < wave.size(); ++k) {
    const Segment& seg = wave[k];
    const std::int64_t end = k + 1 < wave.size() ? wave[k + 1].from : high;
    if (end <= low) continue;
    if (seg.from >= high) break;
    const std::int32_t before = k > 0 ? levelAt(wave[k - 1], seg.from - 1) : 0;
    if (seg.from >= low && levelAt(seg, seg.from) != before)
      addStep(seg.from, static_cast<float>(levelAt(seg, seg.from) - before));
    if (seg.divisor < lowestAudibleDivisor) continue;
    const std::int64_t cycle = cycleUnits(seg.divisor), up = highUnits(seg.divisor);
    // Rises at anchor + n * cycle, falls at anchor + n * cycle + up, inside (from, end).
    const std::int64_t from = std::max(seg.from, low);
    std::int64_t n = (from - seg.anchor) / cycle - 1;
    for (;; ++n) {
      const std::int64_t rise = seg.anchor + n * cycle;
      if (rise >= std::min(end, high)) break;
      if (rise > seg.from && rise >= low) addStep(rise, 2.0f * speakerAmplitude);
      const std::int64_t fall = rise + up;
      if (fall > seg.from && fall >= low && fall < std::min(end, high)) addStep(fall, -2.0f * speakerAmplitude);
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int32_t>(std::lrint(out[i]));
    mix[2 * i] += value;
    mix[2 * i + 1] += value;
  }
}

void SpeakerQueue::render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) {
  std::lock_guard lock(mutex_);
  const std::int64_t end = (firstFrame + static_cast<std::int64_t>(frames)) * SpeakerUnits::perFrame;
  // The steps just past the stretch reach into it: the player is brought that far if
  // program time is there already.
  const std::int64_t reach = (outputSteps().halfTaps() + 1) * SpeakerUnits::perFrame;
  advanceTo(std::max(end, std::min(end + reach, SpeakerUnits::fromNanoseconds(clock_.programNanoseconds()))));
  // The output never asks for these frames again.
  const std::int64_t start = firstFrame * SpeakerUnits::perFrame - reach;
  while (p_.wave.size() >= 2 && p_.wave[1].from <= start) p_.wave.pop_front();
  addWave(mix, firstFrame, frames);
}

bool SpeakerQueue::silentFrom(std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  if (p_.playing) return false;
  // A switch-off's step rings on for the filter's half length.
  const std::int64_t reach = (outputSteps().halfTaps() + 1) * SpeakerUnits::perFrame;
  return p_.wave.empty() || (p_.wave.back().divisor == 0 && p_.wave.back().from + reach <= frame * SpeakerUnits::perFrame);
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
  while (!rt.speaker.isIdle()) rt.waitStep(rt.speaker.secondsUntilIdle());
}

}  // namespace tolvane
