// The keyboard hook of the real host: a thread that reads the terminal's bytes, decodes
// them and plays them into a Keyboard. Ctrl+C is Ctrl+Break and Ctrl+S the pause key (flags,
// never buffered); a break is raised as soon as its byte is read, also while keys typed
// before it are still queued or waiting. Every byte counts as a key press. A keystroke
// waits a moment after its arrival for room in the full buffer and is then dropped with the
// rest of the backlog, so neither a paste is lost nor a held key builds up lag.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "console/keyboard.h"

namespace tolvane {

class KeyReader {
 public:
  // What the reader hands to the terminal rather than to the keyboard; both run on the
  // reader's thread and may be empty.
  struct Hooks {
    std::function<void()> suspend;     // Ctrl+Z
    std::function<void()> inputEnded;  // end of input, EIO or hang-up; the reader then ends
  };

  // How long after its arrival a keystroke may wait for room before it and the rest of a
  // backlog are dropped.
  static constexpr std::chrono::milliseconds defaultPatience{500};

  // Starts reading `inputFd` (not owned) on a thread of its own. Signals other than the
  // crash signals and SIGTTIN are blocked on that thread, so their handlers run on the
  // program's (SIGTTIN stays open: a read from the background stops the process, as in
  // every terminal program, rather than failing). Throws std::system_error when the
  // thread or its wake-up pipe cannot be made.
  KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience = defaultPatience,
            Hooks hooks = {});
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Ends the thread; idempotent.
  void stop();

 private:
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point arrived;
    bool afterGap = false;  // bytes before it were dropped
  };

  void run();
  // Reads what is there into the backlog (raising breaks at once), or past its bound drops
  // it (still raising breaks and pauses); false at end of input.
  bool readInput();
  // Puts a keystroke into the buffer, waiting for room until the patience has passed since
  // it `arrived`, while still reading input; false when the reader is stopping. `repeat`:
  // it came alone, so it may be a held key's repeat (Keyboard::push).
  bool deliver(Keystroke key, std::chrono::steady_clock::time_point arrived, bool repeat);
  // Wakes the reader's poll (async-signal-safe); poked() empties the pipe and says whether
  // the reader is stopping.
  void poke();
  bool poked();

  int input_;
  Keyboard& keyboard_;
  std::chrono::milliseconds patience_;
  Hooks hooks_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> waitingForRoom_{false};  // a keystroke waits for the buffer to take it
  // Reader thread only:
  std::deque<Chunk> backlog_;
  std::size_t backlogBytes_ = 0;
  int breaksAhead_ = 0;    // breaks already raised for bytes not yet decoded
  bool dropping_ = false;  // a keystroke found no room: the rest of the backlog goes too
  bool inputEnded_ = false;
  bool gap_ = false;  // bytes were dropped since the last chunk kept
  std::thread thread_;
};

}  // namespace tolvane
