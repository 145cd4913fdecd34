// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/music_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr auto tone = SpeakerEntryKind::tone;
constexpr auto pause = SpeakerEntryKind::pause;

// Keeps a copy of each entry in the order it was queued, so a test can compare the whole sequence
// afterwards.
struct Collect : MusicSink {
  void queue(const SpeakerEntry& entry) override { entries.push_back(entry); }
  std::vector<SpeakerEntry> entries;
};

TEST(NoteFrequency, OctaveSixShiftedAndRoundedHalfUp) {
  struct Case {
    int semitone, octave, hz;
  };
  // Each value is the octave 6 pitch divided by two per octave down: C is 4186, so octave 4 gives
  // 1046.5, rounded up to 1047. Semitones -1 and 12 lie just outside the octave and give the
  // neighbouring octave's B and C, as c- and b+ would need.
  const Case cases[] = {{0, 6, 4186},  {11, 6, 7902}, {0, 4, 1047}, {2, 4, 1175}, {0, 3, 523},
                        {0, 2, 262},   {9, 2, 440},   {0, 0, 65},   {9, 0, 110},  {4, 5, 2637},
                        {-1, 4, 988},  {12, 4, 2093}, {12, 6, 8372}, {-1, 0, 62}};
  for (const Case& c : cases) EXPECT_EQ(noteFrequency(c.semitone, c.octave), c.hz) << c.semitone << "/" << c.octave;
}

TEST(ParseMusic, NotesBecomeATonePartAndAPausePart) {
  struct Case {
    const char* text;
    std::vector<SpeakerEntry> entries;
  };
  const SpeakerEntry shortPause{pause, 1, pauseDivisor};
  // The expected durations follow from a whole note of 800 units, cut down at every step: seven
  // eighths sound, one eighth is silent, and each part is then taken times 3/2. A quarter is 200
  // units, so 175 and 25, then 262 and 37. A 64th is 12 units, so 10 and 1, then 15 and 1. The
  // tone's last number is 1193180 over the rounded frequency, also cut: 1193180 / 1047 gives 1139.
  const Case cases[] = {
      {"l64dc", {{tone, 15, 1015}, shortPause, {tone, 15, 1139}, shortPause}},
      {"L64 D\tC", {{tone, 15, 1015}, shortPause, {tone, 15, 1139}, shortPause}},
      {"l64cc<c>", {{tone, 15, 1139}, shortPause, {tone, 15, 1139}, shortPause, {tone, 15, 2281}, shortPause}},
      {"c", {{tone, 262, 1139}, {pause, 37, pauseDivisor}}},           // a quarter: 200 units
      {"c8.", {{tone, 196, 1139}, {pause, 27, pauseDivisor}}},        // 100 + 50 units
      {"c8..", {{tone, 229, 1139}, {pause, 31, pauseDivisor}}},       // 100 + 50 + 25 units
      {"c#64 d-64", {{tone, 15, 1075}, shortPause, {tone, 15, 1075}, shortPause}},
      {"l64c+", {{tone, 15, 1075}, shortPause}},
      {"c1", {{tone, 1050, 1139}, {pause, 150, pauseDivisor}}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, since a length or octave set by one string would carry over
    // into the next.
    MusicSettings settings;
    Collect sink;
    const MusicResult result = parseMusic(c.text, settings, sink);
    EXPECT_TRUE(result.ok) << c.text;
    EXPECT_EQ(sink.entries, c.entries) << c.text;
  }
}

TEST(ParseMusic, SettingsLastAndOctavesStopAtTheEnds) {
  MusicSettings settings;
  Collect sink;
  ASSERT_TRUE(parseMusic("l64cc<c>", settings, sink).ok);
  EXPECT_EQ(settings.octave, 4);
  EXPECT_EQ(settings.defaultLength, 64);
  // Eight steps down from octave 4 run past the bottom; the extra ones are accepted without an
  // error and change nothing.
  ASSERT_TRUE(parseMusic("<<<<<<<<", settings, sink).ok);
  EXPECT_EQ(settings.octave, 0);
  ASSERT_TRUE(parseMusic(">>>>>>>>>", settings, sink).ok);
  EXPECT_EQ(settings.octave, 6);
  EXPECT_EQ(settings.tempo, musicTempoQuartersPerMinute);
}

TEST(ParseMusic, StopsAtTheFirstCharacterItCannotTake) {
  struct Case {
    const char* text;
    std::size_t offset;
    std::size_t entriesBefore;
  };
  // A bad length is reported at the letter it belongs to, not at its digits: "cl65" fails at 1,
  // the l. In "c..#" the dotted note is complete and queued before the stray sign fails at 3.
  const Case cases[] = {{"l0", 0, 0},   {"cl65", 1, 2}, {"l", 0, 0},   {"c0", 0, 0},
                        {"cdx", 2, 4},  {"l64 c t", 6, 2}, {"l99999999999999999999", 0, 0}, {"c..#", 3, 2}};
  for (const Case& c : cases) {
    MusicSettings settings;
    Collect sink;
    const MusicResult result = parseMusic(c.text, settings, sink);
    EXPECT_FALSE(result.ok) << c.text;
    EXPECT_EQ(result.errorOffset, c.offset) << c.text;
    // Notes before the error stay queued, two entries each; the note or command that fails adds
    // none.
    EXPECT_EQ(sink.entries.size(), c.entriesBefore) << c.text;
  }
}

}  // namespace
}  // namespace tolvane
