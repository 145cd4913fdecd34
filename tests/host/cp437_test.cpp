// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane {
namespace {

// Checks the code page 437 tables in both directions: from byte to glyph, as a code point and as
// UTF-8, and from a typed code point back to its byte.
TEST(Cp437, KnownGlyphs) {
  const std::pair<int, char32_t> cases[] = {
      {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {13, U'\u266A'}, {15, U'\u263C'},
      {27, U'\u2190'},  {31, U'\u25BC'},  {' ', U' '},      {'A', U'A'},     {'~', U'~'},
      {127, U'\u2302'}, {128, U'\u00C7'}, {155, U'\u00A2'}, {176, U'\u2591'}, {196, U'\u2500'},
      {219, U'\u2588'}, {220, U'\u2584'}, {224, U'\u03B1'}, {227, U'\u03C0'}, {254, U'\u25A0'},
      {255, U'\u00A0'},
  };
  for (auto [code, glyph] : cases)
    EXPECT_EQ(cp437Glyph(static_cast<std::uint8_t>(code)), glyph) << code;
  EXPECT_EQ(cp437Utf8(15), "\xE2\x98\xBC");
  EXPECT_EQ(cp437Utf8(130), "\xC3\xA9");
}

TEST(Cp437, EveryByteIsAPrintableDistinctGlyphAndHighCodesComeBack) {
  std::set<char32_t> seen;
  // Starts at 1 because code 0 shows as a space, like code 32, and would count as a repeated
  // glyph.
  for (int code = 1; code < 256; ++code) {
    const char32_t g = cp437Glyph(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "control glyph for " << code;
    EXPECT_TRUE(seen.insert(g).second) << "glyph used twice: " << code;
    const auto back = cp437FromCodePoint(g);
    // Codes 1 to 31 and 127 have pictographs for display only, so the way back must be empty for
    // them.
    if (code >= 32 && code != 127) {
      ASSERT_TRUE(back) << code;
      EXPECT_EQ(*back, code);
    } else {
      EXPECT_FALSE(back) << "control pictograph typeable: " << code;
    }
  }
  // The euro sign is not in the code page.
  EXPECT_FALSE(cp437FromCodePoint(U'\u20AC'));
}

}  // namespace
}  // namespace tolvane
