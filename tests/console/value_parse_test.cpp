// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/value_parse.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace tolvane {
namespace {

// Checks how typed answers become numbers or strings, and which ones are refused. scanNumber reads
// a number from the front of a text and reports its end and any error, while parseNumberAnswer and
// parseStringAnswer judge a whole line and return an empty optional to refuse it. Tables fix the
// exact results, and a random run then checks that the scan and the number answer agree with each
// other.
TEST(ValueParse, NumberAnswersAcceptedAndRefused) {
  const std::optional<float> redo;
  const float denormMin = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* line;
    std::optional<float> value;
  };
  // Hex values of up to 16 bits are read as signed 16-bit numbers, so &H8000 is -32768, while
  // &H10000 is wider and stays 65536. A suffix limits the range: 40000& passes but 40000% is
  // refused.
  const Case cases[] = {
      {"", 0.0f},              {"   ", 0.0f},           {" 2 ", 2.0f},
      {"1 2", 12.0f},          {"\t\n7", 7.0f},         {"1\r2\n", 12.0f},
      {"-3.25", -3.25f},       {"+.5", 0.5f},           {"- 1 . 5", -1.5f},
      {"1e3", 1000.0f},        {"1E-2", 0.01f},         {"2d2", 200.0f},
      {"2D+2", 200.0f},        {"1 E 2", 100.0f},       {"1e", 1.0f},
      {"&H10", 16.0f},         {"&hff", 255.0f},        {"&HFFFF", -1.0f},
      {"&H8000", -32768.0f},   {"&H10000", 65536.0f},   {"&HFFFFFFFF", -1.0f},
      {"&O17", 15.0f},         {"&17", 15.0f},          {"&", 0.0f},
      {"12!", 12.0f},          {"12#", 12.0f},          {"12% ", 12.0f},
      {"-32768%", -32768.0f},  {"40000&", 40000.0f},    {"&HFFFF%", -1.0f},
      {"-", 0.0f},             {".", 0.0f},             {"000", 0.0f},
      {"3.4028235E38", FLT_MAX}, {"1e-50", 0.0f},       {"1.4e-45", denormMin},
      {"1e-99999999999", 0.0f},  {"0e99999", 0.0f},
      {"16777217", 16777216.0f},  // rounded once, to even
      {"abc", redo},           {"1,2", redo},           {"12x", redo},
      {"1e50", redo},          {"-1e39", redo},         {"3.5e38", redo},
      {"1e99999999999", redo}, {"&H100000000", redo},   {"+-5", redo},
      {"1.5.3", redo},         {"e5", redo},            {".e5", redo},
      {"%", redo},             {"12%%", redo},          {"40000%", redo},
      {"1.5%", redo},          {"3000000000&", redo},   {"&H10000%", redo},
      {"&8", redo},            {"&HG", redo},           {"-&H10", redo},
      {"\"5\"", redo},         {"5 6x", redo},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNumberAnswer(c.line), c.value) << '"' << c.line << '"';
}

// Unlike a whole answer, a scan may stop before the end of the text. In "  1 2  x" the blank
// between the digits is skipped and the value is 12, but the end is 5, just after the 2, so the
// trailing blanks stay unread. With no number, as in "  abc", the value is 0 and the end is 2,
// after the leading blanks.
TEST(ValueParse, ScanReportsWhereTheNumberEndsAndWhatWentWrong) {
  struct Case {
    const char* text;
    double value;
    std::size_t end;
    // Set when the value does not fit a single or the suffix's type; the value itself is still
    // reported, as with 1e300.
    bool overflow;
    bool typeMismatch;
  };
  const Case cases[] = {
      {"12,34", 12, 2, false, false},     {"  1 2  x", 12, 5, false, false},
      {"abc", 0, 0, false, false},        {"  abc", 0, 2, false, false},
      {"-,", 0, 1, false, false},         {"1e50, 2", 1e50, 4, true, false},
      {"40000%,", 40000, 6, true, false}, {"1.5%", 1.5, 4, false, true},
      {"&H1F ,", 31, 4, false, false},    {"1D300", 1e300, 5, true, false},
  };
  for (const auto& c : cases) {
    const NumberScan scan = scanNumber(c.text);
    EXPECT_EQ(scan.value, c.value) << c.text;
    EXPECT_EQ(scan.end, c.end) << c.text;
    EXPECT_EQ(scan.overflow, c.overflow) << c.text;
    EXPECT_EQ(scan.typeMismatch, c.typeMismatch) << c.text;
  }
}

TEST(ValueParse, StringAnswersAcceptedAndRefused) {
  const std::optional<std::string> redo;
  struct Case {
    const char* line;
    std::optional<std::string> value;
  };
  // Quotes count only at the start of an answer: there they protect commas and blanks, and may be
  // left open. Later ones are plain text, as in Ann "Bo". Trailing blanks are cut, but a trailing
  // tab stays.
  const Case cases[] = {
      {"", ""},                       {"   ", ""},
      {"  Ann  ", "Ann"},             {"\t\nAnn", "Ann"},
      {"\"Ann, Bo\"", "Ann, Bo"},     {"  \"Ann, Bo\"  ", "Ann, Bo"},
      {"\" padded \"", " padded "},   {"\"open to the end", "open to the end"},
      {"\"\"", ""},                   {"Ann \"Bo\"", "Ann \"Bo\""},
      {"a\tb\t", "a\tb\t"},           {"12x", "12x"},
      {"Ann, Bo", redo},              {",", redo},
      {"\"Ann\" x", redo},            {"\"Ann\"\"Bo\"", redo},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStringAnswer(c.line), c.value) << '"' << c.line << '"';
}

TEST(ValueParse, AnyBytesGiveAResultAndNeverRunPastTheText) {
  std::mt19937 random(20261220);
  // Mostly characters that mean something in a number, so that random texts get deep into the
  // parser; \xff adds a byte that is negative where char is signed.
  const std::string alphabet = "0123456789+-.eEdD&hHoO!#%, \t\r\n\"abcfx\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const NumberScan scan = scanNumber(text);
    EXPECT_LE(scan.end, text.size()) << text;
    // An accepted answer must be finite and its scan free of both flags. The reverse is not
    // required: "12,34" scans without a flag, yet a comma makes the answer refused.
    if (const auto value = parseNumberAnswer(text)) {
      EXPECT_TRUE(std::isfinite(*value)) << text;
      EXPECT_FALSE(scan.overflow || scan.typeMismatch) << text;
    }
    parseStringAnswer(text);
  }
}

}  // namespace
}  // namespace tolvane
