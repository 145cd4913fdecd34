// SPDX-License-Identifier: GPL-2.0-or-later
// Typed answers of any bytes: the number and string rules never crash and stay in bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/value_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scan = tolvane::scanNumber(text);
  if (scan.end > text.size()) std::abort();
  (void)tolvane::parseNumberAnswer(text);
  if (const auto s = tolvane::parseStringAnswer(text); s && s->size() > text.size()) std::abort();
  return 0;
}
