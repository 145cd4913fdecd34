// The key tables against the PC's own list, written out here from the BIOS keyboard's
// scan-code table (hex, as that list gives them) and from the terminals' documentation of
// what each key sends (xterm's control sequences, the VT220's editing keys, rxvt's and the
// Linux console's own forms), not from the program's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/keys/pc_keys.h"
#include "host/terminal/key_decoder.h"

namespace tolvane {
namespace {

using Kind = KeyEvent::Kind;

KeyEvent k(std::uint8_t code, std::uint8_t scan) { return {Kind::key, {code, scan}}; }
const KeyEvent ignored{Kind::ignored, {}};

// The extended keys: code 0 and these scan codes, plain, with Shift, Ctrl and Alt.
struct Extended {
  PcKey key;
  const char* name;
  std::uint8_t plain, shift, ctrl, alt;
};
const Extended extendedKeys[] = {
    {PcKey::up, "Up", 0x48, 0x48, 0x8D, 0x98},         {PcKey::down, "Down", 0x50, 0x50, 0x91, 0xA0},
    {PcKey::right, "Right", 0x4D, 0x4D, 0x74, 0x9D},   {PcKey::left, "Left", 0x4B, 0x4B, 0x73, 0x9B},
    {PcKey::home, "Home", 0x47, 0x47, 0x77, 0x97},     {PcKey::end, "End", 0x4F, 0x4F, 0x75, 0x9F},
    {PcKey::insert, "Ins", 0x52, 0x52, 0x92, 0xA2},    {PcKey::del, "Del", 0x53, 0x53, 0x93, 0xA3},
    {PcKey::pageUp, "PgUp", 0x49, 0x49, 0x84, 0x99},   {PcKey::pageDown, "PgDn", 0x51, 0x51, 0x76, 0xA1},
    {PcKey::f1, "F1", 0x3B, 0x54, 0x5E, 0x68},         {PcKey::f2, "F2", 0x3C, 0x55, 0x5F, 0x69},
    {PcKey::f3, "F3", 0x3D, 0x56, 0x60, 0x6A},         {PcKey::f4, "F4", 0x3E, 0x57, 0x61, 0x6B},
    {PcKey::f5, "F5", 0x3F, 0x58, 0x62, 0x6C},         {PcKey::f6, "F6", 0x40, 0x59, 0x63, 0x6D},
    {PcKey::f7, "F7", 0x41, 0x5A, 0x64, 0x6E},         {PcKey::f8, "F8", 0x42, 0x5B, 0x65, 0x6F},
    {PcKey::f9, "F9", 0x43, 0x5C, 0x66, 0x70},         {PcKey::f10, "F10", 0x44, 0x5D, 0x67, 0x71},
    {PcKey::f11, "F11", 0x85, 0x87, 0x89, 0x8B},       {PcKey::f12, "F12", 0x86, 0x88, 0x8A, 0x8C},
};

// With several modifiers the PC reports one code: Ctrl's, else Alt's, else Shift's.
std::uint8_t scanWith(const Extended& e, KeyModifiers m) {
  return m.ctrl ? e.ctrl : m.alt ? e.alt : m.shift ? e.shift : e.plain;
}

// The main keys' scan codes, unshifted and shifted characters alike.
struct Typed {
  char plain, shifted;
  std::uint8_t scan;
};
const Typed typedKeys[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D}, {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30}, {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35}, {' ', ' ', 0x39},
};

// Alt with a digit-row key has a code of its own: Alt+1 78h up to Alt+= 83h.
std::uint8_t altScanFromList(const Typed& t) {
  const std::string digitRow = "1234567890-=";
  const auto at = digitRow.find(t.plain);
  return at == std::string::npos ? t.scan : static_cast<std::uint8_t>(0x78 + at);
}

TEST(PcKeyTable, EveryExtendedKeyHasItsScanCodeForEachModifier) {
  for (const Extended& e : extendedKeys) {
    for (int bits = 0; bits < 8; ++bits) {
      const KeyModifiers m{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      EXPECT_EQ(namedKeyEvent(e.key, m), k(0, scanWith(e, m))) << e.name << " modifiers " << bits;
    }
  }
}

TEST(PcKeyTable, TheOtherNamedKeysAndTheHooksKeys) {
  struct Case {
    PcKey key;
    KeyModifiers held;
    KeyEvent event;
  };
  const Case cases[] = {
      {PcKey::enter, {}, k(0x0D, 0x1C)},       {PcKey::enter, {.ctrl = true}, k(0x0A, 0x1C)},
      {PcKey::enter, {.alt = true}, k(0, 0x1C)},  {PcKey::backspace, {}, k(0x08, 0x0E)},
      {PcKey::backspace, {.alt = true}, k(0, 0x0E)}, {PcKey::tab, {}, k(0x09, 0x0F)},
      {PcKey::tab, {.shift = true}, k(0, 0x0F)},  {PcKey::tab, {.ctrl = true}, k(0, 0x94)},
      {PcKey::tab, {.alt = true}, k(0, 0xA5)},    {PcKey::escape, {}, k(0x1B, 0x01)},
      {PcKey::escape, {.alt = true}, k(0, 0x01)}, {PcKey::pause, {}, {Kind::pauseKey, {}}},
      {PcKey::pause, {.ctrl = true}, {Kind::breakKey, {}}}, {PcKey::breakKey, {}, {Kind::breakKey, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(namedKeyEvent(c.key, c.held), c.event) << static_cast<int>(c.key);
}

TEST(PcKeyTable, TypedCtrlAndAltKeysCarryTheUsLayoutsScanCodes) {
  for (const Typed& t : typedKeys) {
    SCOPED_TRACE(std::string(1, t.plain));
    EXPECT_EQ(typedKeyEvent(static_cast<unsigned char>(t.plain)), k(static_cast<std::uint8_t>(t.plain), t.scan));
    EXPECT_EQ(typedKeyEvent(static_cast<unsigned char>(t.shifted)), k(static_cast<std::uint8_t>(t.shifted), t.scan));
    if (t.plain != ' ') {
      EXPECT_EQ(chordedKeyEvent(static_cast<unsigned char>(t.plain), {.alt = true}), k(0, altScanFromList(t)));
    }
    if (t.plain >= 'a' && t.plain <= 'z' && t.plain != 'c' && t.plain != 's') {
      EXPECT_EQ(chordedKeyEvent(static_cast<unsigned char>(t.plain), {.ctrl = true}),
                k(static_cast<std::uint8_t>(t.plain - 'a' + 1), t.scan));
    }
  }
  // Ctrl with the punctuation that has control codes, and Ctrl+2 (code 0).
  EXPECT_EQ(chordedKeyEvent('\\', {.ctrl = true}), k(0x1C, 0x2B));
  EXPECT_EQ(chordedKeyEvent(']', {.ctrl = true}), k(0x1D, 0x1B));
  EXPECT_EQ(chordedKeyEvent('6', {.ctrl = true}), k(0x1E, 0x07));
  EXPECT_EQ(chordedKeyEvent('-', {.ctrl = true}), k(0x1F, 0x0C));
  EXPECT_EQ(chordedKeyEvent('2', {.ctrl = true}), k(0x00, 0x03));
  EXPECT_EQ(chordedKeyEvent('[', {.ctrl = true}), k(0x1B, 0x01));
  EXPECT_EQ(chordedKeyEvent('c', {.ctrl = true}), (KeyEvent{Kind::breakKey, {}}));
  EXPECT_EQ(chordedKeyEvent('s', {.ctrl = true}), (KeyEvent{Kind::pauseKey, {}}));
}

// ---- what terminals send ----

std::vector<KeyEvent> decode(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  const KeyDecoder::Time t0{};
  decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), t0, out);
  decoder.expire(t0 + KeyDecoder::escapeWait, out);
  return out;
}

const std::string csi = "\x1b[", ss3 = "\x1bO";

// How each terminal sends a key: unmodified forms, and forms with xterm's modifier
// parameter m (2 Shift, 3 Alt, 4 Alt+Shift, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt, 8 all three;
// 9 to 16 the same with Meta, which the PC has not) as `prefix` m `final`.
struct Modified {
  std::string prefix, final;
};
struct Sent {
  PcKey key;
  std::vector<std::string> plain;
  std::vector<Modified> modified;
};
const Sent sentKeys[] = {
    {PcKey::up, {csi + "A", ss3 + "A"}, {{csi + "1;", "A"}, {csi, "A"}, {ss3, "A"}}},
    {PcKey::down, {csi + "B", ss3 + "B"}, {{csi + "1;", "B"}, {ss3 + "1;", "B"}}},
    {PcKey::right, {csi + "C", ss3 + "C"}, {{csi + "1;", "C"}}},
    {PcKey::left, {csi + "D", ss3 + "D"}, {{csi + "1;", "D"}, {ss3, "D"}}},
    {PcKey::home, {csi + "H", ss3 + "H", csi + "1~", csi + "7~"}, {{csi + "1;", "H"}, {csi + "1;", "~"}}},
    {PcKey::end, {csi + "F", ss3 + "F", csi + "4~", csi + "8~"}, {{csi + "1;", "F"}, {csi + "4;", "~"}}},
    {PcKey::insert, {csi + "2~"}, {{csi + "2;", "~"}}},
    {PcKey::del, {csi + "3~"}, {{csi + "3;", "~"}}},
    {PcKey::pageUp, {csi + "5~"}, {{csi + "5;", "~"}}},
    {PcKey::pageDown, {csi + "6~"}, {{csi + "6;", "~"}}},
    {PcKey::f1, {ss3 + "P", csi + "11~", csi + "[A"}, {{csi + "1;", "P"}, {ss3 + "1;", "P"}, {ss3, "P"}}},
    {PcKey::f2, {ss3 + "Q", csi + "12~", csi + "[B"}, {{csi + "1;", "Q"}, {csi + "12;", "~"}}},
    {PcKey::f3, {ss3 + "R", csi + "13~", csi + "[C"}, {{csi + "1;", "R"}, {ss3 + "1;", "R"}}},
    {PcKey::f4, {ss3 + "S", csi + "14~", csi + "[D"}, {{csi + "1;", "S"}, {ss3, "S"}}},
    {PcKey::f5, {csi + "15~", csi + "[E"}, {{csi + "15;", "~"}}},
    {PcKey::f6, {csi + "17~"}, {{csi + "17;", "~"}}},
    {PcKey::f7, {csi + "18~"}, {{csi + "18;", "~"}}},
    {PcKey::f8, {csi + "19~"}, {{csi + "19;", "~"}}},
    {PcKey::f9, {csi + "20~"}, {{csi + "20;", "~"}}},
    {PcKey::f10, {csi + "21~"}, {{csi + "21;", "~"}}},
    {PcKey::f11, {csi + "23~"}, {{csi + "23;", "~"}}},
    {PcKey::f12, {csi + "24~"}, {{csi + "24;", "~"}}},
};

const Extended& listed(PcKey key) {
  for (const Extended& e : extendedKeys)
    if (e.key == key) return e;
  throw std::logic_error("not listed");
}

TEST(PcKeyTable, EveryKeySequenceGivesThePcsCodeForItsModifiers) {
  for (const Sent& s : sentKeys) {
    const Extended& e = listed(s.key);
    SCOPED_TRACE(e.name);
    for (const std::string& bytes : s.plain) {
      EXPECT_EQ(decode(bytes), std::vector{k(0, e.plain)}) << bytes.substr(1);
      // Esc before a sequence: Alt held with the key.
      EXPECT_EQ(decode("\x1b" + bytes), std::vector{k(0, e.alt)}) << "Esc " << bytes.substr(1);
    }
    for (const Modified& form : s.modified) {
      // The modifier alone before a letter (an old form) counts from 2: 1 there is a count.
      for (int m = form.prefix.back() == ';' ? 1 : 2; m <= 16; ++m) {
        const int bits = m - 1;
        const KeyModifiers held{(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0};
        const std::string bytes = form.prefix + std::to_string(m) + form.final;
        EXPECT_EQ(decode(bytes), std::vector{k(0, scanWith(e, held))}) << bytes.substr(1);
      }
    }
  }
  // rxvt's own marks: Shift '$', Ctrl '^', both '@' for the editing keys; Shift arrows as
  // CSI a-d, Ctrl arrows as SS3 a-d.
  EXPECT_EQ(decode(csi + "2$"), std::vector{k(0, 0x52)});
  EXPECT_EQ(decode(csi + "3^"), std::vector{k(0, 0x93)});
  EXPECT_EQ(decode(csi + "5@"), std::vector{k(0, 0x84)});
  EXPECT_EQ(decode(csi + "24^"), std::vector{k(0, 0x8A)});
  EXPECT_EQ(decode(csi + "a"), std::vector{k(0, 0x48)});
  EXPECT_EQ(decode(csi + "d"), std::vector{k(0, 0x4B)});
  EXPECT_EQ(decode(ss3 + "a"), std::vector{k(0, 0x8D)});
  EXPECT_EQ(decode(ss3 + "c"), std::vector{k(0, 0x74)});
  EXPECT_EQ(decode(csi + "Z"), std::vector{k(0, 0x0F)});  // Shift+Tab
}

// Characters beyond ASCII come as UTF-8 (RFC 3629): those the PC's code page 437 has are
// typed as its codes (with no scan code: no key of the US layout gives them); any other,
// whatever the length of its encoding, is one press that types nothing.
TEST(PcKeyTable, TypedCharactersBeyondAsciiAreTheirCodePageCodes) {
  struct Case {
    std::string bytes;
    std::vector<KeyEvent> events;
  };
  const Case cases[] = {
      {"\xc3\xa9", {k(0x82, 0)}},      // é
      {"\xc3\x9c", {k(0x9A, 0)}},      // Ü
      {"\xc2\xa3", {k(0x9C, 0)}},      // £
      {"\xe2\x94\x80", {k(0xC4, 0)}},  // ─, a box-drawing line
      {"\xe2\x96\x88", {k(0xDB, 0)}},  // █
      {"\xce\xb1", {k(0xE0, 0)}},      // α
      {"\xe0\xa0\x80", {ignored}},     // U+0800, the first of three bytes
      {"\xf0\x9f\x98\x80", {ignored}},  // four bytes
      {"\xf4\x8f\xbf\xbf", {ignored}},  // U+10FFFF, the last there is
      {"\xc3\xa9x", {k(0x82, 0), k('x', 0x2D)}},
      {"\xe0\x83\xa9", {ignored}},  // é in three bytes, an overlong form: no character
      {"\xed\xa0\x80", {ignored}},  // U+D800, a surrogate: no character
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.events) << c.bytes;
}

// The application keypad (SS3 and a letter from j to y, as the VT100 and xterm send it)
// types its characters; the letters beside that range are no key. Which scan code a keypad
// character carries is the program's choice (the main row's), so only the characters are
// checked here.
TEST(PcKeyTable, TheApplicationKeypadTypesItsCharacters) {
  const std::string typed = "*+,-./0123456789";
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const std::string bytes = ss3 + static_cast<char>('j' + i);
    const std::vector<KeyEvent> events = decode(bytes);
    ASSERT_EQ(events.size(), 1u) << bytes.substr(1);
    EXPECT_EQ(events[0].kind, Kind::key) << bytes.substr(1);
    EXPECT_EQ(events[0].key.code, static_cast<std::uint8_t>(typed[i])) << bytes.substr(1);
  }
  EXPECT_EQ(decode(ss3 + "M"), std::vector{k(0x0D, 0x1C)});  // the keypad's Enter
  EXPECT_EQ(decode(ss3 + "i"), std::vector{ignored});
  EXPECT_EQ(decode(ss3 + "z"), std::vector{ignored});
}

// A sequence whose parameters fill the decoder's whole room still decodes; one byte more
// and it is no key. Leading zeros keep the values.
TEST(PcKeyTable, SequencesAtTheLengthLimitDecodeAndLongerOnesAreIgnored) {
  const std::size_t room = KeyDecoder::maxSequenceBytes;
  auto params = [](std::size_t length) { return "1;" + std::string(length - 3, '0') + "5"; };
  EXPECT_EQ(decode(csi + params(room) + "A"), std::vector{k(0, 0x8D)});
  EXPECT_EQ(decode(csi + params(room + 1) + "A"), std::vector{ignored});
  EXPECT_EQ(decode(csi + std::string(room - 2, '0') + "24~"), std::vector{k(0, 0x86)});
  EXPECT_EQ(decode(csi + std::string(room - 1, '0') + "24~"), std::vector{ignored});
  EXPECT_EQ(decode(ss3 + params(room) + "P"), std::vector{k(0, 0x5E)});
  const std::vector<KeyEvent> cut = decode(ss3 + params(room + 1) + "P");
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.front(), ignored);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), k(0, 0x5E)), 0);
  // What follows a sequence too long is a key of its own again.
  EXPECT_EQ(decode(csi + params(room + 1) + "Ax"), (std::vector{ignored, k('x', 0x2D)}));
}

// Final letters beside the ones a key uses, and numbers between the keys' numbers, are no
// key: one ignored press, nothing typed.
TEST(PcKeyTable, LettersAndNumbersOutsideASequencesRangeAreNoKey) {
  for (const std::string& bytes : {csi + "E", csi + "G", csi + "1;5E", csi + "e", csi + "1;5a", ss3 + "T",
                                   ss3 + "e", ss3 + "@", csi + "[F", csi + "[@", csi + "0~", csi + "9~",
                                   csi + "10~", csi + "16~", csi + "22~", csi + "25~", csi + "26~",
                                   // private and intermediate bytes: a report or a setting, no key
                                   csi + ">1;5A", csi + "1 A", csi + " A", csi + "=2~",
                                   // Alt with a byte beyond ASCII: no PC code, read whole
                                   std::string("\x1b\x80"), std::string("\x1b\xc3\xa9")}) {
    EXPECT_EQ(decode(bytes), std::vector{ignored}) << bytes.substr(1);
  }
}

}  // namespace
}  // namespace tolvane
