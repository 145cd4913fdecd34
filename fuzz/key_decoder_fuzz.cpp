// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal input of any bytes and timing: the key decoder never crashes, always comes to
// rest, makes no more events than bytes, and never loses or invents Ctrl+C, Ctrl+S or
// Ctrl+Z.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  tolvane::KeyDecoder decoder;
  std::vector<tolvane::KeyEvent> events;
  tolvane::KeyDecoder::Time now{};
  std::size_t breaks = 0, pauses = 0, suspends = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Some bytes come after a pause longer than the Esc wait.
    if (i % 5 == 4) now += 30ms;
    decoder.feed(data[i], now, events);
    breaks += data[i] == 0x03;
    pauses += data[i] == 0x13;
    suspends += data[i] == 0x1A;
  }
  decoder.expire(now + tolvane::KeyDecoder::escapeWait, events);
  if (decoder.pending() || events.size() > size) std::abort();
  std::size_t breakEvents = 0, pauseEvents = 0, suspendEvents = 0;
  for (const auto& e : events) {
    breakEvents += e.kind == tolvane::KeyEvent::Kind::breakKey;
    pauseEvents += e.kind == tolvane::KeyEvent::Kind::pauseKey;
    suspendEvents += e.kind == tolvane::KeyEvent::Kind::suspendKey;
    if (e.kind == tolvane::KeyEvent::Kind::key && e.key.code == 0 && e.key.scan == 0) std::abort();
  }
  if (breakEvents != breaks || pauseEvents != pauses || suspendEvents != suspends) std::abort();
  return 0;
}
