// SPDX-License-Identifier: GPL-2.0-or-later
// Wave headers of any bytes: the reader ends in a verdict or error 6, never reads out of
// bounds, and accepts only 8-bit files.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "console/fatal_error.h"
#include "wave/wave_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::ByteFieldSource source(std::span<const std::uint8_t>(data, size));
  tolvane::WaveInfo info;
  try {
    tolvane::readWaveFields(source, info);
    if (info.formatValid == -1 && (size < 36 || data[34] != 8 || data[35] != 0)) std::abort();
    if (info.formatValid != 0 && info.formatValid != -1) std::abort();
    if (info.dataStart < 0) std::abort();
  } catch (const tolvane::FatalError& error) {
    if (error.number() != tolvane::err::overflow) std::abort();
  }
  return 0;
}
