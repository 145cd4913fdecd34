// SPDX-License-Identifier: GPL-2.0-or-later
// Music strings of any bytes: the reader never crashes, keeps its settings in range, and
// hands on only entries the speaker can play.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sound/music_string.h"

namespace {

class CheckingSink : public tolvane::MusicSink {
 public:
  void queue(const tolvane::SpeakerEntry& entry) override {
    if (entry.periods == 0 || entry.divisor == 0) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolvane::MusicSettings settings;
  CheckingSink sink;
  const auto result = tolvane::parseMusic(text, settings, sink);
  if (!result.ok && result.errorOffset > text.size()) std::abort();
  if (settings.octave < 0 || settings.octave > tolvane::musicHighestOctave) std::abort();
  if (settings.defaultLength < 1 || settings.defaultLength > tolvane::musicShortestLength)
    std::abort();
  return 0;
}
