// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/music_string.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tolvane {

namespace {

// Turns a music string into timed tone and pause entries. parseMusic builds a Reader whose loop
// takes one command at a time: L, < and > change the caller's settings, while a letter A to G goes
// to note, which reads accidental, length and dots in that order and then queues its entries.
// Lengths are counted in units and become player periods only as they are queued; noteFrequency
// supplies the pitch. The first command that fails ends the reading.
constexpr int semitonesPerOctave = 12;
constexpr std::array<int, semitonesPerOctave> octaveSixHz = {
    4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
// Semitone of each letter A..G within its octave (C = 0).
constexpr std::array<int, 7> letterSemitone = {9, 11, 0, 2, 4, 5, 7};

// A whole note at tempo 1 lasts this many units; 2 units are 3 player periods.
constexpr int unitsPerWholeNoteAtTempoOne = 96000;
constexpr int soundingEighths = 7;
constexpr int eighths = 8;
// Digits beyond this cannot make a valid length; stop growing so nothing overflows.
constexpr long numberCeiling = 1000000;

// Half of an odd unit is dropped: 175 units give 175 + 87 = 262 periods.
std::uint16_t periodsOf(int units) {
  const long periods = static_cast<long>(units) + units / 2;
  return static_cast<std::uint16_t>(std::min<long>(periods, maxEntryPeriods));
}

class Reader {
 public:
  Reader(std::string_view text, MusicSettings& settings, MusicSink& sink)
      : text_(text), settings_(settings), sink_(sink) {}

  MusicResult run() {
    for (;;) {
      skipBlanks();
      if (at_ >= text_.size()) return {};
      // Taken before the letter is consumed, so a bad length, as in "L99", is reported at the L.
      const std::size_t start = at_;
      if (!command(upper(text_[at_++]))) return {false, start};
    }
  }

 private:
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }

  bool peek(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // No digit gives nullopt, which note takes as the default length; a written 0 is a value and
  // fails validLength.
  std::optional<long> number() {
    skipBlanks();
    if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return std::nullopt;
    long value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value = std::min(value * 10 + (text_[at_] - '0'), numberCeiling);
      ++at_;
    }
    return value;
  }

  static bool validLength(long length) { return length >= 1 && length <= musicShortestLength; }

  bool command(char c) {
    if (c == 'L') {
      const auto length = number();
      if (!length || !validLength(*length)) return false;
      settings_.defaultLength = static_cast<int>(*length);
      return true;
    }
    if (c == '<') {
      settings_.octave = std::max(settings_.octave - 1, 0);
      return true;
    }
    if (c == '>') {
      settings_.octave = std::min(settings_.octave + 1, musicHighestOctave);
      return true;
    }
    if (c >= 'A' && c <= 'G') return note(letterSemitone[static_cast<std::size_t>(c - 'A')]);
    return false;
  }

  bool note(int semitone) {
    if (peek('#') || peek('+'))
      ++semitone;
    else if (peek('-'))
      --semitone;
    int length = settings_.defaultLength;
    if (const auto given = number()) {
      if (!validLength(*given)) return false;
      length = static_cast<int>(*given);
    }
    // At tempo 120 a quarter note is 96000 / (120 * 4) = 200 units; a first dot makes it 300, a
    // second 350.
    int units = unitsPerWholeNoteAtTempoOne / (settings_.tempo * length);
    // Each dot adds half of what the previous addition added.
    for (int added = units; peek('.');) {
      added /= 2;
      units += added;
    }
    // 200 units sound for 175 and pause for 25. A tone never falls to 0 units, but a pause that
    // does is left out.
    const int tonePart = std::max(units * soundingEighths / eighths, 1);
    const int pausePart = units / eighths;
    const auto divisor =
        static_cast<std::uint16_t>(pitClockHz / static_cast<unsigned>(noteFrequency(semitone, settings_.octave)));
    sink_.queue({SpeakerEntryKind::tone, periodsOf(tonePart), divisor});
    if (pausePart > 0) sink_.queue({SpeakerEntryKind::pause, periodsOf(pausePart), pauseDivisor});
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  MusicSettings& settings_;
  MusicSink& sink_;
};

}  // namespace

int noteFrequency(int semitone, int octave) {
  // C flat arrives as -1 and becomes B an octave down; B sharp arrives as 12 and becomes C an
  // octave up.
  if (semitone < 0) {
    semitone += semitonesPerOctave;
    --octave;
  } else if (semitone >= semitonesPerOctave) {
    semitone -= semitonesPerOctave;
    ++octave;
  }
  const int hz = octaveSixHz[static_cast<std::size_t>(semitone)];
  // C in octave 4 is 4186 >> 2 = 1046, plus the dropped bit, 1047. B sharp in octave 6 gives a
  // shift of -1, so 4186 doubles to 8372.
  const int shift = musicHighestOctave - octave;
  if (shift <= 0) return hz << -shift;
  // Shifted right, with the last bit shifted out added back: rounding half up.
  return (hz >> shift) + ((hz >> (shift - 1)) & 1);
}

MusicResult parseMusic(std::string_view text, MusicSettings& settings, MusicSink& sink) {
  return Reader(text, settings, sink).run();
}

}  // namespace tolvane
