// The audio engine's mixing half: sources (the speaker, the sound card) add their sound into
// a buffer of stereo frames at the fixed output rate; the host drives mix() from an audio
// callback, a pacing thread, or the virtual clock. Thread-safe: sources may be added while
// another thread mixes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tolvane {

inline constexpr int outputSampleRate = 48000;
inline constexpr int outputChannels = 2;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Adds the next `frames` stereo frames (interleaved left, right) into `mix`. Called on the
  // audio thread; a source keeps its own lock against the program's thread.
  virtual void render(std::int32_t* mix, std::size_t frames) = 0;
};

class Mixer {
 public:
  void addSource(AudioSource* source);
  void removeSource(AudioSource* source);
  // Fills `out` with `frames` stereo frames: the sum of all sources, clipped to 16 bits.
  void mix(std::int16_t* out, std::size_t frames);
  // Frames mixed since construction: the audio clock.
  std::uint64_t framesMixed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AudioSource*> sources_;
  std::vector<std::int32_t> accumulator_;
  std::uint64_t framesMixed_ = 0;
};

}  // namespace tolvane
