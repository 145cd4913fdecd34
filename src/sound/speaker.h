// The PC speaker: a ring of tone and pause entries that a player empties in the background,
// counting periods of 2048/1193180 s in output samples from exact integers (no drift), and
// the operations the program uses. The program's thread writes whole entries under the lock;
// the player runs inside render(), on whatever drives the mixer (audio device, pacing
// thread, or the virtual clock). Every wait here calls rt.waitStep() once per pass; the
// queue must be a source of a mixer that something drives, or those waits never end.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string_view>
#include <vector>

#include "sound/audio.h"
#include "sound/music_string.h"
#include "sound/speaker_entry.h"

namespace tolvane {

struct Runtime;

// A square wave of moderate loudness; tones above what anyone hears (and above half the
// output rate, where they would fold back as noise) are rendered as silence.
inline constexpr std::int32_t speakerAmplitude = 5000;
inline constexpr std::uint32_t speakerHighestAudibleHz = 20000;

// Output frame at which player period `k` ends, counted from the player's start.
constexpr std::uint64_t speakerPeriodEndFrame(std::uint64_t k) {
  return k * speakerPeriodPitTicks * outputSampleRate / pitClockHz;
}

class SpeakerQueue : public AudioSource {
 public:
  static constexpr std::size_t ringBytes = 192;
  static constexpr std::size_t entryBytes = 5;
  static constexpr std::size_t acceptLimit = 187;  // bytes in use when a new entry is taken

  // True while the player is stopped (nothing queued or sounding).
  bool isIdle() const;
  // Tone entries queued and not yet begun (pauses do not count).
  int waitingTones() const;
  // Periods left of the entry now sounding; 0 while idle or before the first entry begins.
  unsigned remainingPeriods() const;
  std::size_t bytesInUse() const;
  bool speakerOn() const;
  // The entries still in the ring, oldest first.
  std::vector<SpeakerEntry> queuedEntries() const;

  // Writes one whole entry; false when the ring is full (the caller waits for room).
  bool tryQueue(const SpeakerEntry& entry);
  // Starts the player if it is idle and something is queued; it begins with the next
  // rendered frame.
  void startPlayer();
  // Empties the queue and silences the speaker at once.
  void stop();

  // The queue wait: at most one tone still waiting and at most one period left of the
  // sounding entry. A render covers many periods at once on a real device, so the player
  // also remembers that the condition held at some period since beginQueueWait(); a wait
  // never misses a short moment in which it was met.
  void beginQueueWait();
  bool queueWaitDone() const;
  // How long the sounding entry takes at least to reach its last period: the waits sleep
  // that long (the host caps it) instead of polling every millisecond.
  double secondsBeforeLastPeriod() const;

  void render(std::int32_t* mix, std::size_t frames) override;

 private:
  bool drainedNow() const { return waitingTones_ <= 1 && remainingPeriods_ <= 1; }
  void interrupt();
  void addSquare(std::int32_t* mix, std::size_t frames);
  SpeakerEntry entryAt(std::size_t offset) const;

  mutable std::mutex mutex_;
  std::array<std::uint8_t, ringBytes> ring_{};
  std::size_t head_ = 0;  // first byte of the oldest entry
  std::size_t used_ = 0;
  int waitingTones_ = 0;
  unsigned remainingPeriods_ = 0;
  bool playing_ = false;
  bool begun_ = false;  // the player's first period has started
  bool speakerOn_ = false;
  bool drainSeen_ = false;
  std::uint16_t divisor_ = 0;
  std::uint64_t periodsDone_ = 0;   // periods since the player started
  std::uint64_t playerFrames_ = 0;  // frames since the player started
  std::uint64_t phase_ = 0;         // position in the wave, in 1/outputSampleRate tone ticks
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
