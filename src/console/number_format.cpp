// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/number_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "console/fatal_error.h"

namespace tolvane {

namespace {

constexpr int exactDigitCount = 16;   // digits taken from the exact value
static_assert(std::tuple_size_v<decltype(DecimalDigits::digits)> == exactDigitCount);
constexpr int freeDigitCount = 7;     // digits a single shows in the free format
constexpr int plainExponentLimit = 7; // plain notation for D x 10^e with |e| up to this
constexpr int percentExponentSlack = 4;  // "%" places beyond the field before exponent form

// The correctly rounded digits from the C++ library: any float, but it costs more than the
// rest of a frame, its tables included.
DecimalDigits libraryDigits(float magnitude) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(magnitude),
                                    std::chars_format::scientific, exactDigitCount - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  DecimalDigits d;
  d.digits[0] = text[0];
  std::copy_n(text.begin() + 2, exactDigitCount - 1, d.digits.begin() + 1);
  const std::size_t e = text.find('e');
  const char* exponentStart = text.data() + e + 1;
  if (*exponentStart == '+') ++exponentStart;
  std::from_chars(exponentStart, text.data() + text.size(), d.exponent);
  return d;
}

// Adds one in the last place; true when the carry ran out of the first digit (the digits
// are then all zeros).
bool incrementLast(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  return true;
}

// Digits and exponent as the formats go on to work with them.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// The first `count` digits, rounded half up on the next one.
Digits roundToDigits(const DecimalDigits& d, int count) {
  Digits r{std::string(d.text().substr(0, static_cast<std::size_t>(count))), d.exponent};
  if (count < exactDigitCount && d.digits[static_cast<std::size_t>(count)] >= '5' &&
      incrementLast(r.digits)) {
    r.digits.assign(static_cast<std::size_t>(count), '0');
    r.digits[0] = '1';
    ++r.exponent;
  }
  return r;
}

// "E+07", "E-45": the sign always, at least two digits.
std::string exponentText(int x) {
  std::string s = "E";
  s += x >= 0 ? '+' : '-';
  const int magnitude = std::abs(x);
  if (magnitude < 10) s += '0';
  s += std::to_string(magnitude);
  return s;
}

// First digit, then the others after a point if there are any.
std::string mantissaText(const std::string& digits) {
  std::string s(1, digits[0]);
  if (digits.size() > 1) {
    s += '.';
    s.append(digits, 1);
  }
  return s;
}

void requireFinite(float value, const std::source_location& where) {
  if (!std::isfinite(value)) raiseError(err::overflow, where);
}

// The magnitude x 10^F rounded half up, as the picture field rounds its 16 digits, when
// the float alone decides it: for F up to 8 the product is exact in a double (24 bits
// times 5^8 fit its 53), and below 10^14 the digits beyond the sixteenth move it by at most
// 0.005, which changes nothing unless its fraction lies that close to one half. The time
// of every frame is printed so, without working out all its digits.
std::optional<std::uint64_t> roundedScaled(float magnitude, int fracPlaces) {
  constexpr double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  constexpr double limit = 1e14, margin = 0.01;
  if (fracPlaces >= static_cast<int>(std::size(powers))) return std::nullopt;
  const double x = static_cast<double>(magnitude) * powers[fracPlaces];
  if (!(x < limit)) return std::nullopt;
  const double whole = std::floor(x);
  const double fraction = x - whole;
  if (std::fabs(fraction - 0.5) <= margin) return std::nullopt;
  return static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
}

}  // namespace

DecimalDigits exactDigits(float magnitude) {
  // magnitude = m x 2^e exactly, m below 2^24.
  std::uint32_t bits;  // std::bit_cast is missing from the browser build's library
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>(bits >> 23);
  std::uint32_t m = bits & 0x7FFFFF;
  if (biased != 0) m |= 0x800000;
  int e = (biased != 0 ? biased : 1) - 150;
  if (m == 0) return libraryDigits(magnitude);
  while ((m & 1) == 0) m >>= 1, ++e;
  // Below 2^-44 the exact value no longer fits 128 bits as m x 5^-e: the library does it.
  constexpr int fewestBinaryPlaces = -44;
  if (e < fewestBinaryPlaces) return libraryDigits(magnitude);

  // n x 10^-places is the magnitude, exactly; n (below 2^128) in base 10^18, lowest limb
  // first, so every step stays within 64 bits.
  constexpr std::uint64_t limbBase = 1'000'000'000'000'000'000ull;
  constexpr int limbDigits = 18, limbCount = 3;
  std::uint64_t limbs[limbCount] = {m, 0, 0};
  auto multiply = [&](std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (std::uint64_t& limb : limbs) {
      const std::uint64_t v = limb * factor + carry;  // below 10^18 x 5 + 5
      limb = v % limbBase;
      carry = v / limbBase;
    }
  };
  int places = 0;
  for (; e > 0; --e) multiply(2);
  for (; e < 0; ++e, ++places) multiply(5);
  // The decimal digits of n, most significant first (at most 39).
  char all[limbCount * limbDigits];
  int count = 0;
  for (int i = limbCount - 1; i >= 0; --i) {
    if (count == 0 && limbs[i] == 0) continue;
    char group[limbDigits];
    std::uint64_t v = limbs[i];
    for (int j = limbDigits - 1; j >= 0; --j, v /= 10) group[j] = static_cast<char>('0' + v % 10);
    int from = 0;
    if (count == 0)
      while (group[from] == '0') ++from;  // the leading limb without its leading zeros
    for (int j = from; j < limbDigits; ++j) all[count++] = group[j];
  }

  DecimalDigits d;
  d.exponent = count - 1 - places;
  std::fill(d.digits.begin(), d.digits.end(), '0');
  std::copy_n(all, std::min(count, exactDigitCount), d.digits.begin());
  if (count > exactDigitCount) {
    // Rounded to nearest on the digits beyond the sixteenth, a tie to an even last digit,
    // as the library rounds.
    const char next = all[exactDigitCount];
    const bool beyondHalf = std::any_of(all + exactDigitCount + 1, all + count, [](char c) { return c != '0'; });
    const bool up = next > '5' || (next == '5' && (beyondHalf || (d.digits.back() - '0') % 2 == 1));
    if (up) {
      int i = exactDigitCount - 1;
      while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++d.digits[static_cast<std::size_t>(i)];
      } else {
        d.digits[0] = '1';
        ++d.exponent;
      }
    }
  }
  return d;
}

