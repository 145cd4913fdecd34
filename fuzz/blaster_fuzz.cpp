// SPDX-License-Identifier: GPL-2.0-or-later
// BLASTER texts of any bytes: a result the player knows or error 6, nothing else.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/fatal_error.h"
#include "wave/blaster_settings.h"

// Feeds the raw bytes to readBlasterText and aborts, which the fuzzer counts as a crash, when the
// result and the channel stored beside it disagree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int16_t channel = 0;
  try {
    const std::int16_t result = tolvane::readBlasterText(text, channel);
    if (result == tolvane::settingsBadChannel) {
      // Channel starts at 0, so a bad-channel result that stored no channel also aborts here.
      if (channel >= 0 && channel <= tolvane::highestDmaChannel) std::abort();
    } else if (result > 0 && (channel < 0 || channel > tolvane::highestDmaChannel)) {
      std::abort();
    } else if (result < tolvane::settingsBadChannel || result > 4095) {
      std::abort();
    }
  } catch (const tolvane::FatalError& error) {
    // Overflow is the one error accepted; other exception types escape and end the run.
    if (error.number() != tolvane::err::overflow) std::abort();
  }
  return 0;
}
