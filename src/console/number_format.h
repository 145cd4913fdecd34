// SPDX-License-Identifier: GPL-2.0-or-later
// The two number formats of the console, as text. Both start from the exact decimal value
// of the single, written to 16 significant digits, so the same float always gives the same
// text. Non-finite values cannot be shown: they raise error 6 "Overflow".
#pragma once
#include <array>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvane {

// A positive finite magnitude as d0.d1d2...d15 x 10^exponent: its exact decimal value
// rounded to 16 significant digits, to nearest with ties to an even digit.
struct DecimalDigits {
  std::array<char, 16> digits{};
  int exponent = 0;
  std::string_view text() const { return {digits.data(), digits.size()}; }
};
DecimalDigits exactDigits(float magnitude);

// The free numeric format: sign position ("-" or a blank) and the digits, no trailing
// blank. printNumber adds the blank; the score file drops the sign position.
std::string freeFormat(float value,
                       std::source_location where = std::source_location::current());

// The text of a picture field such as "#####.#": I >= 2 digit places, a point, F >= 0
// digit places. Wider than the field, with a leading "%", when the number does not fit;
// when it misses by more than 4 places the number after "%" is in exponent form with
// I + F significant digits. Any other picture is error 5 "Illegal function call".
std::string formatUsing(std::string_view picture, float value,
                        std::source_location where = std::source_location::current());

}  // namespace tolvane
