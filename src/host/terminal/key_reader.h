// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard hook of the real host: reads the terminal's bytes on the program's own thread
// (when it looks at the keyboard, and while it rests: see RealClock::RestInput), decodes
// them and plays them into a Keyboard. Ctrl+C is Ctrl+Break and Ctrl+S the pause key (flags,
// never buffered); a break is raised as soon as its byte is read, also while keys typed
// before it still wait. Every byte counts as a key press. A keystroke that finds the buffer
// full waits a moment after its arrival for room and is then dropped with the rest of the
// backlog, so neither a paste is lost nor a held key builds up lag.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "console/keyboard.h"
#include "console/steady_now.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/repeat_guess.h"

namespace tolvane {

class KeyReader {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // What the reader hands to the terminal rather than to the keyboard; either may be empty.
  // They run from look() and afterRead(), never from inside read().
  struct Hooks {
    std::function<void()> suspend;     // Ctrl+Z
    std::function<void()> inputEnded;  // end of input, EIO or hang-up, once every key before it is in
    std::function<void()> keyProtocol;  // the terminal answered that it reports key repeats
  };

  // How long after its arrival a keystroke may wait for room before it and the rest of a
  // backlog are dropped.
  static constexpr std::chrono::milliseconds defaultPatience{500};

  // The monotonic clock that times arrivals and the patience (a test's own, so what it
  // checks does not depend on how long a look takes on the machine).
  using Now = Time (*)();

  // Reads `inputFd` (not owned); one that is non-blocking is read without a poll first.
  KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience = defaultPatience,
            Hooks hooks = {}, Now now = steadyNow);
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  int fd() const { return ended_ ? -1 : input_; }

  // A look: reads what the input holds now without waiting, delivers what fits, runs the
  // hooks that are owed. `heldBack` as for read(). True when the input was left empty.
  bool look(bool heldBack = false);
  // Reads once the descriptor is known to be ready (a poll said so), raising breaks and
  // pauses at once; delivery and hooks wait for afterRead() or look(). `heldBack`: these
  // bytes waited unread in the terminal for a while (see Keyboard::Unheeded), so the same
  // key read several times together may be a held key's repeats, not presses of their own.
  // True when the input was left empty.
  bool read(bool heldBack = false);
  // Delivers what fits and what has waited its time, runs the hooks that are owed.
  void afterRead();
  // When the waiting input must be looked at again at the latest: a lone Esc's wait, or
  // the patience of a keystroke waiting for room. Empty: nothing waits on time.
  std::optional<Time> deadline() const;

 private:
  struct Waiting {
    KeyEvent event;
    Time arrived;
    bool repeat;  // a held key's repeat, as its timing tells (Keyboard::push)
  };

  // Reads what is there now (at most a bounded amount), polling first unless `known`; true
  // when it took all there was.
  bool readAvailable(bool known, bool heldBack);
  // Takes one chunk of bytes: breaks raised at once, the rest decoded into waiting_.
  void take(const std::uint8_t* bytes, std::size_t count, bool heldBack);
  void deliver(Time now);
  void runHooks();
  // Whether a key event is a repeat: as the terminal says, or else as its timing tells.
  bool repeatOf(const KeyEvent& event, Time at, bool together);

  int input_;
  Now now_;
  bool nonBlocking_ = false;
  Keyboard& keyboard_;
  std::chrono::milliseconds patience_;
  Hooks hooks_;
  KeyDecoder decoder_;
  RepeatGuess guess_;
  std::vector<KeyEvent> events_;
  std::deque<Waiting> waiting_;
  int breaksAhead_ = 0;    // breaks already raised for bytes still waiting
  bool dropping_ = false;  // a keystroke found no room: the rest of the backlog goes too
  bool gap_ = false;       // bytes were dropped since the last chunk kept
  bool ended_ = false;     // the input ended: nothing more is read
  bool endOwed_ = false;   // ... and the hook has not run yet
  int suspendsOwed_ = 0;
  bool keyProtocolOwed_ = false;
};

}  // namespace tolvane
