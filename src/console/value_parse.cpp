// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/value_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "console/checked.h"

namespace tolvane {

namespace {

// Reads a typed line as a number or a string. For a number, scanNumber lets a Cursor walk the
// text, hands it to the prefixed or the decimal scan, then checks a type suffix; the outcome
// gathers in one NumberScan, whose end marks where reading stopped. parseNumberAnswer turns its
// flags, or leftover text, into a refusal, while parseStringAnswer works on the line directly.
constexpr std::uint64_t maxPrefixedValue = 0xFFFFFFFFu;  // "&H"/"&O" numbers up to 32 bits
constexpr std::uint64_t maxInt16Pattern = 0xFFFFu;
// Exponents beyond this put any digit string far outside the double range; stopping the
// count there keeps the arithmetic small whatever the text holds.
constexpr int exponentClamp = 100000;
// Wider than the double range on both sides (about 1e308 down to 5e-324), so the shortcuts that
// use it never catch a representable value.
constexpr int farExponent = 400;

bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isInnerBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character outside the base and for peek's end mark, so digit loops stop on
// either.
int digitValue(int c, int base) {
  int v = -1;
  if (isDigit(c)) v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

// Walks the number's characters, ignoring blanks once the number has begun.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    while (pos_ < text_.size() && isLeadingBlank(text_[pos_])) ++pos_;
    end_ = pos_;
  }
  // The next significant character, or -1 at the end of the text.
  int peek() const {
    // Looks ahead on a copy, so blanks after the number stay outside end() unless another
    // character is taken. The unsigned cast keeps byte 0xFF distinct from -1.
    std::size_t p = pos_;
    if (started_)
      while (p < text_.size() && isInnerBlank(text_[p])) ++p;
    return p < text_.size() ? static_cast<unsigned char>(text_[p]) : -1;
  }
  // Call with true only after peek has shown a character; otherwise the position would pass the
  // end of the text. Blanks are skipped again because peek does not move: "1 2" reads as 12.
  bool takeIf(bool wanted) {
    if (!wanted) return false;
    if (started_)
      while (pos_ < text_.size() && isInnerBlank(text_[pos_])) ++pos_;
    end_ = ++pos_;
    started_ = true;
    return true;
  }
  bool takeOneOf(std::string_view set) {
    const int c = peek();
    return takeIf(c >= 0 && set.find(static_cast<char>(c)) != set.npos);
  }
  std::size_t end() const { return end_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
};

// "&H...", "&O..." or "&..." after the "&" has been taken.
bool scanPrefixed(Cursor& in, NumberScan& out) {
  int base = 8;
  if (in.takeOneOf("Hh")) base = 16;
  else in.takeOneOf("Oo");
  std::uint64_t acc = 0;
  bool anyDigit = false;
  while (digitValue(in.peek(), base) >= 0) {
    // Sticks at 2^32 once exceeded, so the next multiplication cannot wrap 64 bits however many
    // digits follow.
    acc = std::min(acc * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(in.peek(), base)),
                   maxPrefixedValue + 1);
    anyDigit = in.takeIf(true);
  }
  if (acc > maxPrefixedValue) {
    out.overflow = true;
    out.value = static_cast<double>(acc);
  } else if (acc <= maxInt16Pattern) {
    // Up to 16 bits the pattern is a signed 16-bit number: &HFFFF gives -1 and &H8000 gives
    // -32768, but &H10000 gives 65536.
    out.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(acc));
  } else {
    out.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
  }
  out.single = static_cast<float>(out.value);
  return anyDigit;
}