std::string freeFormat(float value, std::source_location where) {
  requireFinite(value, where);
  if (value == 0) return " 0";
  const std::string sign = value < 0 ? "-" : " ";

  Digits r = roundToDigits(exactDigits(std::fabs(value)), freeDigitCount);
  std::string& digits = r.digits;
  digits.erase(digits.find_last_not_of('0') + 1);
  const int n = static_cast<int>(digits.size());
  const int e = r.exponent - (n - 1);  // the magnitude is digits x 10^e

  if (e >= -plainExponentLimit && e <= plainExponentLimit && n + e <= freeDigitCount) {
    if (e >= 0) return sign + digits + std::string(static_cast<std::size_t>(e), '0');
    if (n + e > 0) {
      const auto point = static_cast<std::size_t>(n + e);
      return sign + digits.substr(0, point) + "." + digits.substr(point);
    }
    return sign + "." + std::string(static_cast<std::size_t>(-(n + e)), '0') + digits;
  }
  return sign + mantissaText(digits) + exponentText(r.exponent);
}

std::string formatUsing(std::string_view picture, float value, std::source_location where) {
  const std::size_t point = picture.find('.');
  const auto allPlaces = [](std::string_view s) { return s.find_first_not_of('#') == s.npos; };
  if (point == picture.npos || point < 2 || !allPlaces(picture.substr(0, point)) ||
      !allPlaces(picture.substr(point + 1)))
    raiseError(err::illegalFunctionCall, where);
  const int intPlaces = static_cast<int>(point);
  const int fracPlaces = static_cast<int>(picture.size() - point - 1);
  requireFinite(value, where);

  const bool negative = value < 0;
  const std::string sign = negative ? "-" : "";

  // The rounded magnitude times 10^F, as a whole number in decimal.
  std::string scaled = "0";
  std::optional<DecimalDigits> exact;
  const auto digits = [&]() -> const DecimalDigits& {
    if (!exact) exact = exactDigits(std::fabs(value));
    return *exact;
  };
  const auto fast = value != 0 ? roundedScaled(std::fabs(value), fracPlaces) : std::nullopt;
  if (fast) {
    scaled = std::to_string(*fast);
  } else if (value != 0) {
    const DecimalDigits& d = digits();
    const int kept = d.exponent + fracPlaces + 1;  // digits down to the F-th place
    if (kept >= exactDigitCount) {
      scaled = std::string(d.text()) + std::string(static_cast<std::size_t>(kept - exactDigitCount), '0');
    } else if (kept > 0) {
      scaled = std::string(d.text().substr(0, static_cast<std::size_t>(kept)));
      if (d.digits[static_cast<std::size_t>(kept)] >= '5' && incrementLast(scaled))
        scaled.insert(0, "1");
    } else if (kept == 0 && d.digits[0] >= '5') {
      scaled = "1";
    }
  }
  const auto frac = static_cast<std::size_t>(fracPlaces);
  if (scaled.size() < frac + 1) scaled.insert(0, frac + 1 - scaled.size(), '0');
  const std::string whole = scaled.substr(0, scaled.size() - frac);
  const std::string fraction = scaled.substr(scaled.size() - frac);
  const int n = whole == "0" ? 0 : static_cast<int>(whole.size());
  const int s = negative ? 1 : 0;

  if (n + s <= intPlaces) {
    std::string body = sign + whole + "." + fraction;
    const auto width = static_cast<std::size_t>(intPlaces + 1 + fracPlaces);
    return std::string(width - body.size(), ' ') + body;
  }
  if (n + s <= intPlaces + percentExponentSlack) return "%" + sign + whole + "." + fraction;
  const int significant = std::min(intPlaces + fracPlaces, exactDigitCount);
  const Digits r = roundToDigits(digits(), significant);
  return "%" + sign + mantissaText(r.digits) + exponentText(r.exponent);
}

}  // namespace tolvane
