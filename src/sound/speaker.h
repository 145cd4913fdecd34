// SPDX-License-Identifier: GPL-2.0-or-later
// The PC speaker: a ring of tone and pause entries that a player empties in the background,
// and the operations the program uses. The player runs on the program's time line: its
// period interrupts fall at exact multiples of 2048/1193180 s from the moment it started,
// and whenever the program looks at the queue (or the output renders it) the player is
// first brought up to that moment. What the speaker sounds is kept as a schedule of divisor
// loads, which the output renders a latency later; the tone generator keeps counting across
// a load, as the PC's timer does, so the wave keeps its phase from tone to tone. Every wait
// here sleeps for exactly the time its condition needs, then looks again.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "sound/audio.h"
#include "sound/music_string.h"
#include "sound/speaker_entry.h"

namespace tolvane {

struct Runtime;

// A square wave of moderate loudness; tones above what anyone hears (and above half the
// output rate, where they would fold back as noise) are rendered as silence.
inline constexpr std::int32_t speakerAmplitude = 5000;
inline constexpr std::uint32_t speakerHighestAudibleHz = 20000;

// The speaker's time in units of 1 / (1193180 * 48000) s: a timer tick and an output frame
// are both whole numbers of them.
using SpeakerUnits = DeviceUnits<pitClockHz>;
inline constexpr std::int64_t speakerPeriodUnits = std::int64_t{speakerPeriodPitTicks} * SpeakerUnits::perTick;

// Output frame at which player period `k` ends, counted from a player started at frame 0.
constexpr std::uint64_t speakerPeriodEndFrame(std::uint64_t k) {
  return k * speakerPeriodPitTicks * outputSampleRate / pitClockHz;
}
// The first nanosecond of program time at or after the end of player period `k`, for a
// player started at time 0 (its periods count from one unit later).
constexpr std::int64_t speakerPeriodEndNanoseconds(std::int64_t k) {
  constexpr std::int64_t perSecond = std::int64_t{pitClockHz} * outputSampleRate;
  const __int128 units = 1 + k * speakerPeriodUnits;
  return static_cast<std::int64_t>((units * nanosecondsPerSecond + perSecond - 1) / perSecond);
}

class SpeakerQueue : public AudioSource {
 public:
  static constexpr std::size_t ringBytes = 192;
  static constexpr std::size_t entryBytes = 5;
  static constexpr std::size_t acceptLimit = 187;  // bytes in use when a new entry is taken
  // A wait whose condition no period of the player can bring about looks again this often.
  static constexpr double idleLookSeconds = 1.0;

  explicit SpeakerQueue(const Clock& clock) : clock_(clock) {}

  // True while the player is stopped (nothing queued or sounding).
  bool isIdle() const;
  // Tone entries queued and not yet begun (pauses do not count).
  int waitingTones() const;
  // Periods left of the entry now sounding; 0 while idle.
  unsigned remainingPeriods() const;
  std::size_t bytesInUse() const;
  bool speakerOn() const;
  // The entries still in the ring, oldest first.
  std::vector<SpeakerEntry> queuedEntries() const;

  // Writes one whole entry; false when the ring is full (the caller waits for room).
  bool tryQueue(const SpeakerEntry& entry);
  // Starts the player if it is idle and something is queued: its first period interrupt
  // takes the first entry the moment after this one (so what the caller queued is still
  // in the ring as it returns).
  void startPlayer();
  // Empties the queue and silences the speaker at once.
  void stop();

  // The queue wait: at most one tone still waiting and at most one period left of the
  // sounding entry. The player also remembers that the condition held at some period since
  // beginQueueWait(), so a wait that wakes late never misses the moment.
  void beginQueueWait();
  bool queueWaitDone() const;
  // Seconds from now until the queue wait's condition holds, until an entry can be queued,
  // and until the player stops, when nothing more is queued (0 when it holds now).
  double secondsUntilQueueWaitDone() const;
  double secondsUntilRoom() const;
  double secondsUntilIdle() const;

  void render(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) override;
  bool silentFrom(std::int64_t frame) const override;

 private:
  // From `from` on the speaker sounds pitClockHz / divisor (0: switched off), its cycles
  // (high half first) counted from `anchor`.
  struct Segment {
    std::int64_t from = 0;
    std::uint16_t divisor = 0;
    std::int64_t anchor = 0;
  };
  struct Moment {
    int waitingTones;
    unsigned remainingPeriods;
    std::size_t used;
    bool playing;
  };

  std::int64_t nowUnits() const;
  void advanceTo(std::int64_t units) const;
  void interrupt(std::int64_t at) const;
  void load(std::uint16_t divisor, std::int64_t at) const;
  void switchOff(std::int64_t at) const;
  template <class Condition>
  std::optional<std::int64_t> firstMoment(Condition holds) const;
  template <class Condition>
  double secondsUntil(Condition holds) const;
  bool drainedNow() const { return p_.waitingTones <= 1 && p_.remainingPeriods <= 1; }
  void addWave(std::int32_t* mix, std::int64_t firstFrame, std::size_t frames) const;
  static std::int32_t levelAt(const Segment& seg, std::int64_t t);
  SpeakerEntry entryAt(std::size_t offset) const;

  // The player as of `at`. Every look at the queue brings it up to date first, so even the
  // const members change it, under the lock.
  struct Player {
    std::array<std::uint8_t, ringBytes> ring{};
    std::size_t head = 0;  // first byte of the oldest entry
    std::size_t used = 0;
    int waitingTones = 0;
    unsigned remainingPeriods = 0;
    bool playing = false;
    bool drainSeen = false;
    std::int64_t at = 0;
    std::int64_t nextInterrupt = 0;
    std::deque<Segment> wave;  // oldest first
    std::vector<float> scratch;  // the output's, while it renders
  };

  const Clock& clock_;
  mutable std::mutex mutex_;
  mutable Player p_;
};

// Sounds `frequency` Hz (0: silence, 37 to 32767) for `ticks` clock ticks; waits for the
// queue before queueing, not for the tone. Ticks of 0 stop all speaker sound. Invalid
// arguments raise "Illegal function call".
void playTone(Runtime& rt, int frequency, float ticks,
              std::source_location where = std::source_location::current());
// The console's bell: waits until the speaker is idle, then rings.
void beep(Runtime& rt);
// Queues a music string, starts the player and waits for the queue. A bad string raises
// "Illegal function call" (the notes before the fault are already queued).
void playMusic(Runtime& rt, std::string_view text,
               std::source_location where = std::source_location::current());
// Waits until every queued entry has played and the player has stopped.
void waitSpeakerIdle(Runtime& rt);

}  // namespace tolvane
