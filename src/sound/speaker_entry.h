// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of the speaker queue (a tone or a pause lasting whole player periods) and the
// timer constants every speaker length and pitch is counted in.
#pragma once
#include <compare>
#include <cstdint>

namespace tolvane {

inline constexpr std::uint32_t pitClockHz = 1193180;        // the tone generator's input clock
inline constexpr std::uint32_t speakerPeriodPitTicks = 2048;  // one player period, in its ticks
inline constexpr std::uint16_t pauseDivisor = 18;             // about 66 kHz: inaudible
inline constexpr std::uint32_t maxEntryPeriods = 65535;

enum class SpeakerEntryKind : std::uint8_t { pause = 0, tone = 1 };

struct SpeakerEntry {
  SpeakerEntryKind kind = SpeakerEntryKind::tone;
  std::uint16_t periods = 0;  // 1 to 65535
  std::uint16_t divisor = 0;  // the speaker sounds at pitClockHz / divisor
  auto operator<=>(const SpeakerEntry&) const = default;
};

}  // namespace tolvane
