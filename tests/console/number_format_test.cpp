// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <cmath>
#include <limits>

#include "console/fatal_error.h"

namespace tolvane {
namespace {

struct FormatCase {
  float value;
  const char* text;
};

TEST(FreeFormat, WritesTheSignPositionAndSevenSignificantDigits) {
  const FormatCase cases[] = {
      {0.0f, " 0"},           {-0.0f, " 0"},          {12.5f, " 12.5"},
      {-3.0f, "-3"},          {0.5f, " .5"},          {0.1f, " .1"},
      {100.0f, " 100"},       {37.56f, " 37.56"},     {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},                 {0.0001234f, " .0001234"},
      {0.00001234f, " 1.234E-05"},                    {1e20f, " 1E+20"},
      // The edges of plain notation.
      {9999999.0f, " 9999999"},                       {1e7f, " 1E+07"},
      {1e-7f, " .0000001"},                           {1e-8f, " 1E-08"},
      {0.1234567f, " .1234567"},                      {0.01234567f, " 1.234567E-02"},
      {-1234567.0f, "-1234567"},                      {1e6f, " 1000000"},
      // Rounding that carries out of the first digit raises the exponent.
      {9999999.5f, " 1E+07"},                         {99999.95f, " 99999.95"},
      {0.00999999978f, " .01"},
      // The eighth digit rounds half up, and ties go up whatever the seventh digit is.
      {1234567.5f, " 1234568"},                       {12345675.0f, " 1.234568E+07"},
      {1234566.5f, " 1234567"},                       {-1234567.5f, "-1234568"},
      {FLT_MAX, " 3.402823E+38"},                     {-FLT_MAX, "-3.402823E+38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(freeFormat(c.value), c.text) << c.value;
}

// The digits every format starts from, against the C++ library's correctly rounded ones:
// floats spread over the whole range (normal and subnormal), closer over the times a game
// shows, and the ties at the seventeenth digit.
TEST(ExactDigits, AreTheExactValueRoundedToSixteenDigitsAsTheLibraryRoundsIt) {
  auto check = [](float f) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(f),
                                   std::chars_format::scientific, 15).ptr;
    const DecimalDigits d = exactDigits(f);
    const std::string got = std::string(d.text().substr(0, 1)) + "." +
                            std::string(d.text().substr(1)) + "e" +
                            (d.exponent < 0 ? "-" : "+") + (std::abs(d.exponent) < 10 ? "0" : "") +
                            std::to_string(std::abs(d.exponent));
    ASSERT_EQ(got, std::string(text, end)) << std::bit_cast<std::uint32_t>(f);
  };
  for (std::uint32_t bits = 1; bits < 0x7F800000; bits += 16411) check(std::bit_cast<float>(bits));
  for (auto bits = std::bit_cast<std::uint32_t>(0.03125f); bits < std::bit_cast<std::uint32_t>(600.0f); bits += 997)
    check(std::bit_cast<float>(bits));
  // n x 10^-k with n of seventeen digits ending in 5: exactly half way, to the even digit.
  check(0x1p-23f);               // 1.1920928955078125e-07: ...812, not ...813
  check(3 * 0x1p-23f);           // 3.5762786865234375e-07: ...838
  check(0x1p-40f);               // beyond the last exact doubling that fits its digits
  check(std::numeric_limits<float>::denorm_min());
  check(FLT_MAX);
}

TEST(FormatUsing, FieldOfFiveAndOnePlaces) {
  const FormatCase cases[] = {
      {0.0f, "    0.0"},      {0.35f, "    0.3"},     {0.25f, "    0.3"},
      {-0.04f, "   -0.0"},    {12.34f, "   12.3"},    {-12.345f, "  -12.3"},
      {45.5625f, "   45.6"},  {99999.94f, "99999.9"}, {99999.96f, "%100000.0"},
      {-12345.6f, "%-12345.6"},                       {123456.7f, "%123456.7"},
      {-0.0f, "    0.0"},     {99999.95f, "%100000.0"}, {-9999.94f, "-9999.9"},
      {-9999.96f, "%-10000.0"}, {0.05f, "    0.1"},   {0.04f, "    0.0"},
      {1e-30f, "    0.0"},    {-1e-30f, "   -0.0"},
      {std::numeric_limits<float>::denorm_min(), "    0.0"},
      // Four places over the field still print in full; five switch to exponent form.
      {123456789.0f, "%123456792.0"},                 {1e9f, "%1.00000E+09"},
      {1e10f, "%1.00000E+10"},                        {-FLT_MAX, "%-3.40282E+38"},
      // The sign counts among the places: eight digits and "-" are four over the field.
      {-12345678.0f, "%-12345678.0"},                 {-123456784.0f, "%-1.23457E+08"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatUsing("#####.#", c.value), c.text) << c.value;
}

TEST(FormatUsing, OtherPicturesOfDigitPlacesAndAPoint) {
  struct Case {
    const char* picture;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {"##.##", 1.005f, " 1.00"},  // 1.00499999523...
      {"##.##", -0.005f, "-0.00"},  // -0.00499999988...
      {"##.##", -0.00625f, "-0.01"},
      {"##.##", 9.995f, " 9.99"},  // 9.99499988...
      {"##.##", 9.996f, "10.00"},
      {"##.##", 99.996f, "%100.00"},
      {"##.##", -9.996f, "%-10.00"},
      {"##.", 2.5f, " 3."},
      {"##.", 0.4f, " 0."},
      {"########.###", 9999999.5f, "10000000.000"},  // stored as 1E+07
      {"#######.", 9999999.5f, "%10000000."},
      {"######.#", 999999.5f, "999999.5"},
      {"######.", 999999.5f, "%1000000."},
      {"##.#####", 0.1f, " 0.10000"},
      {"##.#################", 0.1f, " 0.10000000149011610"},  // 16 digits, then zeros
      {"##.", 1e5f, "%100000."},
      {"##.", 1e6f, "%1.0E+06"},
      {"##.#######", 1.1f, " 1.1000000"},   // 1.10000002384...
      {"##.########", 0.1f, " 0.10000000"},  // 0.100000001490...
      // 2^60 has 19 digits; from the sixteenth on they are the rounded ones.
      {"###############.", 1152921504606846976.0f, "%1152921504606847000."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatUsing(c.picture, c.value), c.text) << c.picture << " " << c.value;
}

TEST(NumberFormats, RefuseWhatTheyCannotShow) {
  const auto number = [](auto call) {
    try {
      call();
    } catch (const FatalError& e) {
      return e.number();
    }
    return 0;
  };
  for (const char* picture : {"#.#", "#####", "", "##.#x", "x##.#", "##.#.#"})
    EXPECT_EQ(number([&] { formatUsing(picture, 1.0f); }), err::illegalFunctionCall) << picture;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float v : {inf, -inf, nan}) {
    EXPECT_EQ(number([&] { freeFormat(v); }), err::overflow);
    EXPECT_EQ(number([&] { formatUsing("#####.#", v); }), err::overflow);
  }
}

}  // namespace
}  // namespace tolvane
