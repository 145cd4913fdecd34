// The keyboard hook of the real host: a thread that reads the terminal's bytes, decodes
// them and plays them into a Keyboard. Ctrl+C is Ctrl+Break and Ctrl+S the pause key (flags,
// never buffered, and a break is raised before the keys typed ahead of it are queued);
// every byte counts as a key press; keystrokes wait a moment for room in the full buffer
// and are then dropped, so neither a paste is lost nor a held key builds up lag.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include "console/keyboard.h"

namespace tolvane {

class KeyReader {
 public:
  // How long one keystroke waits for room before the rest of a backlog is dropped.
  static constexpr std::chrono::milliseconds defaultPatience{250};

  // Starts reading `inputFd` (not owned) on a thread of its own. Signals other than the
  // crash signals are blocked on that thread, so their handlers run on the program's.
  // Throws std::system_error when the thread or its wake-up pipe cannot be made.
  KeyReader(int inputFd, Keyboard& keyboard, std::chrono::milliseconds patience = defaultPatience);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Ends the thread (at most one patience later); idempotent.
  void stop();

 private:
  void run();

  int input_;
  Keyboard& keyboard_;
  std::chrono::milliseconds patience_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tolvane
