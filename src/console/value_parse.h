// SPDX-License-Identifier: GPL-2.0-or-later
// The number and string rules of line input, shared with the file layer's field reader.
// Pure functions over bytes: no I/O, so tests and fuzzers feed them directly.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// One number read by the number rules from the start of `text`:
// - leading blanks (space, tab, LF) are skipped; inside the number (after its first
//   character) spaces, tabs, CR and LF are ignored, so "1 2" reads as 12;
// - "&H" and hex digits, "&O" or "&" and octal digits (letters in either case): up to
//   FFFF a signed 16-bit value, up to FFFFFFFF a signed 32-bit value, beyond that overflow;
// - otherwise optional sign, digits, optional point and digits, and, after at least one
//   digit, an optional exponent "E" or "D" (either case) with optional sign and digits;
//   no digits at all reads as 0 ("", "-", "." and "abc" all give 0);
// - then at most one type suffix: "!" or "#" change nothing; "%" and "&" ask for a whole
//   number of 16 and 32 bits: a value outside that range ("40000%") sets `overflow`, a
//   value with a fraction ("1.5%") sets `typeMismatch`.
// Scanning never fails by itself: the caller decides what the flags and the rest of the
// text mean.
struct NumberScan {
  double value = 0;       // the number as read, before rounding to single precision
  float single = 0;       // the decimal text rounded once, directly to single precision
  // Index just after the last character that belongs to the number (sign, digit, point,
  // exponent, prefix or suffix); trailing blanks are not included. When nothing belongs to
  // the number, the index after the leading blanks.
  std::size_t end = 0;
  bool overflow = false;      // beyond the single range, or beyond the suffix's integer range
  bool typeMismatch = false;  // "%" or "&" after a number that is not whole
};
NumberScan scanNumber(std::string_view text);

// A typed answer read as a number: nullopt means "Redo from start". Fails on either flag
// of the scan and on anything but blanks after the number.
std::optional<float> parseNumberAnswer(std::string_view line);
// A typed answer read as a string: nullopt means "Redo from start".
std::optional<std::string> parseStringAnswer(std::string_view line);

}  // namespace tolvane
