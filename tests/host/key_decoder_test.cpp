// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using Kind = KeyEvent::Kind;
using namespace std::chrono_literals;

const KeyDecoder::Time t0{};

KeyEvent k(std::uint8_t code, std::uint8_t scan) { return {Kind::key, {code, scan}}; }
const KeyEvent ignored{Kind::ignored, {}};
const KeyEvent breakKey{Kind::breakKey, {}};
const KeyEvent pauseKey{Kind::pauseKey, {}};
const KeyEvent suspendKey{Kind::suspendKey, {}};

std::string show(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    if (e.kind == Kind::key) s += "{" + std::to_string(e.key.code) + "," + std::to_string(e.key.scan) + "}";
    else s += e.kind == Kind::breakKey ? "break" : e.kind == Kind::pauseKey ? "pause"
              : e.kind == Kind::suspendKey ? "suspend" : "ignored";
    s += ' ';
  }
  return s;
}

// Bytes arriving together, then the decoder left alone long enough to resolve a tail.
std::vector<KeyEvent> decode(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), t0, out);
  decoder.expire(t0 + KeyDecoder::escapeWait, out);
  EXPECT_FALSE(decoder.pending());
  return out;
}

struct Case {
  std::string_view bytes;
  std::vector<KeyEvent> events;
};

