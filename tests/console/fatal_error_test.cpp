// SPDX-License-Identifier: GPL-2.0-or-later
#include "console/fatal_error.h"

#include <gtest/gtest.h>

#include <utility>

#include "console/checked.h"

namespace tolvane {
namespace {

// Checks what a FatalError carries, its message and the address of the raising call, and when the
// 16-bit helpers throw one. The first two tests build or catch the error directly; the last two go
// through add16 and roundToInt16, comparing the returned value or the error thrown at the edges of
// the range.
TEST(FatalError, MessagesComeFromTheTableOrAreUnprintable) {
  const std::pair<int, const char*> table[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {11, "Division by zero"},       {13, "Type mismatch"},
      {14, "Out of string space"},    {52, "Bad file name or number"},
      {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},      {57, "Device I/O error"},
      {61, "Disk full"},              {62, "Input past end of file"},
      {63, "Bad record number"},      {64, "Bad file name"},
      {67, "Too many files"},         {70, "Permission denied"},
      {75, "Path/File access error"}, {76, "Path not found"},
      // Numbers without a text.
      {1, "Unprintable error"},       {0, "Unprintable error"},
      {56, "Unprintable error"},      {255, "Unprintable error"},
  };
  for (const auto& [number, text] : table) EXPECT_EQ(FatalError(number, {}).message(), text) << number;
  EXPECT_EQ(FatalError::outOfStackSpace({}).message(), "Out of stack space");
}

TEST(FatalError, TheAddressIsFixedPerCallSiteAndDiffersBetweenSites) {
  // Both raises use number 5, so only the place of the call can make the two texts differ.
  auto siteOf = [](int which) {
    try {
      if (which == 0) raiseError(5);
      raiseError(5);
    } catch (const FatalError& e) {
      return e.site().text();
    }
    return std::string();
  };
  EXPECT_EQ(siteOf(0), siteOf(0));
  EXPECT_NE(siteOf(0), siteOf(1));
  // Four characters, a colon at index 4, then four more.
  EXPECT_EQ(siteOf(1).size(), 9u);
  EXPECT_EQ(siteOf(1)[4], ':');
}

TEST(Checked, SixteenBitArithmeticRaisesOverflowOutsideItsRange) {
  struct Case {
    long long a, b;
    bool overflows;
  } cases[] = {{32767, 0, false}, {32767, 1, true}, {-32768, 0, false}, {-32768, -1, true}};
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(add16(c.a, c.b), c.a + c.b);
      // Reached only when add16 returned, so a missed overflow such as 32767 + 1 fails here.
      EXPECT_FALSE(c.overflows) << c.a << "+" << c.b;
    } catch (const FatalError& e) {
      EXPECT_TRUE(c.overflows) << c.a << "+" << c.b;
      EXPECT_EQ(e.number(), err::overflow);
    }
  }
}

TEST(Checked, FloatToIntegerRoundsHalvesToEven) {
  EXPECT_EQ(roundToInt16(2.5), 2);
  EXPECT_EQ(roundToInt16(3.5), 4);
  EXPECT_EQ(roundToInt16(-2.5), -2);
  EXPECT_EQ(roundToInt16(32767.4), 32767);
  // The tie's even neighbour is 32768, one past the range, whereas 32767.4 still rounds down to
  // 32767.
  EXPECT_THROW(roundToInt16(32767.5), FatalError);
  // NaN compares false with both limits, so a check for too small or too large alone would let it
  // through.
  EXPECT_THROW(roundToInt16(std::nan("")), FatalError);
}

}  // namespace
}  // namespace tolvane
