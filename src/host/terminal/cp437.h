// SPDX-License-Identifier: GPL-2.0-or-later
// Code page 437 as the terminal draws it: every byte 0-255 has a printable glyph (the C0
// range and 127 as the pictographs, code 0 a blank), so no byte of the program's text can
// ever reach the terminal as a control character. Also the way back for typed UTF-8.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The Unicode code point drawn for a byte.
char32_t cp437Glyph(std::uint8_t code);
// The glyph of a byte encoded as UTF-8 (1 to 3 bytes; a view into a static table).
std::string_view cp437Utf8(std::uint8_t code);
// For a terminal whose locale is not UTF-8: the character of the VT100 line-drawing set
// (selected by ESC ( 0) that draws a byte's glyph, or 0 when the set has none (the box
// lines, the shades and blocks, a few signs), and an ASCII picture close to the glyph (the
// letters without their accents, the lines as + - | =, the blocks as #, the sun as *).
char cp437LineDrawing(std::uint8_t code);
char cp437Ascii(std::uint8_t code);
// Any code point as UTF-8 (1 to 4 bytes).
std::string utf8Encode(char32_t codePoint);
// The byte whose glyph is `codePoint`, for typed characters: ASCII 32-126 and the
// characters of codes 128-255. The pictographs of the control range are not typeable
// (as keystrokes they would act as control keys), nor is U+2302.
std::optional<std::uint8_t> cp437FromCodePoint(char32_t codePoint);

}  // namespace tolvane