bool scanDecimal(Cursor& in, NumberScan& out) {
  const bool negative = in.peek() == '-';
  in.takeOneOf("+-");
  std::string digits;
  int exponent = 0;  // the value is digits x 10^exponent
  while (isDigit(in.peek())) {
    digits += static_cast<char>(in.peek());
    in.takeIf(true);
  }
  if (in.takeOneOf(".")) {
    while (isDigit(in.peek())) {
      digits += static_cast<char>(in.peek());
      in.takeIf(true);
      --exponent;
    }
  }
  if (digits.empty()) return false;
  // The exponent letter is taken even when no digits follow, so "5E" reads as 5.
  if (in.takeOneOf("EeDd")) {
    const bool negativeExponent = in.peek() == '-';
    in.takeOneOf("+-");
    int written = 0;
    while (isDigit(in.peek())) {
      written = std::min(written * 10 + (in.peek() - '0'), exponentClamp);
      in.takeIf(true);
    }
    exponent += negativeExponent ? -written : written;
  }

  // Without leading zeros the digit count gives the magnitude: "0.00125" becomes 125 with exponent
  // -5, so leadExponent is -3. When all are zeros, npos is cut to the size and nothing remains.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return true;  // zero
  const long long leadExponent = static_cast<long long>(digits.size()) - 1 + exponent;
  const double sign = negative ? -1.0 : 1.0;
  if (leadExponent > farExponent) {
    out.overflow = true;
    out.value = sign * std::numeric_limits<double>::infinity();
    out.single = static_cast<float>(out.value);
    return true;
  }
  if (leadExponent < -farExponent) return true;  // underflows to zero

  const std::string canonical = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  const char* first = canonical.data();
  const char* last = first + canonical.size();
  // from_chars leaves its target unchanged when out of range, so the sign of leadExponent tells
  // overflow from underflow.
  if (std::from_chars(first, last, out.value).ec == std::errc::result_out_of_range)
    out.value = leadExponent > 0 ? sign * std::numeric_limits<double>::infinity() : 0.0;
  // Parsed from the text again, not narrowed from the double, so the single is rounded only once.
  if (std::from_chars(first, last, out.single).ec == std::errc::result_out_of_range)
    out.single = leadExponent > 0 ? static_cast<float>(sign) * std::numeric_limits<float>::infinity()
                                  : 0.0f;
  // The single's range decides: 1D39 fits a double but still counts as overflow.
  if (std::isinf(out.single)) out.overflow = true;
  return true;
}

// "%" and "&" name whole numbers of 16 and 32 bits.
void applySuffix(char suffix, NumberScan& out) {
  long long low = 0, high = 0;
  if (suffix == '%') low = int16Min, high = int16Max;
  else if (suffix == '&') low = -2147483648LL, high = 2147483647LL;
  else return;
  if (out.overflow) return;
  // 1.5% is a type mismatch, 40000% an overflow; "!" and "#" have already returned unchecked.
  if (out.value != std::floor(out.value)) out.typeMismatch = true;
  else if (out.value < static_cast<double>(low) || out.value > static_cast<double>(high))
    out.overflow = true;
}

}  // namespace

NumberScan scanNumber(std::string_view text) {
  NumberScan out;
  Cursor in(text);
  const bool anyDigit = in.takeOneOf("&") ? scanPrefixed(in, out) : scanDecimal(in, out);
  if (anyDigit) {
    // Read before the take, which moves the cursor past it.
    const int suffix = in.peek();
    if (in.takeOneOf("!#%&")) applySuffix(static_cast<char>(suffix), out);
  }
  out.end = in.end();
  return out;
}

std::optional<float> parseNumberAnswer(std::string_view line) {
  const NumberScan scan = scanNumber(line);
  if (scan.overflow || scan.typeMismatch) return std::nullopt;
  // Only blanks may follow the number, so "12,5" and "12abc" are refused.
  for (char c : line.substr(scan.end))
    if (!isInnerBlank(c)) return std::nullopt;
  return scan.single;
}

std::optional<std::string> parseStringAnswer(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && isLeadingBlank(line[start])) ++start;
  const std::string_view rest = line.substr(start);
  if (!rest.empty() && rest[0] == '"') {
    const std::size_t close = rest.find('"', 1);
    // An unclosed quote takes the rest of the line, blanks and commas included.
    if (close == rest.npos) return std::string(rest.substr(1));
    for (char c : rest.substr(close + 1))
      if (!isInnerBlank(c)) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  if (rest.find(',') != rest.npos) return std::nullopt;  // a second value
  // Unquoted text loses trailing spaces only, not tabs; an empty or blank line gives an empty
  // string, not a refusal.
  const std::size_t last = rest.find_last_not_of(' ');
  return std::string(last == rest.npos ? std::string_view{} : rest.substr(0, last + 1));
}

}  // namespace tolvane
