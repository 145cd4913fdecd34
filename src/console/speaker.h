// The PC speaker: a queue of tone and pause entries that a player empties in the background,
// counting periods of 2048/1193180 s in output samples, and the three operations the game
// uses. The program's thread writes whole entries under the lock; the audio thread plays.
#pragma once
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string_view>

#include "console/audio.h"

namespace tolvane {

struct Runtime;

struct MusicSettings {
  int tempo = 120;         // quarter notes per minute
  int octave = 4;          // 0..6
  int defaultLength = 4;   // 1..64
};

class SpeakerQueue : public AudioSource {
 public:
  static constexpr std::size_t ringBytes = 192;
  static constexpr std::size_t entryBytes = 5;
  static constexpr std::size_t acceptLimit = 187;  // bytes in use when a new entry is taken

  // True while nothing is queued or sounding.
  bool isIdle() const;
  int waitingTones() const;
  unsigned remainingPeriods() const;

  // Empties the queue and silences the speaker at once (program end).
  void stop();

  void render(std::int32_t* mix, std::size_t frames) override;

 private:
  mutable std::mutex mutex_;
  bool playing_ = false;
  int waitingTones_ = 0;
  unsigned remainingPeriods_ = 0;
};

void playTone(Runtime& rt, int frequency, float ticks,
              std::source_location where = std::source_location::current());
void beep(Runtime& rt);
void playMusic(Runtime& rt, std::string_view text,
               std::source_location where = std::source_location::current());
// Waits (through the runtime's waiting loop) until every queued entry has played.
void waitSpeakerIdle(Runtime& rt);

}  // namespace tolvane
