// SPDX-License-Identifier: GPL-2.0-or-later
#include "wave/blaster_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "console/checked.h"
#include "wave/wave_context.h"

namespace tolvane {

namespace {

constexpr std::size_t portTextLength = 3;
// Exponents are saturated here while they are read: far beyond it any mantissa is already
// infinite or zero, and the sum with the mantissa's own shift cannot overflow.
constexpr long exponentSaturation = 1000000;

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Index just past the 1-based position of the first `c` (0 when absent): the piece after it.
std::size_t afterFirst(const std::string& text, char c) {
  const std::size_t at = text.find(c);
  return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

long hexadecimalReading(std::string_view text) {
  long value = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) break;
    value = value * 16 + digit;
    if (value > 0xFFFFFFF) break;  // callers read three characters; stay far from overflow
  }
  return value;
}

double decimalReading(std::string_view text, std::source_location where) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && isSkippedBlank(text[i])) ++i;
  };
  auto peek = [&]() -> char {
    skip();
    return i < text.size() ? text[i] : '\0';
  };

  bool negative = false;
  if (peek() == '+' || peek() == '-') negative = text[i++] == '-';

  std::string mantissa;  // significant digits, leading zeros dropped
  long shift = 0;        // decimal places the digits stand to the right of the point
  bool anyDigit = false, point = false;
  for (;;) {
    const char c = peek();
    if (isDigit(c)) {
      anyDigit = true;
      if (!(mantissa.empty() && c == '0')) mantissa.push_back(c);
      if (point) ++shift;
      ++i;
    } else if (c == '.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }
  if (!anyDigit) return 0;

  long exponent = 0;
  const char marker = peek();
  if (marker == 'E' || marker == 'e' || marker == 'D' || marker == 'd') {
    ++i;
    bool negativeExponent = false;
    if (peek() == '+' || peek() == '-') negativeExponent = text[i++] == '-';
    while (isDigit(peek())) {
      exponent = std::min(exponent * 10 + (text[i++] - '0'), exponentSaturation);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (mantissa.empty()) return 0;

  // Digits and an exponent only: strtod then reads it the same in every locale.
  const std::string normal = mantissa + "e" + std::to_string(exponent - shift);
  errno = 0;
  const double value = std::strtod(normal.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(value)) raiseError(err::overflow, where);
  return negative ? -value : value;
}

std::int16_t readBlasterText(std::string_view raw, std::int16_t& dmaChannel,
                             std::source_location where) {
  const std::string text = upperCase(raw);
  if (text.empty()) return settingsNoVariable;

  const std::size_t portStart = afterFirst(text, 'A');
  const std::string portText =
      portStart < text.size() ? text.substr(portStart, portTextLength) : std::string();
  const auto port = static_cast<std::int16_t>(hexadecimalReading(portText));
  if (port == noPortSentinel) return settingsNoPort;
  if (port == 0) return settingsNoVariable;

  const std::size_t channelStart = afterFirst(text, 'D');
  const std::string_view channelText = std::string_view(text).substr(channelStart);
  dmaChannel = roundToInt16(decimalReading(channelText, where), where);
  if (dmaChannel < 0 || dmaChannel > highestDmaChannel) return settingsBadChannel;
  return port;
}

std::int16_t readBlasterSettings(WaveContext& ctx, std::source_location where) {
  const std::optional<std::string> value = ctx.environment(blasterVariable);
  return readBlasterText(value.value_or(std::string()), ctx.settings.dmaChannel, where);
}

}  // namespace tolvane
