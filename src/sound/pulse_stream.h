// SPDX-License-Identifier: GPL-2.0-or-later
// A playback stream straight to a PulseAudio server (PipeWire's too), for the real host's
// output: libpulse is loaded with dlopen when a stream is opened, never linked, so a
// machine without it, or a game without sound, never loads it. One thread of its own runs
// libpulse's main loop and fills the server's buffer when it asks: the server's buffer is
// one chunk and a little, and it asks for a whole chunk each time, so the thread wakes once
// a chunk, and every frame waits the same short time in the server.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tolvane {

class PulseStream {
 public:
  // Fills `frames` interleaved stereo frames; called on the stream's thread.
  using Fill = std::function<void(std::int16_t* out, std::size_t frames)>;
  // What the server keeps beyond a chunk, so that it never runs dry while the thread wakes.
  static constexpr int spareFrames = 96;  // 2 ms

  PulseStream() = default;
  ~PulseStream() { close(); }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Connects (within a second, or not at all) and starts the thread; false when there is no
  // libpulse or no server, or it refuses the stream.
  bool open(int chunkFrames, Fill fill);
  void close();
  bool isOpen() const { return thread_.joinable(); }
  // False once the server has gone away (the stream is then of no use).
  bool healthy() const { return !failed_.load(); }

  struct Library;  // libpulse's functions

 private:
  void run();
  static void onWrite(void* stream, std::size_t bytes, void* self);

  const Library* lib_ = nullptr;
  void* mainloop_ = nullptr;
  void* context_ = nullptr;
  void* stream_ = nullptr;
  int chunkFrames_ = 0;
  Fill fill_;
  std::vector<std::int16_t> buffer_;
  std::thread thread_;
  bool running_ = false;  // until then, what the server asks for is silence
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace tolvane
