// SPDX-License-Identifier: GPL-2.0-or-later
// Music strings ("l64dc", "l64cc<c>"): notes A to G with sharps, flats, lengths and dots,
// L for the default length, < and > for the octave. The reader owns no I/O: it hands each
// tone and pause to a sink, changes the caller's settings as it reads, and reports the
// offset of the first character it cannot take, so a test or a fuzzer can feed it.
#pragma once
#include <cstddef>
#include <string_view>

#include "sound/speaker_entry.h"

namespace tolvane {

inline constexpr int musicTempoQuartersPerMinute = 120;
inline constexpr int musicHighestOctave = 6;
inline constexpr int musicShortestLength = 64;

// Tempo, articulation (a note sounds 7/8 of its time) and the foreground mode never change
// in this program; the octave and the default length last from one string to the next.
struct MusicSettings {
  int tempo = musicTempoQuartersPerMinute;  // quarter notes per minute
  int octave = 4;                           // 0 to 6
  int defaultLength = 4;                    // 1 = whole note .. 64 = sixty-fourth
};

class MusicSink {
 public:
  virtual ~MusicSink() = default;
  virtual void queue(const SpeakerEntry& entry) = 0;
};

struct MusicResult {
  bool ok = true;
  std::size_t errorOffset = 0;  // where reading stopped, when !ok
};

// Reads `text` left to right. Entries before a bad character have already gone to the sink.
MusicResult parseMusic(std::string_view text, MusicSettings& settings, MusicSink& sink);

// The frequency in Hz of a semitone (0 = C .. 11 = B; -1 and 12 reach into the neighbouring
// octaves) in an octave: the octave-6 table shifted, rounded half up.
int noteFrequency(int semitone, int octave);

}  // namespace tolvane
