// SPDX-License-Identifier: GPL-2.0-or-later
// The program's 16-bit integer arithmetic: every addition, subtraction and narrowing is
// tested and raises error 6 "Overflow" outside -32768..32767. Conversions from floating
// point round to nearest, halves to even.
#pragma once
#include <cmath>
#include <cstdint>
#include <source_location>

#include "console/fatal_error.h"

namespace tolvane {

inline constexpr long long int16Min = -32768;
inline constexpr long long int16Max = 32767;

// Nearest integer, halves to the even one (the conversion rule of every float-to-int step).
inline double roundHalfEven(double value) { return std::nearbyint(value); }

inline std::int16_t narrow16(long long value,
                             std::source_location where = std::source_location::current()) {
  if (value < int16Min || value > int16Max) raiseError(err::overflow, where);
  return static_cast<std::int16_t>(value);
}

inline std::int16_t add16(long long a, long long b,
                          std::source_location where = std::source_location::current()) {
  return narrow16(a + b, where);
}

inline std::int16_t sub16(long long a, long long b,
                          std::source_location where = std::source_location::current()) {
  return narrow16(a - b, where);
}

// A floating-point value converted to a 16-bit integer; NaN and out-of-range raise error 6.
inline std::int16_t roundToInt16(double value,
                                 std::source_location where = std::source_location::current()) {
  const double rounded = roundHalfEven(value);
  if (!(rounded >= static_cast<double>(int16Min) && rounded <= static_cast<double>(int16Max)))
    raiseError(err::overflow, where);
  return static_cast<std::int16_t>(rounded);
}

// The same for 32-bit targets.
inline std::int32_t roundToInt32(double value,
                                 std::source_location where = std::source_location::current()) {
  const double rounded = roundHalfEven(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) raiseError(err::overflow, where);
  return static_cast<std::int32_t>(rounded);
}

}  // namespace tolvane