TEST(KeyDecoder, DecodesTheTerminalsKeySequences) {
  const Case cases[] = {
      // Plain characters carry their US-layout scan codes.
      {"a", {k('a', 30)}}, {"Z", {k('Z', 44)}}, {"7", {k('7', 8)}}, {" ", {k(' ', 57)}},
      {"\r", {k(13, 28)}}, {"\t", {k(9, 15)}}, {"\x7f", {k(8, 14)}}, {"\x08", {k(8, 14)}},
      {"\x0a", {k(10, 36)}}, {"\x02", {k(2, 48)}}, {"\x1c", {k(28, 43)}}, {"\x1d", {k(29, 27)}},
      {std::string_view("\0", 1), {k(0, 3)}},
      // The hook's keys.
      {"\x03", {breakKey}}, {"\x13", {pauseKey}}, {"\x1a", {suspendKey}},
      // Cursor and editing keys, CSI and SS3 forms.
      {"\x1b[A", {k(0, 72)}}, {"\x1b[B", {k(0, 80)}}, {"\x1b[C", {k(0, 77)}}, {"\x1b[D", {k(0, 75)}},
      {"\x1bOA", {k(0, 72)}}, {"\x1bOD", {k(0, 75)}}, {"\x1b[H", {k(0, 71)}}, {"\x1b[F", {k(0, 79)}},
      {"\x1bOH", {k(0, 71)}}, {"\x1b[1~", {k(0, 71)}}, {"\x1b[4~", {k(0, 79)}},
      {"\x1b[2~", {k(0, 82)}}, {"\x1b[3~", {k(0, 83)}}, {"\x1b[5~", {k(0, 73)}}, {"\x1b[6~", {k(0, 81)}},
      // Modifier forms.
      {"\x1b[1;5D", {k(0, 115)}}, {"\x1b[1;5C", {k(0, 116)}}, {"\x1b[1;5F", {k(0, 117)}},
      {"\x1b[1;5H", {k(0, 119)}}, {"\x1b[1;2A", {k(0, 72)}}, {"\x1b[1;3B", {k(0, 160)}},
      {"\x1b[3;5~", {k(0, 147)}}, {"\x1bOd", {k(0, 115)}}, {"\x1b[8^", {k(0, 117)}},
      // Function keys in their several forms.
      {"\x1bOP", {k(0, 59)}}, {"\x1bOS", {k(0, 62)}}, {"\x1b[15~", {k(0, 63)}}, {"\x1b[21~", {k(0, 68)}},
      {"\x1b[23~", {k(0, 133)}}, {"\x1b[24~", {k(0, 134)}}, {"\x1b[[A", {k(0, 59)}},
      {"\x1b[1;2P", {k(0, 84)}}, {"\x1b[24;5~", {k(0, 138)}},
      {"\x1b[[B", {k(0, 60)}}, {"\x1b[[C", {k(0, 61)}}, {"\x1b[[D", {k(0, 62)}}, {"\x1b[[E", {k(0, 63)}},
      // SS3 with a modifier: alone (ESC O 5 D) or second (an older Shift+F1).
      {"\x1bO5D", {k(0, 115)}}, {"\x1bO2P", {k(0, 84)}}, {"\x1bO1;2P", {k(0, 84)}},
      // Old xterm's modifier alone before the letter; rxvt's Home, End, Shift arrows and
      // its '$' (Shift) and '@' (Ctrl+Shift) finals, which end the sequence at once.
      {"\x1b[5D", {k(0, 115)}}, {"\x1b[5C", {k(0, 116)}}, {"\x1b[1D", {k(0, 75)}},
      {"\x1b[7~", {k(0, 71)}}, {"\x1b[8~", {k(0, 79)}}, {"\x1b[a", {k(0, 72)}}, {"\x1b[d", {k(0, 75)}},
      {"\x1b[7$x", {k(0, 71), k('x', 45)}}, {"\x1b[2$", {k(0, 82)}}, {"\x1b[3@", {k(0, 147)}},
      // An X10 mouse report is read whole and dropped.
      {"\x1b[M !!x", {ignored, k('x', 45)}}, {"\x1b[M\xff\x03", {ignored, breakKey}},
      {"\x1b[Z", {k(0, 15)}},
      // Alt with a letter or digit; Esc alone after the wait; Esc pressed twice.
      {"\x1bx", {k(0, 45)}}, {"\x1bQ", {k(0, 16)}}, {"\x1b" "1", {k(0, 120)}}, {"\x1b" "0", {k(0, 129)}},
      {"\x1b", {k(27, 1)}}, {"\x1bO", {k(0, 24)}}, {"\x1b[", {k(0, 26)}},
      // Alt with any other key is an Alt key, never Esc and then the key.
      {"\x1b\r", {k(0, 28)}}, {"\x1b\x7f", {k(0, 14)}}, {"\x1b\x08", {k(0, 14)}},
      {"\x1b\t", {k(0, 165)}}, {"\x1b,", {k(0, 51)}}, {"\x1b.", {k(0, 52)}}, {"\x1b ", {k(0, 57)}},
      {"\x1b!", {k(0, 120)}}, {"\x1b-", {k(0, 130)}}, {"\x1b=", {k(0, 131)}}, {"\x1b\x01", {k(0, 30)}},
      {"\x1b\x03", {breakKey}}, {"\x1b\x1a", {suspendKey}}, {"\x1b\xC3\xA9", {ignored}},
      // ESC before a whole sequence (rxvt's Alt+arrows) or before ESC: Alt with that key.
      {"\x1b\x1b[D", {k(0, 155)}}, {"\x1b\x1bOA", {k(0, 152)}}, {"\x1b\x1b[3~", {k(0, 163)}},
      {"\x1b\x1b", {k(0, 1)}}, {"\x1b\x1b\x1b", {k(0, 1), k(27, 1)}}, {"\x1b\x1bx", {k(0, 1), k('x', 45)}},
      // UTF-8: CP437 characters arrive as their codes; others are dropped.
      {"\xC3\xA9", {k(130, 0)}}, {"\xE2\x96\x88", {k(219, 0)}}, {"\xC2\xA0", {k(255, 0)}},
      {"\xE2\x98\xBC", {ignored}}, {"\xF0\x9F\x98\x80", {ignored}},
      // Unknown, private and cut-off sequences are dropped; what cuts them off counts.
      {"\x1b[99~", {ignored}}, {"\x1b[<0;1;2M", {ignored}}, {"\x1b[?1;2c", {ignored}},
      {"\x1b[1;5", {ignored}}, {"\x1b[1\x03", {ignored, breakKey}},
      {"\x1b[1;5\x1b[A", {ignored, k(0, 72)}}, {"\x1bOZ", {ignored}},
      // Invalid UTF-8: overlong, surrogate, stray continuation, cut off by ASCII.
      {"\xC0\x80", {ignored, ignored}}, {"\xED\xA0\x80", {ignored}}, {"\x80", {ignored}},
      {"\xC3" "a", {ignored, k('a', 30)}}, {"\xE2\x96", {ignored}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(decode(c.bytes)), show(c.events)) << ::testing::PrintToString(std::string(c.bytes));
}

// The progressive keyboard protocol's event types: a press or a repeat is said on the
// keystroke, a release and the terminal's answers are no key press at all.
TEST(KeyDecoder, TheKeyboardProtocolsEventTypesAndTheTerminalsAnswers) {
  using Stroke = KeyEvent::Stroke;
  auto told = [](KeyEvent e, Stroke stroke) {
    e.stroke = stroke;
    return e;
  };
  const KeyEvent noPress{Kind::noPress, {}}, protocol{Kind::keyProtocol, {}};
  const Case cases[] = {
      {"\x1b[1;1:1D", {told(k(0, 75), Stroke::press)}},
      {"\x1b[1;1:2D", {told(k(0, 75), Stroke::repeat)}},
      {"\x1b[1;1:3D", {noPress}},
      {"\x1b[1;5:2D", {told(k(0, 115), Stroke::repeat)}},  // Ctrl+Left held
      {"\x1b[5;1:2~", {told(k(0, 73), Stroke::repeat)}},
      {"\x1b[D", {k(0, 75)}},  // no event type: the timing tells
      {"\x1b[?0u", {protocol}},
      {"\x1b[?62;22c", {noPress}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.events) << c.bytes;
}

TEST(KeyDecoder, ALoneEscWaitsItsTimeAndAStalledSequenceIsNotJoinedToLaterBytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed(0x1b, t0, out);
  ASSERT_TRUE(decoder.deadline());
  EXPECT_EQ(*decoder.deadline(), t0 + KeyDecoder::escapeWait);
  decoder.expire(t0 + 24ms, out);
  EXPECT_TRUE(out.empty()) << "Esc resolved too early";
  decoder.expire(t0 + 25ms, out);
  EXPECT_EQ(show(out), show({k(27, 1)}));

  // An ESC followed by '[' much later is Esc and then '[': the time comes with the byte.
  out.clear();
  decoder.feed(0x1b, t0, out);
  decoder.feed('[', t0 + 100ms, out);
  EXPECT_EQ(show(out), show({k(27, 1), k('[', 26)}));
  EXPECT_FALSE(decoder.deadline());

  // A sequence whose bytes come in close together is one key, even across reads.
  out.clear();
  decoder.feed(0x1b, t0, out);
  decoder.feed('[', t0 + 10ms, out);
  decoder.feed('1', t0 + 20ms, out);
  decoder.feed(';', t0 + 30ms, out);
  decoder.feed('5', t0 + 40ms, out);
  decoder.feed('D', t0 + 50ms, out);
  EXPECT_EQ(show(out), show({k(0, 115)}));
}

TEST(KeyDecoder, AnOverlongSequenceIsSkippedWithBoundedMemoryAndEveryByteCounts) {
  std::string bytes = "\x1b[";
  bytes += std::string(10000, '1');
  bytes += "A" "x";
  EXPECT_EQ(show(decode(bytes)), show({ignored, k('x', 45)}));

  // Whatever comes in, each byte becomes at most one event and the decoder ends idle.
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
  const auto events = decode(noise);
  EXPECT_LE(events.size(), noise.size());
  EXPECT_FALSE(events.empty());
}

}  // namespace
}  // namespace tolvane
